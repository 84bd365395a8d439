#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <mutex>

#include "plataforma/eleccion_proxy.hpp"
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

namespace {

// WinHTTP's default configuration: what `netsh winhttp set proxy` (or
// WinHttpSetDefaultProxyConfiguration) stored for the whole machine, which a
// service account reads like any other (no right beyond reading HKLM's
// Internet Settings, which every account may). The strings are the caller's to
// free with GlobalFree. A failure to read it counts as no setting.
std::optional<ProxyMaquina> leerProxyDeMaquina() {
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

}  // namespace

// Read again at most every 30 s: a registry read per forwarded request would
// cost more than the rest of the choice, and a change made with netsh is seen
// soon enough without a restart.
std::optional<ProxyMaquina> proxyDeMaquina() {
    static std::mutex mu;
    static std::optional<std::chrono::steady_clock::time_point> leido;
    static std::optional<ProxyMaquina> valor;
    const auto ahora = std::chrono::steady_clock::now();
    const std::lock_guard l(mu);
    if (!leido || ahora - *leido >= std::chrono::seconds(30)) {
        valor = leerProxyDeMaquina();
        leido = ahora;
    }
    return valor;
}

}  // namespace norvek::plataforma
