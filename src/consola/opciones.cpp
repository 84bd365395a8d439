/*
 * Turns command-line arguments into option values. LectorOpciones walks the argument vector by a
 * moving index, yields one option per call and stores the text of a fault in `fallo`; analizar
 * loops over it, copies each value into an opcionesComunes and then turns a fault, a leftover
 * argument or a bad port into one error. leerPuertoServicio drives the same reader but tolerates
 * faults. Integers go through leerEntero, which handles the sign and the signed limits around the
 * unsigned reader leerSinSigno. Since siguiente returns false both at the end and on a fault, a
 * caller that cares must look at `fallo` after its loop.
 */
#include "consola/opciones.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/caracteres.hpp"
#include "base/url.hpp"

namespace norvek {

namespace {

constexpr std::string_view kOpcionNoValida = "Opción no válida para %s: %s";
constexpr std::string_view kArgumentoNoEsperado = "Argumento no esperado: %s";
constexpr std::string_view kPuertoFueraDeRango = "El puerto debe estar entre 1 y 65535.";

// Underscores may stand only between digits, or between a base prefix and a digit.
bool guionesBajosValidos(std::string_view s) {
    // `visto` is the kind of the last character: '^' for the start, '0' for a digit or a base
    // prefix, '_' for an underscore, '!' for anything else. So "0x_1F" passes, while "_1", "1__0"
    // and "1_" fail.
    char visto = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (minuscula(s[1]) == 'b' || minuscula(s[1]) == 'o' || minuscula(s[1]) == 'x')) {
        i = 2;
        visto = '0';
        hex = minuscula(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && minuscula(c) >= 'a' && minuscula(c) <= 'f')) {
            visto = '0';
            continue;
        }
        if (c == '_') {
            if (visto != '0') return false;
            visto = '_';
            continue;
        }
        if (visto == '_') return false;
        visto = '!';
    }
    return visto != '_';
}

constexpr std::string_view kErrorSintaxis = "parse error";
constexpr std::string_view kErrorRango = "value out of range";

// An empty `error` means success. On overflow `valor` is UINT64_MAX, but leerEntero drops it and
// reports only the range fault.
struct SinSigno {
    std::uint64_t valor = 0;
    std::string_view error;
};

SinSigno leerSinSigno(std::string_view s) {
    if (s.empty()) return {0, kErrorSintaxis};
    // Kept whole because the underscore check needs the base prefix that is cut from `s` below: in
    // "0x_1" the underscore is legal only after "0x".
    const std::string_view original = s;
    unsigned base = 10;
    // A prefix counts only when something follows it. A bare "0x" falls to the octal branch, where
    // 'x' is no octal digit and gives a syntax fault. "010" reads as 8, and a lone "0" leaves no
    // digits and reads as 0.
    if (s[0] == '0') {
        if (s.size() >= 3 && minuscula(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && minuscula(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && minuscula(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    // The smallest `n` whose product with `base` no longer fits in 64 bits. For base 10 it is
    // 1844674407370955162, and ten times that is 18446744073709551620, above the maximum of
    // 18446744073709551615.
    const std::uint64_t limite = UINT64_MAX / base + 1;
    std::uint64_t n = 0;
    bool guiones = false;
    for (const char c : s) {
        unsigned d = 0;
        if (c == '_') {
            guiones = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (minuscula(c) >= 'a' && minuscula(c) <= 'z') {
            d = static_cast<unsigned>(minuscula(c) - 'a' + 10);
        } else {
            return {0, kErrorSintaxis};
        }
        if (d >= base) return {0, kErrorSintaxis};
        if (n >= limite) return {UINT64_MAX, kErrorRango};
        n *= base;
        // The product fits but adding the digit may still wrap: 18446744073709551610 + 6 gives 0,
        // which is below `n` and so reveals the overflow.
        const std::uint64_t n1 = n + d;
        if (n1 < n) return {UINT64_MAX, kErrorRango};
        n = n1;
    }
    if (guiones && !guionesBajosValidos(original)) return {0, kErrorSintaxis};
    return {n, {}};
}

// Accepts just these spellings, so "tRUE" or "yes" is refused; `valor` is left untouched when the
// result is false.
bool esValorBooleano(std::string_view v, bool& valor) {
    static constexpr std::array<std::string_view, 6> kVerdaderos{"1",    "t",    "T",
                                                                 "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> kFalsos{"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
    for (auto t : kVerdaderos) {
        if (v == t) return valor = true, true;
    }
    for (auto f : kFalsos) {
        if (v == f) return valor = false, true;
    }
    return false;
}

const DefinicionOpcion* buscar(std::string_view nombre,
                               std::span<const DefinicionOpcion> definiciones) {
    for (const auto& d : definiciones) {
        if (d.nombre == nombre) return &d;
    }
    return nullptr;
}

void agregarUTF8Escapado(std::string& salida, char32_t r) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (r < 0x10000) {
        salida += "\\u";
        for (int s = 12; s >= 0; s -= 4) salida += kHex[(r >> s) & 0xF];
    } else {
        salida += "\\U";
        for (int s = 28; s >= 0; s -= 4) salida += kHex[(r >> s) & 0xF];
    }
}

bool imprimible(char32_t r) {
    if (caracterDeControl(r) || r == 0xA0) return false;  // controls and the no-break space
    if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
    if (r >= 0x200B && r <= 0x200F) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    return true;
}

}  // namespace

bool LectorOpciones::siguiente(std::string_view& nombre, std::string& valor) {
    if (pos_ >= args_.size()) return false;
    const std::string& s = args_[pos_];
    // A plain argument, an empty one or a lone "-" stays unread with `fallo` empty, so posicion()
    // points at it and analizar can report it.
    if (s.size() < 2 || s[0] != '-') return false;
    std::size_t guiones = 1;
    if (s[1] == '-') {
        guiones = 2;
        if (s.size() == 2) {
            // "--" is stepped over, so posicion() gives the argument after it.
            ++pos_;
            return false;
        }
    }
    std::string_view n = std::string_view(s).substr(guiones);
    if (n.empty() || n[0] == '-' || n[0] == '=') {
        fallo = "bad flag syntax: " + s;
        return false;
    }
    ++pos_;
    bool conValor = false;
    for (std::size_t i = 1; i < n.size(); ++i) {
        if (n[i] == '=') {
            valor = std::string(n.substr(i + 1));
            conValor = true;
            n = n.substr(0, i);
            break;
        }
    }
    const DefinicionOpcion* d = buscar(n, definiciones_);
    if (d == nullptr) {
        fallo = (n == "help" || n == "h") ? std::string("flag: help requested")
                                          : "flag provided but not defined: -" + std::string(n);
        return false;
    }
    nombre = d->nombre;
    if (d->tipo == TipoOpcion::interruptor) {
        // A switch never takes the next argument: in "--raw false" the switch becomes "true" and
        // "false" remains as a plain argument that ends the options.
        if (!conValor) {
            valor = "true";
            return true;
        }
        bool b = false;
        if (!esValorBooleano(valor, b)) {
            fallo = "invalid boolean value " + citar(valor) + " for -" + std::string(n) +
                    ": parse error";
            return false;
        }
        // Reduced to two spellings because analizar compares with "true" alone; "--raw=1" must
        // arrive there as "true".
        valor = b ? "true" : "false";
        return true;
    }
    if (!conValor) {
        if (pos_ >= args_.size()) {
            fallo = "flag needs an argument: -" + std::string(n);
            return false;
        }
        // Taken without looking at it: "--url --raw" gives `url` the value "--raw", and the switch
        // is not seen.
        valor = args_[pos_++];
    }
    return true;
}

Error errOpcionNoValida(std::string_view palabra, std::string_view fallo) {
    return errEntrada(formato(kOpcionNoValida, {palabra, fallo}));
}

Error errArgumentoNoEsperado(std::string_view argumento) {
    return errEntrada(formato(kArgumentoNoEsperado, {argumento}));
}

std::string citar(std::string_view texto) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string salida = "\"";
    for (std::size_t i = 0; i < texto.size();) {
        const auto c = static_cast<unsigned char>(texto[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    salida += "\\\"";
                    break;
                case '\\':
                    salida += "\\\\";
                    break;
                case '\a':
                    salida += "\\a";
                    break;
                case '\b':
                    salida += "\\b";
                    break;
                case '\f':
                    salida += "\\f";
                    break;
                case '\n':
                    salida += "\\n";
                    break;
                case '\r':
                    salida += "\\r";
                    break;
                case '\t':
                    salida += "\\t";
                    break;
                case '\v':
                    salida += "\\v";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        salida += "\\x";
                        salida += kHex[c >> 4];
                        salida += kHex[c & 0xF];
                    } else {
                        salida += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        char32_t r = 0;
        // A result of 0 is treated as malformed: that single byte is written as \x and two hex
        // digits, and decoding resumes at the next byte, so the loop always advances.
        const std::size_t n = decodificarUTF8(texto.substr(i), r);
        if (n == 0) {
            salida += "\\x";
            salida += kHex[c >> 4];
            salida += kHex[c & 0xF];
            ++i;
            continue;
        }
        if (imprimible(r)) {
            salida.append(texto.substr(i, n));
        } else {
            agregarUTF8Escapado(salida, r);
        }
        i += n;
    }
    salida += '"';
    return salida;
}

EnteroLeido leerEntero(std::string_view s) {
    if (s.empty()) return {0, kErrorSintaxis};
    bool negativo = false;
    std::string_view cuerpo = s;
    if (s[0] == '+') {
        cuerpo.remove_prefix(1);
    } else if (s[0] == '-') {
        negativo = true;
        cuerpo.remove_prefix(1);
    }
    // Only one sign was removed, so a second one, as in "+-5", reaches leerSinSigno and fails as
    // syntax.
    const SinSigno u = leerSinSigno(cuerpo);
    if (!u.error.empty() && u.error != kErrorRango) return {0, kErrorSintaxis};
    if (!u.error.empty()) return {0, kErrorRango};
    // 2^63 is the one magnitude that fits only with a minus sign. It is returned as INT64_MIN
    // directly, since negating it after the cast would overflow.
    constexpr std::uint64_t kCorte = std::uint64_t{1} << 63;
    if (!negativo && u.valor >= kCorte) return {0, kErrorRango};
    if (negativo && u.valor > kCorte) return {0, kErrorRango};
    if (negativo) {
        return {u.valor == kCorte ? INT64_MIN : -static_cast<long long>(u.valor), {}};
    }
    return {static_cast<long long>(u.valor), {}};
}

Resultado<opcionesComunes> analizar(std::string_view palabra,
                                    const std::vector<std::string>& args) {
    return analizar(palabra, args, kOpcionesComunes);
}

Resultado<opcionesComunes> analizar(std::string_view palabra, const std::vector<std::string>& args,
                                    std::span<const DefinicionOpcion> aceptadas) {
    opcionesComunes o;
    LectorOpciones lector(args, aceptadas);
    std::string_view nombre;
    std::string valor;
    // A repeated option overwrites the earlier value, so the last one wins. A name outside
    // `aceptadas` never gets here, as the reader faults on it.
    while (lector.siguiente(nombre, valor)) {
        if (nombre == "url") {
            o.url = valor;
        } else if (nombre == "proxy") {
            o.proxy = valor;
        } else if (nombre == "puerto") {
            const EnteroLeido e = leerEntero(valor);
            if (!e.error.empty()) {
                // Stored in the reader's own `fallo` so that the check after the loop reports it
                // like any syntax fault.
                lector.fallo =
                    "invalid value " + citar(valor) + " for flag -puerto: " + std::string(e.error);
                break;
            }
            o.puerto = e.valor;
        } else {
            const bool b = valor == "true";
            if (nombre == "silencioso") o.silencioso = b;
            if (nombre == "borrar-config") o.borrarConfig = b;
            // Both names set one field: "--json --raw=false" ends with `raw` false.
            if (nombre == "raw" || nombre == "json") o.raw = b;
        }
    }
    if (!lector.fallo.empty()) {
        return falla(errOpcionNoValida(palabra, lector.fallo));
    }
    if (lector.posicion() < args.size()) {
        return falla(errArgumentoNoEsperado(args[lector.posicion()]));
    }
    // Checked after the loop, so only the final port counts: "--puerto 0 --puerto 8080" is
    // accepted.
    if (o.puerto < 1 || o.puerto > 65535)
        return falla(errEntrada(std::string(kPuertoFueraDeRango)));
    return o;
}

// The result is not range-checked: 70000 comes back as 70000. Since only `puerto` is defined here,
// "--silencioso --puerto 90" stops at the first option and returns `predeterminado`.
long long leerPuertoServicio(const std::vector<std::string>& args, long long predeterminado) {
    static constexpr std::array<DefinicionOpcion, 1> kSoloPuerto{{{"puerto", TipoOpcion::valor}}};
    long long puerto = predeterminado;
    LectorOpciones lector(args, kSoloPuerto);
    std::string_view nombre;
    std::string valor;
    while (lector.siguiente(nombre, valor)) {
        const EnteroLeido e = leerEntero(valor);
        puerto = e.error.empty() ? e.valor : 0;
        if (!e.error.empty()) break;
    }
    return puerto;
}

}  // namespace norvek
