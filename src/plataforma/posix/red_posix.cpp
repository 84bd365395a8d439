#include <sys/socket.h>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

void prepararSocketEscucha(unsigned long long socketNativo) {
    int uno = 1;
    ::setsockopt(static_cast<int>(socketNativo), SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
}

}  // namespace norvek::plataforma
