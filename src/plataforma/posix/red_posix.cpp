#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

void prepararSocketEscucha(unsigned long long socketNativo) {
    const int s = static_cast<int>(socketNativo);
    int uno = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    // A connection is accepted as soon as it is made, not held back by the kernel
    // until its first bytes arrive (TCP_DEFER_ACCEPT): accepting it and watching it
    // then happen while the client is still writing its request, instead of after,
    // on the time the client waits for its answer. Measured against a remote service
    // that answers at once, one connection at a time, the latency the bridge adds
    // went from 1.3 to 1.0 times nginx's on fifteen cores, and from 1.44 to 1.03 on
    // two, for the same CPU per answer within the noise. A connection that stays
    // silent is also seen at once, so the header time-out and the connection limit
    // count it from its start.
}

// epoll wakes every thread waiting on the listening socket for each new connection,
// and all but one then find nothing to accept. Measured on two cores: a second
// thread adds about 25 us to a forwarded request sent on its own, and 12 to 20 %
// to the CPU each request costs, for no more throughput. One thread runs each
// loop; the loop's HTTP engine runs each remote call on the loop itself, which is
// made for one thread as well.
int hilosDelPuente() {
    return 1;
}

// On two cores, shared with the clients and the remote service, one loop carries
// the bridge's load (eight forwarded requests at once, each waiting on the remote
// service) with room to spare, and a second loop only costs: fed by the first with
// every connection it pays a hand-over between threads for each (5 to 7 us more
// per forwarded request, measured against a remote service that answers at once,
// for no more requests per second); listening on a socket of its own on the port
// (SO_REUSEPORT) it raised the CPU per forwarded answer by a third at one
// connection. With more cores a single loop is what limits a load of eight
// connections to a remote service that answers at once: a second loop, given a
// connection only when the first serves two more than it (so that one connection
// at a time never pays the hand-over), raised the forwarded answers per second from
// 1.0 to 1.15 times nginx's at eight connections on fifteen cores, with the CPU per
// answer and the latency at one connection unchanged. A third added nothing there
// but CPU. Eight documents at once, read straight into kept blocks, go faster on
// more loops (8 x 50 MB against a remote that reads every byte: 0.69 times nginx's
// wall time on four, 0.85 on three, 0.91 to 1.04 on two, fifteen cores), but four
// raised the CPU per forwarded JSON answer to 1.07 to 1.30 times nginx's at 8 and
// 32 connections, against 0.82 to 1.07 on two; three lay within the noise of two.
// So where there are eight cores or more there are four loops, of which the last two
// take connections only while documents are moving (lazoParaConexion): small
// answers keep to two loops, and large bodies spread over four.
int lazosDelPuente() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int cuantos = CPU_COUNT(&cpus);
    if (cuantos <= 2) return 1;
    return cuantos < 8 ? 2 : 4;
}

EstadoDelPar estadoDelPar(unsigned long long socketNativo) {
    tcp_info info{};
    socklen_t largo = sizeof info;
    if (::getsockopt(static_cast<int>(socketNativo), IPPROTO_TCP, TCP_INFO, &info, &largo) != 0)
        return EstadoDelPar::desconocido;
    switch (info.tcpi_state) {
        case TCP_ESTABLISHED:
        case TCP_FIN_WAIT1:
        case TCP_FIN_WAIT2:
            return EstadoDelPar::abierto;
        case TCP_CLOSE_WAIT:
        case TCP_LAST_ACK:
        case TCP_CLOSING:
        case TCP_TIME_WAIT:
        case TCP_CLOSE:
            return EstadoDelPar::cerrado;
        default:
            return EstadoDelPar::desconocido;
    }
}

void cerrarSocket(unsigned long long socketNativo) {
    ::close(static_cast<int>(socketNativo));
}

}  // namespace norvek::plataforma
