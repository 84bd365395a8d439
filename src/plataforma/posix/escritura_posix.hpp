// Writing the installation's files: a writer over a descriptor that another
// facility opened (carpetas_protegidas_posix.cpp).
#pragma once

#include <memory>
#include <string_view>

#include "plataforma/escritura.hpp"
#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma::posix {

// Writes all of `datos` at the descriptor's position (or at the end of a file
// opened to append), in as many calls as it takes.
HechoSistema escribirTodo(int fd, std::string_view datos);

// Takes the descriptor, open for writing; closes it.
std::unique_ptr<ArchivoEscritura> escrituraDeDescriptor(Descriptor fd);

}  // namespace norvek::plataforma::posix
