#include <winsock2.h>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

void prepararSocketEscucha(unsigned long long socketNativo) {
    BOOL uno = TRUE;
    ::setsockopt(static_cast<SOCKET>(socketNativo), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&uno), sizeof uno);
}

}  // namespace norvek::plataforma
