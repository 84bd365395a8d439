// Random bytes on Linux: the kernel's generator through getrandom.
#include <sys/random.h>

#include <cerrno>

#include "plataforma/aleatorio.hpp"

namespace norvek::plataforma {

std::string bytesAleatorios(std::size_t n) {
    std::string r(n, '\0');
    std::size_t hechos = 0;
    while (hechos < n) {
        const ssize_t leidos = ::getrandom(r.data() + hechos, n - hechos, 0);
        if (leidos < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        hechos += static_cast<std::size_t>(leidos);
    }
    return r;
}

}  // namespace norvek::plataforma
