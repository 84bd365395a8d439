#include "plataforma/eleccion_proxy.hpp"

#include <vector>

#include "plataforma/entorno.hpp"
#include "plataforma/http_reglas.hpp"

namespace norvek::plataforma {

namespace {

// The entries of a WinHTTP list: separated by semicolons or white space.
std::vector<std::string_view> entradas(std::string_view lista) {
    std::vector<std::string_view> r;
    std::size_t i = 0;
    auto separa = [](char c) {
        return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (i < lista.size()) {
        while (i < lista.size() && separa(lista[i])) ++i;
        const std::size_t inicio = i;
        while (i < lista.size() && !separa(lista[i])) ++i;
        if (i > inicio) r.push_back(lista.substr(inicio, i - inicio));
    }
    return r;
}

// Whether `texto` matches `patron`, both in lower case, "*" standing for any run
// of characters (none included).
bool coincide(std::string_view patron, std::string_view texto) {
    std::size_t p = 0, t = 0;
    std::size_t estrella = std::string_view::npos, desde = 0;
    while (t < texto.size()) {
        if (p < patron.size() && patron[p] == '*') {
            estrella = p++;
            desde = t;
        } else if (p < patron.size() && patron[p] == texto[t]) {
            ++p;
            ++t;
        } else if (estrella != std::string_view::npos) {
            p = estrella + 1;
            t = ++desde;
        } else {
            return false;
        }
    }
    while (p < patron.size() && patron[p] == '*') ++p;
    return p == patron.size();
}

// A server of the machine's list as a proxy URL; none for a scheme this program
// does not speak to a proxy (socks, say).
std::optional<std::string> comoURL(std::string_view servidor) {
    if (const auto ep = servidor.find("://"); ep != std::string_view::npos) {
        const std::string esquema = minusculas(servidor.substr(0, ep));
        if (esquema != "http" && esquema != "https") return std::nullopt;
        return std::string(servidor);
    }
    if (servidor.empty()) return std::nullopt;
    return "http://" + std::string(servidor);
}

}  // namespace

std::optional<std::string> proxyDeLista(std::string_view lista, std::string_view esquema) {
    std::optional<std::string> comun;
    for (const auto e : entradas(lista)) {
        const auto igual = e.find('=');
        if (igual == std::string_view::npos) {
            if (!comun) comun = comoURL(e);
            continue;
        }
        if (minusculas(e.substr(0, igual)) == esquema)
            if (auto u = comoURL(e.substr(igual + 1))) return u;
    }
    return comun;
}

bool exentoPorLista(std::string_view lista, std::string_view host, int puerto) {
    const std::string h = minusculas(host);
    const std::string conPuerto = h + ":" + std::to_string(puerto);
    for (const auto e : entradas(lista)) {
        std::string patron = minusculas(e);
        if (patron == "<local>") {
            // A name without a period: a machine of the local network (an IPv6
            // literal is no name).
            if (h.find('.') == std::string::npos && h.find(':') == std::string::npos) return true;
            continue;
        }
        if (const auto ep = patron.find("://"); ep != std::string::npos) patron.erase(0, ep + 3);
        if (patron.size() >= 2 && patron.front() == '[') {
            // "[v6]" or "[v6]:port".
            const auto cierre = patron.find(']');
            if (cierre == std::string::npos) continue;
            const std::string dentro = patron.substr(1, cierre - 1);
            const std::string resto = patron.substr(cierre + 1);
            if (resto.empty() ? coincide(dentro, h) : coincide(dentro + resto, conPuerto))
                return true;
            continue;
        }
        if (patron.find(':') != std::string::npos ? coincide(patron, conPuerto)
                                                  : coincide(patron, h))
            return true;
    }
    return false;
}

ProxyElegido elegirProxy(const EleccionProxy& eleccion, std::string_view url,
                         const LectorEntorno& entorno, const LectorProxyMaquina& maquina) {
    if (eleccion.directo) return {};
    const auto p = partirURL(url);
    if (!p) return {};
    const std::string host = minusculas(p->host);
    // What goes to this machine never goes through a proxy, whoever named it.
    if (esLoopback(host)) return {};
    if (!eleccion.fijo.empty()) return {eleccion.fijo, OrigenProxy::configurado};
    if (entornoNombraProxy(url, entorno)) {
        std::string e = norvek::proxyDelEntorno(url, entorno);
        if (e.empty()) return {};
        return {std::move(e), OrigenProxy::entorno};
    }
    if (!maquina) return {};
    const auto m = maquina();
    if (!m) return {};
    auto proxy = proxyDeLista(m->proxies, p->esquema);
    if (!proxy) return {};
    const int puerto = p->puerto().value_or(p->esquema == "https" ? 443 : 80);
    if (exentoPorLista(m->excepciones, host, puerto)) return {};
    return {std::move(*proxy), OrigenProxy::maquina};
}

ProxyElegido proxyPara(const EleccionProxy& eleccion, std::string_view url) {
    return elegirProxy(eleccion, url, variableEntorno, proxyDeMaquina);
}

std::string describirProxy(const ProxyElegido& p) {
    if (p.origen == OrigenProxy::ninguno || p.url.empty()) return "sin proxy";
    std::string r = p.origen == OrigenProxy::configurado ? "proxy configurado "
                    : p.origen == OrigenProxy::entorno   ? "proxy del entorno "
                                                         : "proxy de WinHTTP del equipo ";
    // Scheme and server only: the user information is the proxy's credential.
    const auto t = http::proxyTransporte(p.url);
    if (!t) return r + "(no válido)";
    return r + (t->tls ? "https://" : "http://") + t->servidor;
}

}  // namespace norvek::plataforma
