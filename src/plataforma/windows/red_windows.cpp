// SIO_TCP_INFO and its record are declared for Windows 10 1703 and later; the call
// goes through WSAIoctl, so older systems only refuse it (estadoDelPar).
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003  // NTDDI_WIN10_RS2
#endif
#include <winsock2.h>
// After winsock2.h, which it builds on.
#include <mstcpip.h>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

void prepararSocketEscucha(unsigned long long socketNativo) {
    BOOL uno = TRUE;
    ::setsockopt(static_cast<SOCKET>(socketNativo), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&uno), sizeof uno);
}

// The completion port hands each finished operation to one waiting thread: two
// threads share the loop, and a slow handler on one leaves the other serving.
int hilosDelPuente() {
    return 2;
}

// The one loop runs on the completion port with two threads (above).
int lazosDelPuente() {
    return 1;
}

// SIO_TCP_INFO (Windows 10 1703, Windows Server 2016) gives the connection's state; a
// system without it, or that refuses it, cannot tell.
EstadoDelPar estadoDelPar(unsigned long long socketNativo) {
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD devueltos = 0;
    if (::WSAIoctl(static_cast<SOCKET>(socketNativo), SIO_TCP_INFO, &version, sizeof version, &info,
                   sizeof info, &devueltos, nullptr, nullptr) != 0 ||
        devueltos < sizeof info)
        return EstadoDelPar::desconocido;
    switch (info.State) {
        case TCPSTATE_ESTABLISHED:
        case TCPSTATE_FIN_WAIT_1:
        case TCPSTATE_FIN_WAIT_2:
            return EstadoDelPar::abierto;
        case TCPSTATE_CLOSE_WAIT:
        case TCPSTATE_LAST_ACK:
        case TCPSTATE_CLOSING:
        case TCPSTATE_TIME_WAIT:
        case TCPSTATE_CLOSED:
            return EstadoDelPar::cerrado;
        default:
            return EstadoDelPar::desconocido;
    }
}

void cerrarSocket(unsigned long long socketNativo) {
    ::closesocket(static_cast<SOCKET>(socketNativo));
}

}  // namespace norvek::plataforma
