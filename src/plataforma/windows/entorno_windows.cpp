#include <windows.h>
#include <winhttp.h>

#include "plataforma/eleccion_proxy.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma {

std::optional<std::string> variableEntorno(std::string_view nombre) {
    const std::wstring n = windows::aAncho(nombre);
    SetLastError(ERROR_SUCCESS);
    DWORD tam = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (tam == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring valor(tam, L'\0');
    tam = GetEnvironmentVariableW(n.c_str(), valor.data(), tam);
    valor.resize(tam);
    return windows::aUTF8(valor);
}

// WinHTTP's default configuration: what `netsh winhttp set proxy` (or
// WinHttpSetDefaultProxyConfiguration) stored for the whole machine, which a
// service account reads like any other (no right beyond reading HKLM's
// Internet Settings, which every account may). The strings are the caller's to
// free with GlobalFree. A failure to read it counts as no setting.
std::optional<ProxyMaquina> proxyDeMaquina() {
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetDefaultProxyConfiguration(&info)) return std::nullopt;
    auto tomar = [](LPWSTR w) {
        std::string r = w != nullptr ? windows::aUTF8(w) : std::string();
        if (w != nullptr) GlobalFree(w);
        return r;
    };
    ProxyMaquina m{tomar(info.lpszProxy), tomar(info.lpszProxyBypass)};
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || m.proxies.empty())
        return std::nullopt;
    return m;
}

}  // namespace norvek::plataforma
