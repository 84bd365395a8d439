// Protected folders and files on Linux: the list of an SDDL string becomes
// mode bits (plataforma/sddl.hpp) given at creation; existing objects are
// opened with O_NOFOLLOW, so a symbolic link at the path is seen and never
// followed, and their owner and mode are read and set on that descriptor.
// Root stands for the system and the Administrators.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "plataforma/carpetas_protegidas.hpp"
#include "plataforma/posix/escritura_posix.hpp"
#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/sddl.hpp"

namespace norvek::plataforma {

namespace {

// Both messages are issued by descriptorDe alone, so an unreadable string and a string without a
// list stay distinguishable by error code as well as by text.
constexpr std::string_view kSDDLInvalida = "La cadena SDDL no es válida.";
constexpr std::string_view kSinDACL =
    "El descriptor de seguridad no tiene una lista de control de acceso discrecional.";
// Unix accounts as SIDs, the form Samba gives them: S-1-22-1-<uid>.
constexpr std::string_view kPrefijoUsuario = "S-1-22-1-";

// Callers run this before they touch the disk, so a bad SDDL string fails with nothing created,
// changed or removed.
ResultadoSistema<DescriptorSDDL> descriptorDe(std::string_view sddl) {
    auto d = leerSDDL(sddl);
    if (!d) return fallaSistema(kErrorParametro, std::string(kSDDLInvalida));
    if (!d->tieneDACL) return fallaSistema(kErrorObjetoNoEncontrado, std::string(kSinDACL));
    return *d;
}

// Follows symbolic links, since what counts is the folder that really holds the entry. A bare name
// such as "datos" has an empty parent and is looked up in "."; when stat fails the result is 0, so
// modoDeLista sees a parent with no bits.
std::uint32_t modoPadre(const std::string& ruta) {
    const auto padre = std::filesystem::path(ruta).parent_path();
    struct stat st {};
    if (::stat(padre.empty() ? "." : padre.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// Owns the descriptor that abrirSinSeguir opened. Owner and mode go through it, so they stay with
// that object even if the path is later renamed or replaced; ruta_ serves only to find the
// parent's mode.
class ObjetoPosix : public ObjetoProtegible {
public:
    ObjetoPosix(posix::Descriptor fd, std::string ruta)
        : fd_(std::move(fd)), ruta_(std::move(ruta)) {}

    // Uid 0 gives kSIDSistema and uid 1000 gives "S-1-22-1-1000", the two forms that nombreCuenta
    // turns back into names.
    ResultadoSistema<std::string> propietario() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return posix::fallaErrno();
        if (st.st_uid == 0) return std::string(kSIDSistema);
        return std::string(kPrefijoUsuario) + std::to_string(st.st_uid);
    }

    // Sets the group to root along with the owner; a process without the privilege to do so gets
    // the errno failure.
    HechoSistema tomarPropiedad() override {
        if (::fchown(fd_.get(), 0, 0) != 0) return posix::fallaErrno();
        return {};
    }

    // Here the caller's `protegido` decides, not the descriptor's own flag as in the creating
    // functions, and the object's current mode is passed in where those pass 0.
    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        const auto d = descriptorDe(sddl);
        if (!d) return std::unexpected(d.error());
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return posix::fallaErrno();
        const std::uint32_t modo =
            modoDeLista(*d, protegido, S_ISDIR(st.st_mode), static_cast<std::uint32_t>(st.st_mode),
                        modoPadre(ruta_));
        if (::fchmod(fd_.get(), static_cast<mode_t>(modo)) != 0) return posix::fallaErrno();
        return {};
    }

private:
    posix::Descriptor fd_;
    std::string ruta_;
};

class SeguridadPosix : public SeguridadArchivos {
public:
    HechoSistema crearCarpetas(const std::string& ruta) override {
        // The qualifier is needed: unqualified, the name would find this method and call itself
        // without end.
        return plataforma::crearCarpetas(ruta);
    }

    HechoSistema crearCarpetaProtegida(const std::string& ruta, std::string_view sddl) override {
        const auto d = descriptorDe(sddl);
        if (!d) return std::unexpected(d.error());
        const auto modo = static_cast<mode_t>(
            modoDeLista(*d, d->protegida, /*carpeta=*/true, 0, modoPadre(ruta)));
        // Created without any access for others; the exact mode follows on the
        // new folder's own descriptor (the umask may have taken bits away).
        if (::mkdir(ruta.c_str(), modo & 0700) != 0) {
            // Kept apart from other failures so that a caller can tell a path already taken,
            // whatever kind of object holds it.
            if (errno == EEXIST) return fallaSistema(kErrorYaExiste, posix::textoErrno(EEXIST));
            return posix::fallaErrno();
        }
        posix::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valido() || ::fchmod(fd.get(), modo) != 0) return posix::fallaErrno();
        return {};
    }

    ResultadoSistema<AperturaProtegible> abrirSinSeguir(const std::string& ruta,
                                                        bool carpeta) override {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        const int banderas =
            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (carpeta ? O_DIRECTORY : O_NOCTTY);
        posix::Descriptor fd(::open(ruta.c_str(), banderas));
        if (!fd.valido()) {
            // Saved first because lstat may overwrite errno. Linux reports a link as ELOOP, or as
            // ENOTDIR when O_DIRECTORY is also given; a plain file gives ENOTDIR too, so lstat
            // settles which it was. A link is a successful result with `enlace` set and no object.
            const int error = errno;
            struct stat st {};
            if ((error == ELOOP || error == ENOTDIR) && ::lstat(ruta.c_str(), &st) == 0 &&
                S_ISLNK(st.st_mode))
                return AperturaProtegible{.enlace = true};
            return posix::fallaErrno(error);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return posix::fallaErrno();
        // A read-only open also succeeds on folders and devices, so anything but a regular file is
        // turned away here, always as EISDIR.
        if (!carpeta && !S_ISREG(st.st_mode)) return posix::fallaErrno(EISDIR);
        return AperturaProtegible{.objeto = std::make_unique<ObjetoPosix>(std::move(fd), ruta)};
    }

    // Falls back to the SID text itself whenever no account name can be found, so it never reports
    // an error.
    std::string nombreCuenta(std::string_view sid) override {
        if (sid == kSIDSistema) return "root";
        if (!sid.starts_with(kPrefijoUsuario)) return std::string(sid);
        const auto numero = sid.substr(kPrefijoUsuario.size());
        uid_t uid = 0;
        const auto [fin, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), uid);
        // The whole remainder must be a number that fits uid_t: "1000x" stops at the x, and an
        // empty or too large number sets ec.
        if (ec != std::errc() || fin != numero.data() + numero.size()) return std::string(sid);
        struct passwd pw {};
        struct passwd* hallado = nullptr;
        char bufer[1024];
        // A missing account returns 0 with a null `hallado`; an entry too big for the buffer
        // returns an error code.
        if (::getpwuid_r(uid, &pw, bufer, sizeof bufer, &hallado) != 0 || hallado == nullptr)
            return std::string(sid);
        // pw_name points into the local buffer, so the name is copied into the returned string
        // before the buffer goes.
        return hallado->pw_name;
    }
};

}  // namespace

SeguridadArchivos& seguridadArchivos() {
    static SeguridadPosix s;
    return s;
}

// Replaces a file or link already at the path; a folder there makes unlink fail and is left alone.
ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crearArchivoNuevo(const std::string& ruta,
                                                                      std::string_view sddl) {
    const auto d = descriptorDe(sddl);
    if (!d) return std::unexpected(d.error());
    // unlink removes a symbolic link itself, not its target.
    if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) return posix::fallaErrno();
    const auto modo =
        static_cast<mode_t>(modoDeLista(*d, d->protegida, /*carpeta=*/false, 0, modoPadre(ruta)));
    // O_EXCL makes the open fail if something has appeared at the path since the unlink. A mode of
    // 0640 starts as 0600 and gets its group bit from the fchmod below.
    posix::Descriptor fd(
        ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo & 0600));
    if (!fd.valido()) return posix::fallaErrno();
    if (::fchmod(fd.get(), modo) != 0) return posix::fallaErrno();
    // The writer takes over the descriptor, which was opened for writing before fchmod and so
    // keeps that access whatever the final mode says.
    return posix::escrituraDeDescriptor(std::move(fd));
}

}  // namespace norvek::plataforma
