// The installer's protected folder and the files in it, handled so that no
// other account can take them over: a folder created with its access list from
// the start, an existing one opened without following a link at its path and
// held open while the installer works in it, and every file in it opened,
// created, moved and deleted by its name in that held folder, never by a path
// looked up again. Nothing another account owns is re-owned or reused: it is
// moved aside.
//
// On Linux the list becomes mode bits (plataforma/sddl.hpp), the owner is a
// uid, root stands for the system and the Administrators, and the folder is
// held as a descriptor that the *at calls name files relative to.
#pragma once

#include <cstdint>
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

// Another program holds the object open in a way that forbids the operation
// (a handle without FILE_SHARE_DELETE, for a rename).
inline constexpr std::uint32_t kErrorCompartido = 32;

// A file or folder open without following a link. Closed by the destructor.
class ObjetoProtegible {
public:
    virtual ~ObjetoProtegible() = default;
    // The owner's SID in string form.
    virtual ResultadoSistema<std::string> propietario() = 0;
    // How many names (hard links) the file has; 1 for a folder.
    virtual ResultadoSistema<std::uint32_t> nombres() = 0;
    // As aplicarSDDL (seguridad.hpp), on this open object.
    virtual HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) = 0;
    // A file's contents from the start, at most `maximo` bytes; one byte more
    // when it holds more, so that the caller sees it is too large.
    virtual ResultadoSistema<std::string> leer(std::size_t maximo) = 0;
};

// What opening found: a link (nothing was opened), or the open object.
struct AperturaProtegible {
    bool enlace = false;
    std::unique_ptr<ObjetoProtegible> objeto;
};

// A folder held open. On Windows nobody may rename or delete it while it is
// held (it is opened without FILE_SHARE_DELETE), and every file opened in it
// is checked to lie in it (GetFinalPathNameByHandleW); on Linux files are
// named relative to its descriptor. `nombre` is always a plain file name.
class CarpetaRetenida : public ObjetoProtegible {
public:
    // The file `nombre` in this folder, opened without following a link.
    // kErrorArchivoNoEncontrado when there is none; a folder is refused.
    virtual ResultadoSistema<AperturaProtegible> abrir(std::string_view nombre) = 0;
    // Creates `nombre` anew for writing, with the list of `sddl` from the first
    // moment and the Administrators as its owner: whatever had the name (a
    // file of another owner, a link) is deleted first, never opened.
    virtual ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crear(std::string_view nombre,
                                                                      std::string_view sddl) = 0;
    // Renames `origen` to `destino` in this folder, a link at `origen` as itself.
    // With `reemplazar` a file at `destino` is replaced; without it the rename
    // fails with kErrorYaExiste.
    virtual HechoSistema renombrar(std::string_view origen, std::string_view destino,
                                   bool reemplazar) = 0;
    // Deletes the name `nombre` (a link itself, not its target).
    virtual HechoSistema borrar(std::string_view nombre) = 0;
};

// What holding a folder found: a link (nothing is held), or the held folder.
struct AperturaCarpeta {
    bool enlace = false;
    std::unique_ptr<CarpetaRetenida> carpeta;
};

// The facility, as one object so that tests can put one of their own in its place.
class SeguridadArchivos {
public:
    virtual ~SeguridadArchivos() = default;
    // Creates the folder and any missing parent folders, with no list of their own.
    virtual HechoSistema crearCarpetas(const std::string& ruta) = 0;
    // Creates one folder with the list of `sddl` (protected when the string
    // says P) and the Administrators as its owner from the first moment.
    // kErrorYaExiste when anything is at the path.
    virtual HechoSistema crearCarpetaProtegida(const std::string& ruta, std::string_view sddl) = 0;
    // Opens the folder at the path, without following a link (on Windows, any
    // reparse point) at its end, and holds it. kErrorArchivoNoEncontrado or
    // kErrorRutaNoEncontrada when nothing is there; kErrorCompartido when
    // another program holds it so that it could move it.
    virtual ResultadoSistema<AperturaCarpeta> retenerCarpeta(const std::string& ruta) = 0;
    // Renames what is at `ruta` (a link as itself) to `destino`, in the same
    // parent folder, never replacing anything (kErrorYaExiste).
    virtual HechoSistema apartar(const std::string& ruta, const std::string& destino) = 0;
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
