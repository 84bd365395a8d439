/*
 * Decides which URLs remote requests may use and builds the HTTP client that sends them. A route's
 * URL comes from its own configuration entry or from the base URL, and either way goes through
 * exigirOrigen, which runs it and the base through validarURL and compares the two Origen values.
 * urlConsulta starts from the status endpoint and checks its own result again. No state is kept
 * between calls, so a changed configuration counts from the next call.
 */
#include "remoto/urls.hpp"

#include <optional>
#include <vector>

#include "base/url.hpp"
#include "constantes/constantes.hpp"
#include "plataforma/eleccion_proxy.hpp"
#include "plataforma/http_reglas.hpp"
#include "remoto/rutas.hpp"

namespace norvek {

Resultado<Origen> validarURL(std::string_view url) {
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        // Refusing '?' and '#' here is what lets urlConsulta treat the parsed path as the whole
        // rest of the URL.
        if (b <= 0x20 || b == 0x7F || c == '?' || c == '#')
            return falla(errEntrada(std::string(textos::kUseHTTPS)));
    }
    // An opaque URL ("https:x") or one without "//host" has no host part.
    const auto p = partirURL(url);
    // A port without a host gets past this test and is refused by the next one, with the HTTPS
    // message instead.
    if (!p || p->opaca || (p->host.empty() && !p->puertoDado)) {
        return falla(errEntrada(std::string(textos::kURLInvalida)));
    }
    // Lower case makes the later comparison of origins ignore how the host was typed.
    const std::string host = minusculas(p->host);
    if ((p->esquema != "https" && p->esquema != "http") || host.empty() || p->usuario) {
        return falla(errEntrada(std::string(textos::kUseHTTPS)));
    }
    if (p->esquema == "http" && !esLoopback(host))
        return falla(errEntrada(std::string(textos::kUseHTTPS)));
    const auto puerto = p->puerto();
    if (!puerto) return falla(errEntrada(std::string(textos::kURLInvalida)));
    return Origen{p->esquema, host, *puerto};
}

std::string urlBase(const MapaConfig& cfg) {
    std::string base = texto(cfg, "base_url");
    if (base.empty()) base = std::string(constantes::kURLBasePredeterminada);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

Resultado<std::string> endpoint(const MapaConfig& cfg, std::string_view nombreRuta) {
    std::string url = texto(cfg, "endpoint_" + std::string(nombreRuta));
    if (url.empty()) {
        const RutaAPI* r = buscarRuta(nombreRuta);
        url = urlBase(cfg) + std::string(constantes::kPrefijoAPI) +
              std::string(r != nullptr ? r->remota : std::string_view());
    }
    if (auto o = exigirOrigen(cfg, url); !o) return falla(o.error());
    return url;
}

Resultado<Origen> exigirOrigen(const MapaConfig& cfg, std::string_view url) {
    // The base is checked first, so a bad base URL is reported even when `url` itself is valid.
    auto oBase = validarURL(urlBase(cfg));
    if (!oBase) return falla(oBase.error());
    auto oURL = validarURL(url);
    if (!oURL) return falla(oURL.error());
    if (!(*oURL == *oBase)) return falla(errEntrada(std::string(textos::kEndpointAjeno)));
    return *oURL;
}

Resultado<std::string> urlConsulta(const MapaConfig& cfg, std::string_view clave) {
    auto url = endpoint(cfg, rutaFija("estado").nombre);
    if (!url || clave.empty()) return url;
    const auto p = partirURL(*url);
    if (!p) return falla(errEntrada(std::string(textos::kURLInvalida)));
    // The endpoint has no query or fragment (the rules refuse them): its path is all of `ruta`.
    const std::string_view ruta = p->ruta;
    // With the path "/v1/estado" and the key "a/b" the result is "/v1/operaciones/a%2Fb". A path
    // without a slash needs its own case, because substr(0, npos) would keep it whole.
    const auto barra = ruta.rfind('/');
    const std::string_view resto =
        barra == std::string_view::npos ? ruta.substr(0, 0) : ruta.substr(0, barra);
    const std::string consulta =
        conRuta(*p, std::string(resto) + "/operaciones/" + escaparSegmento(clave));
    if (auto o = exigirOrigen(cfg, consulta); !o) return falla(o.error());
    return consulta;
}

Resultado<ClienteRemoto> clienteHTTP(std::string_view proxy) {
    // The proxy is read as the transport reads it: what passes here is what it uses.
    if (!proxy.empty()) {
        const auto t = plataforma::http::proxyTransporte(proxy);
        if (!t || (t->tls && !plataforma::proxyTLSAdmitido()))
            return falla(errEntrada(std::string(textos::kProxyInvalido)));
    }
    auto c = plataforma::crearClienteHTTP(plataforma::EleccionProxy{std::string(proxy)});
    if (!c) return falla(c.error());
    return *c;
}

std::string proxyDeArranque(const MapaConfig& cfg) {
    // The status route stands for them all: every route is on the base URL's origin.
    auto url = endpoint(cfg, "estado");
    // When the endpoint is refused, the base URL still gives the proxy choice a destination, so
    // there is a description to show.
    const std::string destino = url ? *url : urlBase(cfg);
    const auto p = plataforma::proxyPara(plataforma::EleccionProxy{texto(cfg, "proxy")}, destino);
    return plataforma::describirProxy(p);
}

std::string escaparSegmento(std::string_view texto) {
    // "." and ".." would name this folder or its parent once a server resolves the path.
    if (texto == ".") return "%2E";
    if (texto == "..") return "%2E%2E";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string r;
    for (char c : texto) {
        // Without the cast a byte above 0x7F could be negative, and the shift would index outside
        // kHex.
        const auto b = static_cast<unsigned char>(c);
        // '%' is not in this list, so text that is already escaped is escaped again: "%2F" becomes
        // "%252F".
        if (esAlfa(c) || esDigito(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '$' ||
            c == '&' || c == '+' || c == ',' || c == ':' || c == '=' || c == '@') {
            r.push_back(c);
        } else {
            r.push_back('%');
            r.push_back(kHex[b >> 4]);
            r.push_back(kHex[b & 0xF]);
        }
    }
    return r;
}

}  // namespace norvek
