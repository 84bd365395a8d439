#include <windows.h>

#include "plataforma/consola.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma {

namespace {
// A console gets wide characters; a redirected handle gets the UTF-8 bytes as they are.
void escribir(DWORD cual, std::string_view texto) {
    HANDLE h = GetStdHandle(cual);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || texto.empty()) return;
    DWORD modo = 0;
    if (GetConsoleMode(h, &modo)) {
        const std::wstring ancho = windows::aAncho(texto);
        const wchar_t* p = ancho.data();
        std::size_t resta = ancho.size();
        while (resta > 0) {
            DWORD escritos = 0;
            const DWORD pedir = resta > 16384 ? 16384 : static_cast<DWORD>(resta);
            if (!WriteConsoleW(h, p, pedir, &escritos, nullptr) || escritos == 0) return;
            p += escritos;
            resta -= escritos;
        }
        return;
    }
    while (!texto.empty()) {
        DWORD escritos = 0;
        const DWORD pedir = texto.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(texto.size());
        if (!WriteFile(h, texto.data(), pedir, &escritos, nullptr) || escritos == 0) return;
        texto.remove_prefix(escritos);
    }
}
}  // namespace

void escribirSalida(std::string_view texto) { escribir(STD_OUTPUT_HANDLE, texto); }
void escribirError(std::string_view texto) { escribir(STD_ERROR_HANDLE, texto); }

}  // namespace norvek::plataforma
