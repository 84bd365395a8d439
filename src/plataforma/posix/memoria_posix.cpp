#include <sys/mman.h>

#include <cstdint>

#include "plataforma/memoria.hpp"

namespace norvek::plataforma {

void pedirPaginasGrandes(void* inicio, std::size_t largo) {
    constexpr std::uintptr_t kPagina = 2u << 20;
    const auto desde = (reinterpret_cast<std::uintptr_t>(inicio) + kPagina - 1) & ~(kPagina - 1);
    const auto hasta = (reinterpret_cast<std::uintptr_t>(inicio) + largo) & ~(kPagina - 1);
    if (hasta <= desde) return;
    // Declined (no such support, say): the block works the same with small pages.
    (void)::madvise(reinterpret_cast<void*>(desde), hasta - desde, MADV_HUGEPAGE);
}

}  // namespace norvek::plataforma
