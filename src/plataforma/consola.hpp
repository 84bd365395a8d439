// Console output. Texts are UTF-8 inside the program; the backend writes them
// to the standard handles as the platform expects.
#pragma once

#include <string_view>

namespace norvek::plataforma {

void escribirSalida(std::string_view texto);
void escribirError(std::string_view texto);

}  // namespace norvek::plataforma
