#include <malloc.h>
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

// glibc maps a large block of its own and unmaps it on free, but each time it frees
// one it raises the size from which it does so to that block's: from then on the
// body blocks of a large upload (up to 4 MiB) come from the heap, and after a few
// concurrent uploads hundreds of megabytes stay with the process, free but held.
// A fixed threshold, glibc's own first one, keeps every block of 128 KiB or more
// mapped apart and given back.
void devolverBloquesGrandes() {
    (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace norvek::plataforma
