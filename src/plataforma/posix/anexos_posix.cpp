// Files that only grow, with the POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plataforma/anexos.hpp"
#include "plataforma/posix/escritura_posix.hpp"
#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma {

namespace {

class AnexoPosix : public ArchivoAnexo {
public:
    explicit AnexoPosix(posix::Descriptor fd) : fd_(std::move(fd)) {}
    HechoSistema anexar(std::string_view datos) override {
        // Opened with O_APPEND: every write goes to the end of the file.
        return posix::escribirTodo(fd_.get(), datos);
    }
    ResultadoSistema<std::uint64_t> tamano() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return posix::fallaErrno();
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    posix::Descriptor fd_;
};

}  // namespace

// Creates the file when it is missing and keeps what an existing one holds, since O_TRUNC is
// absent. 0640 counts only at creation and is narrowed by the umask.
ResultadoSistema<std::unique_ptr<ArchivoAnexo>> abrirAnexo(const std::string& ruta) {
    // With O_NONBLOCK, opening a pipe that nobody reads fails at once instead of waiting for a
    // reader.
    const int fd = ::open(
        ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
    if (fd < 0) return posix::fallaErrno();
    posix::Descriptor d(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return posix::fallaErrno();
    // Not a pipe or a device someone left at the name.
    if (!S_ISREG(st.st_mode))
        return fallaSistema(kErrorAccesoDenegado, "No es un archivo regular.");
    return std::make_unique<AnexoPosix>(std::move(d));
}

ResultadoSistema<std::vector<ArchivoEnCarpeta>> listarArchivos(const std::string& carpeta) {
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return posix::fallaErrno();
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        // The failure is taken before close, which may overwrite errno.
        const auto f = posix::fallaErrno();
        ::close(fd);
        return f;
    }
    std::vector<ArchivoEnCarpeta> r;
    // Sizes are asked relative to the open folder, so renaming it midway does not mix in another
    // folder's files. An entry deleted since readdir is skipped, not reported. Links are not
    // followed, so S_ISREG drops them, along with subfolders, "." and "..".
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        r.push_back({e->d_name, static_cast<std::uint64_t>(st.st_size)});
    }
    ::closedir(d);
    return r;
}

HechoSistema restringirCarpetaAnexos(const std::string& carpeta) {
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return posix::fallaErrno();
    posix::Descriptor d(fd);
    // Set on the opened folder itself, and unaffected by the umask: all for the owner, list and
    // enter for the group, nothing for others.
    if (::fchmod(fd, 0750) != 0) return posix::fallaErrno();
    return {};
}

}  // namespace norvek::plataforma
