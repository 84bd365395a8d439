#include "documentos/subir.hpp"

#include <chrono>
#include <system_error>

#include "base/caracteres.hpp"
#include "documentos/multipart.hpp"
#include "documentos/texto.hpp"
#include "plataforma/escritura.hpp"
#include "remoto/caminos.hpp"
#include "remoto/cliente_puente.hpp"
#include "remoto/rutas.hpp"

namespace norvek {

namespace {

constexpr std::string_view kIndiqueRuta = "Indique la ruta del archivo a subir.";
constexpr std::string_view kNoSeAccede = "No se puede acceder al archivo %s: %s";
constexpr std::string_view kEsCarpeta = "%s es una carpeta, se requiere un archivo PDF o imagen.";
constexpr std::string_view kVacio = "El archivo %s está vacío.";
// The text names 20 MB while the tests use kLimiteSubida, so the two must change together.
constexpr std::string_view kDemasiadoGrande =
    "El archivo supera el tamaño máximo permitido de 20 MB.";
constexpr std::string_view kErrorLectura = "Error al leer el archivo: %s";
constexpr std::string_view kNoRegular = "no es un archivo regular";
constexpr std::size_t kBloqueLectura = 65536;
constexpr std::string_view kErrorSubida = "Error al subir archivo a ";
constexpr std::string_view kServidorRespondio =
    "El servidor respondió HTTP %s al subir el archivo.";
constexpr std::string_view kPuenteRespondio =
    "El servicio local respondió HTTP %s al subir documento.";
// One route entry serves both ways: nombre for the remote endpoint and local for the path on the
// bridge.
constexpr const RutaAPI& kRutaSubir = rutaFija("subir-documento");

constexpr std::chrono::seconds kPlazoDirecto{120};
constexpr std::chrono::seconds kPlazoPuente{130};

// A member that is a non-empty string, ready to be printed, else "".
std::string textoNoVacio(const json::Valor& o, const char* clave) {
    if (!o.is_object()) return {};
    const auto it = o.find(clave);
    // A "detail" that is a list or an object also gives "", which sends the caller on to its next
    // source of text.
    if (it == o.end() || !it->is_string()) return {};
    return textoSeguro(it->get_ref<const std::string&>());
}

// Only a JSON true counts; 1, the string "true" or a missing member is a refusal.
bool okVerdadero(const json::Valor& o) {
    if (!o.is_object()) return false;
    const auto it = o.find("ok");
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// The status is kept even when it is 200, as happens when the answer carries a false "ok".
Error errRechazo(std::string mensaje, int estado) {
    return errorNorvek{
        .mensaje = std::move(mensaje), .tipo = TipoError::respuestaFallida, .estadoHTTP = estado};
}

// Both members carry the same boundary, so a body must be sent with the content type it was built
// with.
struct CuerpoSubida {
    std::string cuerpo;
    std::string tipoContenido;
};

// Checks the file and copies it into the multipart body.
Resultado<CuerpoSubida> prepararSubida(std::string_view rutaDada, std::string_view tipo) {
    const std::string ruta = rutaSinComillas(rutaDada);
    if (ruta.empty()) return falla(errEntrada(std::string(kIndiqueRuta)));

    // One open, and every check on what it opened: nothing put in the file's
    // place between a look-up and the read is read, and a pipe does not block.
    auto archivo = plataforma::abrirLectura(ruta);
    if (!archivo) {
        if (archivo.error().codigo == plataforma::kErrorAccesoDenegado)
            return falla(errEntrada(formato(kErrorLectura, {archivo.error().texto})));
        return falla(errEntrada(formato(kNoSeAccede, {ruta, archivo.error().texto})));
    }
    const auto clase = (*archivo)->clase();
    if (!clase) return falla(errEntrada(formato(kNoSeAccede, {ruta, clase.error().texto})));
    // Folders are tested before the general case so that they get their own message instead of the
    // one for non-regular files.
    if (clase->carpeta) return falla(errEntrada(formato(kEsCarpeta, {ruta})));
    if (!clase->regular) return falla(errEntrada(formato(kNoSeAccede, {ruta, kNoRegular})));
    const std::uint64_t tamano = clase->tamano;
    if (tamano == 0) return falla(errEntrada(formato(kVacio, {ruta})));
    // A file of exactly kLimiteSubida bytes passes. Both size tests come before the boundary is
    // drawn and the large reservation is made.
    if (tamano > kLimiteSubida) return falla(errEntrada(std::string(kDemasiadoGrande)));

    auto limite = nuevoLimiteMultipart();
    if (!limite) return falla(limite.error());
    CuerpoSubida s;
    s.tipoContenido = tipoContenidoMultipart(*limite);
    s.cuerpo = inicioSubida(*limite, tipoDocumento(tipo), nombreBase(ruta));
    const std::string cierre = cierreSubida(*limite);
    const std::size_t inicio = s.cuerpo.size();
    // Room for everything at once, so appending the blocks need not reallocate; if the file has
    // grown meanwhile, the string grows with it.
    s.cuerpo.reserve(inicio + static_cast<std::size_t>(tamano) + cierre.size());

    // The file may grow or shrink while it is read: what is read counts.
    std::uint64_t leidos = 0;
    for (;;) {
        auto bloque = (*archivo)->leer(kBloqueLectura);
        if (!bloque) return falla(errEntrada(formato(kErrorLectura, {bloque.error().texto})));
        if (bloque->empty()) break;
        leidos += bloque->size();
        // Tested before the block is appended, so the body never holds more file bytes than the
        // limit.
        if (leidos > kLimiteSubida) return falla(errEntrada(std::string(kDemasiadoGrande)));
        s.cuerpo += *bloque;
    }
    // Reached when the file had a size at clase() but was emptied before the first read.
    if (leidos == 0) return falla(errEntrada(formato(kVacio, {ruta})));
    s.cuerpo += cierre;
    return s;
}

// The answer's body as an object; anything else (cut, too large, not JSON)
// leaves it empty.
json::Valor objetoDe(const plataforma::RespuestaHTTP& r) {
    if (!r.cuerpoIncompleto && r.cuerpo.size() <= kLimiteRespuesta) {
        if (auto v = json::leer(r.cuerpo, json::kProfundidadMaxima); v && v->is_object())
            return std::move(*v);
    }
    return json::Valor::object();
}

Resultado<json::Valor> subirDirecto(const CaminoRemoto& camino, const CuerpoSubida& s) {
    auto url = endpoint(camino.cfg, kRutaSubir.nombre);
    if (!url) return falla(url.error());
    // The token goes into a header: one with a line break or a space could add
    // headers of its own.
    const std::string token = texto(camino.cfg, "token");
    if (!tokenValido(token)) return falla(errEntrada(std::string(textos::kCredencialInvalida)));

    plataforma::SolicitudHTTP pedido;
    pedido.metodo = "POST";
    pedido.url = *url;
    pedido.cabeceras.emplace_back("Content-Type", s.tipoContenido);
    pedido.cabeceras.emplace_back("Authorization", "Bearer " + token);
    pedido.cuerpo = s.cuerpo;

    const Contexto ctx = Contexto::fondo().conPlazo(kPlazoDirecto);
    // The limits passed are one byte above kLimiteRespuesta, so an answer that is too long can
    // arrive with a size objetoDe rejects, instead of looking like one of exactly the limit.
    auto resultado =
        camino.cliente->enviar(ctx, pedido, kLimiteRespuesta + 1, kLimiteRespuesta + 1);
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&resultado)) {
        return falla(errRed(std::string(kErrorSubida) + *url + ": " + sin->detalle, ""));
    }
    const auto& r = std::get<plataforma::RespuestaHTTP>(resultado);
    json::Valor objeto = objetoDe(r);
    // Other success codes such as 201 count as refusals too. The message is taken from "detail",
    // then "error", then a fixed text with the status.
    if (r.estado == 200 && okVerdadero(objeto)) return objeto;
    std::string mensaje = textoNoVacio(objeto, "detail");
    if (mensaje.empty()) mensaje = textoNoVacio(objeto, "error");
    if (mensaje.empty()) mensaje = formato(kServidorRespondio, {std::to_string(r.estado)});
    return falla(errRechazo(std::move(mensaje), r.estado));
}

}  // namespace

Resultado<json::Valor> subirPorPuente(std::string_view urlPuente, std::string_view cuerpo,
                                      std::string_view tipoContenido) {
    std::string_view base = urlPuente;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const std::string url = std::string(base) + std::string(kRutaSubir.local);
    auto r = enviarPuente(url, cuerpo, tipoContenido, kPlazoPuente);
    if (!r) return falla(errEnvioPuente(r.error(), urlPuente));
    if (r->estado == 200 && okVerdadero(r->objeto)) return std::move(r->objeto);
    // The bridge puts its own refusals in `error`.
    std::string mensaje = textoNoVacio(r->objeto, "error");
    if (mensaje.empty()) mensaje = textoNoVacio(r->objeto, "detail");
    if (mensaje.empty()) mensaje = formato(kPuenteRespondio, {std::to_string(r->estado)});
    return falla(errRechazo(std::move(mensaje), r->estado));
}

Resultado<json::Valor> subirArchivoLocal(std::string_view ruta, std::string_view tipo) {
    // The file comes first, so a bad path or an oversized file is reported before a route is
    // looked for.
    auto s = prepararSubida(ruta, tipo);
    if (!s) return falla(s.error());
    auto camino = elegirCamino();
    if (!camino) return falla(camino.error());
    if (!camino->directo()) return subirPorPuente(camino->urlPuente, s->cuerpo, s->tipoContenido);
    return subirDirecto(*camino, *s);
}

}  // namespace norvek
