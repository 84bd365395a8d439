#include <windows.h>

#include <string>
#include <vector>

#include "plataforma/punto_entrada.hpp"
#include "plataforma/windows/texto_windows.hpp"

int wmain(int argc, wchar_t** argv) {
    // Before anything can load a library: WINHTTP, IPHLPAPI, bcrypt and MSWSOCK
    // (delay-loaded, see cmake/carga_diferida.cmake) and whatever they load
    // come from System32 only, never from the folder this program was started
    // from (a Downloads folder, before the elevated relaunch).
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(norvek::plataforma::windows::aUTF8(argv[i]));
    return norvek::principal(args);
}
