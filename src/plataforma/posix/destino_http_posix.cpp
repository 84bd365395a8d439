// Where a request of the Linux HTTP client goes: its server, the proxy it takes,
// and the kept connections it may ride; and its header block, made once.
#include <boost/beast/core/string.hpp>
#include <charconv>

#include "base/url.hpp"
#include "plataforma/eleccion_proxy.hpp"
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

std::shared_ptr<const Rumbo> trazarRumbo(const EleccionProxy& eleccion, std::string_view url,
                                         std::string& error) {
    auto d = http::destinoHTTP(url);
    if (!d) {
        error = "URL no admitida";
        return nullptr;
    }
    auto r = std::make_shared<Rumbo>();
    const std::string proxy = proxyPara(eleccion, url).url;
    if (!proxy.empty()) {
        r->proxy = http::proxyTransporte(proxy);
        if (!r->proxy) {
            error = "proxy no admitido";
            return nullptr;
        }
    }
    // A connection is kept for the same server through the same proxy and, in TLS,
    // verified against the same authorities.
    const bool conTLS = d->tls || (r->proxy && r->proxy->tls);
    r->clave = claveConexion(proxy, *d, r->proxy,
                             conTLS ? autoridadesTLS() : std::pair<std::string, std::string>());
    r->hostConexion = d->host;
    r->puertoConexion = std::to_string(d->puerto);
    if (r->proxy) partirServidor(r->proxy->servidor, r->hostConexion, r->puertoConexion);
    const char* fin = r->puertoConexion.data() + r->puertoConexion.size();
    if (const auto [resto, ec] = std::from_chars(r->puertoConexion.data(), fin, r->numeroPuerto);
        ec != std::errc() || resto != fin) {
        error = r->proxy ? "proxy no admitido" : "URL no admitida";
        return nullptr;
    }
    r->nombreConexion = r->hostConexion + ":" + r->puertoConexion;
    r->destino = std::move(*d);
    return r;
}

std::shared_ptr<const Rumbo> Rumbos::de(const EleccionProxy& eleccion, std::string_view url,
                                        std::string& error) {
    clave_.assign(eleccion.directo ? "-" : "+").append(eleccion.fijo).append(1, ' ').append(url);
    if (const auto it = conocidos_.find(clave_); it != conocidos_.end()) return it->second;
    auto r = trazarRumbo(eleccion, url, error);
    if (!r) return r;
    // A program that sends to ever new URLs keeps only the latest ones.
    if (conocidos_.size() >= 64) conocidos_.clear();
    conocidos_.emplace(clave_, r);
    return r;
}

Preparado preparar(const EleccionProxy& eleccion, const SolicitudHTTP& s) {
    Preparado p;
    auto r = trazarRumbo(eleccion, s.url, p.error);
    if (!r) return p;
    return preparar(std::move(r), s);
}

Preparado preparar(std::shared_ptr<const Rumbo> rumbo, const SolicitudHTTP& s) {
    Preparado p;
    if (!esToken(s.metodo)) {
        p.error = "método no válido";
        return p;
    }
    const Destino& d = rumbo->destino;
    std::string& c = p.cabecera;
    c.reserve(512);
    c += s.metodo;
    c += ' ';
    // Plain HTTP through a proxy names the whole URL; anything else the path.
    if (rumbo->proxy && !d.tls) c.append(d.esquema).append("://").append(d.autoridad);
    c += d.ruta;
    c += " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [k, v] : s.cabeceras) host = host || beast::iequals(k, "Host");
    if (!host) c.append("Host: ").append(d.autoridad).append("\r\n");
    for (const auto& [k, v] : s.cabeceras) {
        if (!esToken(k) || !valorLimpio(v)) {
            p.error = "cabecera no válida";
            p.cabecera.clear();
            return p;
        }
        // The framing is this client's: it sends the body it was given, as it is.
        if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Transfer-Encoding")) continue;
        c += k;
        c += ": ";
        c += v;
        c += "\r\n";
    }
    if (s.cuerpo) {
        char n[24];
        const auto [fin, ec] = std::to_chars(n, n + sizeof n, s.cuerpo->size());
        c.append("Content-Length: ").append(n, fin).append("\r\n");
    }
    c += "\r\n";
    p.rumbo = std::move(rumbo);
    return p;
}

}  // namespace norvek::plataforma::posix
