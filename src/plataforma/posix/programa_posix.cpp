// The running program on Linux: /proc/self/exe, which the kernel already
// gives with its links resolved.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/programa.hpp"

namespace norvek::plataforma {

std::string_view carpetaProgramasPredeterminada() {
    return "/opt";
}

// readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
// counts as cut: n equal to PATH_MAX gives ENAMETOOLONG, one less is accepted.
ResultadoSistema<std::string> rutaProgramaActual() {
    std::string ruta(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", ruta.data(), ruta.size());
    if (n < 0) return posix::fallaErrno();
    if (static_cast<std::size_t>(n) >= ruta.size()) return posix::fallaErrno(ENAMETOOLONG);
    ruta.resize(static_cast<std::size_t>(n));
    return ruta;
}

ResultadoSistema<std::string> resolverEnlaces(const std::string& ruta) {
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free. A path that does not exist is a failure.
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(ruta.c_str(), nullptr), &::free);
    if (!real) return posix::fallaErrno();
    return std::string(real.get());
}

bool rutasSinMayusculas() {
    return false;
}

}  // namespace norvek::plataforma
