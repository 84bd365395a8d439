/*
 * Converts the wide command-line arguments, without the program name, to UTF-8 and returns what
 * principal returns.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "plataforma/punto_entrada.hpp"
#include "plataforma/windows/texto_windows.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(norvek::plataforma::windows::aUTF8(argv[i]));
    return norvek::principal(args);
}
