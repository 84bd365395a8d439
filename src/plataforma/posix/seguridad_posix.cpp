// Access lists on Linux: the list of an SDDL string becomes the object's mode
// bits (plataforma/sddl.hpp decides which); accounts cannot be looked up.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "plataforma/posix/cuentas_posix.hpp"
#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/sddl.hpp"
#include "plataforma/seguridad.hpp"

namespace norvek::plataforma {

namespace {
constexpr std::string_view kSDDLInvalida = "La cadena SDDL no es válida.";
constexpr std::string_view kSinDACL =
    "El descriptor de seguridad no tiene una lista de control de acceso discrecional.";
}  // namespace

// The string is parsed and checked before the file system is touched, so an invalid SDDL, or one
// without a DACL, leaves the object's mode as it was. Only the chmod at the end changes anything.
// Both stat and chmod follow a symbolic link, so it is the link's target that gets the mode.
HechoSistema aplicarSDDL(const std::string& ruta, std::string_view sddl, bool protegido) {
    const auto descriptor = leerSDDL(sddl);
    if (!descriptor) return fallaSistema(kErrorParametro, std::string(kSDDLInvalida));
    if (!descriptor->tieneDACL)
        return fallaSistema(kErrorObjetoNoEncontrado, std::string(kSinDACL));

    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return posix::fallaErrno();
    // Stays 0 when the parent cannot be read: that is no failure, and modoDeLista then works
    // without it.
    std::uint32_t modoPadre = 0;
    const auto padre = std::filesystem::path(ruta).parent_path();
    struct stat stPadre {};
    // A bare name such as "datos.txt" has an empty parent path, which stands for the current
    // folder.
    if (::stat(padre.empty() ? "." : padre.c_str(), &stPadre) == 0) modoPadre = stPadre.st_mode;

    const std::uint32_t modo = modoDeLista(*descriptor, protegido, S_ISDIR(st.st_mode),
                                           static_cast<std::uint32_t>(st.st_mode), modoPadre);
    if (::chmod(ruta.c_str(), static_cast<mode_t>(modo)) != 0) return posix::fallaErrno();
    return {};
}

std::optional<std::string> sidDeCuenta(std::string_view) {
    return std::nullopt;
}

// The effective user, which is the one the kernel checks permissions with.
std::optional<std::string> sidCuentaActual() {
    return posix::sidDeUid(::geteuid());
}

}  // namespace norvek::plataforma
