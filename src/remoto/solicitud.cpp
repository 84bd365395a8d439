#include "remoto/solicitud.hpp"

#include <regex>

#include "constantes/constantes.hpp"
#include "remoto/rutas.hpp"

namespace norvek {

namespace {
const std::regex& patronClave() {
    static const std::regex r("^[A-Za-z0-9_.:-]{16,128}$");
    return r;
}
}  // namespace

bool claveValida(std::string_view clave) {
    return clave.size() >= 16 && clave.size() <= 128 &&
           std::regex_match(clave.begin(), clave.end(), patronClave());
}

bool tokenValido(std::string_view token) {
    if (token.size() < 16) return false;
    for (char c : token) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;  // controls, space, DEL
    }
    return true;
}

Resultado<LlamadaRemota> prepararJSON(const Contexto& ctx, SolicitudRemota s) {
    if (auto o = validarURL(s.url); !o) return falla(o.error());
    return prepararJSONComprobada(ctx, std::move(s));
}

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
    s.repetible = d.metodo == "GET" || !d.clave.empty() || d.consulta;
    s.cabeceras.reserve(5);
    s.cabeceras.emplace_back("User-Agent", constantes::kUserAgent);
    s.cabeceras.emplace_back("Accept", "application/json");
    if (!d.token.empty()) {
        std::string credencial;
        credencial.reserve(7 + d.token.size());
        credencial.append("Bearer ").append(d.token);
        s.cabeceras.emplace_back("Authorization", std::move(credencial));
    }
    if (s.cuerpo) s.cabeceras.emplace_back("Content-Type", std::string(d.tipo));
    if (!d.clave.empty()) s.cabeceras.emplace_back("Idempotency-Key", std::string(d.clave));
    return l;
}

Resultado<RespuestaRemota> leerRespuesta(plataforma::ResultadoHTTP resultado,
                                         std::string_view clave, bool conObjeto) {
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&resultado)) {
        if (sin->cancelado) return falla(errRed(textos::kCancelada, clave));
        return falla(errRed(textos::kSinRespuesta, clave));
    }
    auto& r = std::get<plataforma::RespuestaHTTP>(resultado);
    if (r.estado < 200 || r.estado > 299) return falla(errHTTP(r.estado, clave));
    if (r.cuerpoIncompleto) return falla(errRed(textos::kSinRespuesta, clave));
    if (r.cuerpo.size() > kLimiteRespuesta)
        return falla(errRespuesta(std::string(textos::kDemasiadoGrande)));

    if (!conObjeto) {
        const auto f = json::formaDe(r.cuerpo, json::kProfundidadMaxima);
        if (!f || !f->objetoONulo) return falla(errRespuesta(std::string(textos::kNoJSON)));
        if (!f->okBooleano) return falla(errRespuesta(std::string(textos::kSinOk)));
        return RespuestaRemota{std::move(r.cuerpo), json::Valor(), f->okVerdadero};
    }
    auto valor = json::leer(r.cuerpo, json::kProfundidadMaxima);
    if (!valor || !(valor->is_object() || valor->is_null())) {
        return falla(errRespuesta(std::string(textos::kNoJSON)));
    }
    if (valor->is_null()) *valor = json::Valor::object();
    const auto ok = valor->find("ok");
    if (ok == valor->end() || !ok->is_boolean())
        return falla(errRespuesta(std::string(textos::kSinOk)));
    const bool verdadero = ok->get<bool>();
    return RespuestaRemota{std::move(r.cuerpo), std::move(*valor), verdadero};
}

Resultado<RespuestaRemota> enviarLlamada(plataforma::ClienteHTTP& cliente,
                                         const LlamadaRemota& llamada) {
    return leerRespuesta(cliente.enviar(llamada.ctx, llamada.solicitud, kLeer2xx, kLimiteDrenaje),
                         llamada.clave, llamada.conObjeto);
}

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
    const RutaAPI& estado = rutaFija("estado");
    auto url = endpoint(cfg, estado.nombre);
    if (!url) return falla(url.error());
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
