// The service control manager on Windows. Not part of this build yet: every
// call fails with a clear error, so that installing stops before it changes
// anything and nothing pretends to have worked.
#include <windows.h>

#include "plataforma/servicios.hpp"

namespace norvek::plataforma {

namespace {
constexpr std::string_view kNoDisponible =
    "El administrador de servicios de Windows no está disponible todavía en esta compilación de "
    "NORVEK-OCR.";
}  // namespace

ResultadoSistema<std::unique_ptr<AdministradorServicios>> conectarAdministradorServicios() {
    return fallaSistema(ERROR_CALL_NOT_IMPLEMENTED, std::string(kNoDisponible));
}

}  // namespace norvek::plataforma
