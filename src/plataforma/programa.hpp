// The running program and where programs are installed.
#pragma once

#include <string>
#include <string_view>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// The folder for programs when neither ProgramW6432 nor ProgramFiles is set
// ("C:\Program Files"; "/opt" on Linux).
std::string_view carpetaProgramasPredeterminada();

// The full path of the running program's file.
ResultadoSistema<std::string> rutaProgramaActual();

// `ruta` with its symbolic links resolved.
ResultadoSistema<std::string> resolverEnlaces(const std::string& ruta);

// Whether two paths that differ only in letter case name the same file.
bool rutasSinMayusculas();

}  // namespace norvek::plataforma
