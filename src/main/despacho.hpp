// The entry point's logic and the command dispatcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "consola/opciones.hpp"
#include "errores/errores.hpp"

namespace norvek {

ResultadoComando ejecutar(const std::vector<std::string>& args);
ResultadoComando comandoPredeterminado();

// Turns a command result into the process exit code, printing the error.
int codigoFinal(const ResultadoComando& r);

std::string textoUso();

}  // namespace norvek
