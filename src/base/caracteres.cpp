/*
 * Decodes UTF-8 strictly and uses that to clean text for a terminal. The cleaner walks the input
 * one sequence at a time, copying what is valid and harmless and putting a replacement character
 * for the rest.
 */
#include "base/caracteres.hpp"

namespace norvek {

namespace {
constexpr std::string_view kReemplazo = "\xEF\xBF\xBD";
}  // namespace

std::size_t decodificarUTF8(std::string_view s, char32_t& r) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        r = b0;
        return 1;
    }
    std::size_t n = 0;
    char32_t minimo = 0;
    // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, r = b0 & 0x1F, minimo = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, r = b0 & 0x0F, minimo = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, r = b0 & 0x07, minimo = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        r = (r << 6) | (b & 0x3F);
    }
    // Catches overlong forms that the first byte lets through: E0 80 80 gives 0, below the minimum
    // 0x800.
    if (r < minimo || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return n;
}

bool caracterDeControl(char32_t r) {
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;       // C0, DEL, C1
    if (r == 0x061C || r == 0x200E || r == 0x200F) return true;  // bidirectional marks
    if (r >= 0x202A && r <= 0x202E) return true;                 // embeddings and overrides
    if (r >= 0x2066 && r <= 0x2069) return true;                 // isolates
    return false;
}

std::string textoSeguro(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t n = decodificarUTF8(s.substr(i), c);
        if (n == 0 || caracterDeControl(c)) {
            r += kReemplazo;
            // After a bad byte, moves on by just one, so that a valid character right behind it is
            // kept.
            i += n == 0 ? 1 : n;
            continue;
        }
        r.append(s.substr(i, n));
        i += n;
    }
    return r;
}

}  // namespace norvek
