// Small helpers for the configuration tests: a scratch folder, files written
// with an exact mode and time, and environment variables set for one test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvek::prueba {

namespace fs = std::filesystem;

class CarpetaTemporal {
public:
    CarpetaTemporal() {
        std::string plantilla = (fs::temp_directory_path() / "norvek-config-XXXXXX").string();
        if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
        ruta_ = plantilla;
    }
    CarpetaTemporal(const CarpetaTemporal&) = delete;
    CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
    ~CarpetaTemporal() {
        std::error_code ec;
        fs::remove_all(ruta_, ec);
    }
    const fs::path& ruta() const { return ruta_; }
    std::string operator/(std::string_view nombre) const { return (ruta_ / nombre).string(); }

private:
    fs::path ruta_;
};

// Writes `contenido` in place (same inode when the file exists) and sets `modo`
// exactly, whatever the umask.
inline void escribir(const std::string& ruta, std::string_view contenido, mode_t modo = 0600) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
    if (fd < 0) throw std::runtime_error("open " + ruta);
    std::string_view resto = contenido;
    while (!resto.empty()) {
        const ssize_t n = ::write(fd, resto.data(), resto.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("write " + ruta);
        }
        resto.remove_prefix(static_cast<std::size_t>(n));
    }
    ::fchmod(fd, modo);
    ::close(fd);
}

// Sets the file's modification time (and access time) to `segundos`.`nanos` UTC.
inline void fijarHora(const std::string& ruta, time_t segundos, long nanos = 0) {
    const timespec tiempos[2] = {{segundos, nanos}, {segundos, nanos}};
    if (::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0) != 0) throw std::runtime_error("utimensat");
}

// Sets (or with none, removes) an environment variable until the end of the scope.
class VariableTemporal {
public:
    VariableTemporal(std::string nombre, std::optional<std::string> valor)
        : nombre_(std::move(nombre)) {
        if (const char* previo = std::getenv(nombre_.c_str())) previo_ = previo;
        poner(valor);
    }
    VariableTemporal(const VariableTemporal&) = delete;
    VariableTemporal& operator=(const VariableTemporal&) = delete;
    ~VariableTemporal() { poner(previo_); }

private:
    void poner(const std::optional<std::string>& valor) {
        if (valor) {
            ::setenv(nombre_.c_str(), valor->c_str(), 1);
        } else {
            ::unsetenv(nombre_.c_str());
        }
    }
    std::string nombre_;
    std::optional<std::string> previo_;
};

}  // namespace norvek::prueba
