// The answer of a command whose module is not part of this build yet: a clear
// error instead of pretending to work.
#pragma once

#include <string>
#include <string_view>

#include "errores/errores.hpp"

namespace norvek::comandos {

inline ResultadoComando noDisponible(std::string_view palabra) {
    return {0, errEntrada("El comando " + std::string(palabra) +
                          " todavía no está disponible en esta versión de NORVEK-OCR.")};
}

}  // namespace norvek::comandos
