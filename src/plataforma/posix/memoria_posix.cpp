#include <malloc.h>

#include "plataforma/memoria.hpp"

namespace norvek::plataforma {

// glibc maps a large block of its own and unmaps it on free, but each time it frees
// one it raises the size from which it does so to that block's: from then on the
// body blocks of a large upload (up to 4 MiB) come from the heap, and after a few
// concurrent uploads hundreds of megabytes stay with the process, free but held.
// A fixed threshold, glibc's own first one, keeps every block of 128 KiB or more
// mapped apart and given back.
// Transparent huge pages are not asked for (madvise MADV_HUGEPAGE): where the system
// grants them only on request, each is zeroed, and often compacted for, in one page
// fault, and eight 50 MB uploads at once cost 97 to 110 ms of CPU per document with
// the hint against about 70 without it, measured on fifteen cores. The bridge keeps
// freed body blocks for the next bodies instead (base/bloques.hpp).
void devolverBloquesGrandes() {
    (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace norvek::plataforma
