// The commands the dispatcher reaches, each in its own module.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "errores/errores.hpp"
#include "main/opciones.hpp"

namespace norvek::comandos {

// Declares the commands in two shapes: those that take options already parsed into
// opcionesComunes, and those that get their raw arguments.
ResultadoComando serve(const opcionesComunes& o);
ResultadoComando status(const opcionesComunes& o);
ResultadoComando doctor(const opcionesComunes& o);
ResultadoComando instalar(const opcionesComunes& o);
ResultadoComando desinstalar(const opcionesComunes& o);
ResultadoComando soat(const std::vector<std::string>& args);
ResultadoComando subir(const std::vector<std::string>& args);
ResultadoComando chequeo(const std::vector<std::string>& args);

// With fueServicio false, principal goes on to the command line; error counts only when it is
// true, giving exit code 1.
struct EjecucionServicio {
    bool fueServicio = false;
    std::optional<Error> error;
};
EjecucionServicio ejecutarComoServicioSiCorresponde();

}  // namespace norvek::comandos
