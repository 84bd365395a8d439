#include "remoto/json.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/caracteres.hpp"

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
        std::size_t n = 0;
        char32_t r = 0, minimo = 0;
        if (c >= 0xC2 && c <= 0xDF)
            n = 2, r = c & 0x1F, minimo = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 3, r = c & 0x0F, minimo = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 4, r = c & 0x07, minimo = 0x10000;
        bool valida = n != 0 && i + n <= t.size();
        for (std::size_t k = 1; valida && k < n; ++k) {
            const auto b = static_cast<unsigned char>(t[i + k]);
            valida = (b & 0xC0) == 0x80;
            r = (r << 6) | (b & 0x3F);
        }
        valida = valida && r >= minimo && r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF);
        if (!valida) {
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

// Follows the reader's events for `formaDe`: the kind of the outermost value,
// and the kind of each value whose key, directly in the outermost object, is "ok".
struct LectorForma {
    Forma f;
    std::size_t nivel = 0;
    bool claveOk = false;

    bool valor(bool booleano) {
        if (nivel == 1 && claveOk) f.okBooleano = booleano;
        claveOk = false;
        return true;
    }
    bool null() {
        if (nivel == 0) f.objetoONulo = true;
        return valor(false);
    }
    bool boolean(bool) { return valor(true); }
    bool number_integer(Valor::number_integer_t) { return valor(false); }
    bool number_unsigned(Valor::number_unsigned_t) { return valor(false); }
    bool number_float(Valor::number_float_t, const Valor::string_t&) { return valor(false); }
    bool string(Valor::string_t&) { return valor(false); }
    bool binary(Valor::binary_t&) { return valor(false); }
    bool start_object(std::size_t) {
        if (nivel == 0) f.objetoONulo = true;
        valor(false);
        ++nivel;
        return true;
    }
    bool key(Valor::string_t& k) {
        claveOk = nivel == 1 && k == "ok";
        return true;
    }
    bool end_object() {
        --nivel;
        return true;
    }
    bool start_array(std::size_t) {
        valor(false);
        ++nivel;
        return true;
    }
    bool end_array() {
        --nivel;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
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
    Valor v = Valor::parse(texto.begin(), texto.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<Forma> formaDe(std::string_view texto) {
    LectorForma l;
    if (!Valor::sax_parse(texto.begin(), texto.end(), &l)) return std::nullopt;
    return l.f;
}

bool esObjeto(std::string_view texto) {
    // The reader skips a leading byte order mark and white space; the first token
    // then tells the kind of the value, and the same parser's acceptance whether
    // it decodes.
    std::string_view resto = texto;
    if (resto.starts_with("\xEF\xBB\xBF")) resto.remove_prefix(3);
    const auto inicio = resto.find_first_not_of(" \t\n\r");
    if (inicio == std::string_view::npos || resto[inicio] != '{') return false;
    return Valor::accept(texto.begin(), texto.end());
}

}  // namespace norvek::json
