#include "documentos/subir.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "documentos/multipart.hpp"
#include "documentos/texto.hpp"
#include "main/estado.hpp"
#include "remoto/caminos.hpp"

namespace norvek {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndiqueRuta = "Indique la ruta del archivo a subir.";
constexpr std::string_view kNoSeAccede = "No se puede acceder al archivo %s: %s";
constexpr std::string_view kEsCarpeta = "%s es una carpeta, se requiere un archivo PDF o imagen.";
constexpr std::string_view kVacio = "El archivo %s está vacío.";
constexpr std::string_view kDemasiadoGrande =
    "El archivo supera el tamaño máximo permitido de 20 MB.";
constexpr std::string_view kErrorLectura = "Error al leer el archivo: %s";
constexpr std::string_view kErrorSubida = "Error al subir archivo a ";
constexpr std::string_view kServidorRespondio =
    "El servidor respondió HTTP %s al subir el archivo.";
constexpr std::string_view kPuenteRespondio =
    "El servicio local respondió HTTP %s al subir documento.";
constexpr std::string_view kRutaPuente = "/v1/subir-documento";
constexpr std::string_view kRutaRemota = "subir-documento";

constexpr std::chrono::seconds kPlazoDirecto{120};
constexpr std::chrono::seconds kPlazoPuente{130};

std::string textoErrno(int error) {
    if (error == 0) error = EIO;
    return std::generic_category().message(error);
}

// A member that is a non-empty string, else "".
std::string textoNoVacio(const json::Valor& o, const char* clave) {
    if (!o.is_object()) return {};
    const auto it = o.find(clave);
    if (it == o.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool okVerdadero(const json::Valor& o) {
    if (!o.is_object()) return false;
    const auto it = o.find("ok");
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

Error errRechazo(std::string mensaje, int estado) {
    return errorNorvek{.mensaje = std::move(mensaje), .codigo = 4, .estadoHTTP = estado};
}

struct cuerpoSubida {
    std::string cuerpo;
    std::string tipoContenido;
};

// Checks the file and copies it into the multipart body.
Resultado<cuerpoSubida> prepararSubida(std::string_view rutaDada, std::string_view tipo) {
    const std::string ruta = rutaSinComillas(rutaDada);
    if (ruta.empty()) return falla(errEntrada(std::string(kIndiqueRuta)));

    const fs::path nativa = rutaNativa(ruta);
    std::error_code ec;
    const fs::file_status estado = fs::status(nativa, ec);
    if (ec) return falla(errEntrada(formato(kNoSeAccede, {ruta, ec.message()})));
    if (fs::is_directory(estado)) return falla(errEntrada(formato(kEsCarpeta, {ruta})));
    const std::uintmax_t tamano = fs::file_size(nativa, ec);
    if (ec) return falla(errEntrada(formato(kNoSeAccede, {ruta, ec.message()})));
    if (tamano == 0) return falla(errEntrada(formato(kVacio, {ruta})));
    if (tamano > kLimiteSubida) return falla(errEntrada(std::string(kDemasiadoGrande)));

    errno = 0;
    std::ifstream archivo(nativa, std::ios::binary);
    if (!archivo.is_open()) return falla(errEntrada(formato(kErrorLectura, {textoErrno(errno)})));

    auto limite = nuevoLimiteMultipart();
    if (!limite) return falla(limite.error());
    cuerpoSubida s;
    s.tipoContenido = tipoContenidoMultipart(*limite);
    s.cuerpo = inicioSubida(*limite, tipoDocumento(tipo), nombreBase(ruta));
    const std::string cierre = cierreSubida(*limite);
    const std::size_t inicio = s.cuerpo.size();
    s.cuerpo.reserve(inicio + static_cast<std::size_t>(tamano) + cierre.size());

    // The file may have changed since it was looked up: what is read counts.
    char bloque[65536];
    std::uint64_t leidos = 0;
    while (archivo) {
        archivo.read(bloque, sizeof bloque);
        const auto n = static_cast<std::size_t>(archivo.gcount());
        leidos += n;
        if (leidos > kLimiteSubida) return falla(errEntrada(std::string(kDemasiadoGrande)));
        s.cuerpo.append(bloque, n);
    }
    if (archivo.bad()) return falla(Error::plataforma(textoErrno(errno)));
    if (leidos == 0) return falla(errEntrada(formato(kVacio, {ruta})));
    s.cuerpo += cierre;
    return s;
}

// The answer's body as an object; anything else (cut, too large, not JSON)
// leaves it empty.
json::Valor objetoDe(const plataforma::RespuestaHTTP& r) {
    if (!r.cuerpoIncompleto && r.cuerpo.size() <= kLimiteRespuesta) {
        if (auto v = json::leer(r.cuerpo); v && v->is_object()) return std::move(*v);
    }
    return json::Valor::object();
}

Resultado<json::Valor> subirDirecto(const caminoRemoto& camino, const cuerpoSubida& s) {
    auto url = endpoint(camino.cfg, kRutaRemota);
    if (!url) return falla(url.error());
    // The token goes into a header: one with a line break or a space could add
    // headers of its own.
    const std::string token = texto(camino.cfg, "token");
    if (!tokenValido(token)) return falla(errCodigo(std::string(textos::kCredencialInvalida), 2));

    plataforma::SolicitudHTTP pedido;
    pedido.metodo = "POST";
    pedido.url = *url;
    pedido.cabeceras.emplace_back("Content-Type", s.tipoContenido);
    pedido.cabeceras.emplace_back("Authorization", "Bearer " + token);
    pedido.cuerpo = s.cuerpo;

    const Contexto ctx = Contexto::fondo().conPlazo(kPlazoDirecto);
    auto resultado =
        camino.cliente->enviar(ctx, pedido, kLimiteRespuesta + 1, kLimiteRespuesta + 1);
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&resultado)) {
        return falla(errRed(std::string(kErrorSubida) + *url + ": " + sin->detalle, ""));
    }
    const auto& r = std::get<plataforma::RespuestaHTTP>(resultado);
    json::Valor objeto = objetoDe(r);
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
    const std::string url = std::string(base) + std::string(kRutaPuente);
    auto r = enviarPuente(url, cuerpo, tipoContenido, kPlazoPuente);
    if (!r) return falla(errPuenteNoResponde(urlPuente));
    if (r->estado == 200 && okVerdadero(r->objeto)) return std::move(r->objeto);
    // The bridge puts its own refusals in `error`.
    std::string mensaje = textoNoVacio(r->objeto, "error");
    if (mensaje.empty()) mensaje = textoNoVacio(r->objeto, "detail");
    if (mensaje.empty()) mensaje = formato(kPuenteRespondio, {std::to_string(r->estado)});
    return falla(errRechazo(std::move(mensaje), r->estado));
}

Resultado<json::Valor> subirArchivoLocal(std::string_view ruta, std::string_view tipo) {
    auto s = prepararSubida(ruta, tipo);
    if (!s) return falla(s.error());
    auto camino = elegirCamino();
    if (!camino) return falla(camino.error());
    if (!camino->directo()) return subirPorPuente(camino->urlPuente, s->cuerpo, s->tipoContenido);
    return subirDirecto(*camino, *s);
}

}  // namespace norvek
