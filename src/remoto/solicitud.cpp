/*
 * Builds requests to the remote service and turns what comes back into either a checked answer or
 * an error. Input is checked first, so a bad URL, token or key ends the path before the client is
 * touched. The prepared call then carries its own context and key through sending to
 * `clasificarRespuesta`, where transport, status, size and JSON shape are judged in that order.
 * The remaining functions chain these steps or drop the outcome and keep only the answer. No state
 * is shared between calls except one compiled pattern.
 */
#include "remoto/solicitud.hpp"

#include <regex>
#include <utility>

#include "constantes/constantes.hpp"
#include "remoto/rutas.hpp"

namespace norvek {

namespace {
// Compiled on the first call and kept, since building a regex costs far more than matching a short
// key; initialization of a local static is thread-safe.
const std::regex& patronClave() {
    static const std::regex r("^[A-Za-z0-9_.:-]{16,128}$");
    return r;
}
}  // namespace

// The length is tested first so that the regex never runs over a long text. Its bounds repeat
// those of the pattern, so the two must change together.
bool claveValida(std::string_view clave) {
    return clave.size() >= 16 && clave.size() <= 128 &&
           std::regex_match(clave.begin(), clave.end(), patronClave());
}

bool tokenValido(std::string_view token) {
    if (token.size() < 16) return false;
    for (char c : token) {
        // Without the cast, bytes from 0x80 would be negative where `char` is signed and would
        // fail the test below; as it is, they pass.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;  // controls, space, DEL
    }
    return true;
}

Resultado<LlamadaRemota> prepararJSON(const Contexto& ctx, SolicitudRemota s) {
    if (auto o = validarURL(s.url); !o) return falla(o.error());
    return prepararJSONComprobada(ctx, std::move(s));
}

// An empty token or key means "none" and skips its check; it also leaves out its header further
// down. The views in `d` are copied into owned strings, so the result does not depend on the
// caller's buffers.
Resultado<LlamadaRemota> prepararJSONComprobada(const Contexto& ctx, SolicitudRemota d) {
    if (!d.token.empty() && !tokenValido(d.token)) {
        return falla(errEntrada(std::string(textos::kCredencialInvalida)));
    }
    if (!d.clave.empty() && !claveValida(d.clave)) {
        return falla(errEntrada(std::string(textos::kClaveInvalida)));
    }

    LlamadaRemota l{{}, ctx, std::string(d.clave)};
    plataforma::SolicitudHTTP& s = l.solicitud;
    s.metodo = std::string(d.metodo);
    s.url = std::string(d.url);
    s.cuerpo = std::move(d.cuerpo);
    // A POST with no key and `consulta` false gives false; the same POST with a key gives true.
    s.repetible = d.metodo == "GET" || !d.clave.empty() || d.consulta;
    // Two fixed headers and three conditional ones: five at most.
    s.cabeceras.reserve(5);
    s.cabeceras.emplace_back("User-Agent", constantes::kUserAgent);
    s.cabeceras.emplace_back("Accept", "application/json");
    if (!d.token.empty()) {
        std::string credencial;
        // 7 is the length of "Bearer " with its space, so a 16-character token reserves 23.
        credencial.reserve(7 + d.token.size());
        credencial.append("Bearer ").append(d.token);
        s.cabeceras.emplace_back("Authorization", std::move(credencial));
    }
    if (s.cuerpo) s.cabeceras.emplace_back("Content-Type", std::string(d.tipo));
    if (!d.clave.empty()) s.cabeceras.emplace_back("Idempotency-Key", std::string(d.clave));
    return l;
}

namespace {

// The failure of an outcome that is one, naming `clave`.
Error errorDeDesenlace(Desenlace d, int estado, std::string_view clave) {
    // The last four outcomes are not failures read from a result, and `clasificarRespuesta` never
    // passes them here. Reaching the end is undefined behaviour, so a new failure outcome needs
    // its own case that returns.
    switch (d) {
        case Desenlace::cancelada:
            return errRed(textos::kCancelada, clave);
        case Desenlace::sinRespuesta:
        case Desenlace::cuerpoCortado:
            return errRed(textos::kSinRespuesta, clave);
        case Desenlace::estadoFallido:
            return errHTTP(estado, clave);
        case Desenlace::demasiadoGrande:
            return errRespuesta(std::string(textos::kDemasiadoGrande));
        case Desenlace::noJSON:
            return errRespuesta(std::string(textos::kNoJSON));
        case Desenlace::sinOk:
            return errRespuesta(std::string(textos::kSinOk));
        case Desenlace::noEnviada:
        case Desenlace::incompatible:
        case Desenlace::okFalso:
        case Desenlace::okVerdadero:
            break;
    }
    std::unreachable();
}

LecturaRemota fallida(Desenlace d, int estado, std::string_view clave) {
    return {d, estado, falla(errorDeDesenlace(d, estado, clave))};
}

// An "ok" of false still yields a value, not an error: callers that care must look at
// `okVerdadero` or the outcome.
LecturaRemota lograda(int estado, RespuestaRemota r) {
    const Desenlace d = r.okVerdadero ? Desenlace::okVerdadero : Desenlace::okFalso;
    return {d, estado, std::move(r)};
}

}  // namespace

LecturaRemota clasificarRespuesta(plataforma::ResultadoHTTP resultado, std::string_view clave,
                                  bool conObjeto) {
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&resultado)) {
        return fallida(sin->cancelado ? Desenlace::cancelada : Desenlace::sinRespuesta, 0, clave);
    }
    auto& r = std::get<plataforma::RespuestaHTTP>(resultado);
    const int estado = r.estado;
    // The status is judged before the body, so a 500 that was also cut short is reported as
    // `estadoFallido`; a 302 fails here too.
    if (estado < 200 || estado > 299) return fallida(Desenlace::estadoFallido, estado, clave);
    if (r.cuerpoIncompleto) return fallida(Desenlace::cuerpoCortado, estado, clave);
    // The limit is 8388608 bytes: a body of exactly that size passes, and one of 8388609, the most
    // that `enviarYClasificar` asks for, is refused.
    if (r.cuerpo.size() > kLimiteRespuesta)
        return fallida(Desenlace::demasiadoGrande, estado, clave);

    // Both branches must reach the same outcome for the same body. This one scans the text without
    // building a tree: `[]` gives `noJSON`, while `null` gives `sinOk`.
    if (!conObjeto) {
        const auto f = json::formaDe(r.cuerpo, json::kProfundidadMaxima);
        if (!f || !f->objetoONulo) return fallida(Desenlace::noJSON, estado, clave);
        if (!f->okBooleano) return fallida(Desenlace::sinOk, estado, clave);
        return lograda(estado, RespuestaRemota{std::move(r.cuerpo), json::Valor(), f->okVerdadero});
    }
    auto valor = json::leer(r.cuerpo, json::kProfundidadMaxima);
    if (!valor || !(valor->is_object() || valor->is_null()))
        return fallida(Desenlace::noJSON, estado, clave);
    // A null body counts as an empty object, so it fails below for lacking "ok" and not as
    // `noJSON`.
    if (valor->is_null()) *valor = json::Valor::object();
    const auto ok = valor->find("ok");
    if (ok == valor->end() || !ok->is_boolean()) return fallida(Desenlace::sinOk, estado, clave);
    // Copied out before `*valor` is moved, because `ok` points into it.
    const bool verdadero = ok->get<bool>();
    return lograda(estado, RespuestaRemota{std::move(r.cuerpo), std::move(*valor), verdadero});
}

Resultado<RespuestaRemota> leerRespuesta(plataforma::ResultadoHTTP resultado,
                                         std::string_view clave, bool conObjeto) {
    return clasificarRespuesta(std::move(resultado), clave, conObjeto).respuesta;
}

LecturaRemota enviarYClasificar(plataforma::ClienteHTTP& cliente, const LlamadaRemota& llamada) {
    return clasificarRespuesta(
        cliente.enviar(llamada.ctx, llamada.solicitud, kLeer2xx, kLimiteDrenaje), llamada.clave,
        llamada.conObjeto);
}

Resultado<RespuestaRemota> enviarLlamada(plataforma::ClienteHTTP& cliente,
                                         const LlamadaRemota& llamada) {
    return enviarYClasificar(cliente, llamada).respuesta;
}

// Takes no time limit from the route table; a refused input returns before anything is sent.
Resultado<RespuestaRemota> solicitarJSON(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         std::string_view metodo, std::string_view url,
                                         std::optional<std::string_view> cuerpo,
                                         std::string_view tipo, std::string_view token,
                                         std::string_view clave, bool consulta) {
    auto llamada = prepararJSON(ctx, {.metodo = metodo,
                                      .url = url,
                                      .cuerpo = cuerpo,
                                      .tipo = tipo,
                                      .token = token,
                                      .clave = clave,
                                      .consulta = consulta});
    if (!llamada) return falla(llamada.error());
    return enviarLlamada(cliente, *llamada);
}

Resultado<LlamadaRemota> llamadaEstado(const Contexto& ctx, const MapaConfig& cfg) {
    // Resolved at compile time: removing "estado" from the table breaks the build here, not the
    // call.
    const RutaAPI& estado = rutaFija("estado");
    auto url = endpoint(cfg, estado.nombre);
    if (!url) return falla(url.error());
    // The route only reads, so its 15 seconds run under the caller's cancellation. `url` has to
    // live until this call returns, as the request holds a view of it until the text is copied.
    return prepararJSON(contextoDeLlamada(ctx, estado),
                        {.metodo = "GET", .url = *url, .token = texto(cfg, "token")});
}

Resultado<RespuestaRemota> consultarEstado(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                           const MapaConfig& cfg) {
    auto llamada = llamadaEstado(ctx, cfg);
    if (!llamada) return falla(llamada.error());
    return enviarLlamada(cliente, *llamada);
}

}  // namespace norvek
