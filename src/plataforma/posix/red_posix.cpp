#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

namespace {

// How long the kernel holds a connection that has sent nothing yet before it
// hands it over anyway, in seconds (Linux rounds it to one SYN-ACK resend).
constexpr int kEsperaPrimerosBytes = 1;

}  // namespace

void prepararSocketEscucha(unsigned long long socketNativo) {
    const int s = static_cast<int>(socketNativo);
    int uno = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    // The bridge's clients send their request along with the connection. The
    // listener hands a connection over once its first bytes are there, so that
    // accepting it and reading its request take one wake-up of the loop, not two
    // with an empty read between. A connection that stays silent is handed over
    // after about a second all the same, and the header time-out runs from there.
    // Without the option (an old kernel) connections are accepted as they come.
    int espera = kEsperaPrimerosBytes;
    ::setsockopt(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &espera, sizeof espera);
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
