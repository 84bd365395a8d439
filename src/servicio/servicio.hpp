// The entries of the service module: the bridge in the foreground, and the
// program run by the service manager.
#pragma once

#include <optional>

#include "consola/opciones.hpp"
#include "errores/errores.hpp"

namespace norvek {

// `serve` and `servicio` typed at a console: the bridge in the foreground until
// the console is interrupted.
ResultadoComando comandoServe(const opcionesComunes& o);

struct EjecucionServicio {
    bool fueServicio = false;
    std::optional<Error> error;
};
// When the service manager started this process, runs the service until it is
// stopped (fueServicio); otherwise returns at once.
EjecucionServicio ejecutarComoServicioSiCorresponde();

}  // namespace norvek
