// The parts of the Linux HTTP client that touch no socket: the request's header
// block and the proxy's credential as bytes, how an answer's status is taken,
// and which kept connections a request may ride.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plataforma/cliente_http.hpp"
#include "plataforma/http_reglas.hpp"

namespace norvek::plataforma::posix {

// Where a request goes: the URL as the rules read it (http::destinoHTTP).
using Destino = http::DestinoHTTP;

// Splits "host:port" (as proxyTransporte gives it) into host and port.
void partirServidor(const std::string& servidor, std::string& host, std::string& puerto);

// Whether `s` is an HTTP token (a method or a field name).
bool esToken(std::string_view s);
// Whether a field value holds nothing that would end its line early.
bool valorLimpio(std::string_view v);
std::string base64(std::string_view s);

// Whether a Proxy-Authenticate value offers Basic, the one scheme this client answers.
bool ofreceBasica(std::string_view valor);
bool pideBasica(const std::vector<std::pair<std::string, std::string>>& campos);
// Whether the answer `r` to a request of plain HTTP through `proxy` asks for
// the proxy's credential and the request goes once more with it: a 407 that
// offers Basic, from a proxy that has a credential not given yet. (A request
// in TLS rides a tunnel, whose opening is where a proxy asks.)
bool pideCredencial(const RespuestaHTTP& r, const std::optional<http::ProxyTransporte>& proxy,
                    bool destinoTLS, bool yaDada);
// The Proxy-Authorization line for the proxy's credential; "" when it has none.
std::string autorizacionProxy(const http::ProxyTransporte& p);
// The request that opens a tunnel through the proxy to `servidor` ("host:port"),
// with the proxy's credential when `conCredencial`.
std::string pedidoTunel(const std::string& servidor, const http::ProxyTransporte& proxy,
                        bool conCredencial);

// An interim answer (100 Continue and the like): the final one follows. A 101
// ends the exchange: no answer this client can take.
bool esProvisional(int estado);
// Whether the proxy's answer to CONNECT opened the tunnel.
bool tunelAbierto(int estado);
// Whether a kept connection still looks open and clean from a peek at it
// (`leidos` as recv answered, `error` its errno): the server has not closed it
// and sent nothing since its last answer, in plain HTTP or in TLS.
bool pareceAbierta(long leidos, int error);

// The authorities TLS peers are verified against, as the environment names them
// now: SSL_CERT_FILE and SSL_CERT_DIR ("" when unset, the system's own then).
std::pair<std::string, std::string> autoridadesTLS();

// The key of the connections a request may ride: the same server through the
// same proxy and, in TLS (to the server or to the proxy), verified against the
// same authorities (`autoridades`, which only a key in TLS includes).
std::string claveConexion(const std::string& proxy, const Destino& d,
                          const std::optional<http::ProxyTransporte>& transporte,
                          const std::pair<std::string, std::string>& autoridades);

// Where a URL leads under a proxy choice: its server, the proxy it takes, and the
// key of the connections it may ride. It depends on the URL, the choice and the
// environment only.
struct Rumbo {
    Destino destino;
    std::optional<http::ProxyTransporte> proxy;
    std::string clave;
    // Whom a new connection is made to: the proxy when there is one, the server
    // otherwise; and "host:port", under which the addresses of a name are kept.
    std::string hostConexion;
    std::string puertoConexion;
    unsigned short numeroPuerto = 0;
    std::string nombreConexion;
};
// The proxy is chosen here, by the same rules as everywhere else (proxyPara):
// none for a loopback URL, the fixed one, or the one the environment names. None, and why in
// `error`, for a URL or a proxy this client does not take.
std::shared_ptr<const Rumbo> trazarRumbo(const EleccionProxy& eleccion, std::string_view url,
                                         std::string& error);

// The courses one event loop has worked out, by proxy choice and URL: the bridge
// sends the same few URLs over and over. The environment's proxy for a URL is
// thus read when the loop first sends to it. Used from its loop only.
class Rumbos {
public:
    std::shared_ptr<const Rumbo> de(const EleccionProxy& eleccion, std::string_view url,
                                    std::string& error);

private:
    std::unordered_map<std::string, std::shared_ptr<const Rumbo>> conocidos_;
    std::string clave_;  // of the last look-up, kept to spare an allocation
};

// The request's header block and where it goes; or why not.
struct Preparado {
    std::string cabecera;
    std::shared_ptr<const Rumbo> rumbo;
    std::string error;
};
Preparado preparar(const EleccionProxy& eleccion, const SolicitudHTTP& s);
// The same, for a request whose course is known.
Preparado preparar(std::shared_ptr<const Rumbo> rumbo, const SolicitudHTTP& s);

}  // namespace norvek::plataforma::posix
