/*
 * Splits URLs into their parts, classifies loopback hosts and works out which proxy the
 * environment asks for. Parsing checks the characters of the user information and of unbracketed
 * hosts in their written form and decodes escapes afterwards, so the delimiters are found before
 * any escape can produce one. The port is kept as text and its range is checked only when it is
 * asked for as a number. The proxy lookup builds on this: it parses the URL, lets loopback hosts
 * go direct, reads the variable for the scheme and then applies the exemption list.
 */
#include "base/url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>

namespace norvek {

namespace {

// Unreserved and sub-delimiter characters, and "%" for escapes.
bool caracterHostValido(char c) {
    if (esAlfa(c) || esDigito(c)) return true;
    return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The user information ends at the last "@" of the authority, so an earlier "@" may be part of it,
// as ":" may.
bool caracterUsuarioValido(char c) {
    return caracterHostValido(c) || c == ':' || c == '@';
}

// A host's escapes: only bytes that ASCII does not cover, and "%" itself (the
// zone of an IPv6 literal), so that no decoded host holds a separator or a
// control character.
std::optional<std::string> decodificarHost(std::string_view host) {
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] != '%') continue;
        if (i + 2 >= host.size()) return std::nullopt;
        const int alto = valorHex(host[i + 1]);
        if (alto < 0) return std::nullopt;
        // A first hex digit below 8 means an ASCII byte: "%41" is refused and "%25" passes, while
        // "%C3%B1" is left for decodificarPorciento, which also checks the second digit.
        if (alto < 8 && host.substr(i, 3) != "%25") return std::nullopt;
    }
    return decodificarPorciento(host);
}

}  // namespace

int valorHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool esAlfa(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool esDigito(char c) {
    return c >= '0' && c <= '9';
}

std::string minusculas(std::string_view texto) {
    std::string r(texto);
    for (auto& c : r) c = minuscula(c);
    return r;
}

// Gives nothing for the whole text if any "%" lacks two hex digits after it. Decoded bytes are not
// scanned again, so "%2541" becomes "%41" and not "A". A "+" is left as it is.
std::optional<std::string> decodificarPorciento(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    // The bytes between escapes go across in runs.
    for (std::size_t i = 0;;) {
        const std::size_t p = texto.find('%', i);
        if (p == std::string_view::npos) {
            r.append(texto.substr(i));
            return r;
        }
        r.append(texto.substr(i, p - i));
        if (p + 2 >= texto.size()) return std::nullopt;
        const int alto = valorHex(texto[p + 1]);
        const int bajo = valorHex(texto[p + 2]);
        if (alto < 0 || bajo < 0) return std::nullopt;
        r.push_back(static_cast<char>(alto * 16 + bajo));
        i = p + 3;
    }
}

// Works from left to right: the scheme, then the authority up to the first "/", "?" or "#", then
// the rest kept as written. Without a leading "/" after the scheme the URL is opaque, so
// "localhost:8080" parses as scheme "localhost" and route "8080".
std::optional<PartesURL> partirURL(std::string_view url) {
    PartesURL p;
    // Scheme: a letter, then letters, digits, "+", "-", ".", up to ":".
    std::size_t i = 0;
    while (i < url.size() && (esAlfa(url[i]) || (i > 0 && (esDigito(url[i]) || url[i] == '+' ||
                                                           url[i] == '-' || url[i] == '.')))) {
        ++i;
    }
    // Covers the empty text, a first character that is not a letter, and a scheme with no ":"
    // after it.
    if (i == 0 || i >= url.size() || url[i] != ':') return std::nullopt;
    p.esquema = minusculas(url.substr(0, i));
    std::string_view resto = url.substr(i + 1);
    if (!resto.starts_with("/")) {
        p.opaca = true;
        p.ruta = std::string(resto);
        return p;
    }
    if (!resto.starts_with("//")) {
        p.ruta = std::string(resto);
        return p;
    }
    p.conAutoridad = true;
    resto.remove_prefix(2);
    const auto finAutoridad = resto.find_first_of("/?#");
    std::string_view autoridad = resto.substr(0, finAutoridad);
    p.autoridad = std::string(autoridad);
    if (finAutoridad != std::string_view::npos) p.ruta = std::string(resto.substr(finAutoridad));

    if (const auto arroba = autoridad.rfind('@'); arroba != std::string_view::npos) {
        const std::string_view info = autoridad.substr(0, arroba);
        for (char c : info) {
            if (!caracterUsuarioValido(c)) return std::nullopt;
        }
        // The first ":" divides the two, so "u:a:b" is user "u" with password "a:b". Without a ":"
        // the password stays unset, which differs from the empty one of "u:".
        const auto dp = info.find(':');
        p.usuario = decodificarPorciento(info.substr(0, dp));
        if (!p.usuario) return std::nullopt;
        if (dp != std::string_view::npos) {
            p.clave = decodificarPorciento(info.substr(dp + 1));
            if (!p.clave) return std::nullopt;
        }
        autoridad.remove_prefix(arroba + 1);
    }
    std::string_view host;
    std::string_view puerto;
    // An IPv6 literal is full of colons, so its port is looked for only after the "]".
    // "[fe80::1%25eth0]:8080" gives host "fe80::1%eth0" and port "8080".
    if (autoridad.starts_with("[")) {
        const auto cierre = autoridad.find(']');
        if (cierre == std::string_view::npos) return std::nullopt;
        p.entreCorchetes = true;
        host = autoridad.substr(1, cierre - 1);
        const std::string_view tras = autoridad.substr(cierre + 1);
        if (!tras.empty()) {
            if (tras[0] != ':') return std::nullopt;
            puerto = tras.substr(1);
            p.puertoDado = true;
        }
    } else {
        // Cutting at the last ":" leaves any earlier one in the host, where the character check
        // refuses it: "a:b:80" fails on host "a:b".
        const auto dosPuntos = autoridad.rfind(':');
        host = autoridad.substr(0, dosPuntos);
        if (dosPuntos != std::string_view::npos) {
            puerto = autoridad.substr(dosPuntos + 1);
            p.puertoDado = true;
        }
        for (char c : host) {
            if (!caracterHostValido(c)) return std::nullopt;
        }
    }
    for (char c : puerto) {
        if (!esDigito(c)) return std::nullopt;
    }
    auto decodificado = decodificarHost(host);
    if (!decodificado) return std::nullopt;
    p.host = std::move(*decodificado);
    p.puertoEscrito = std::string(puerto);
    return p;
}

std::optional<int> PartesURL::puerto() const {
    if (puertoEscrito.empty()) {
        if (esquema == "https") return 443;
        if (esquema == "http") return 80;
        return std::nullopt;
    }
    long n = 0;
    for (char c : puertoEscrito) {
        n = n * 10 + (c - '0');
        // Checked after each digit, so that a long run of digits stops here before it can overflow
        // n.
        if (n > 65535) return std::nullopt;
    }
    if (n < 1) return std::nullopt;
    return static_cast<int>(n);
}

// The port is always written, the scheme's default included, and is 0 when puerto() has none to
// give.
std::string PartesURL::servidor() const {
    const std::string h = entreCorchetes ? "[" + host + "]" : host;
    return h + ":" + std::to_string(puerto().value_or(0));
}

// Leaves out the port when it is the scheme's own: https on 443 gives just the host, while http on
// 443 gives "host:443". Brackets go back around an IPv6 literal, since parsing removed them.
std::string PartesURL::autoridadHTTP() const {
    const std::string h = entreCorchetes ? "[" + host + "]" : host;
    const int propio = esquema == "https" ? 443 : 80;
    const auto n = puerto();
    return n && *n != propio ? h + ":" + std::to_string(*n) : h;
}

// Uses the authority as it was written, user information and escapes included. Nothing is put
// between it and `ruta`, which has to bring its own leading "/".
std::string conRuta(const PartesURL& p, std::string_view ruta) {
    std::string r = p.esquema;
    r += p.conAutoridad ? "://" : ":";
    r += p.autoridad;
    r += ruta;
    return r;
}

namespace {

// The first byte of a dotted quad of four decimal numbers up to 255, each without
// leading zeros; none for anything else.
std::optional<unsigned> primerOctetoIPv4(std::string_view h) {
    unsigned primero = 0;
    for (int parte = 0; parte < 4; ++parte) {
        if (parte > 0) {
            if (h.empty() || h.front() != '.') return std::nullopt;
            h.remove_prefix(1);
        }
        std::size_t n = 0;
        unsigned v = 0;
        // Reads at most four digits, enough to tell that a number is too long while v cannot
        // exceed 9999.
        while (n < h.size() && n < 4 && esDigito(h[n]))
            v = v * 10 + static_cast<unsigned>(h[n++] - '0');
        if (n == 0 || n > 3 || v > 255 || (n > 1 && h.front() == '0')) return std::nullopt;
        if (parte == 0) primero = v;
        h.remove_prefix(n);
    }
    if (!h.empty()) return std::nullopt;
    return primero;
}

}  // namespace

// The name is compared in lower case only, so "LOCALHOST" gives false unless the caller lowers it
// first, as proxyDelEntorno does.
bool esLoopback(std::string_view host) {
    // A decoded host may hold bytes that the address parser would stop at.
    for (char c : host) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    if (host == "localhost") return true;
    // IPv4: only dotted quads without leading zeros count as literals. Read here
    // rather than through the address parser, as it is asked on every request.
    if (host.find(':') == std::string_view::npos) {
        const auto primero = primerOctetoIPv4(host);
        return primero && *primero == 127;
    }
    boost::system::error_code ec;
    const auto dir = boost::asio::ip::make_address(std::string(host), ec);
    if (ec || dir.is_v4()) return false;
    const auto v6 = dir.to_v6();
    if (v6.scope_id() != 0) return false;
    if (v6.is_v4_mapped()) {
        return (boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint() >> 24) ==
               127;
    }
    return v6.is_loopback();
}

namespace {

// An empty value counts as unset, so an empty upper-case variable still lets the lower-case one
// answer.
std::optional<std::string> variable(const LectorEntorno& leer, std::string_view mayus,
                                    std::string_view minus) {
    if (auto v = leer(mayus); v && !v->empty()) return v;
    if (auto v = leer(minus); v && !v->empty()) return v;
    return std::nullopt;
}

// Whether NO_PROXY exempts `host` (lower case, no brackets) on `puerto`.
bool exento(const std::string& noProxy, const std::string& host, int puerto) {
    std::size_t inicio = 0;
    while (inicio <= noProxy.size()) {
        auto fin = noProxy.find(',', inicio);
        if (fin == std::string::npos) fin = noProxy.size();
        std::string e = minusculas(noProxy.substr(inicio, fin - inicio));
        // Moved on before the entry is examined, because several branches below skip to the next
        // one with continue. After the last entry it is one past the size, which ends the loop.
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
        // "*.example.com" becomes ".example.com", which matches "a.example.com" but not
        // "example.com" itself. An entry without the dot matches both, and the "." put before it
        // below keeps "notexample.com" out.
        if (e.starts_with("*.")) e.erase(0, 1);
        if (host == e) return true;
        if (e.starts_with(".") ? host.ends_with(e) : host.ends_with("." + e)) return true;
    }
    return false;
}

}  // namespace

// Tells only whether a variable is set for the URL's scheme. Loopback hosts and NO_PROXY are not
// considered, so it can be true where proxyDelEntorno returns an empty string.
bool entornoNombraProxy(std::string_view url, const LectorEntorno& leer) {
    const auto p = partirURL(url);
    if (!p) return false;
    if (p->esquema == "https") return variable(leer, "HTTPS_PROXY", "https_proxy").has_value();
    if (p->esquema != "http" || leer("REQUEST_METHOD")) return false;
    return variable(leer, "HTTP_PROXY", "http_proxy").has_value();
}

// An empty result means that no proxy applies, which is also the answer for a URL that does not
// parse.
std::string proxyDelEntorno(std::string_view url, const LectorEntorno& leer) {
    const auto p = partirURL(url);
    if (!p) return {};
    const std::string esquema = p->esquema;
    const std::string host = minusculas(p->host);
    if (host == "localhost" || esLoopback(host)) return {};
    std::optional<std::string> proxy;
    if (esquema == "https") {
        proxy = variable(leer, "HTTPS_PROXY", "https_proxy");
    } else if (!leer("REQUEST_METHOD")) {
        // Under CGI, HTTP_PROXY may come from a request header: never trust it there.
        proxy = variable(leer, "HTTP_PROXY", "http_proxy");
    }
    if (!proxy) return {};
    // The exemption list may name ports, so a URL without a usable one is matched by its default.
    const int puerto = p->puerto().value_or(esquema == "https" ? 443 : 80);
    if (auto np = variable(leer, "NO_PROXY", "no_proxy"); np && exento(*np, host, puerto))
        return {};
    std::string r = *proxy;
    // A value without a scheme, such as "proxy:3128", would otherwise parse as scheme "proxy", so
    // it is taken as an http proxy.
    if (r.find("://") == std::string::npos) r = "http://" + r;
    return r;
}

}  // namespace norvek
