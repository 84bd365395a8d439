// Which proxy a request to the remote service takes, and where that choice came
// from: the one rule both HTTP clients follow. In this order: none for the local
// bridge and for any loopback destination (a token sent in plain HTTP to this
// machine never crosses a proxy); the configured proxy; the one the process
// environment names; the machine's own setting, as Windows keeps it for every
// account, services included (`netsh winhttp set proxy`), with its bypass list;
// else a direct connection.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "plataforma/cliente_http.hpp"

namespace norvek::plataforma {

// The machine's proxy setting, as WinHTTP's default configuration holds it.
struct ProxyMaquina {
    // The proxy list: entries "[scheme=][scheme://]server[:port]", separated by
    // semicolons or white space ("proxy.hospital.local:3128", or
    // "http=p1:80;https=p2:3128").
    std::string proxies;
    // The bypass list: host patterns separated by semicolons or white space, "*"
    // for any run of characters, and "<local>" for every name without a period.
    std::string excepciones;
    bool operator==(const ProxyMaquina&) const = default;
};

// Reads the machine's setting: none when the machine names no proxy.
using LectorProxyMaquina = std::function<std::optional<ProxyMaquina>()>;

enum class OrigenProxy { ninguno, configurado, entorno, maquina };

struct ProxyElegido {
    std::string url;  // the proxy's URL; empty: a direct connection
    OrigenProxy origen = OrigenProxy::ninguno;
    bool operator==(const ProxyElegido&) const = default;
};

// The proxy for a request to `url` under `eleccion`, from the environment read
// through `entorno` and the machine setting read through `maquina` (each read
// only when the choice comes to it). The environment decides once it names a
// proxy for the URL's scheme: its NO_PROXY then means a direct connection, not
// the machine's proxy.
ProxyElegido elegirProxy(const EleccionProxy& eleccion, std::string_view url,
                         const LectorEntorno& entorno, const LectorProxyMaquina& maquina);

// The proxy of the machine's list for a destination of `esquema` ("http" or
// "https"): the entry for that scheme, else the first entry for every scheme; as
// a URL ("http://server:port"). None when the list has neither.
std::optional<std::string> proxyDeLista(std::string_view lista, std::string_view esquema);

// Whether the machine's bypass list exempts `host` (without brackets) on `puerto`.
bool exentoPorLista(std::string_view lista, std::string_view host, int puerto);

// The machine's setting on this platform. Windows: WinHTTP's default
// configuration (WinHttpGetDefaultProxyConfiguration), read again at most every
// 30 s. Linux has no such setting: always none, and the choice ends at the
// environment.
std::optional<ProxyMaquina> proxyDeMaquina();

// elegirProxy with this process's environment and the machine's setting.
ProxyElegido proxyPara(const EleccionProxy& eleccion, std::string_view url);

// Where the proxy came from and which it is, without its credential, for the
// start-up line and event entry: "sin proxy", "proxy configurado
// http://proxy:3128", "proxy del entorno ...", "proxy de WinHTTP del equipo ...".
std::string describirProxy(const ProxyElegido& p);

}  // namespace norvek::plataforma
