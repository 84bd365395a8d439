// A failed system call as the portable failure record: the nearest Windows
// error number and the C library's text.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plataforma/propietario.hpp"
#include "plataforma/sistema.hpp"

namespace norvek::plataforma::posix {

inline std::uint32_t codigoWindowsDe(int error) {
    switch (error) {
        case ENOENT:
            return kErrorArchivoNoEncontrado;
        case ENOTDIR:
            return kErrorRutaNoEncontrada;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccesoDenegado;
        case EEXIST:
            return kErrorYaExiste;
        case ENOTEMPTY:
            return 145;  // the folder is not empty
        case EBUSY:
        case ETXTBSY:
            return 32;  // in use by another process
        case ENAMETOOLONG:
            return 206;
        default:
            return 31;  // a device attached to the system is not working
    }
}

inline std::string textoErrno(int error) {
    char bufer[256];
    return std::string(::strerror_r(error, bufer, sizeof bufer));
}

inline FallaSistema fallaDeErrno(int error) {
    return FallaSistema{codigoWindowsDe(error), textoErrno(error)};
}

inline std::unexpected<FallaSistema> fallaErrno(int error = errno) {
    return std::unexpected<FallaSistema>(fallaDeErrno(error));
}

// A file descriptor.
struct RasgosDescriptor {
    using Tipo = int;
    static Tipo invalido() noexcept { return -1; }
    static bool valido(Tipo fd) noexcept { return fd >= 0; }
    static bool cerrar(Tipo fd) noexcept { return ::close(fd) == 0; }
};
using Descriptor = Propietario<RasgosDescriptor>;

}  // namespace norvek::plataforma::posix
