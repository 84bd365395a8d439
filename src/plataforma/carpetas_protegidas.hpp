// The installer's protected folder and the files in it, handled so that no
// other account can take them over: a folder created with its access list from
// the start, an existing one opened without following a link at its path, its
// owner read and, when foreign, taken for the Administrators, and its access
// list set through the same open handle. Files are created anew with their
// list, never reused.
//
// On Linux the list becomes mode bits (plataforma/sddl.hpp), the owner is a
// uid, root stands for the system and the Administrators, and taking the
// ownership is chown to root.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "plataforma/escritura.hpp"
#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// Owners that may keep a protected folder or file: Local System, the
// Administrators and TrustedInstaller. (Linux: root, as "S-1-5-18".)
inline constexpr std::string_view kSIDSistema = "S-1-5-18";
inline constexpr std::string_view kSIDAdministradores = "S-1-5-32-544";
inline constexpr std::string_view kSIDTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
bool propietarioDeConfianza(std::string_view sid);

// A file or folder open without following a link, with the rights to read its
// owner, change its owner and set its access list. Closed by the destructor.
class ObjetoProtegible {
public:
    virtual ~ObjetoProtegible() = default;
    // The owner's SID in string form.
    virtual ResultadoSistema<std::string> propietario() = 0;
    // Makes the Administrators the owner (Linux: root).
    virtual HechoSistema tomarPropiedad() = 0;
    // As aplicarSDDL (seguridad.hpp), on this open object.
    virtual HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) = 0;
};

// What opening found: a link (nothing was opened), or the open object.
struct AperturaProtegible {
    bool enlace = false;
    std::unique_ptr<ObjetoProtegible> objeto;
};

// The facility, as one object so that tests can put one of their own in its place.
class SeguridadArchivos {
public:
    virtual ~SeguridadArchivos() = default;
    // Creates the folder and any missing parent folders, with no list of their own.
    virtual HechoSistema crearCarpetas(const std::string& ruta) = 0;
    // Creates one folder with the list of `sddl` (protected when the string
    // says P) from the first moment. kErrorYaExiste when anything is at the path.
    virtual HechoSistema crearCarpetaProtegida(const std::string& ruta, std::string_view sddl) = 0;
    // Opens the folder (`carpeta`) or file at the path without following a link
    // (on Windows, any reparse point) at its end. kErrorArchivoNoEncontrado or
    // kErrorRutaNoEncontrada when nothing is there.
    virtual ResultadoSistema<AperturaProtegible> abrirSinSeguir(const std::string& ruta,
                                                                bool carpeta) = 0;
    // The account's name for messages ("DOMINIO\nombre"); the SID itself when unknown.
    virtual std::string nombreCuenta(std::string_view sid) = 0;
};

// The real facility of this platform.
SeguridadArchivos& seguridadArchivos();

// Creates the file anew for writing, with the list of `sddl` from the first
// moment: whatever was at the path (a file of another owner, a link) is
// deleted first, never opened, and the new file must not exist yet.
ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crearArchivoNuevo(const std::string& ruta,
                                                                      std::string_view sddl);

}  // namespace norvek::plataforma
