// Console output. Texts are UTF-8 inside the program; the backend writes them
// to the standard handles as the platform expects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvek::plataforma {

void escribirSalida(std::string_view texto);
void escribirError(std::string_view texto);

}  // namespace norvek::plataforma

namespace norvek::plataforma {

// Whether standard input is a console (a terminal), so that a wizard may ask.
bool entradaEsConsola();

// Reads what standard input has, at most `maximo` bytes, as UTF-8. An empty
// result means the input ended.
std::string leerEntrada(std::size_t maximo);

}  // namespace norvek::plataforma
