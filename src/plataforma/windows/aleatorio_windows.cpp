// Random bytes on Windows: the system-preferred generator of CNG.
#include <windows.h>

#include <bcrypt.h>

#include <limits>

#include "plataforma/aleatorio.hpp"

namespace norvek::plataforma {

std::string bytesAleatorios(std::size_t n) {
    if (n > std::numeric_limits<ULONG>::max()) return {};
    std::string r(n, '\0');
    const NTSTATUS estado = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(r.data()),
                                            static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(estado)) return {};
    return r;
}

}  // namespace norvek::plataforma
