// Random bytes from the operating system's generator.
#pragma once

#include <cstddef>
#include <string>

namespace norvek::plataforma {

// `n` bytes from the system's cryptographic generator, or an empty string when
// the system could not supply them.
std::string bytesAleatorios(std::size_t n);

}  // namespace norvek::plataforma
