// Writing the installation's files with the POSIX calls.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "plataforma/escritura.hpp"
#include "plataforma/posix/escritura_posix.hpp"
#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma {

namespace {

// fd_ owns the open descriptor; renaming the path meanwhile does not change what is read.
class LecturaPosix : public ArchivoLectura {
public:
    explicit LecturaPosix(posix::Descriptor fd) : fd_(std::move(fd)) {}
    ResultadoSistema<std::string> leer(std::size_t maximo) override {
        // One read call, not a loop to fill maximo: a short result is normal, and an empty one
        // (with maximo above zero) means end of file. Only an interrupted call is repeated.
        std::string datos(maximo, '\0');
        for (;;) {
            const ssize_t n = ::read(fd_.get(), datos.data(), maximo);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return posix::fallaErrno();
            datos.resize(static_cast<std::size_t>(n));
            return datos;
        }
    }
    ResultadoSistema<ClaseArchivo> clase() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return posix::fallaErrno();
        return ClaseArchivo{.carpeta = S_ISDIR(st.st_mode),
                            .regular = S_ISREG(st.st_mode),
                            .tamano = static_cast<std::uint64_t>(st.st_size)};
    }

private:
    posix::Descriptor fd_;
};

class EscrituraPosix : public ArchivoEscritura {
public:
    explicit EscrituraPosix(posix::Descriptor fd) : fd_(std::move(fd)) {}
    HechoSistema escribir(std::string_view datos) override {
        return posix::escribirTodo(fd_.get(), datos);
    }
    HechoSistema sincronizar() override {
        if (::fsync(fd_.get()) != 0) return posix::fallaErrno();
        return {};
    }
    HechoSistema cerrar() override {
        if (::close(fd_.soltar()) != 0) return posix::fallaErrno();
        return {};
    }

private:
    posix::Descriptor fd_;
};

}  // namespace

namespace posix {
HechoSistema escribirTodo(int fd, std::string_view datos) {
    while (!datos.empty()) {
        const ssize_t n = ::write(fd, datos.data(), datos.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fallaErrno();
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::unique_ptr<ArchivoEscritura> escrituraDeDescriptor(Descriptor fd) {
    return std::make_unique<EscrituraPosix>(std::move(fd));
}
}  // namespace posix

HechoSistema crearCarpetas(const std::string& ruta) {
    std::error_code ec;
    std::filesystem::create_directories(ruta, ec);
    if (ec) return posix::fallaErrno(ec.value());
    if (!std::filesystem::is_directory(ruta, ec)) return posix::fallaErrno(ENOTDIR);
    return {};
}

ResultadoSistema<std::unique_ptr<ArchivoLectura>> abrirLectura(const std::string& ruta) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. A directory opens too,
    // so clase is what tells the kinds apart.
    posix::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valido()) return posix::fallaErrno();
    return std::make_unique<LecturaPosix>(std::move(fd));
}

ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crearEscritura(const std::string& ruta,
                                                                   bool ejecutable) {
    const mode_t modo = ejecutable ? 0755 : 0644;
    posix::Descriptor fd(
        ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, modo));
    if (!fd.valido()) return posix::fallaErrno();
    // A file that existed keeps its old mode, and the umask trims a new one.
    if (::fchmod(fd.get(), modo) != 0) return posix::fallaErrno();
    return std::make_unique<EscrituraPosix>(std::move(fd));
}

// rename swaps destino in one step, so a reader finds the old file or the new one. Both must be on
// one file system: EXDEV comes back as code 31.
HechoSistema reemplazarArchivo(const std::string& origen, const std::string& destino) {
    if (::rename(origen.c_str(), destino.c_str()) != 0) return posix::fallaErrno();
    return {};
}

HechoSistema renombrarArchivo(const std::string& origen, const std::string& destino) {
    if (::renameat2(AT_FDCWD, origen.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) != 0)
        return posix::fallaErrno();
    return {};
}

HechoSistema borrarArchivo(const std::string& ruta) {
    if (::unlink(ruta.c_str()) != 0) return posix::fallaErrno();
    return {};
}

// rmdir refuses a folder with entries; ENOTEMPTY comes back as code 145.
HechoSistema borrarCarpetaVacia(const std::string& ruta) {
    if (::rmdir(ruta.c_str()) != 0) return posix::fallaErrno();
    return {};
}

}  // namespace norvek::plataforma
