/*
 * Looks up an environment variable, telling an unset one (nullopt) from one that is set but empty.
 */
#include <windows.h>

#include "plataforma/entorno.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma {

std::optional<std::string> variableEntorno(std::string_view nombre) {
    const std::wstring n = windows::aAncho(nombre);
    // Cleared first, so that a zero size is not judged by an older error.
    SetLastError(ERROR_SUCCESS);
    DWORD tam = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (tam == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring valor(tam, L'\0');
    tam = GetEnvironmentVariableW(n.c_str(), valor.data(), tam);
    // Drops the terminating null that only the first size counted.
    valor.resize(tam);
    return windows::aUTF8(valor);
}

}  // namespace norvek::plataforma
