// Memory hints whose effect differs between platforms.
#pragma once

#include <cstddef>

namespace norvek::plataforma {

// Asks that the whole pages of a large block nobody has touched yet be backed by
// large pages where the system grants them on request (Linux's transparent huge
// pages), so that filling the block costs a handful of page faults rather than
// one per 4 KiB. A hint only: nothing changes where the system declines, or on
// Windows, whose large pages need a privilege a service should not hold.
void pedirPaginasGrandes(void* inicio, std::size_t largo);

// Makes every large block (128 KiB or more where the allocator can be told) go back
// to the system the moment it is freed, so that the memory of a server follows the bytes it holds
// now, not the most it ever held. Called once, before serving.
void devolverBloquesGrandes();

}  // namespace norvek::plataforma
