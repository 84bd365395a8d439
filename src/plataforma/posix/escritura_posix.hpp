// Writing the installation's files: a writer over a descriptor that another
// facility opened (carpetas_protegidas_posix.cpp).
#pragma once

#include <memory>

#include "plataforma/escritura.hpp"
#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma::posix {

// Takes the descriptor, open for writing; closes it.
std::unique_ptr<ArchivoEscritura> escrituraDeDescriptor(Descriptor fd);

}  // namespace norvek::plataforma::posix
