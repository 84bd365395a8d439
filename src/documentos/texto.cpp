/*
 * Text helpers that work only on the characters they are given: nothing here reads the disk or
 * keeps state between calls. The two case functions share one routine that changes bytes in place
 * in a copy, so the result has as many bytes as the input.
 */
#include "documentos/texto.hpp"

#include "consola/consola.hpp"

namespace norvek {

// The result is a view into the characters of `ruta` and must not outlive them. A path that ends
// in a separator gives an empty name.
std::string_view nombreBase(std::string_view ruta) {
    const auto sep = ruta.find_last_of("/\\");
    return sep == std::string_view::npos ? ruta : ruta.substr(sep + 1);
}

std::string rutaSinComillas(std::string_view valor) {
    const std::string recortado = recortar(valor);
    std::string_view s = recortado;
    // The marks need not match or be balanced. White space inside them stays, because trimming
    // came first.
    auto comilla = [](char c) { return c == '"' || c == '\''; };
    while (!s.empty() && comilla(s.front())) s.remove_prefix(1);
    while (!s.empty() && comilla(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::filesystem::path rutaNativa(std::string_view utf8) {
    // The char8_t string tells the path that its source is UTF-8; from plain char, Windows would
    // read it in the active code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

// Latin-1 letters are U+00C0..U+00DE (upper) and U+00E0..U+00FE (lower), two
// bytes in UTF-8 beginning with 0xC3; U+00D7 and U+00F7 are signs, and U+00DF
// (ß) has no single upper-case letter.
std::string cambiarCaja(std::string_view texto, bool aMinusculas) {
    std::string r(texto);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const auto c = static_cast<unsigned char>(r[i]);
        if (aMinusculas && c >= 'A' && c <= 'Z') {
            r[i] = static_cast<char>(c + 32);
        } else if (!aMinusculas && c >= 'a' && c <= 'z') {
            r[i] = static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < r.size()) {
            const auto d = static_cast<unsigned char>(r[i + 1]);
            if (aMinusculas && d >= 0x80 && d <= 0x9E && d != 0x97) {
                // Ñ is C3 91 and becomes C3 B1, which is ñ; the first byte is the same in both
                // cases.
                r[i + 1] = static_cast<char>(d + 0x20);
            } else if (!aMinusculas && d >= 0xA0 && d <= 0xBE && d != 0xB7) {
                r[i + 1] = static_cast<char>(d - 0x20);
            }
            // Passes over the second byte, changed or not, so that it is not examined again as the
            // start of a character.
            ++i;
        }
    }
    return r;
}

}  // namespace

std::string enMinusculas(std::string_view texto) {
    return cambiarCaja(texto, true);
}

std::string enMayusculas(std::string_view texto) {
    return cambiarCaja(texto, false);
}

}  // namespace norvek
