// The access lists of an installation's folders, written as SDDL strings, the
// installation folder, and the path rules the installer compares with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errores/errores.hpp"
#include "plataforma/carpetas_protegidas.hpp"

namespace norvek {

namespace textos {
inline constexpr std::string_view kSDDLCarpetaConfig = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr std::string_view kSDDLServicioCarpetaConfig = "(A;OICI;0x1200a9;;;";
inline constexpr std::string_view kSDDLArchivoConfig = "D:AI";
inline constexpr std::string_view kSDDLCarpetaPrograma = "D:AI(A;OICI;0x1200a9;;;";

inline constexpr std::string_view kNoCrearCarpetaConfig =
    "No se puede crear %s. Ejecute como Administrador.";
inline constexpr std::string_view kNoPermisosCarpetaConfig =
    "No se pudieron aplicar los permisos de %s. Ejecute como Administrador.";
inline constexpr std::string_view kNoRestablecerPermisos =
    "No se pudieron restablecer los permisos de %s.";
inline constexpr std::string_view kEsEnlace =
    "No se usa %s: es un enlace (punto de reanálisis) que llevaría la configuración a otro "
    "lugar. Elimínelo e intente de nuevo.";
inline constexpr std::string_view kPropietarioAjeno =
    "%s pertenece a %s, que no es SYSTEM ni Administradores, y no se pudo tomar su propiedad. "
    "Elimínelo o asigne su propiedad a Administradores e intente de nuevo.";
inline constexpr std::string_view kPropiedadTomada =
    "      %s pertenecía a %s; ahora pertenece a Administradores.";
}  // namespace textos

inline constexpr std::string_view kVariableProgramas64 = "ProgramW6432";
inline constexpr std::string_view kVariableProgramas = "ProgramFiles";
inline constexpr std::string_view kArchivoPrograma = "norvek-ocr.exe";

// Full access for the system and the administrators, inherited by files and
// subfolders; with a SID, read and execute for it too.
std::string sddlCarpetaConfig(std::string_view sid);
// One inheritable read-and-execute entry for the service.
std::string sddlCarpetaPrograma(std::string_view sid);

// ProgramW6432, else ProgramFiles, else the platform's folder for programs,
// joined with NorvekOCR.
std::string directorioPrograma();

// What preparing the configuration folder did beyond the usual: the lines
// that name each folder or file whose owner was another account and now is
// the Administrators (kPropiedadTomada).
struct PreparacionConfig {
    bool carpetaCreada = false;
    std::vector<std::string> avisos;
};

// Creates the configuration file's folder with a protected list for the
// system, the administrators and the service (when `sid` is not empty) from
// its first moment, and makes an existing configuration file inherit exactly
// that. An existing folder or file is opened without following a link, which
// is refused; one that another account owns (the owner may always rewrite
// the list) is taken for the Administrators, or refused when that fails; the
// list is then set through the same open handle.
Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid,
                                                      plataforma::SeguridadArchivos& seguridad);
Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid);

// The folder part of a path ("." when it has none).
std::string carpetaDe(std::string_view ruta);
// The path without repeated separators, "." components and resolvable ".."
// components, written with the platform's separator.
std::string limpiarRuta(std::string_view ruta);
// Whether two paths, cleaned, name the same file by the platform's rule on
// letter case.
bool mismaRuta(std::string_view a, std::string_view b);

}  // namespace norvek
