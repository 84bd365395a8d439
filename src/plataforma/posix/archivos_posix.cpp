// The file facility on Linux. There are no access lists here: the mode bits of
// the file stand in for one, built the way Wine presents a Unix file to Windows
// programs (owner, group, everyone), with the broad group the Linux analogue of
// a group other than root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "plataforma/archivos.hpp"
#include "plataforma/posix/cuentas_posix.hpp"
#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma {

namespace {

// Strings of the Unix-identity SIDs (the owner and the root group) and of the
// broad accounts that stand for the group and for everybody else.
constexpr std::string_view kSidUsuarioUnix = "S-1-22-1-";
constexpr std::string_view kSidGrupoUnix = "S-1-22-2-";
constexpr std::string_view kSidTodos = "S-1-1-0";
constexpr std::string_view kSidUsuarios = "S-1-5-32-545";
constexpr std::string_view kDatosPredeterminados = "/var/lib";

using posix::Descriptor;

EstadoArchivo estadoDeErrno(int error) {
    switch (error) {
        case ENOENT:
            return EstadoArchivo::noExiste;
        case EACCES:
            return EstadoArchivo::accesoDenegado;
        default:
            return EstadoArchivo::otraFalla;
    }
}

LecturaArchivo leerDescriptor(int fd, std::size_t maximo) {
    LecturaArchivo lectura;
    char bloque[16384];
    for (;;) {
        const ssize_t n = ::read(fd, bloque, sizeof bloque);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {.estado = estadoDeErrno(errno)};
        }
        if (n == 0 || !anadirLeido(lectura, bloque, static_cast<std::size_t>(n), maximo)) break;
    }
    lectura.estado = EstadoArchivo::ok;
    return lectura;
}

// The mode bits as an access list: owner, group, everybody else.
ListaAcceso listaDeModo(const struct stat& st) {
    ListaAcceso lista{.estado = EstadoListaAcceso::lista};
    auto permitir = [&lista](std::string sid) {
        lista.entradas.push_back({.tipo = kTipoPermitido, .sid = std::move(sid)});
    };
    if ((st.st_mode & S_IRWXU) != 0) {
        permitir(std::string(kSidUsuarioUnix) + std::to_string(st.st_uid));
    }
    if ((st.st_mode & S_IRWXG) != 0) {
        permitir(st.st_gid == 0 ? std::string(kSidGrupoUnix) + "0" : std::string(kSidUsuarios));
    }
    if ((st.st_mode & S_IRWXO) != 0) permitir(std::string(kSidTodos));
    return lista;
}

}  // namespace

EntradaArchivo buscarSinSeguirEnlace(const std::string& ruta) {
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0) return {.estado = estadoDeErrno(errno)};
    return {.estado = EstadoArchivo::ok,
            .regular = S_ISREG(st.st_mode),
            .enlace = S_ISLNK(st.st_mode),
            .tamano = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
}

std::optional<DatosArchivo> consultarSiguiendoEnlaces(const std::string& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
    return DatosArchivo{.segundos = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                        .nanosegundos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                        .tamano = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                        .volumen = static_cast<std::uint64_t>(st.st_dev),
                        .indice = static_cast<std::uint64_t>(st.st_ino),
                        .cambioSegundos = static_cast<std::int64_t>(st.st_ctim.tv_sec),
                        .cambioNanosegundos = static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
}

LecturaArchivo leerArchivo(const std::string& ruta, std::size_t maximo, bool seguirEnlace) {
    // O_NONBLOCK: a pipe at the path cannot hold the open; it is refused below.
    const int banderas =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (seguirEnlace ? 0 : O_NOFOLLOW);
    const Descriptor fd(::open(ruta.c_str(), banderas));
    if (fd.get() < 0) return {.estado = estadoDeErrno(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return leerDescriptor(fd.get(), maximo);
}

std::string_view carpetaDatosPredeterminada() {
    return kDatosPredeterminados;
}

char separadorRuta() {
    return '/';
}
bool esSeparadorRuta(char c) {
    return c == '/';
}

ListaAcceso leerListaAcceso(const std::string& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) {
        return {.estado = errno == EACCES ? EstadoListaAcceso::accesoDenegado
                                          : EstadoListaAcceso::otraFalla};
    }
    return listaDeModo(st);
}

namespace {

class ArchivoAbiertoPosix : public ArchivoAbierto {
public:
    explicit ArchivoAbiertoPosix(int fd) : fd_(fd) {}
    EntradaArchivo entrada() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return {.estado = estadoDeErrno(errno)};
        return {.estado = EstadoArchivo::ok,
                .regular = S_ISREG(st.st_mode),
                .tamano = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
    }
    ListaAcceso listaAcceso() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return {.estado = EstadoListaAcceso::otraFalla};
        return listaDeModo(st);
    }
    std::optional<std::string> propietario() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
        return posix::sidDeUid(st.st_uid);
    }
    LecturaArchivo leer(std::size_t maximo) override {
        if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return {.estado = estadoDeErrno(errno)};
        return leerDescriptor(fd_.get(), maximo);
    }

private:
    Descriptor fd_;
};

}  // namespace

AperturaArchivo abrirSinSeguirEnlace(const std::string& ruta) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // O_NOFOLLOW refuses a link at the end of the path with ELOOP.
        if (errno == ELOOP) return {.estado = EstadoArchivo::ok, .enlace = true};
        return {.estado = estadoDeErrno(errno)};
    }
    return {.estado = EstadoArchivo::ok, .archivo = std::make_unique<ArchivoAbiertoPosix>(fd)};
}

}  // namespace norvek::plataforma
