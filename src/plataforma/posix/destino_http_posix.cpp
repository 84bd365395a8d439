// Where a request of the Linux HTTP client goes: its server, the proxy it takes,
// and the kept connections it may ride; and its header block, made once.
#include <boost/beast/core/string.hpp>

#include "base/url.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/posix/cliente_http_posix.hpp"

namespace norvek::plataforma::posix {

namespace beast = boost::beast;

void partirServidor(const std::string& servidor, std::string& host, std::string& puerto) {
    const auto dp = servidor.rfind(':');
    host = servidor.substr(0, dp);
    puerto = servidor.substr(dp + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
}

std::pair<std::string, std::string> autoridadesTLS() {
    return {variableEntorno("SSL_CERT_FILE").value_or(""),
            variableEntorno("SSL_CERT_DIR").value_or("")};
}

std::string claveConexion(const std::string& proxy, const Destino& d,
                          const std::optional<http::ProxyTransporte>& transporte,
                          const std::pair<std::string, std::string>& autoridades) {
    std::string clave = proxy + "|" + d.esquema + "://" + d.servidor;
    if (d.tls || (transporte && transporte->tls))
        clave += "|" + autoridades.first + "|" + autoridades.second;
    return clave;
}

Preparado preparar(const EleccionProxy& eleccion, const SolicitudHTTP& s) {
    Preparado p;
    auto d = http::destinoHTTP(s.url);
    if (!d) {
        p.error = "URL no admitida";
        return p;
    }
    // The proxy is always chosen here, by the same rules as everywhere else.
    const std::string proxy = eleccion.directo        ? std::string()
                              : eleccion.fijo.empty() ? proxyDelEntorno(s.url)
                                                      : eleccion.fijo;
    if (!proxy.empty()) {
        p.proxy = http::proxyTransporte(proxy);
        if (!p.proxy) {
            p.error = "proxy no admitido";
            return p;
        }
    }
    if (!esToken(s.metodo)) {
        p.error = "método no válido";
        return p;
    }
    std::string& c = p.cabecera;
    c.reserve(256);
    c += s.metodo;
    c += ' ';
    // Plain HTTP through a proxy names the whole URL; anything else the path.
    if (p.proxy && !d->tls) c += d->esquema + "://" + d->autoridad;
    c += d->ruta;
    c += " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [k, v] : s.cabeceras) host = host || beast::iequals(k, "Host");
    if (!host) c += "Host: " + d->autoridad + "\r\n";
    for (const auto& [k, v] : s.cabeceras) {
        if (!esToken(k) || !valorLimpio(v)) {
            p.error = "cabecera no válida";
            return p;
        }
        // The framing is this client's: it sends the body it was given, as it is.
        if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Transfer-Encoding")) continue;
        c += k;
        c += ": ";
        c += v;
        c += "\r\n";
    }
    if (s.cuerpo) c += "Content-Length: " + std::to_string(s.cuerpo->size()) + "\r\n";
    c += "\r\n";
    // A connection is kept for the same server through the same proxy and, in TLS,
    // verified against the same authorities.
    const bool conTLS = d->tls || (p.proxy && p.proxy->tls);
    p.clave = claveConexion(proxy, *d, p.proxy,
                            conTLS ? autoridadesTLS() : std::pair<std::string, std::string>());
    p.destino = std::move(*d);
    return p;
}

}  // namespace norvek::plataforma::posix
