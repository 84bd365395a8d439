// Token elevation, and the relaunch through the shell's "runas" verb.
#include <windows.h>

#include <shellapi.h>

#include "plataforma/elevacion.hpp"
#include "plataforma/linea_comandos.hpp"
#include "plataforma/programa.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

// Tells whether this process runs elevated, not whether its user belongs to Administrators: under
// UAC an administrator's unelevated process gets false. A failed query also counts as false.
bool esAdministrador() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const windows::PropietarioW cerrar(token);
    TOKEN_ELEVATION elevacion{};
    DWORD tam = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevacion, sizeof elevacion, &tam))
        return false;
    return elevacion.TokenIsElevated != 0;
}

HechoSistema relanzarElevado(const std::vector<std::string>& args) {
    const auto programa = rutaProgramaActual();
    if (!programa) return std::unexpected(programa.error());
    std::wstring carpeta;
    // The first call counts the terminating null, the second does not: for C:\Temp they return 8
    // and 7. If the directory grew longer in between, n is not below tam and the folder stays
    // empty.
    if (const DWORD tam = GetCurrentDirectoryW(0, nullptr); tam > 0) {
        carpeta.resize(tam);
        const DWORD n = GetCurrentDirectoryW(tam, carpeta.data());
        carpeta.resize(n > 0 && n < tam ? n : 0);
    }
    const std::wstring archivo = windows::aAncho(*programa);
    const std::wstring parametros = windows::aAncho(unirLineaComandos(args));
    // The structure only points into archivo, parametros and carpeta, so they must outlive the
    // call.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = L"runas";
    info.lpFile = archivo.c_str();
    info.lpParameters = parametros.c_str();
    info.lpDirectory = carpeta.c_str();
    info.nShow = SW_SHOWNORMAL;
    // Success means the launch was accepted; nothing here waits for the new process. Declining the
    // elevation prompt ends as a failure.
    if (!ShellExecuteExW(&info)) return windows::fallaWindows();
    return {};
}

}  // namespace norvek::plataforma
