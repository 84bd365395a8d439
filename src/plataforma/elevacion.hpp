// Administrator rights of the current process, and the relaunch that asks for them.
#pragma once

#include <string>
#include <vector>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// True when the process token is elevated (on Linux: the effective user is root).
bool esAdministrador();

// Starts the running program again with administrator rights, with `args`
// after the program name and the current working folder. On Windows: the
// shell's "runas" verb in a new window, not awaited. A refused prompt fails.
HechoSistema relanzarElevado(const std::vector<std::string>& args);

}  // namespace norvek::plataforma
