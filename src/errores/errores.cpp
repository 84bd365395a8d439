/*
 * Makes, wraps and inspects the program's errors. An Error points to a shared node that is not
 * changed once built; wrapping puts a new node in front whose `causa` is the old one. The
 * inspectors walk from the newest node to the oldest, and the first match decides the answer. Exit
 * code, kind and HTTP status all come from the first record found that way.
 */
#include "errores/errores.hpp"

#include <utility>

namespace norvek {

// One link of the chain. `registro` is set only by the constructor from a record and `causa` only
// by envolver, so a wrapper holds just its text and the link to what it wraps.
struct Error::Nodo {
    std::string texto;
    std::optional<errorNorvek> registro;
    bool interrumpida = false;
    std::uint32_t numeroSistema = 0;
    std::shared_ptr<const Nodo> causa;
};

Error::Error(errorNorvek registro) {
    auto nodo = std::make_shared<Nodo>();
    // The message is copied before the record is moved away on the next line; in the other order
    // it could already be empty.
    nodo->texto = registro.mensaje;
    nodo->registro = std::move(registro);
    nodo_ = std::move(nodo);
}

Error Error::plataforma(std::string texto, std::uint32_t numeroSistema) {
    auto nodo = std::make_shared<Nodo>();
    nodo->texto = std::move(texto);
    nodo->numeroSistema = numeroSistema;
    return Error(std::shared_ptr<const Nodo>(std::move(nodo)));
}

Error Error::interrumpida() {
    // One node serves every interrupted error. It is built at the first call, and the language
    // makes that initialization happen once even with several threads.
    static const auto unica = [] {
        auto nodo = std::make_shared<Nodo>();
        nodo->texto = "operación interrumpida";
        nodo->interrumpida = true;
        return std::shared_ptr<const Nodo>(std::move(nodo));
    }();
    return Error(unica);
}

Error Error::envolver(std::string_view prefijo) const {
    auto nodo = std::make_shared<Nodo>();
    // The full text is joined here, so mensaje() need not walk the chain: "a: " around "b" gives
    // "a: b".
    nodo->texto = std::string(prefijo) + nodo_->texto;
    nodo->causa = nodo_;
    return Error(std::shared_ptr<const Nodo>(std::move(nodo)));
}

const std::string& Error::mensaje() const {
    return nodo_->texto;
}

const errorNorvek* Error::registro() const {
    for (const Nodo* n = nodo_.get(); n != nullptr; n = n->causa.get()) {
        // The pointer leads into the node, so it is valid only while some Error still holds this
        // chain.
        if (n->registro) return &*n->registro;
    }
    return nullptr;
}

bool Error::esInterrumpida() const {
    for (const Nodo* n = nodo_.get(); n != nullptr; n = n->causa.get()) {
        if (n->interrumpida) return true;
    }
    return false;
}

std::uint32_t Error::numeroSistema() const {
    for (const Nodo* n = nodo_.get(); n != nullptr; n = n->causa.get()) {
        // Zero means that this node has no number, as in a wrapper, so the search goes on to its
        // cause.
        if (n->numeroSistema != 0) return n->numeroSistema;
    }
    return 0;
}

Error errDeTipo(std::string mensaje, TipoError tipo) {
    // The record becomes an Error through the constructor that is deliberately left implicit; the
    // other makers that return a record rely on it too.
    return errorNorvek{.mensaje = std::move(mensaje), .tipo = tipo};
}
Error errEntrada(std::string mensaje) {
    return errDeTipo(std::move(mensaje), TipoError::entrada);
}
// The same kind as errEntrada, so both end in exit code 2.
Error errConfig(std::string mensaje) {
    return errDeTipo(std::move(mensaje), TipoError::entrada);
}
Error errRespuesta(std::string mensaje) {
    return errDeTipo(std::move(mensaje), TipoError::respuestaFallida);
}
Error errSinToken() {
    return errConfig(std::string(textos::kSinToken));
}

Error errSinPermiso() {
    return errorNorvek{.mensaje = std::string(textos::kSinPermiso),
                       .tipo = TipoError::entrada,
                       .sinPermiso = true};
}

Error errRed(std::string_view mensaje, std::string_view clave) {
    std::string texto(mensaje);
    // Without an operation key the message says nothing of a pending result, since there is no key
    // to keep. With one, the key goes both into the text and into the record.
    if (!clave.empty()) {
        texto.append(textos::kPendiente).append(clave).append(textos::kPendienteFin);
    }
    return errorNorvek{
        .mensaje = std::move(texto), .tipo = TipoError::sinRespuesta, .clave = std::string(clave)};
}

std::string textoEstadoHTTP(int estado) {
    if (estado >= 300 && estado <= 399)
        return "el servidor respondió con una redirección; no se envían credenciales a otro "
               "destino.";
    switch (estado) {
        case 401:
            return "la credencial configurada no fue aceptada por el servidor.";
        case 409:
            return "conflicto con una operación registrada. Conserve la clave de operación y "
                   "consulte su estado.";
        case 413:
            return "archivo o solicitud demasiado grande.";
        case 422:
            return "no fue posible procesar el documento. Verifique que sea un archivo legible.";
        case 429:
            return "se superó la cuota de solicitudes por minuto; reintente en unos instantes.";
        default:
            break;
    }
    // Reached by any status without a text of its own: 404 gets the rejection text and 503 the
    // unavailable one.
    if (estado < 500)
        return "solicitud rechazada. Revise autenticación, campos o estado del servicio.";
    return "el servicio NORVEK-OCR no está disponible en este momento.";
}

Error errHTTP(int estado, std::string_view clave) {
    // For 413 the message is "HTTP 413: archivo o solicitud demasiado grande." and the exit code
    // is 4.
    return errorNorvek{.mensaje = "HTTP " + std::to_string(estado) + ": " + textoEstadoHTTP(estado),
                       .tipo = TipoError::respuestaFallida,
                       .estadoHTTP = estado,
                       .clave = std::string(clave)};
}

bool esSinPermiso(const Error& e) {
    const auto* r = e.registro();
    return r != nullptr && r->sinPermiso;
}

TipoError tipoDe(const Error& e) {
    const auto* r = e.registro();
    return r != nullptr ? r->tipo : TipoError::entrada;
}

int codigoSalida(const Error& e) {
    // A chain without a record, such as a platform error or an interruption, gives 2; a caller
    // that treats interruption differently has to ask esInterrumpida.
    return codigoDeTipo(tipoDe(e));
}

int estadoHTTPDe(const Error& e) {
    const auto* r = e.registro();
    // Zero covers both a chain without a record and a record that carries no HTTP status.
    return r != nullptr ? r->estadoHTTP : 0;
}

bool esInterrumpida(const Error& e) {
    return e.esInterrumpida();
}

std::string formato(std::string_view plantilla, std::initializer_list<std::string_view> args) {
    std::string salida;
    salida.reserve(plantilla.size() + 32);
    auto arg = args.begin();
    for (std::size_t i = 0; i < plantilla.size(); ++i) {
        if (plantilla[i] == '%' && i + 1 < plantilla.size()) {
            // Once the arguments run out, a further "%s" is copied as it stands; surplus arguments
            // are ignored. Inserted text is not scanned again, so a percent sign in a path does no
            // harm. "100%% de %s" with "x" gives "100% de x".
            if (plantilla[i + 1] == 's' && arg != args.end()) {
                salida.append(*arg++);
                ++i;
                continue;
            }
            if (plantilla[i + 1] == '%') {
                salida.push_back('%');
                ++i;
                continue;
            }
        }
        salida.push_back(plantilla[i]);
    }
    return salida;
}

}  // namespace norvek
