#include "remoto/solicitud.hpp"

#include <regex>

#include "constantes/constantes.hpp"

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

Resultado<respuestaRemota> solicitarJSON(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         std::string_view metodo, std::string_view url,
                                         std::optional<std::string_view> cuerpo,
                                         std::string_view tipo, std::string_view token,
                                         std::string_view clave, bool consulta) {
    if (auto o = validarURL(url); !o) return falla(o.error());
    if (!token.empty() && !tokenValido(token)) {
        return falla(errCodigo(std::string(textos::kCredencialInvalida), 2));
    }
    if (!clave.empty() && !claveValida(clave)) {
        return falla(errEntrada(std::string(textos::kClaveInvalida)));
    }

    plataforma::SolicitudHTTP s;
    s.metodo = std::string(metodo);
    s.url = std::string(url);
    s.cuerpo = cuerpo;
    s.repetible = metodo == "GET" || !clave.empty() || consulta;
    s.cabeceras.emplace_back("User-Agent", constantes::kUserAgent);
    s.cabeceras.emplace_back("Accept", "application/json");
    if (!token.empty()) s.cabeceras.emplace_back("Authorization", "Bearer " + std::string(token));
    if (cuerpo) s.cabeceras.emplace_back("Content-Type", std::string(tipo));
    if (!clave.empty()) s.cabeceras.emplace_back("Idempotency-Key", std::string(clave));

    auto resultado = cliente.enviar(ctx, s, kLimiteRespuesta + 1, kLimiteDrenaje);
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&resultado)) {
        if (sin->cancelado) return falla(errRed(textos::kCancelada, clave));
        return falla(errRed(textos::kSinRespuesta, clave));
    }
    auto& r = std::get<plataforma::RespuestaHTTP>(resultado);
    if (r.estado < 200 || r.estado > 299) return falla(errHTTP(r.estado, clave));
    if (r.cuerpoIncompleto) return falla(errRed(textos::kSinRespuesta, clave));
    if (r.cuerpo.size() > kLimiteRespuesta)
        return falla(errRespuesta(std::string(textos::kDemasiadoGrande)));

    auto valor = json::leer(r.cuerpo);
    if (!valor || !(valor->is_object() || valor->is_null())) {
        return falla(errRespuesta(std::string(textos::kNoJSON)));
    }
    if (valor->is_null()) *valor = json::Valor::object();
    const auto ok = valor->find("ok");
    if (ok == valor->end() || !ok->is_boolean())
        return falla(errRespuesta(std::string(textos::kSinOk)));
    return respuestaRemota{std::move(r.cuerpo), std::move(*valor)};
}

Resultado<respuestaRemota> consultarEstado(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                           const mapaConfig& cfg) {
    auto url = endpoint(cfg, "estado");
    if (!url) return falla(url.error());
    const std::string token = texto(cfg, "token");
    const Contexto derivado = ctx.conPlazo(std::chrono::seconds(15));
    return solicitarJSON(derivado, cliente, "GET", *url, std::nullopt, "", token, "");
}

}  // namespace norvek
