#include "plataforma/memoria.hpp"

namespace norvek::plataforma {

// The process heap takes each block of about a mebibyte or more straight from
// VirtualAlloc and releases it on free, and keeps no raised threshold like glibc's:
// nothing to set.
void devolverBloquesGrandes() {}

}  // namespace norvek::plataforma
