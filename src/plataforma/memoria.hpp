// Memory hints whose effect differs between platforms.
#pragma once

#include <cstddef>

namespace norvek::plataforma {

// Makes every large block (128 KiB or more where the allocator can be told) go back
// to the system the moment it is freed, so that the memory of a server follows the bytes it holds
// now, not the most it ever held. Called once, before serving.
void devolverBloquesGrandes();

}  // namespace norvek::plataforma
