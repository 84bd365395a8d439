// norvek-prueba-consola
//
// Asks "Clave: " through the product's hidden console line reader and prints
// what it read as "leido <hex bytes>", or "ninguno" when Ctrl+C or the end of
// input came first. Exit code 0.
#include <cstdio>
#include <string>

#include "plataforma/consola.hpp"

int wmain() {
    const auto linea = norvek::plataforma::leerLineaOculta("Clave: ", 64);
    if (!linea) {
        std::printf("ninguno\n");
        return 0;
    }
    std::string hex;
    for (const unsigned char c : *linea) {
        static constexpr char digitos[] = "0123456789abcdef";
        hex += digitos[c >> 4];
        hex += digitos[c & 0xF];
    }
    std::printf("leido %s\n", hex.c_str());
    return 0;
}
