#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

void prepararSocketEscucha(unsigned long long socketNativo) {
    int uno = 1;
    ::setsockopt(static_cast<int>(socketNativo), SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
}

bool escuchaPorHilo() {
    return true;
}

std::optional<unsigned long long> duplicarSocketEscucha(unsigned long long socketNativo) {
    const int otro = ::fcntl(static_cast<int>(socketNativo), F_DUPFD_CLOEXEC, 0);
    if (otro < 0) return std::nullopt;
    return static_cast<unsigned long long>(otro);
}

void cerrarSocket(unsigned long long socketNativo) {
    ::close(static_cast<int>(socketNativo));
}

}  // namespace norvek::plataforma
