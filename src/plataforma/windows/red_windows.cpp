#include <winsock2.h>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

void prepararSocketEscucha(unsigned long long socketNativo) {
    BOOL uno = TRUE;
    ::setsockopt(static_cast<SOCKET>(socketNativo), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&uno), sizeof uno);
}

bool escuchaPorHilo() {
    return false;
}

std::optional<unsigned long long> duplicarSocketEscucha(unsigned long long) {
    return std::nullopt;
}

void cerrarSocket(unsigned long long socketNativo) {
    ::closesocket(static_cast<SOCKET>(socketNativo));
}

}  // namespace norvek::plataforma
