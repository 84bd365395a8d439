#include "plataforma/http_reglas.hpp"

#include "base/url.hpp"

#include <algorithm>
#include <chrono>
#include <climits>

namespace norvek::plataforma::http {

std::optional<Esperas> esperasHasta(std::optional<Contexto::Reloj::time_point> plazo,
                                    Contexto::Reloj::time_point ahora) {
    if (!plazo) return Esperas{};
    // A deadline equal to now has passed, so what remains below is positive and rounds up to at
    // least 1 ms.
    if (ahora >= *plazo) return std::nullopt;
    // Rounded up: a deadline a fraction of a millisecond away has not passed yet.
    const long long resta = std::chrono::ceil<std::chrono::milliseconds>(*plazo - ahora).count();
    // The cap keeps the narrowing to int in range for deadlines more than about 24 days away. With
    // 45 s left, connecting gets 30000 ms and the other phases 45000.
    const int ms = static_cast<int>(std::min<long long>(resta, INT_MAX));
    return Esperas{ms, std::min(ms, kLimiteConexionMs), ms, ms};
}

std::optional<ProxyTransporte> proxyTransporte(std::string_view url) {
    const auto p = partirURL(url);
    if (!p || !p->conAutoridad || (p->esquema != "http" && p->esquema != "https") ||
        p->host.empty() || !p->puerto())
        return std::nullopt;
    ProxyTransporte t;
    t.servidor = p->servidor();
    if (p->usuario) t.credencial.emplace(*p->usuario, p->clave.value_or(""));
    t.tls = p->esquema == "https";
    return t;
}

std::optional<DestinoHTTP> destinoHTTP(std::string_view url) {
    // Read as unsigned because bytes from 0x80 up are negative where char is signed and would be
    // refused as control characters.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    const auto p = partirURL(url);
    if (!p || !p->conAutoridad || (p->esquema != "http" && p->esquema != "https") ||
        p->host.empty() || p->usuario)
        return std::nullopt;
    const auto puerto = p->puerto();
    if (!puerto) return std::nullopt;
    DestinoHTTP d;
    d.esquema = p->esquema;
    d.tls = d.esquema == "https";
    d.host = p->host;
    d.puerto = *puerto;
    d.servidor = p->servidor();
    d.autoridad = p->autoridadHTTP();
    // The fragment stays here; a query alone gets the root path.
    d.ruta = p->ruta.substr(0, p->ruta.find('#'));
    // A path of "?a=1#x" has become "?a=1" by now and leaves as "/?a=1".
    if (d.ruta.empty() || d.ruta.front() == '?') d.ruta = "/" + d.ruta;
    return d;
}

bool CuerpoLimitado::agregar(std::string_view trozo) {
    // Bytes already in destino_ count towards the limit, and the test keeps the unsigned
    // subtraction from wrapping. With a limit of 10 and 8 held, a piece of 5 adds 2 and returns
    // false, while a piece of 2 fits and returns true.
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
        // The blank line ends the fields, so whatever follows it is ignored.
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
    if (!fin.cabecerasCompletas || (r.estado < 200 && !fin.provisionalFinal))
        return SinRespuesta{fin.cancelado, fin.detalle};
    r.cuerpoIncompleto = !fin.cuerpoCompleto;
    return r;
}

}  // namespace norvek::plataforma::http
