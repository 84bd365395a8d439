// The URL rules: validation, the loopback test, endpoints built from a
// configuration and path segment escaping.
//
// The input is up to two NUL-separated texts: a URL (also tried as a host and
// as a path segment) and an endpoint override. An accepted URL must name an
// http(s) origin with a lower-case host and a port in range, plain HTTP only on
// loopback; a loopback host must be accepted inside an http URL; an endpoint
// must be a valid URL of the configured origin; an escaped segment must decode
// back to the text and never be a relative step. The rules and the transport
// read URLs alike: a URL the rules accept goes out to that same origin, one the
// transport would send to a host the rules allow passes the rules, and a proxy
// setting passes the configuration check exactly when the transport can use it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "constantes/constantes.hpp"
#include "plataforma/cliente_http.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/http_reglas.hpp"
#include "remoto/rutas.hpp"
#include "remoto/urls.hpp"

namespace {

[[noreturn]] void fallar(const char* que, std::string_view detalle) {
    std::fprintf(stderr, "urls: %s\n%.*s\n", que, static_cast<int>(detalle.size()), detalle.data());
    std::abort();
}

void comprobarOrigen(std::string_view url) {
    const auto o = norvek::validarURL(url);
    if (!o) {
        if (o.error().mensaje().empty()) fallar("rechazo sin mensaje", url);
        return;
    }
    if (o->esquema != "https" && o->esquema != "http") fallar("esquema aceptado", url);
    if (o->host.empty()) fallar("host vacío aceptado", url);
    for (char c : o->host) {
        if (c >= 'A' && c <= 'Z') fallar("host con mayúsculas", url);
    }
    if (o->puerto < 1 || o->puerto > 65535) fallar("puerto fuera de rango", url);
    if (o->esquema == "http" && !norvek::esLoopback(o->host)) fallar("HTTP fuera de loopback", url);
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F || c == '?' || c == '#') fallar("carácter aceptado", url);
    }
    if (url.find('@') != std::string_view::npos &&
        url.find('@') < url.find('/', url.find("//") + 2))
        fallar("credenciales aceptadas", url);
}

void comprobarLoopback(const std::string& host) {
    if (!norvek::esLoopback(host) || host.find('%') != std::string::npos) return;
    const bool v6 = host.find(':') != std::string::npos;
    const std::string url = v6 ? "http://[" + host + "]:8080/x" : "http://" + host + ":8080/x";
    const auto o = norvek::validarURL(url);
    if (!o) fallar("un host loopback no se acepta por HTTP", url);
    std::string minus = host;
    for (auto& c : minus) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (o->host != minus || o->puerto != 8080 || o->esquema != "http")
        fallar("origen loopback distinto", url);
}

// Escapes this program writes are upper case.
int hex(char c) {
    return (c >= 'a' && c <= 'f') ? -1 : norvek::valorHex(c);
}

void comprobarTransporte(std::string_view url) {
    namespace http = norvek::plataforma::http;
    const auto o = norvek::validarURL(url);
    const auto d = http::destinoHTTP(url);
    if (o) {
        if (!d) fallar("URL aceptada que el transporte no envía", url);
        if (d->esquema != o->esquema || norvek::minusculas(d->host) != o->host ||
            d->puerto != o->puerto)
            fallar("el transporte va a otro origen", url);
    } else if (d && url.find_first_of("?#") == std::string_view::npos &&
               (d->tls || norvek::esLoopback(norvek::minusculas(d->host)))) {
        fallar("el transporte envía una URL que las reglas rechazan", url);
    }
    if (url.empty()) return;
    const auto t = http::proxyTransporte(url);
    const bool usable = t && (!t->tls || norvek::plataforma::proxyTLSAdmitido());
    if (norvek::clienteHTTP(url).has_value() != usable)
        fallar("proxy aceptado y no utilizable, o al revés", url);
}

void comprobarSegmento(std::string_view texto) {
    const std::string e = norvek::escaparSegmento(texto);
    if (e == "." || e == "..") fallar("segmento relativo", e);
    std::string d;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const char c = e[i];
        if (c == '/' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20 ||
            static_cast<unsigned char>(c) >= 0x7F)
            fallar("carácter sin escapar en el segmento", e);
        if (c != '%') {
            d.push_back(c);
            continue;
        }
        if (i + 2 >= e.size() || hex(e[i + 1]) < 0 || hex(e[i + 2]) < 0)
            fallar("escape mal formado en el segmento", e);
        d.push_back(static_cast<char>(hex(e[i + 1]) * 16 + hex(e[i + 2])));
        i += 2;
    }
    if (d != texto) fallar("el segmento no vuelve al texto", e);
}

void comprobarEndpoints(const std::string& base, const std::optional<std::string>& propio) {
    nlohmann::json cfg = {{"base_url", base}, {"token", "x"}};
    if (propio) {
        for (const auto& ruta : norvek::kRutas)
            cfg["endpoint_" + std::string(ruta.nombre)] = *propio;
    }
    const norvek::MapaConfig mapa = std::make_shared<const nlohmann::json>(std::move(cfg));
    const std::string b = norvek::urlBase(mapa);
    // Only a base made of slashes alone ends up empty.
    if (!b.empty() && b.back() == '/') fallar("base con barra final", b);
    if (b.empty() && (base.empty() || base.find_first_not_of('/') != std::string::npos))
        fallar("base vacía", base);
    const auto origenBase = norvek::validarURL(b);
    for (const auto& ruta : norvek::kRutas) {
        const auto url = norvek::endpoint(mapa, ruta.nombre);
        if (!url) continue;
        if (!origenBase) fallar("endpoint con una base inválida", b);
        const auto o = norvek::validarURL(*url);
        if (!o) fallar("endpoint que no es una URL válida", *url);
        if (!(*o == *origenBase)) fallar("endpoint de otro origen", *url);
        if (!propio || propio->empty()) {
            const std::string esperado =
                b + std::string(norvek::constantes::kPrefijoAPI) + std::string(ruta.remota);
            if (*url != esperado) fallar("endpoint predeterminado distinto", *url);
        } else if (*url != *propio) {
            fallar("endpoint configurado cambiado", *url);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
    const auto nul = texto.find('\0');
    const std::string url(texto.substr(0, nul));
    std::optional<std::string> propio;
    if (nul != std::string_view::npos) propio = std::string(texto.substr(nul + 1));

    comprobarOrigen(url);
    if (propio) comprobarOrigen(*propio);
    comprobarTransporte(url);
    if (propio) comprobarTransporte(*propio);
    comprobarLoopback(url);
    comprobarSegmento(texto);
    comprobarEndpoints(url, propio);
    (void)norvek::plataforma::proxyDelEntorno(url);
    return 0;
}
