#include <windows.h>

#include <string>
#include <vector>

#include "plataforma/punto_entrada.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace {

// WINHTTP, IPHLPAPI, bcrypt and MSWSOCK (delay-loaded, see
// cmake/carga_diferida.cmake) and whatever they load come from System32 only,
// never from the folder this program was started from (a Downloads folder,
// before the elevated relaunch).
void soloSystem32() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The C runtime's own start-up runs before wmain and loads libraries too (the
// stack protector's canary comes from the system's random generator): a TLS
// callback of the executable runs before all of it, once its KnownDLL imports
// are mapped.
void NTAPI alCargarProceso(PVOID, DWORD motivo, PVOID) {
    if (motivo == DLL_PROCESS_ATTACH) soloSystem32();
}

}  // namespace

// Between the runtime's __xl_a and __xl_z, in the list the TLS directory names.
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK kNorvekAlCargarProceso = alCargarProceso;

int wmain(int argc, wchar_t** argv) {
    soloSystem32();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(norvek::plataforma::windows::aUTF8(argv[i]));
    return norvek::principal(args);
}
