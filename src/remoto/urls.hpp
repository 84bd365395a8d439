// Where remote requests go: the endpoints of the routes, the rules every URL
// passes before a credential is sent to it, and the HTTP client with its proxy.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "config/config.hpp"
#include "errores/errores.hpp"
#include "plataforma/cliente_http.hpp"

namespace norvek {

struct Origen {
    std::string esquema;
    std::string host;
    int puerto = 0;
    bool operator==(const Origen&) const = default;
};

std::string urlBase(const MapaConfig& cfg);
// The URL of a route (remoto/rutas.hpp): the configuration's "endpoint_" and the
// route name when set, else the base URL, the API prefix and the route's remote
// path; either must be of the configured origin.
Resultado<std::string> endpoint(const MapaConfig& cfg, std::string_view nombreRuta);
Resultado<Origen> validarURL(std::string_view url);
// Checks a URL that will carry the token: valid, and of the configured origin
// (that of the base URL); the error of `validarURL`, or "El endpoint no
// pertenece al servidor configurado.". Nothing is sent to a URL that fails it.
Resultado<Origen> exigirOrigen(const MapaConfig& cfg, std::string_view url);
// The URL of the operation query: the status endpoint with its last path
// segment replaced by "operaciones/" and `clave` escaped as one segment (the
// status endpoint itself when `clave` is empty). Only the path is replaced, so
// an endpoint without a path gets "/operaciones/" at its root, on its origin.
Resultado<std::string> urlConsulta(const MapaConfig& cfg, std::string_view clave);

using ClienteRemoto = std::shared_ptr<plataforma::ClienteHTTP>;
Resultado<ClienteRemoto> clienteHTTP(std::string_view proxy);

// The proxy that calls to the remote service take under `cfg` (none: no
// configuration) and where it came from, without its credential, as the
// start-up line and event entry show it: "sin proxy", "proxy configurado
// http://proxy:3128", "proxy de WinHTTP del equipo http://proxy:3128".
std::string proxyDeArranque(const MapaConfig& cfg);

// Escapes `texto` as one URL path segment.
std::string escaparSegmento(std::string_view texto);

namespace textos {
inline constexpr std::string_view kUseHTTPS =
    "Use HTTPS; HTTP solo está permitido en loopback, sin credenciales en la URL.";
inline constexpr std::string_view kURLInvalida = "URL inválida.";
inline constexpr std::string_view kEndpointAjeno =
    "El endpoint no pertenece al servidor configurado.";
inline constexpr std::string_view kProxyInvalido = "Proxy inválido: use http://servidor:puerto.";
}  // namespace textos

}  // namespace norvek
