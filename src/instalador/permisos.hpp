// The access lists of an installation's folders, written as SDDL strings, the
// installation folder, and the path rules the installer compares with.
#pragma once

#include <memory>
#include <optional>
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
inline constexpr std::string_view kApartadaAjena =
    "      %s pertenecía a %s, que no es SYSTEM, Administradores ni TrustedInstaller; no se usó "
    "nada de su contenido y quedó apartada como %s.";
inline constexpr std::string_view kApartadoAjeno =
    "      %s pertenecía a %s, que no es SYSTEM, Administradores ni TrustedInstaller; no se usó y "
    "quedó apartado como %s.";
inline constexpr std::string_view kApartadoEnlace =
    "      %s era un enlace (punto de reanálisis); no se siguió y quedó apartado como %s.";
inline constexpr std::string_view kNoApartar =
    "No se pudo apartar %s, que no es de confianza (%s). Cierre los programas que lo tengan "
    "abierto, o elimínelo, e intente de nuevo.";
inline constexpr std::string_view kCarpetaRetenida =
    "Otro programa tiene abierta %s de un modo que le permitiría moverla o borrarla. Ciérrelo e "
    "intente de nuevo.";
inline constexpr std::string_view kVariosNombres =
    "No se usa %s: el archivo tiene más de un nombre (vínculo físico), y cambiar sus permisos "
    "cambiaría los de otro archivo. Elimínelo e intente de nuevo.";
inline constexpr std::string_view kSufijoApartado = ".apartado-";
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

// Something found where the configuration folder or file goes that was not
// used: another account owned it, or it was a link. It was renamed aside.
struct Apartado {
    std::string ruta;    // where it was
    std::string nueva;   // where it is now
    std::string cuenta;  // the owner's name; "" for a link
    bool carpeta = false;
};

// The prepared configuration folder, held open (plataforma::CarpetaRetenida)
// for every later operation on the files in it, and what preparing it did.
struct PreparacionConfig {
    bool carpetaCreada = false;
    std::vector<Apartado> apartados;
    // One line for each, to print at once (kApartadaAjena and the others).
    std::vector<std::string> avisos;
    std::unique_ptr<plataforma::CarpetaRetenida> carpeta;
    // The configuration file's name in the folder, and its contents when it
    // may be kept: it existed, SYSTEM, the Administrators or TrustedInstaller
    // own it, it has one name, and it now inherits exactly the folder's list.
    // Read through the handle that was checked. At most 64 KiB and one byte.
    std::string nombreConfig;
    std::optional<std::string> contenidoConfig;
};

// Prepares the configuration file's folder with a protected list for the
// system, the administrators and the service (when `sid` is not empty) and
// holds it. A new folder is created with that list from its first moment. An
// existing folder, or a configuration file in it, that another account owns
// or that is a link, is hostile: renamed aside to a unique name (kSufijoApartado
// and random digits), never re-owned nor read, and a new folder created in its
// place. A rename that fails ends the preparation with kNoApartar. A
// configuration file with more than one name is refused. Otherwise the
// folder's list is set, and the file made to inherit exactly that, through the
// handles that were checked.
Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid,
                                                      plataforma::SeguridadArchivos& seguridad);
Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid);

// The lists again, with another service SID, on the held folder and its file.
Hecho reprotegerDirectorioConfig(PreparacionConfig& p, const std::string& rutaConfig,
                                 std::string_view sid);

// `prefijo` and twelve random hexadecimal digits: a name no earlier run left.
std::string sufijoUnico(std::string_view prefijo);

// The last component of a path.
std::string nombreDe(std::string_view ruta);
// The folder part of a path ("." when it has none).
std::string carpetaDe(std::string_view ruta);
// The path without repeated separators, "." components and resolvable ".."
// components, written with the platform's separator.
std::string limpiarRuta(std::string_view ruta);
// Whether two paths, cleaned, name the same file by the platform's rule on
// letter case.
bool mismaRuta(std::string_view a, std::string_view b);

}  // namespace norvek
