// The one reading of a URL that every part of the program shares: the rules on
// remote URLs, the proxy setting, the HTTP clients' targets and the bridge's
// request targets all take a URL apart here, so that what the rules accept is
// exactly what a transport can reach. It depends on nothing but the standard
// library and Boost's address parser, so that any layer may use it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvek {

// An absolute URL taken apart, "scheme://userinfo@host:port/path?query#fragment".
struct PartesURL {
    std::string esquema;        // lower case
    bool opaca = false;         // "scheme:rest" with no "/" after the ":"
    bool conAutoridad = false;  // "//" follows the ":"
    // The user information, percent-decoded: user, and password when a ":" was given.
    std::optional<std::string> usuario;
    std::optional<std::string> clave;
    std::string host;             // percent-decoded, without brackets, case as written
    bool entreCorchetes = false;  // an IPv6 literal "[...]"
    std::string puertoEscrito;    // the digits after ":" (possibly none)
    bool puertoDado = false;      // a ":" followed the host
    std::string autoridad;  // between "//" and the path, as written (user information included)
    std::string ruta;       // from the first "/", "?" or "#" after the authority, as written

    // The port: the one written, from 1 to 65535 (leading zeros allowed), or the
    // scheme's own (443 for https, 80 for http) when none was written; none when
    // the written one is out of range or the scheme has no port of its own.
    std::optional<int> puerto() const;
    // "host:port" with an IPv6 host in brackets; needs puerto().
    std::string servidor() const;
    // The host as it goes in a Host field or a request line: brackets for IPv6,
    // the port only when it is not the scheme's own.
    std::string autoridadHTTP() const;
};

// Takes an absolute URL apart; none when it is not one: no scheme, user
// information with characters a URL does not allow there or a bad escape, a
// host with such characters, a port that is not digits, an unclosed bracket. In
// a host only bytes from 0x80 up and "%25" may be escaped.
std::optional<PartesURL> partirURL(std::string_view url);

// The same URL with everything from its path on replaced by `ruta` (which
// starts with "/" or is empty).
std::string conRuta(const PartesURL& p, std::string_view ruta);

// Percent-decodes `texto`; none on a "%" not followed by two hexadecimal digits.
std::optional<std::string> decodificarPorciento(std::string_view texto);

// The value of a hexadecimal digit, or -1.
int valorHex(char c);

// ASCII letters; ASCII digits.
bool esAlfa(char c);
bool esDigito(char c);

// ASCII letters to lower case; every other byte unchanged.
inline char minuscula(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string minusculas(std::string_view texto);

// Whether `host` (decoded, without brackets) is "localhost" or a loopback
// address literal: 127.0.0.0/8 as a plain dotted quad, ::1, or ::ffff:127.x.y.z.
bool esLoopback(std::string_view host);

// Reads one environment variable: its value, or none when it is not set.
using LectorEntorno = std::function<std::optional<std::string>(std::string_view)>;

// The proxy that the environment read through `leer` names for `url`
// (HTTPS_PROXY, HTTP_PROXY, NO_PROXY, in upper or lower case), or empty for a
// direct connection. The platform applies it to the process environment
// (plataforma::proxyDelEntorno).
std::string proxyDelEntorno(std::string_view url, const LectorEntorno& leer);

// Whether that environment names a proxy for URLs of the scheme of `url` at all
// (whatever its NO_PROXY says of this one): then it has the say on the proxy.
bool entornoNombraProxy(std::string_view url, const LectorEntorno& leer);

}  // namespace norvek
