// The bytes of the Linux HTTP client that need no connection: tokens and field
// values, the proxy's Basic credential and when it is asked for, the request
// that opens a tunnel, and how an answer's status is taken.
#include <array>
#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/url.hpp"
#include "plataforma/posix/cliente_http_posix.hpp"

namespace norvek::plataforma::posix {

namespace beast = boost::beast;

namespace {

// The bytes of an HTTP token: letters, digits and !#$%&'*+-.^_`|~.
constexpr auto kDeToken = [] {
    std::array<bool, 256> t{};
    for (unsigned char c = '0'; c <= '9'; ++c) t[c] = true;
    for (unsigned char c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (unsigned char c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (const unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
    return t;
}();

}  // namespace

bool esToken(std::string_view s) {
    if (s.empty()) return false;
    for (const unsigned char c : s) {
        if (!kDeToken[c]) return false;
    }
    return true;
}

bool valorLimpio(std::string_view v) {
    // Eight bytes at a time: a word holds a given byte when, XORed with that byte
    // in every lane, it holds a zero byte, which the classic test below finds
    // exactly (no lane's borrow can make another lane look zero first).
    constexpr std::uint64_t kUnos = 0x0101010101010101ULL;
    constexpr std::uint64_t kAltos = 0x8080808080808080ULL;
    const auto conCero = [](std::uint64_t x) { return ((x - kUnos) & ~x & kAltos) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, v.data() + i, sizeof w);
        if (conCero(w) || conCero(w ^ (kUnos * '\r')) || conCero(w ^ (kUnos * '\n'))) return false;
    }
    for (; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

std::string base64(std::string_view s) {
    static constexpr char kAlfabeto[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
        r += {kAlfabeto[(n >> 18) & 63], kAlfabeto[(n >> 12) & 63], kAlfabeto[(n >> 6) & 63],
              kAlfabeto[n & 63]};
    }
    if (i + 1 == s.size()) {
        const auto n = static_cast<unsigned char>(s[i]) << 16;
        r += {kAlfabeto[(n >> 18) & 63], kAlfabeto[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
        const auto n =
            (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
        r += {kAlfabeto[(n >> 18) & 63], kAlfabeto[(n >> 12) & 63], kAlfabeto[(n >> 6) & 63], '='};
    }
    return r;
}

bool ofreceBasica(std::string_view valor) {
    while (!valor.empty()) {
        const auto coma = valor.find(',');
        std::string_view reto = valor.substr(0, coma);
        valor = coma == std::string_view::npos ? std::string_view{} : valor.substr(coma + 1);
        while (!reto.empty() && (reto.front() == ' ' || reto.front() == '\t'))
            reto.remove_prefix(1);
        if (minusculas(reto.substr(0, reto.find(' '))) == "basic") return true;
    }
    return false;
}

bool pideBasica(const std::vector<std::pair<std::string, std::string>>& campos) {
    for (const auto& [nombre, valor] : campos)
        if (beast::iequals(nombre, "Proxy-Authenticate") && ofreceBasica(valor)) return true;
    return false;
}

bool pideCredencial(const RespuestaHTTP& r, const std::optional<http::ProxyTransporte>& proxy,
                    bool destinoTLS, bool yaDada) {
    return r.estado == 407 && proxy && !destinoTLS && proxy->credencial && !yaDada &&
           pideBasica(r.cabeceras);
}

std::string autorizacionProxy(const http::ProxyTransporte& p) {
    if (!p.credencial) return {};
    return "Proxy-Authorization: Basic " +
           base64(p.credencial->first + ":" + p.credencial->second) + "\r\n";
}

std::string pedidoTunel(const std::string& servidor, const http::ProxyTransporte& proxy,
                        bool conCredencial) {
    return "CONNECT " + servidor + " HTTP/1.1\r\nHost: " + servidor + "\r\n" +
           (conCredencial ? autorizacionProxy(proxy) : std::string()) + "\r\n";
}

bool esProvisional(int estado) {
    return estado >= 100 && estado < 200 && estado != 101;
}

bool tunelAbierto(int estado) {
    return estado / 100 == 2;
}

bool pareceAbierta(long leidos, int error) {
    // Bytes waiting, in TLS too: what comes after a whole answer may be another
    // answer that nobody asked for, and the next request must never get it.
    if (leidos >= 0) return false;
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace norvek::plataforma::posix
