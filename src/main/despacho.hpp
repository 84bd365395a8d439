// The entry point's logic and the command dispatcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errores/errores.hpp"
#include "main/opciones.hpp"

namespace norvek {

// Runs the program for the arguments after the program name and returns the
// process exit code, having written any error message to standard error.
int principal(const std::vector<std::string>& args);

ResultadoComando ejecutar(const std::vector<std::string>& args);
ResultadoComando comandoPredeterminado();
ResultadoComando comandoInstalar(const opcionesComunes& o);
ResultadoComando comandoDesinstalar(const opcionesComunes& o);
ResultadoComando comandoServicio(const opcionesComunes& o);

// Turns a command result into the process exit code, printing the error.
int codigoFinal(const ResultadoComando& r);

std::string textoUso();

}  // namespace norvek
