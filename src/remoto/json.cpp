#include "remoto/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/caracteres.hpp"
#include "base/url.hpp"

namespace norvek::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void escaparCadena(std::string& s, std::string_view t) {
    s.push_back('"');
    for (std::size_t i = 0; i < t.size();) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    s += "\\\"";
                    break;
                case '\\':
                    s += "\\\\";
                    break;
                case '\n':
                    s += "\\n";
                    break;
                case '\r':
                    s += "\\r";
                    break;
                case '\t':
                    s += "\\t";
                    break;
                case '<':
                    s += "\\u003c";
                    break;
                case '>':
                    s += "\\u003e";
                    break;
                case '&':
                    s += "\\u0026";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        s += "\\u00";
                        s += kHex[c >> 4];
                        s += kHex[c & 0xF];
                    } else {
                        s.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        // Multi-byte sequence: copy it when valid, else write U+FFFD for the byte.
        char32_t r = 0;
        const std::size_t n = decodificarUTF8(t.substr(i), r);
        if (n == 0) {
            s += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Line separators, C1 controls and bidirectional overrides are escaped,
        // so that the text can be shown on a terminal as it is.
        if (r == 0x2028 || r == 0x2029 || caracterDeControl(r)) {
            s += "\\u";
            for (int d = 12; d >= 0; d -= 4) s += kHex[(r >> d) & 0xF];
        } else {
            s.append(t.substr(i, n));
        }
        i += n;
    }
    s.push_back('"');
}

void sangria(std::string& s, int nivel) {
    s.push_back('\n');
    s.append(static_cast<std::size_t>(nivel) * 2, ' ');
}

void escribirEn(std::string& s, const Valor& v, bool compacto, int nivel) {
    switch (v.type()) {
        case Valor::value_t::null:
            s += "null";
            return;
        case Valor::value_t::boolean:
            s += v.get<bool>() ? "true" : "false";
            return;
        case Valor::value_t::number_integer:
            s += std::to_string(v.get<std::int64_t>());
            return;
        case Valor::value_t::number_unsigned:
            s += std::to_string(v.get<std::uint64_t>());
            return;
        case Valor::value_t::number_float:
            s += numero(v.get<double>());
            return;
        case Valor::value_t::string:
            escaparCadena(s, v.get_ref<const std::string&>());
            return;
        case Valor::value_t::array: {
            if (v.empty()) {
                s += "[]";
                return;
            }
            s.push_back('[');
            bool primero = true;
            for (const auto& e : v) {
                if (!primero) s.push_back(',');
                primero = false;
                if (!compacto) sangria(s, nivel + 1);
                escribirEn(s, e, compacto, nivel + 1);
            }
            if (!compacto) sangria(s, nivel);
            s.push_back(']');
            return;
        }
        case Valor::value_t::object: {
            if (v.empty()) {
                s += "{}";
                return;
            }
            // The object's map already orders keys by their bytes.
            s.push_back('{');
            bool primero = true;
            for (const auto& [clave, e] : v.items()) {
                if (!primero) s.push_back(',');
                primero = false;
                if (!compacto) sangria(s, nivel + 1);
                escaparCadena(s, clave);
                s += compacto ? ":" : ": ";
                escribirEn(s, e, compacto, nivel + 1);
            }
            if (!compacto) sangria(s, nivel);
            s.push_back('}');
            return;
        }
        case Valor::value_t::binary:
        case Valor::value_t::discarded:
            s += "null";
            return;
    }
}

// The bytes a string holds as they are and that need no closer look: printable
// ASCII other than the quote and the backslash, most of any text.
constexpr auto kComun = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

// Which containers enclose the scanner's position, innermost last: one bit per
// level, set for an object. The first 256 levels live inline; only a text
// nested deeper takes memory, one bit per further level.
class Anidamiento {
public:
    void abrir(bool objeto) {
        const std::size_t i = profundidad_ / 64;
        if (i >= kEnLinea && i - kEnLinea == resto_.size()) resto_.push_back(0);
        std::uint64_t& palabra = i < kEnLinea ? enLinea_[i] : resto_[i - kEnLinea];
        const std::uint64_t bit = std::uint64_t{1} << (profundidad_ % 64);
        palabra = objeto ? palabra | bit : palabra & ~bit;
        ++profundidad_;
    }
    void cerrar() { --profundidad_; }
    std::size_t profundidad() const { return profundidad_; }
    // Whether the innermost open container is an object; only when one is open.
    bool enObjeto() const {
        const std::size_t n = profundidad_ - 1;
        const std::size_t i = n / 64;
        const std::uint64_t palabra = i < kEnLinea ? enLinea_[i] : resto_[i - kEnLinea];
        return (palabra >> (n % 64)) & 1;
    }

private:
    static constexpr std::size_t kEnLinea = 4;
    std::array<std::uint64_t, kEnLinea> enLinea_{};
    std::vector<std::uint64_t> resto_;
    std::size_t profundidad_ = 0;
};

// One pass over the bytes that accepts exactly what the reader decodes (the
// strict reader, no comments) and notes the shape `formaDe` reports. The rules
// are the reader's own, some of them laxer or stricter than the JSON standard:
// - a byte order mark is no part of a JSON text: a text that starts with one
//   (or with any byte 0xEF) is an error;
// - white space is space, tab, line feed and carriage return, and nothing but
//   white space may follow the value: a NUL byte is an error like any other;
// - strings hold no byte below 0x20, only well-formed UTF-8 (no overlong forms,
//   no encoded surrogates, nothing above U+10FFFF), the escapes \" \\ \/ \b \f
//   \n \r \t and \uXXXX, where a high surrogate must be followed by an escaped
//   low one and a low one may not stand alone (\u0000 is allowed);
// - numbers follow the JSON grammar, and one whose value as a double is not
//   finite (1e400) is an error, while one that underflows (1e-400) is not.
class Escaner {
public:
    // A container nested deeper than `maxima` makes the scan fail.
    explicit Escaner(std::string_view texto,
                     std::size_t maxima = std::numeric_limits<std::size_t>::max())
        : p_(reinterpret_cast<const unsigned char*>(texto.data())),
          fin_(p_ + texto.size()),
          maxima_(maxima) {}

    // Whether the whole text decodes; then `forma` describes it.
    bool escanear() {
        espacios();
        if (p_ == fin_) return false;
        objeto = *p_ == '{';
        forma.objetoONulo = objeto || *p_ == 'n';
        for (;;) {
            // A value starts here.
            espacios();
            if (p_ == fin_) return false;
            if (claveOk_) {
                forma.okBooleano = *p_ == 't' || *p_ == 'f';
                forma.okVerdadero = *p_ == 't';
                claveOk_ = false;
            }
            switch (*p_) {
                case '{':
                    if (pila_.profundidad() >= maxima_) return false;
                    if (abrirVacio(true, '}')) break;
                    if (!miembro()) return false;
                    continue;
                case '[':
                    if (pila_.profundidad() >= maxima_) return false;
                    if (abrirVacio(false, ']')) break;
                    continue;
                case '"':
                    ++p_;
                    if (!cadena(nullptr)) return false;
                    break;
                case 't':
                    if (!literal("true")) return false;
                    break;
                case 'f':
                    if (!literal("false")) return false;
                    break;
                case 'n':
                    if (!literal("null")) return false;
                    break;
                default:
                    if (!numero()) return false;
            }
            // A value ends here: close containers until one continues.
            for (;;) {
                espacios();
                if (pila_.profundidad() == 0) return p_ == fin_;
                if (p_ == fin_) return false;
                const unsigned char c = *p_++;
                const bool enObjeto = pila_.enObjeto();
                if (c == ',') {
                    // The next value, in an object after its member's name.
                    if (enObjeto) {
                        espacios();
                        if (!miembro()) return false;
                    }
                    break;
                }
                if (c != (enObjeto ? '}' : ']')) return false;
                pila_.cerrar();
            }
        }
    }

    // What the text decodes to, once `escanear` accepts it.
    bool objeto = false;
    Forma forma;

private:
    // Opens an object or an array at the scanner's position; true when it closes
    // at once (an empty one), which then counts as a value read.
    bool abrirVacio(bool esObjeto, char cierre) {
        ++p_;
        pila_.abrir(esObjeto);
        espacios();
        if (p_ == fin_ || *p_ != cierre) return false;
        ++p_;
        pila_.cerrar();
        return true;
    }

    void espacios() {
        while (p_ != fin_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // A member's name and its colon, at the name's first byte.
    bool miembro() {
        if (p_ == fin_ || *p_ != '"') return false;
        ++p_;
        // Only the outermost object's names are compared with "ok".
        bool ok = false;
        if (!cadena(pila_.profundidad() == 1 ? &ok : nullptr)) return false;
        claveOk_ = ok;
        espacios();
        if (p_ == fin_ || *p_ != ':') return false;
        ++p_;
        return true;
    }

    bool literal(std::string_view palabra) {
        if (static_cast<std::size_t>(fin_ - p_) < palabra.size() ||
            std::memcmp(p_, palabra.data(), palabra.size()) != 0)
            return false;
        p_ += palabra.size();
        return true;
    }

    bool digito() const { return p_ != fin_ && *p_ >= '0' && *p_ <= '9'; }

    // The digits of one number; true when it decodes to a finite value.
    bool numero() {
        const unsigned char* const inicio = p_;
        if (*p_ == '-') ++p_;
        // The value is below 10^(orden + 1), so any `orden` under 308 is finite.
        std::int64_t orden = 0;
        bool cero = false;
        if (p_ != fin_ && *p_ == '0') {
            ++p_;
            cero = true;
        } else if (digito()) {
            while (digito()) ++p_, ++orden;
            --orden;
        } else {
            return false;
        }
        if (p_ != fin_ && *p_ == '.') {
            ++p_;
            if (!digito()) return false;
            // After a zero integer part, the leading zeros of the fraction set the order.
            std::int64_t ceros = 0;
            for (; digito(); ++p_) {
                if (!cero) continue;
                if (*p_ != '0') {
                    cero = false;
                    orden = -ceros - 1;
                }
                ++ceros;
            }
        }
        bool saturado = false;
        if (p_ != fin_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            bool negativo = false;
            if (p_ != fin_ && (*p_ == '+' || *p_ == '-')) negativo = *p_++ == '-';
            if (!digito()) return false;
            constexpr std::int64_t kTope = 1'000'000'000;
            std::int64_t exponente = 0;
            for (; digito(); ++p_) {
                exponente = exponente * 10 + (*p_ - '0');
                if (exponente > kTope) exponente = kTope, saturado = true;
            }
            orden += negativo ? -exponente : exponente;
        }
        if (cero || (orden < 308 && !saturado)) return true;
        return finito(std::string_view(reinterpret_cast<const char*>(inicio),
                                       static_cast<std::size_t>(p_ - inicio)));
    }

    // Near or beyond the largest double, the reader's own conversion decides:
    // strtod with the current locale's decimal point.
    static bool finito(std::string_view numero) {
        std::string copia(numero);
        const char* punto = std::localeconv()->decimal_point;
        if (punto != nullptr && *punto != '\0') std::ranges::replace(copia, '.', *punto);
        return std::isfinite(std::strtod(copia.c_str(), nullptr));
    }

    // The four hex digits after "\u"; -1 when they are not.
    int cuatroHex() {
        if (fin_ - p_ < 4) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = valorHex(static_cast<char>(*p_++));
            if (d < 0) return -1;
            v = v << 4 | d;
        }
        return v;
    }

    // Whether a member's name, checked and still escaped, decodes to "ok". Of
    // the escapes only \uXXXX can stand for a letter.
    static bool nombreOk(std::string_view crudo) {
        std::size_t decodificados = 0;
        for (std::size_t i = 0; i < crudo.size(); ++decodificados) {
            int c = static_cast<unsigned char>(crudo[i]);
            if (c == '\\') {
                if (crudo[i + 1] != 'u') return false;
                c = 0;
                for (std::size_t k = 2; k < 6; ++k) c = c << 4 | valorHex(crudo[i + k]);
                i += 6;
            } else {
                ++i;
            }
            if (decodificados >= 2 || c != "ok"[decodificados]) return false;
        }
        return decodificados == 2;
    }

    // The rest of a string, after its opening quote. With `esOk`, whether its
    // decoded bytes are exactly "ok".
    bool cadena(bool* esOk) {
        const unsigned char* const inicio = p_;
        for (;;) {
            while (p_ != fin_ && kComun[*p_]) ++p_;
            if (p_ == fin_) return false;
            const unsigned char c = *p_++;
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (p_ == fin_) return false;
                switch (*p_++) {
                    case '"':
                    case '\\':
                    case '/':
                    case 'b':
                    case 'f':
                    case 'n':
                    case 'r':
                    case 't':
                        continue;
                    case 'u':
                        break;
                    default:
                        return false;
                }
                const int u = cuatroHex();
                if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (fin_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    const int bajo = cuatroHex();
                    if (bajo < 0xDC00 || bajo > 0xDFFF) return false;
                }
                continue;
            }
            // A multi-byte sequence: well-formed UTF-8 only (no overlong forms, no
            // encoded surrogates, nothing above U+10FFFF).
            char32_t r;
            const std::size_t n =
                decodificarUTF8(std::string_view(reinterpret_cast<const char*>(p_ - 1),
                                                 static_cast<std::size_t>(fin_ - p_ + 1)),
                                r);
            if (n == 0) return false;
            p_ += n - 1;
        }
        if (esOk != nullptr) {
            *esOk = nombreOk(std::string_view(reinterpret_cast<const char*>(inicio),
                                              static_cast<std::size_t>(p_ - 1 - inicio)));
        }
        return true;
    }

    const unsigned char* p_;
    const unsigned char* const fin_;
    const std::size_t maxima_;
    Anidamiento pila_;
    // Whether the value about to start is that of an "ok" member of the outermost object.
    bool claveOk_ = false;
};

}  // namespace

std::string numero(double d) {
    if (!std::isfinite(d)) return "null";
    if (d == 0) return "0";
    // The shortest digits that read back as `d`, and their decimal exponent.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view cientifica(buf, static_cast<std::size_t>(r.ptr - buf));
    const auto e = cientifica.find('e');
    std::string digitos;
    for (char c : cientifica.substr(0, e)) {
        if (c >= '0' && c <= '9') digitos.push_back(c);
    }
    const int exponente = std::stoi(std::string(cientifica.substr(e + 1)));
    const double a = std::fabs(d);
    std::string s = d < 0 ? "-" : "";
    if (a < 1e-6 || a >= 1e21) {
        s.append(digitos, 0, 1);
        if (digitos.size() > 1) s.append(1, '.').append(digitos, 1);
        s.append(exponente < 0 ? "e-" : "e+");
        s.append(std::to_string(exponente < 0 ? -exponente : exponente));
        return s;
    }
    const int n = static_cast<int>(digitos.size());
    if (exponente >= n - 1) {
        s.append(digitos).append(static_cast<std::size_t>(exponente - (n - 1)), '0');
    } else if (exponente >= 0) {
        const auto entera = static_cast<std::size_t>(exponente + 1);
        s.append(digitos, 0, entera).append(1, '.').append(digitos, entera);
    } else {
        s.append("0.").append(static_cast<std::size_t>(-exponente - 1), '0').append(digitos);
    }
    return s;
}

std::string escribir(const Valor& v, bool compacto) {
    std::string s;
    escribirEn(s, v, compacto, 0);
    return s;
}

bool profundidadHasta(std::string_view texto, std::size_t maxima) {
    std::size_t nivel = 0;
    bool enCadena = false;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (enCadena) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                enCadena = false;
        } else if (c == '"') {
            enCadena = true;
        } else if (c == '[' || c == '{') {
            if (++nivel > maxima) return false;
        } else if ((c == ']' || c == '}') && nivel > 0) {
            --nivel;
        }
    }
    return true;
}

std::optional<Valor> leer(std::string_view texto, std::size_t profundidadMaxima) {
    if (!profundidadHasta(texto, profundidadMaxima)) return std::nullopt;
    return leer(texto);
}

std::optional<Valor> leer(std::string_view texto) {
    // The parser skips a leading byte order mark and stops at a NUL byte as at
    // the end of its input: neither belongs to one JSON value, so a text with
    // either is refused before it. (No JSON text holds a NUL anywhere: inside a
    // string it is a control character, and outside one it is not white space.)
    if (texto.starts_with("\xEF\xBB\xBF") || texto.find('\0') != std::string_view::npos)
        return std::nullopt;
    Valor v = Valor::parse(texto.begin(), texto.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<Forma> formaDe(std::string_view texto) {
    Escaner e(texto);
    if (!e.escanear()) return std::nullopt;
    return e.forma;
}

std::optional<Forma> formaDe(std::string_view texto, std::size_t profundidadMaxima) {
    // One pass: in a text that decodes, the brackets outside strings are exactly
    // its nesting, so the scan checks the depth as it goes.
    Escaner e(texto, profundidadMaxima);
    if (!e.escanear()) return std::nullopt;
    return e.forma;
}

bool esObjeto(std::string_view texto) {
    Escaner e(texto);
    return e.escanear() && e.objeto;
}

}  // namespace norvek::json
