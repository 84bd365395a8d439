// The entry point's logic and the command dispatcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errores/errores.hpp"
#include "main/opciones.hpp"

namespace norvek {

ResultadoComando ejecutar(const std::vector<std::string>& args);
ResultadoComando comandoPredeterminado();
ResultadoComando comandoInstalar(const opcionesComunes& o);
ResultadoComando comandoDesinstalar(const opcionesComunes& o);
ResultadoComando comandoServicio(const opcionesComunes& o);

// Turns a command result into the process exit code, printing the error.
int codigoFinal(const ResultadoComando& r);

std::string textoUso();

}  // namespace norvek
