#include <winsock2.h>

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

void cerrarSocket(unsigned long long socketNativo) {
    ::closesocket(static_cast<SOCKET>(socketNativo));
}

}  // namespace norvek::plataforma
