// Writing the installation's files: a writer over a handle that another
// facility opened (carpetas_protegidas_windows.cpp).
#pragma once

#include <windows.h>

#include <memory>

#include "plataforma/escritura.hpp"

namespace norvek::plataforma::windows {

// Takes the handle, open for writing; closes it.
std::unique_ptr<ArchivoEscritura> escrituraDeManejador(HANDLE h);

}  // namespace norvek::plataforma::windows
