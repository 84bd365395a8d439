// The request log's folder, `registros` next to the configuration: made by the
// installer for the service to write in, removed by the uninstaller with the
// configuration.
#pragma once

#include <string>
#include <string_view>

#include "errores/errores.hpp"
#include "plataforma/carpetas_protegidas.hpp"

namespace norvek {

namespace textos {
// Full control for the system and the administrators, inherited by the files; for
// the service, on the folder itself, listing, creating files, deleting them (the
// old days), traversing and reading attributes (0x1000e3), and on the files it
// makes, appending and reading their attributes only (0x100084): it cannot change
// or read back what it wrote, and nobody else gets anything.
inline constexpr std::string_view kSDDLCarpetaRegistros = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr std::string_view kNoPrepararRegistros =
    "No se pudo preparar la carpeta de registros %s: %s";
inline constexpr std::string_view kRegistrosEsEnlace =
    "es un enlace (punto de reanálisis). Elimínelo e intente de nuevo.";
}  // namespace textos

std::string sddlCarpetaRegistros(std::string_view sid);

// Creates the folder with its list from the first moment, or gives an existing
// one (opened without following a link, which is refused) that list again; on
// Linux it is then made mode 0750.
Hecho prepararCarpetaRegistros(const std::string& rutaConfig, std::string_view sid,
                               plataforma::SeguridadArchivos& seguridad);
Hecho prepararCarpetaRegistros(const std::string& rutaConfig, std::string_view sid);

// Deletes the files in the folder and the folder, when it is one (a link there is
// left alone, and so is what it leads to). Failures are ignored.
void borrarCarpetaRegistros(const std::string& rutaConfig);

}  // namespace norvek
