#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

// epoll wakes every thread waiting on the listening socket for each new connection,
// and all but one then find nothing to accept. Measured on two cores: a second
// thread adds about 25 us to a forwarded request sent on its own, and 12 to 20 %
// to the CPU each request costs, for no more throughput. One thread carries the
// bridge's load (eight forwarded requests at once, each waiting on the remote
// service) with room to spare. (A second loop fed by the first, which alone listens,
// wakes no one in vain but pays a hand-over between threads for each connection it
// gets: measured, a forwarded request then cost more CPU than with the wake-ups;
// measured again against a remote service that answers at once, 5 to 7 us more
// per forwarded request, for no more requests per second on two cores shared with
// the clients.
// Nor do two loops each listening on a socket of its own on the port, SO_REUSEPORT,
// which wakes no one in vain either: measured, health requests cost the same, and a
// forwarded request 129 us of CPU against 97 us on one loop; measured again against
// a remote service that answers at once, in two runs of bench/comparar.sh within
// the hour, 88 us against 63 at one connection and 40 against 33 at eight, for a
// gain in requests per second at eight within the noise of the machine.) The loop's HTTP engine
// runs each remote call on the loop itself, which is made for one thread as well.
int hilosDelPuente() {
    return 1;
}

}  // namespace norvek::plataforma
