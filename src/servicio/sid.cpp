/*
 * Turns a service name into the SID of its virtual account. The name is decoded from UTF-8
 * character by character, upper-cased and re-encoded as UTF-16, and those bytes go through a local
 * SHA-1 whose digest is printed as five decimal numbers. Case is folded before hashing, so names
 * that differ only in the case of mapped letters share one SID. No state survives a call and no
 * error is reported: malformed input becomes replacement characters and is hashed like the rest.
 */
#include "servicio/sid.hpp"

#include <bit>

namespace norvek {

namespace {

constexpr char32_t kReemplazo = 0xFFFD;

// The next character of `s` from `i`, which moves past it.
char32_t siguienteCaracter(std::string_view s, std::size_t& i) {
    // The caller guarantees i < s.size(). At least one byte is consumed per call, which is what
    // makes the caller's loop end.
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int resto = 0;
    char32_t c = 0;
    char32_t minimo = 0;
    if ((b0 & 0xE0) == 0xC0) {
        resto = 1;
        c = b0 & 0x1F;
        // The smallest value that needs this length; a smaller result is an overlong form, as C0
        // 80 would be for zero.
        minimo = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        resto = 2;
        c = b0 & 0x0F;
        minimo = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        resto = 3;
        c = b0 & 0x07;
        minimo = 0x10000;
    } else {
        return kReemplazo;
    }
    for (int k = 0; k < resto; ++k) {
        if (i >= s.size()) return kReemplazo;
        const auto b = static_cast<unsigned char>(s[i]);
        // The offending byte is not consumed, so it starts the next character: C3 41 gives U+FFFD
        // and then 'A'.
        if ((b & 0xC0) != 0x80) return kReemplazo;
        c = (c << 6) | (b & 0x3F);
        ++i;
    }
    if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReemplazo;
    return c;
}

char32_t mayuscula(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 32;
    // 0xF7 is the division sign and has no upper case; 0xFF has one outside Latin-1, hence its own
    // line.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs: upper case on the even code point, except in 0139-0148 and
        // 0179-017E, where it is on the odd one.
        const bool imparMayuscula = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // Code points left out here, such as 0x131, 0x138 and 0x149, belong to no adjacent pair
        // and stay unchanged.
        const bool enPares = (c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
                             (c >= 0x14A && c <= 0x177) || imparMayuscula;
        if (!enPares) return c;
        const bool esImpar = (c % 2) == 1;
        // 0x13A becomes 0x139 here, while 0x101 becomes 0x100 on the next line.
        if (imparMayuscula) return esImpar ? c : c - 1;
        return esImpar ? c - 1 : c;
    }
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

// Good for one message: agregar, then terminar once, since the padding is written into the same
// block and state. Between calls usados_ stays below 64.
class SHA1 {
public:
    void agregar(std::string_view datos) {
        for (const char c : datos) {
            bloque_[usados_++] = static_cast<std::uint8_t>(c);
            if (usados_ == 64) procesar();
        }
        bits_ += static_cast<std::uint64_t>(datos.size()) * 8;
    }

    std::array<std::uint8_t, 20> terminar() {
        const std::uint64_t bits = bits_;
        bloque_[usados_++] = 0x80;
        // The length takes the last 8 bytes of a block. A 55-byte message reaches 56 with the 0x80
        // and still fits; a 56-byte one reaches 57 and needs a further block.
        if (usados_ > 56) {
            while (usados_ < 64) bloque_[usados_++] = 0;
            procesar();
        }
        while (usados_ < 56) bloque_[usados_++] = 0;
        for (int k = 7; k >= 0; --k)
            bloque_[usados_++] = static_cast<std::uint8_t>(bits >> (k * 8));
        procesar();
        std::array<std::uint8_t, 20> digest{};
        for (std::size_t k = 0; k < 5; ++k) {
            for (std::size_t b = 0; b < 4; ++b)
                digest[k * 4 + b] = static_cast<std::uint8_t>(h_[k] >> (24 - 8 * b));
        }
        return digest;
    }

private:
    void procesar() {
        std::uint32_t w[80];
        for (std::size_t t = 0; t < 16; ++t) {
            // SHA-1 reads its words big-endian; the shifts give that on a host of either byte
            // order.
            w[t] = (std::uint32_t{bloque_[t * 4]} << 24) |
                   (std::uint32_t{bloque_[t * 4 + 1]} << 16) |
                   (std::uint32_t{bloque_[t * 4 + 2]} << 8) | std::uint32_t{bloque_[t * 4 + 3]};
        }
        for (std::size_t t = 16; t < 80; ++t)
            w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
        for (std::size_t t = 0; t < 80; ++t) {
            std::uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = temp;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        // Both agregar and terminar rely on this reset to start filling the next block.
        usados_ = 0;
    }

    std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::uint8_t bloque_[64] = {};
    std::size_t usados_ = 0;
    std::uint64_t bits_ = 0;
};

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view datos) {
    SHA1 h;
    h.agregar(datos);
    return h.terminar();
}

std::u16string mayusculasUTF16(std::string_view texto) {
    std::u16string r;
    std::size_t i = 0;
    while (i < texto.size()) {
        const char32_t c = mayuscula(siguienteCaracter(texto, i));
        if (c >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed: U+1F600 leaves v = 0xF600, giving D83D and
            // DE00.
            const char32_t v = c - 0x10000;
            r.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            r.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            r.push_back(static_cast<char16_t>(c));
        }
    }
    return r;
}

std::string sidServicioVirtual(std::string_view nombre) {
    std::string bytes;
    for (const char16_t u : mayusculasUTF16(nombre)) {
        // Low byte first, written out by hand so that the hash does not depend on the host's byte
        // order.
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    const auto d = sha1(bytes);
    std::string sid = "S-1-5-80";
    for (std::size_t k = 0; k < 5; ++k) {
        // The digest is read little-endian although SHA-1 wrote it big-endian: bytes 01 02 03 04
        // give 67305985.
        const std::uint32_t n = std::uint32_t{d[k * 4]} | (std::uint32_t{d[k * 4 + 1]} << 8) |
                                (std::uint32_t{d[k * 4 + 2]} << 16) |
                                (std::uint32_t{d[k * 4 + 3]} << 24);
        sid.push_back('-');
        sid.append(std::to_string(n));
    }
    return sid;
}

}  // namespace norvek
