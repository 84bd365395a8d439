// The running program on Windows.
#include <windows.h>

#include "plataforma/programa.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

std::string_view carpetaProgramasPredeterminada() {
    return "C:\\Program Files";
}

ResultadoSistema<std::string> rutaProgramaActual() {
    std::wstring ruta(MAX_PATH, L'\0');
    for (;;) {
        // On truncation the call returns the buffer size, so n below that size means the whole
        // path fitted. Otherwise the buffer doubles: 260, 520, 1040 characters.
        const DWORD n = GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size()));
        if (n == 0) return windows::fallaWindows();
        if (n < ruta.size()) {
            ruta.resize(n);
            return windows::aUTF8(ruta);
        }
        ruta.resize(ruta.size() * 2);
    }
}

ResultadoSistema<std::string> resolverEnlaces(const std::string& ruta) {
    // Access 0 is enough to ask for the final path, and FILE_FLAG_BACKUP_SEMANTICS is what lets a
    // directory be opened as well as a file.
    const windows::PropietarioW h(CreateFileW(
        windows::aAncho(ruta).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valido()) return windows::fallaWindows();
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(h.get(), final.data(), static_cast<DWORD>(final.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return windows::fallaWindows();
        if (n < final.size()) {
            final.resize(n);
            break;
        }
        // When the buffer is too small, n is the size needed rather than a truncated length.
        final.resize(n + 1);
    }
    // The longer prefix is tested first because the shorter one matches it too: \\?\UNC\srv\datos
    // becomes \\srv\datos, and \\?\C:\datos becomes C:\datos.
    if (final.starts_with(L"\\\\?\\UNC\\")) {
        final = L"\\\\" + final.substr(8);
    } else if (final.starts_with(L"\\\\?\\")) {
        final = final.substr(4);
    }
    return windows::aUTF8(final);
}

bool rutasSinMayusculas() {
    return true;
}

}  // namespace norvek::plataforma
