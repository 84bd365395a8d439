// Console output. Texts are UTF-8 inside the program; the backend writes them
// to the standard handles as the platform expects.
#pragma once

#include <cstddef>
#include <optional>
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

// Writes `pregunta` on standard error and reads one line typed at the console
// without showing it, taking each key as it comes: Enter ends the line,
// Backspace takes back the last character, Ctrl+C and the end of input
// (Ctrl+D; Ctrl+Z on Windows) give none, as does a console that cannot be put
// in that mode. The console's mode is restored before returning, and a line
// break is shown in place of the Enter that was not. At most `maximo` + 1
// bytes are kept, so that a longer line is seen to be longer. Standard input
// must be a console (entradaEsConsola).
std::optional<std::string> leerLineaOculta(std::string_view pregunta, std::size_t maximo);

}  // namespace norvek::plataforma
