// The JSON writer and the strict reader.
//
// The input is read as JSON; whatever the reader accepts is written back,
// compact and indented, and the output must read back to the same value
// (numbers compared as the doubles the writer prints), list keys in ascending
// byte order at every level, never carry "<", ">", "&", U+2028, U+2029 or a
// control character unescaped, and write the same text again once reread.
// The raw input is also written as one string value, which must come back
// unchanged when it is valid UTF-8 and as valid JSON in any case.
// The shape checks, which scan the bytes without decoding them, must agree
// with what the reader makes of the same input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "remoto/json.hpp"

namespace {

using norvek::json::Valor;

[[noreturn]] void fallar(const char* que, std::string_view detalle) {
    std::fprintf(stderr, "json: %s\n%.*s\n", que, static_cast<int>(detalle.size()), detalle.data());
    std::abort();
}

// The value as the writer represents it: every number a double, a number that
// is not finite a null.
Valor normalizar(const Valor& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? Valor(d) : Valor(nullptr);
    }
    if (v.is_array()) {
        Valor r = Valor::array();
        for (const auto& e : v) r.push_back(normalizar(e));
        return r;
    }
    if (v.is_object()) {
        Valor r = Valor::object();
        for (const auto& [k, e] : v.items()) r[k] = normalizar(e);
        return r;
    }
    return v;
}

// Whether `s` is valid UTF-8 without surrogates.
bool utf8Valido(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t r = 0;
        char32_t minimo = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2, r = c & 0x1F, minimo = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3, r = c & 0x0F, minimo = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4, r = c & 0x07, minimo = 0x10000;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            r = (r << 6) | (b & 0x3F);
        }
        if (r < minimo || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Bytes that must never appear unescaped in the output, outside the
// indentation's line breaks.
void sinCaracteresPeligrosos(std::string_view s, bool compacto) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '<' || c == '>' || c == '&') fallar("carácter HTML sin escapar", s);
        if (c < 0x20 && !(c == '\n' && !compacto)) fallar("carácter de control sin escapar", s);
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(s[i + 2]) == 0xA9))
            fallar("U+2028/U+2029 sin escapar", s);
    }
    if (!utf8Valido(s)) fallar("la salida no es UTF-8 válido", s);
}

// Every object's keys, in the order they were written, strictly ascending by byte.
void clavesOrdenadas(const nlohmann::ordered_json& v, std::string_view salida) {
    if (v.is_array()) {
        for (const auto& e : v) clavesOrdenadas(e, salida);
        return;
    }
    if (!v.is_object()) return;
    const std::string* anterior = nullptr;
    for (const auto& [k, e] : v.items()) {
        if (anterior != nullptr && !(std::string_view(*anterior) < std::string_view(k)))
            fallar("claves fuera de orden", salida);
        anterior = &k;
        clavesOrdenadas(e, salida);
    }
}

// Every number written reads back as the same double, in exponent notation
// exactly below 1e-6 and from 1e21.
void numerosExactos(const Valor& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return;
        const std::string s = norvek::json::numero(d);
        if (std::strtod(s.c_str(), nullptr) != d) fallar("el número no vuelve igual", s);
        const double a = std::fabs(d);
        const bool exponente = s.find('e') != std::string::npos;
        if (a != 0 && exponente != (a < 1e-6 || a >= 1e21)) fallar("notación del número", s);
        return;
    }
    if (v.is_structured()) {
        for (const auto& e : v) numerosExactos(e);
    }
}

void idaYVuelta(const Valor& v, bool compacto) {
    const std::string s = norvek::json::escribir(v, compacto);
    sinCaracteresPeligrosos(s, compacto);
    const auto leido = norvek::json::leer(s);
    if (!leido) fallar("la salida no se puede leer", s);
    if (normalizar(*leido) != normalizar(v)) fallar("la salida no vuelve al mismo valor", s);
    if (norvek::json::escribir(*leido, compacto) != s) fallar("reescribir cambia el texto", s);
    const auto ordenado = nlohmann::ordered_json::parse(s, nullptr, false);
    if (ordenado.is_discarded()) fallar("la salida no se puede leer en orden", s);
    clavesOrdenadas(ordenado, s);
}

// `esObjeto` and `formaDe` against the reader's own verdict on `texto`.
void formaComoElLector(std::string_view texto, const std::optional<Valor>& v) {
    // The library's own check skips a leading byte order mark and stops at a NUL
    // byte; the reader refuses both, as no JSON text holds either.
    const bool aceptado = Valor::accept(texto.begin(), texto.end()) &&
                          !texto.starts_with("\xEF\xBB\xBF") &&
                          texto.find('\0') == std::string_view::npos;
    if (aceptado != v.has_value()) fallar("accept y el lector no coinciden", texto);
    if (norvek::json::esObjeto(texto) != (v && v->is_object()))
        fallar("esObjeto no coincide con el lector", texto);
    const auto f = norvek::json::formaDe(texto);
    if (f.has_value() != v.has_value()) fallar("formaDe no coincide con el lector", texto);
    // With a depth limit, one pass must say what the depth count and then the shape say.
    for (const std::size_t maxima : {std::size_t{2}, norvek::json::kProfundidadMaxima}) {
        const auto g = norvek::json::formaDe(texto, maxima);
        const bool esperada = f.has_value() && norvek::json::profundidadHasta(texto, maxima);
        if (g.has_value() != esperada) fallar("formaDe con límite no coincide", texto);
        if (g && (g->objetoONulo != f->objetoONulo || g->okBooleano != f->okBooleano))
            fallar("formaDe con límite: otra forma", texto);
    }
    if (!v) return;
    if (f->objetoONulo != (v->is_object() || v->is_null()))
        fallar("formaDe: objeto o null no coincide", texto);
    if (f->okBooleano != (v->is_object() && v->contains("ok") && (*v)["ok"].is_boolean()))
        fallar("formaDe: \"ok\" booleano no coincide", texto);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), largo);

    const auto v = norvek::json::leer(texto);
    formaComoElLector(texto, v);
    if (v) {
        idaYVuelta(*v, true);
        idaYVuelta(*v, false);
        numerosExactos(*v);
    }

    // Any bytes as one string value.
    const Valor cadena = std::string(texto);
    const std::string s = norvek::json::escribir(cadena);
    sinCaracteresPeligrosos(s, true);
    const auto leido = norvek::json::leer(s);
    if (!leido || !leido->is_string()) fallar("una cadena no vuelve como cadena", s);
    if (utf8Valido(texto) && leido->get_ref<const std::string&>() != texto)
        fallar("una cadena UTF-8 válida no vuelve igual", s);
    return 0;
}
