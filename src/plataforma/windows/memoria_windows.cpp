#include "plataforma/memoria.hpp"

namespace norvek::plataforma {

// Large pages on Windows need SeLockMemoryPrivilege: the block keeps small pages.
void pedirPaginasGrandes(void*, std::size_t) {}

}  // namespace norvek::plataforma
