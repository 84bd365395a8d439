#include "plataforma/http_reglas.hpp"

#include <algorithm>
#include <chrono>
#include <climits>

namespace norvek::plataforma::http {

std::optional<Esperas> esperasHasta(std::optional<Contexto::Reloj::time_point> plazo,
                                    Contexto::Reloj::time_point ahora) {
    if (!plazo) return Esperas{};
    if (ahora >= *plazo) return std::nullopt;
    // Rounded up: a deadline a fraction of a millisecond away has not passed yet.
    const long long resta = std::chrono::ceil<std::chrono::milliseconds>(*plazo - ahora).count();
    const int ms = static_cast<int>(std::min<long long>(resta, INT_MAX));
    return Esperas{ms, std::min(ms, kLimiteConexionMs), ms, ms};
}

namespace {

int valorHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decodificar(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            r.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int alto = valorHex(s[i + 1]);
        const int bajo = valorHex(s[i + 2]);
        if (alto < 0 || bajo < 0) return std::nullopt;
        r.push_back(static_cast<char>(alto * 16 + bajo));
        i += 2;
    }
    return r;
}

}  // namespace

std::optional<ProxyTransporte> proxyTransporte(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string esquema(url.substr(0, sep));
    std::ranges::transform(esquema, esquema.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (esquema != "http" && esquema != "https") return std::nullopt;
    std::string_view autoridad = url.substr(sep + 3);
    autoridad = autoridad.substr(0, autoridad.find_first_of("/?#"));

    ProxyTransporte p;
    if (const auto arroba = autoridad.rfind('@'); arroba != std::string_view::npos) {
        const std::string_view info = autoridad.substr(0, arroba);
        const auto dp = info.find(':');
        auto usuario = decodificar(info.substr(0, dp));
        auto clave =
            decodificar(dp == std::string_view::npos ? std::string_view{} : info.substr(dp + 1));
        if (!usuario || !clave) return std::nullopt;
        p.credencial.emplace(std::move(*usuario), std::move(*clave));
        autoridad.remove_prefix(arroba + 1);
    }

    std::string_view host;
    std::string_view puerto;
    if (autoridad.starts_with("[")) {
        const auto cierre = autoridad.find(']');
        if (cierre == std::string_view::npos) return std::nullopt;
        host = autoridad.substr(0, cierre + 1);
        const std::string_view tras = autoridad.substr(cierre + 1);
        if (!tras.empty() && !tras.starts_with(":")) return std::nullopt;
        if (!tras.empty()) puerto = tras.substr(1);
    } else {
        const auto dp = autoridad.rfind(':');
        host = autoridad.substr(0, dp);
        if (dp != std::string_view::npos) puerto = autoridad.substr(dp + 1);
    }
    if (host.empty() || host == "[]") return std::nullopt;

    long numero = esquema == "https" ? 443 : 80;
    if (!puerto.empty()) {
        if (puerto.size() > 5) return std::nullopt;
        numero = 0;
        for (char c : puerto) {
            if (c < '0' || c > '9') return std::nullopt;
            numero = numero * 10 + (c - '0');
        }
        if (numero < 1 || numero > 65535) return std::nullopt;
    }
    p.servidor = std::string(host) + ":" + std::to_string(numero);
    return p;
}

bool CuerpoLimitado::agregar(std::string_view trozo) {
    const std::size_t cabe = limite_ > destino_.size() ? limite_ - destino_.size() : 0;
    if (trozo.size() > cabe) {
        destino_.append(trozo.substr(0, cabe));
        excedido_ = true;
        return false;
    }
    destino_.append(trozo);
    return true;
}

bool cuerpoCorto(std::optional<std::uint64_t> declarado, std::uint64_t recibidos,
                 std::string_view metodo, int estado) {
    if (!declarado || metodo == "HEAD" || estado < 200 || estado == 204 || estado == 304)
        return false;
    return recibidos < *declarado;
}

std::vector<std::pair<std::string, std::string>> camposDeCabecera(std::string_view bloque) {
    std::vector<std::pair<std::string, std::string>> campos;
    bool primera = true;
    while (!bloque.empty()) {
        const auto fin = bloque.find('\n');
        std::string_view linea = bloque.substr(0, fin);
        bloque = fin == std::string_view::npos ? std::string_view{} : bloque.substr(fin + 1);
        if (linea.ends_with('\r')) linea.remove_suffix(1);
        if (primera) {
            primera = false;
            continue;
        }
        if (linea.empty()) break;
        const auto dp = linea.find(':');
        if (dp == std::string_view::npos) continue;
        std::string_view valor = linea.substr(dp + 1);
        while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t'))
            valor.remove_prefix(1);
        campos.emplace_back(std::string(linea.substr(0, dp)), std::string(valor));
    }
    return campos;
}

ResultadoHTTP desenlace(RespuestaHTTP r, const Fin& fin) {
    if (!fin.cabecerasCompletas || r.estado < 200) return SinRespuesta{fin.cancelado, fin.detalle};
    r.cuerpoIncompleto = !fin.cuerpoCompleto;
    return r;
}

}  // namespace norvek::plataforma::http
