// The bridge's HTTP/1.1 server on 127.0.0.1.
#pragma once

#include <functional>
#include <string>

#include "base/contexto.hpp"
#include "errores/errores.hpp"
#include "puente/puente.hpp"

namespace norvek {

// Listens on 127.0.0.1:`p.puerto` (0: a port the system picks, written back
// into `p.puerto` before anything is served), calls `alEscuchar` with the
// listening address, and serves until `parada` is cancelled or the server
// fails. On a stop it accepts nothing more and waits up to `espera` + 30 s for
// the requests in progress.
Hecho servirPuente(const Contexto& parada, puente& p,
                   const std::function<void(const std::string&)>& alEscuchar);

}  // namespace norvek
