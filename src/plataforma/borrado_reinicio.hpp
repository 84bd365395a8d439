// Deleting a file or an empty folder that cannot go now (the running program
// and its folder) at the next restart of the machine.
//
// Windows records the request and carries it out while restarting. Linux lets
// a running program's file be deleted at once, so there the entry is deleted
// right away when it can be, and only otherwise recorded in the simulated
// services folder, where nothing carries it out.
#pragma once

#include <string>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

HechoSistema borrarAlReiniciar(const std::string& ruta);

}  // namespace norvek::plataforma
