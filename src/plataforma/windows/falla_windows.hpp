// A Windows error number as the portable failure record, with the system's text.
#pragma once

#include <windows.h>

#include <string>

#include "plataforma/propietario.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma::windows {

// A kernel handle. Calls disagree on what "none" is: CreateFileW and
// CreateToolhelp32Snapshot answer INVALID_HANDLE_VALUE, most others null.
struct RasgosPropietarioW {
    using Tipo = HANDLE;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool cerrar(Tipo h) noexcept { return CloseHandle(h) != 0; }
};
using PropietarioW = Propietario<RasgosPropietarioW>;

// A handle of the service control manager: of the manager or of one service.
struct RasgosPropietarioSC {
    using Tipo = SC_HANDLE;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo h) noexcept { return h != nullptr; }
    static bool cerrar(Tipo h) noexcept { return CloseServiceHandle(h) != 0; }
};
using PropietarioSC = Propietario<RasgosPropietarioSC>;

// Memory handed out with LocalAlloc (by FormatMessageW, the SDDL and SID
// conversions, CommandLineToArgvW).
struct RasgosLocalW {
    using Tipo = HLOCAL;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo p) noexcept { return p != nullptr; }
    static bool cerrar(Tipo p) noexcept { return LocalFree(p) == nullptr; }
};
using LocalW = Propietario<RasgosLocalW>;

inline std::string textoError(DWORD codigo) {
    wchar_t* bufer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&bufer), 0, nullptr);
    const LocalW liberar(bufer);
    std::wstring texto = n > 0 && bufer != nullptr ? std::wstring(bufer, n) : std::wstring();
    while (!texto.empty() &&
           (texto.back() == L'\r' || texto.back() == L'\n' || texto.back() == L' '))
        texto.pop_back();
    if (texto.empty()) return "Error de Windows " + std::to_string(codigo) + ".";
    return aUTF8(texto);
}

inline std::unexpected<FallaSistema> fallaWindows(DWORD codigo = GetLastError()) {
    return std::unexpected<FallaSistema>(FallaSistema{codigo, textoError(codigo)});
}

}  // namespace norvek::plataforma::windows
