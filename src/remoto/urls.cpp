#include "remoto/urls.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <optional>
#include <vector>

#include "base/url.hpp"
#include "constantes/constantes.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/http_reglas.hpp"
#include "remoto/rutas.hpp"

namespace norvek {

namespace {

bool esAlfa(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool esDigito(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool esLoopback(std::string_view host) {
    // A decoded host may hold bytes that the address parser would stop at.
    for (char c : host) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    if (host == "localhost") return true;
    boost::system::error_code ec;
    const auto dir = boost::asio::ip::make_address(std::string(host), ec);
    if (ec) return false;
    if (dir.is_v4()) {
        // Only dotted quads without leading zeros count as literals.
        if (dir.to_v4().to_string() != host) return false;
        return (dir.to_v4().to_uint() >> 24) == 127;
    }
    const auto v6 = dir.to_v6();
    if (v6.scope_id() != 0) return false;
    if (v6.is_v4_mapped()) {
        return (boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint() >> 24) ==
               127;
    }
    return v6.is_loopback();
}

Resultado<origen> validarURL(std::string_view url) {
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F || c == '?' || c == '#')
            return falla(errEntrada(std::string(textos::kUseHTTPS)));
    }
    // An opaque URL ("https:x") or one without "//host" has no host part.
    const auto p = partirURL(url);
    if (!p || p->opaca || (p->host.empty() && !p->puertoDado)) {
        return falla(errEntrada(std::string(textos::kURLInvalida)));
    }
    const std::string host = minusculas(p->host);
    if ((p->esquema != "https" && p->esquema != "http") || host.empty() || p->usuario) {
        return falla(errEntrada(std::string(textos::kUseHTTPS)));
    }
    if (p->esquema == "http" && !esLoopback(host))
        return falla(errEntrada(std::string(textos::kUseHTTPS)));
    const auto puerto = p->puerto();
    if (!puerto) return falla(errEntrada(std::string(textos::kURLInvalida)));
    return origen{p->esquema, host, *puerto};
}

std::string urlBase(const mapaConfig& cfg) {
    std::string base = texto(cfg, "base_url");
    if (base.empty()) base = std::string(constantes::kURLBasePredeterminada);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

Resultado<std::string> endpoint(const mapaConfig& cfg, std::string_view nombreRuta) {
    std::string url = texto(cfg, "endpoint_" + std::string(nombreRuta));
    if (url.empty()) {
        const rutaAPI* r = buscarRuta(nombreRuta);
        url = urlBase(cfg) + std::string(constantes::kPrefijoAPI) +
              std::string(r != nullptr ? r->remota : std::string_view());
    }
    if (auto o = exigirOrigen(cfg, url); !o) return falla(o.error());
    return url;
}

Resultado<origen> exigirOrigen(const mapaConfig& cfg, std::string_view url) {
    auto oBase = validarURL(urlBase(cfg));
    if (!oBase) return falla(oBase.error());
    auto oURL = validarURL(url);
    if (!oURL) return falla(oURL.error());
    if (!(*oURL == *oBase)) return falla(errEntrada(std::string(textos::kEndpointAjeno)));
    return *oURL;
}

Resultado<std::string> urlConsulta(const mapaConfig& cfg, std::string_view clave) {
    auto url = endpoint(cfg, rutaFija("estado").nombre);
    if (!url || clave.empty()) return url;
    const auto p = partirURL(*url);
    if (!p) return falla(errEntrada(std::string(textos::kURLInvalida)));
    // The endpoint has no query or fragment (the rules refuse them): its path is all of `ruta`.
    const std::string_view ruta = p->ruta;
    const auto barra = ruta.rfind('/');
    const std::string_view resto =
        barra == std::string_view::npos ? ruta.substr(0, 0) : ruta.substr(0, barra);
    const std::string consulta =
        conRuta(*p, std::string(resto) + "/operaciones/" + escaparSegmento(clave));
    if (auto o = exigirOrigen(cfg, consulta); !o) return falla(o.error());
    return consulta;
}

Resultado<clienteRemoto_t> clienteHTTP(std::string_view proxy) {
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

std::string escaparSegmento(std::string_view texto) {
    // "." and ".." would name this folder or its parent once a server resolves the path.
    if (texto == ".") return "%2E";
    if (texto == "..") return "%2E%2E";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    for (char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        if (esAlfa(c) || esDigito(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '$' ||
            c == '&' || c == '+' || c == ',' || c == ':' || c == '=' || c == '@') {
            r.push_back(c);
        } else {
            r.push_back('%');
            r.push_back(hex[b >> 4]);
            r.push_back(hex[b & 0xF]);
        }
    }
    return r;
}

namespace {

std::optional<std::string> variable(std::string_view mayus, std::string_view minus) {
    if (auto v = plataforma::variableEntorno(mayus); v && !v->empty()) return v;
    if (auto v = plataforma::variableEntorno(minus); v && !v->empty()) return v;
    return std::nullopt;
}

// Whether NO_PROXY exempts `host` (lower case, no brackets) on `puerto`.
bool exento(const std::string& noProxy, const std::string& host, int puerto) {
    std::size_t inicio = 0;
    while (inicio <= noProxy.size()) {
        auto fin = noProxy.find(',', inicio);
        if (fin == std::string::npos) fin = noProxy.size();
        std::string e = minusculas(noProxy.substr(inicio, fin - inicio));
        inicio = fin + 1;
        while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.erase(0, 1);
        while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.pop_back();
        if (e.empty()) continue;
        if (e == "*") return true;
        // An entry may name a port: host:port or [v6]:port.
        std::string ePuerto;
        if (e.starts_with("[")) {
            const auto c = e.find(']');
            if (c != std::string::npos) {
                if (c + 1 < e.size() && e[c + 1] == ':') ePuerto = e.substr(c + 2);
                e = e.substr(1, c - 1);
            }
        } else if (const auto dp = e.rfind(':'); dp != std::string::npos && e.find(':') == dp) {
            ePuerto = e.substr(dp + 1);
            e = e.substr(0, dp);
        }
        if (!ePuerto.empty() && ePuerto != std::to_string(puerto)) continue;
        if (const auto barra = e.find('/'); barra != std::string::npos) {
            boost::system::error_code ec1, ec2;
            const auto red = boost::asio::ip::make_network_v4(e, ec1);
            const auto dir = boost::asio::ip::make_address_v4(host, ec2);
            if (!ec1 && !ec2 &&
                (dir.to_uint() & red.netmask().to_uint()) == red.network().to_uint())
                return true;
            continue;
        }
        if (e.starts_with("*.")) e.erase(0, 1);
        if (host == e) return true;
        if (e.starts_with(".") ? host.ends_with(e) : host.ends_with("." + e)) return true;
    }
    return false;
}

}  // namespace

std::string proxyDelEntorno(std::string_view url) {
    const auto p = partirURL(url);
    if (!p) return {};
    const std::string esquema = p->esquema;
    const std::string host = minusculas(p->host);
    if (host == "localhost" || esLoopback(host)) return {};
    std::optional<std::string> proxy;
    if (esquema == "https") {
        proxy = variable("HTTPS_PROXY", "https_proxy");
    } else if (!plataforma::variableEntorno("REQUEST_METHOD")) {
        // Under CGI, HTTP_PROXY may come from a request header: never trust it there.
        proxy = variable("HTTP_PROXY", "http_proxy");
    }
    if (!proxy) return {};
    const int puerto = p->puerto().value_or(esquema == "https" ? 443 : 80);
    if (auto np = variable("NO_PROXY", "no_proxy"); np && exento(*np, host, puerto)) return {};
    std::string r = *proxy;
    if (r.find("://") == std::string::npos) r = "http://" + r;
    return r;
}

}  // namespace norvek
