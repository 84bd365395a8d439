// The commands status and doctor: the remote service's status, by the
// direct-or-bridge rule, and the checks of the whole installation.
#pragma once

#include <string>
#include <string_view>

#include "consola/opciones.hpp"
#include "errores/errores.hpp"
#include "remoto/json.hpp"

namespace norvek {

struct EstadoConModo {
    json::Valor documento;
    std::string modo;  // "directo" or "puente"
};
Resultado<EstadoConModo> estadoRemoto(const std::string& rutaConfig, std::string_view urlPuente);

struct InformeDoctor {
    json::Valor informe;
    std::optional<Error> error;
};
InformeDoctor diagnosticar(const std::string& rutaConfig, std::string_view urlPuente);

ResultadoComando comandoStatus(const opcionesComunes& o);
ResultadoComando comandoDoctor(const opcionesComunes& o);

namespace textos {
inline constexpr std::string_view kAvisoSinAdministrador =
    "La consola no tiene permisos de administrador; la verificación con el servidor remoto se hizo "
    "a "
    "través del servicio NorvekOCR.";
}  // namespace textos

}  // namespace norvek
