// Protected folders and files on Linux: the list of an SDDL string becomes
// mode bits (plataforma/sddl.hpp) given at creation; existing objects are
// opened with O_NOFOLLOW, so a symbolic link at the path is seen and never
// followed, and their owner and mode are read and set on that descriptor. The
// held folder is a descriptor, and every file in it is named relative to it
// (openat, unlinkat, renameat2). Root stands for the system and the
// Administrators.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "plataforma/carpetas_protegidas.hpp"
#include "plataforma/posix/cuentas_posix.hpp"
#include "plataforma/posix/escritura_posix.hpp"
#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/sddl.hpp"

namespace norvek::plataforma {

namespace {

constexpr std::string_view kSDDLInvalida = "La cadena SDDL no es válida.";
constexpr std::string_view kSinDACL =
    "El descriptor de seguridad no tiene una lista de control de acceso discrecional.";
// Unix accounts as SIDs, the form Samba gives them: S-1-22-1-<uid>.
constexpr std::string_view kPrefijoUsuario = "S-1-22-1-";

// Tells apart a string that cannot be read from one that reads well but carries no DACL. Callers
// run it before touching the disk, so a bad string changes nothing.
ResultadoSistema<DescriptorSDDL> descriptorDe(std::string_view sddl) {
    auto d = leerSDDL(sddl);
    if (!d) return fallaSistema(kErrorParametro, std::string(kSDDLInvalida));
    if (!d->tieneDACL) return fallaSistema(kErrorObjetoNoEncontrado, std::string(kSinDACL));
    return *d;
}

// Mode of the folder that holds `ruta`: "/var/lib/x" asks for "/var/lib", and a bare "x" has an
// empty parent, so "." is asked. Links are followed here. A parent that cannot be read gives 0, as
// if it had no permission bits.
std::uint32_t modoPadre(const std::string& ruta) {
    const auto padre = std::filesystem::path(ruta).parent_path();
    struct stat st {};
    if (::stat(padre.empty() ? "." : padre.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// A plain file name: no separator, not "." or "..".
bool nombreSimple(std::string_view nombre) {
    // A NUL is refused because the calls take c_str(): "a\0b" would pass as one name and act on
    // "a".
    return !nombre.empty() && nombre != "." && nombre != ".." &&
           nombre.find('/') == std::string_view::npos &&
           nombre.find('\0') == std::string_view::npos;
}

class ObjetoPosix : public ObjetoProtegible {
public:
    // `modoPadre` stands for the inheritable entries of the parent folder.
    ObjetoPosix(posix::Descriptor fd, std::uint32_t modoPadre)
        : fd_(std::move(fd)), modoPadre_(modoPadre) {}

    ResultadoSistema<std::string> propietario() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return posix::fallaErrno();
        return posix::sidDeUid(st.st_uid);
    }

    ResultadoSistema<std::uint32_t> nombres() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return posix::fallaErrno();
        // A folder answers 1 because its link count on Unix can also count its subfolders. For a
        // file, 2 or more means that other hard links reach the same content.
        return S_ISDIR(st.st_mode) ? 1u : static_cast<std::uint32_t>(st.st_nlink);
    }

    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        const auto d = descriptorDe(sddl);
        if (!d) return std::unexpected(d.error());
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return posix::fallaErrno();
        // The object's present mode goes in as well as the list. The parent's mode is the one
        // noted when the object was opened; it is not read again.
        const std::uint32_t modo = modoDeLista(*d, protegido, S_ISDIR(st.st_mode),
                                               static_cast<std::uint32_t>(st.st_mode), modoPadre_);
        if (::fchmod(fd_.get(), static_cast<mode_t>(modo)) != 0) return posix::fallaErrno();
        return {};
    }

    // Returns at most `maximo` + 1 bytes; the extra byte tells the caller that the file is longer
    // than allowed. With `maximo` 20000 and a large file, two full blocks give 32768 bytes, cut to
    // 20001. With 16384, one full block does not end the loop: another read finds out whether more
    // follows.
    ResultadoSistema<std::string> leer(std::size_t maximo) override {
        std::string datos;
        char bloque[16384];
        off_t posicion = 0;
        while (datos.size() <= maximo) {
            // pread keeps its own position, so each call starts at the first byte, whatever was
            // read before.
            const ssize_t n = ::pread(fd_.get(), bloque, sizeof bloque, posicion);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return posix::fallaErrno();
            if (n == 0) break;
            datos.append(bloque, static_cast<std::size_t>(n));
            posicion += n;
        }
        if (datos.size() > maximo + 1) datos.resize(maximo + 1);
        return datos;
    }

protected:
    // For CarpetaPosix, which names files relative to this descriptor.
    int fd() const { return fd_.get(); }

private:
    posix::Descriptor fd_;
    std::uint32_t modoPadre_;
};

// Holds the folder open, so the calls below keep acting on the same folder even if its path is
// renamed or replaced. Owner, links and list are handled by the inner object.
class CarpetaPosix : public CarpetaRetenida {
public:
    CarpetaPosix(posix::Descriptor fd, std::uint32_t modoPadre)
        : objeto_(std::move(fd), modoPadre) {}

    ResultadoSistema<std::string> propietario() override { return objeto_.propietario(); }
    ResultadoSistema<std::uint32_t> nombres() override { return objeto_.nombres(); }
    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        return objeto_.aplicarSDDL(sddl, protegido);
    }
    ResultadoSistema<std::string> leer(std::size_t) override { return posix::fallaErrno(EISDIR); }

    // A link is an answer, not a failure: `enlace` is set and there is no object. Other failures
    // keep the error of the open.
    ResultadoSistema<AperturaProtegible> abrir(std::string_view nombre) override {
        if (!nombreSimple(nombre)) return posix::fallaErrno(EINVAL);
        const std::string n(nombre);
        posix::Descriptor fd(::openat(carpeta(), n.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.valido()) {
            // Saved first, because fstatat may overwrite errno.
            const int error = errno;
            struct stat st {};
            if (error == ELOOP && ::fstatat(carpeta(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return AperturaProtegible{.enlace = true};
            return posix::fallaErrno(error);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return posix::fallaErrno();
        // Pipes and devices, not just folders, are answered with EISDIR. O_NONBLOCK above keeps a
        // pipe from holding the open before this check.
        if (!S_ISREG(st.st_mode)) return posix::fallaErrno(EISDIR);
        return AperturaProtegible{.objeto = std::make_unique<ObjetoPosix>(std::move(fd), modo())};
    }

    // Replaces whatever file has the name with a new, empty one. The old file is removed rather
    // than truncated, so its mode, owner and other hard links do not carry over.
    ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crear(std::string_view nombre,
                                                              std::string_view sddl) override {
        if (!nombreSimple(nombre)) return posix::fallaErrno(EINVAL);
        const auto d = descriptorDe(sddl);
        if (!d) return std::unexpected(d.error());
        const std::string n(nombre);
        // unlinkat removes a symbolic link itself, not its target.
        if (::unlinkat(carpeta(), n.c_str(), 0) != 0 && errno != ENOENT) return posix::fallaErrno();
        const auto m =
            static_cast<mode_t>(modoDeLista(*d, d->protegida, /*carpeta=*/false, 0, modo()));
        // O_EXCL makes the open fail if the name reappears after the unlink, instead of writing
        // into someone else's file. The file starts with the owner's bits at most: for 0640 it is
        // created as 0600, and fchmod then gives the exact mode, which the umask cannot reduce.
        posix::Descriptor fd(::openat(
            carpeta(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m & 0600));
        if (!fd.valido()) return posix::fallaErrno();
        if (::fchmod(fd.get(), m) != 0) return posix::fallaErrno();
        return posix::escrituraDeDescriptor(std::move(fd));
    }

    HechoSistema renombrar(std::string_view origen, std::string_view destino,
                           bool reemplazar) override {
        if (!nombreSimple(origen) || !nombreSimple(destino)) return posix::fallaErrno(EINVAL);
        const std::string o(origen), d(destino);
        // Without `reemplazar`, the kernel checks and renames in one step, so an existing
        // destination gives EEXIST and stays as it was.
        if (::renameat2(carpeta(), o.c_str(), carpeta(), d.c_str(),
                        reemplazar ? 0u : static_cast<unsigned>(RENAME_NOREPLACE)) != 0)
            return posix::fallaErrno();
        return {};
    }

    HechoSistema borrar(std::string_view nombre) override {
        if (!nombreSimple(nombre)) return posix::fallaErrno(EINVAL);
        // Flag 0 removes files and links but not folders. Unlike in `crear`, a missing name is a
        // failure here.
        if (::unlinkat(carpeta(), std::string(nombre).c_str(), 0) != 0) return posix::fallaErrno();
        return {};
    }

private:
    // The folder's descriptor, and its mode as the parent of the files in it.
    class Objeto : public ObjetoPosix {
    public:
        using ObjetoPosix::fd;
        using ObjetoPosix::ObjetoPosix;
    };
    int carpeta() const { return objeto_.fd(); }
    // Read anew each time, so a list applied to the held folder counts for files opened or created
    // afterwards. 0 when it cannot be read.
    std::uint32_t modo() const {
        struct stat st {};
        return ::fstat(carpeta(), &st) == 0 ? st.st_mode : 0;
    }
    Objeto objeto_;
};

class SeguridadPosix : public SeguridadArchivos {
public:
    HechoSistema crearCarpetas(const std::string& ruta) override {
        // The qualifier reaches the free function; without it this method would call itself.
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
            // An existing folder is left untouched, and its own code lets the caller tell this
            // case from other failures.
            if (errno == EEXIST) return fallaSistema(kErrorYaExiste, posix::textoErrno(EEXIST));
            return posix::fallaErrno();
        }
        // O_NOFOLLOW and O_DIRECTORY keep fchmod from landing on a link's target or a file if the
        // name was swapped after mkdir.
        posix::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valido() || ::fchmod(fd.get(), modo) != 0) return posix::fallaErrno();
        return {};
    }

    ResultadoSistema<AperturaCarpeta> retenerCarpeta(const std::string& ruta) override {
        posix::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valido()) {
            const int error = errno;
            struct stat st {};
            // With O_DIRECTORY a link may be reported as ENOTDIR, which a plain file gives too, so
            // lstat decides which it was.
            if ((error == ELOOP || error == ENOTDIR) && ::lstat(ruta.c_str(), &st) == 0 &&
                S_ISLNK(st.st_mode))
                return AperturaCarpeta{.enlace = true};
            return posix::fallaErrno(error);
        }
        return AperturaCarpeta{.carpeta =
                                   std::make_unique<CarpetaPosix>(std::move(fd), modoPadre(ruta))};
    }

    HechoSistema apartar(const std::string& ruta, const std::string& destino) override {
        // Moves a link itself, not its target, and fails if `destino` exists. Both paths must be
        // on the same file system.
        if (::renameat2(AT_FDCWD, ruta.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) != 0)
            return posix::fallaErrno();
        return {};
    }

    // Falls back to the SID itself whenever no name can be found, so the caller has something to
    // show.
    std::string nombreCuenta(std::string_view sid) override {
        if (sid == kSIDSistema) return "root";
        if (!sid.starts_with(kPrefijoUsuario)) return std::string(sid);
        const auto numero = sid.substr(kPrefijoUsuario.size());
        uid_t uid = 0;
        // The whole tail must be a number that fits: "S-1-22-1-1000" gives 1000, while
        // "S-1-22-1-12x" stops at the x and comes back unchanged.
        const auto [fin, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), uid);
        if (ec != std::errc() || fin != numero.data() + numero.size()) return std::string(sid);
        struct passwd pw {};
        struct passwd* hallado = nullptr;
        char bufer[1024];
        // An entry that does not fit in the buffer is treated like an unknown account.
        if (::getpwuid_r(uid, &pw, bufer, sizeof bufer, &hallado) != 0 || hallado == nullptr)
            return std::string(sid);
        // `pw_name` points into `bufer`, so it is copied into the returned string before the
        // buffer goes away.
        return hallado->pw_name;
    }
};

}  // namespace

SeguridadArchivos& seguridadArchivos() {
    // Built on the first call, even with several threads, and shared by all callers, who do not
    // own it.
    static SeguridadPosix s;
    return s;
}

// Same steps as `crear` in a held folder, but by full path: the parent is looked up again by name
// at each step.
ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crearArchivoNuevo(const std::string& ruta,
                                                                      std::string_view sddl) {
    const auto d = descriptorDe(sddl);
    if (!d) return std::unexpected(d.error());
    // unlink removes a symbolic link itself, not its target.
    if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) return posix::fallaErrno();
    const auto modo =
        static_cast<mode_t>(modoDeLista(*d, d->protegida, /*carpeta=*/false, 0, modoPadre(ruta)));
    posix::Descriptor fd(
        ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo & 0600));
    if (!fd.valido()) return posix::fallaErrno();
    if (::fchmod(fd.get(), modo) != 0) return posix::fallaErrno();
    // The descriptor passes to the writer; on the earlier returns it is closed here.
    return posix::escrituraDeDescriptor(std::move(fd));
}

}  // namespace norvek::plataforma
