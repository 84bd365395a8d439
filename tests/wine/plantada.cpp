// A library planted beside the executable under the name of a system one
// (bcrypt.dll, WINHTTP.dll, ...): when it is loaded, it appends its own
// name to plantada.txt in its folder. It exports nothing the program uses.
#include <windows.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE instancia, DWORD motivo, LPVOID) {
    if (motivo != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t ruta[MAX_PATH];
    const DWORD n = GetModuleFileNameW(instancia, ruta, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    std::wstring propia(ruta, n);
    const auto barra = propia.find_last_of(L'\\');
    const std::wstring nombre = propia.substr(barra + 1) + L"\r\n";
    const std::wstring marca = propia.substr(0, barra + 1) + L"plantada.txt";
    const HANDLE h =
        CreateFileW(marca.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return TRUE;
    std::string texto;
    for (const wchar_t c : nombre) texto.push_back(static_cast<char>(c));
    DWORD escritos = 0;
    WriteFile(h, texto.data(), static_cast<DWORD>(texto.size()), &escritos, nullptr);
    CloseHandle(h);
    return TRUE;
}
