// Writing the installation's files: a writer over a handle that another
// facility opened (carpetas_protegidas_windows.cpp).
#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

#include "plataforma/escritura.hpp"

namespace norvek::plataforma::windows {

// Writes all of `datos` at the handle's position (or at the end of a file
// opened to append), in as many calls as it takes.
HechoSistema escribirTodo(HANDLE h, std::string_view datos);

// Takes the handle, open for writing; closes it.
std::unique_ptr<ArchivoEscritura> escrituraDeArchivoAbierto(HANDLE h);

}  // namespace norvek::plataforma::windows
