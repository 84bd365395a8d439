/*
 * Builds JSON answers and supplies small helpers for hashing, random identifiers, text and time.
 * An error answer goes through respuestaError, respuestaJSON and textoJSON in turn, so it shares
 * the escaping and UTF-8 handling of ordinary ones. The digest and random helpers both end in hex.
 * No state is kept between calls.
 */
#include "comun.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

namespace norvek::sandbox {

namespace {

std::string hex(const unsigned char* datos, std::size_t n) {
    static constexpr char kDigitos[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kDigitos[datos[i] >> 4]);
        s.push_back(kDigitos[datos[i] & 0x0f]);
    }
    return s;
}

}  // namespace

Respuesta respuestaJSON(unsigned estado, const nlohmann::json& cuerpo) {
    Respuesta r;
    r.estado = estado;
    r.cuerpo = textoJSON(cuerpo);
    return r;
}

Respuesta respuestaError(unsigned estado, std::string_view mensaje) {
    return respuestaJSON(estado, {{"ok", false}, {"error", mensaje}});
}

std::string textoJSON(const nlohmann::json& valor) {
    // Indent -1 gives one line, and the false leaves non-ASCII text unescaped. The replace handler
    // substitutes U+FFFD for invalid bytes, where the default would throw.
    return valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Relies on the default strict dump, which throws type_error when a string holds invalid UTF-8.
bool esUTF8(std::string_view texto) {
    try {
        (void)nlohmann::json(std::string(texto)).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string sha256Hex(std::string_view datos) {
    unsigned char resumen[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (EVP_Digest(datos.data(), datos.size(), resumen, &largo, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 no disponible");
    return hex(resumen, largo);
}

// The text is twice as long as the count asked for: 8 bytes give 16 characters.
std::string hexAleatorio(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("generador aleatorio no disponible");
    return hex(b.data(), b.size());
}

std::string minusculas(std::string_view texto) {
    std::string s(texto);
    std::ranges::transform(s, s.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The result is a view into the caller's text and must not outlive it; blank input gives an empty
// view.
std::string_view recortar(std::string_view texto) {
    constexpr std::string_view kBlancos = " \t\r\n\f\v";
    const auto inicio = texto.find_first_not_of(kBlancos);
    if (inicio == std::string_view::npos) return {};
    return texto.substr(inicio, texto.find_last_not_of(kBlancos) - inicio + 1);
}

std::string momentoUTC() {
    const std::time_t t = std::time(nullptr);
    std::tm partes{};
    gmtime_r(&t, &partes);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%SZ", &partes);
    return texto;
}

std::string_view caminoDe(std::string_view destino) {
    return destino.substr(0, destino.find('?'));
}

}  // namespace norvek::sandbox
