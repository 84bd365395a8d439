// norvek-prueba-proxy-maquina fijar PROXY [EXCEPCIONES] | quitar
//
// Sets the machine's WinHTTP proxy of the test prefix, as `netsh winhttp set
// proxy PROXY EXCEPCIONES` does on Windows (WinHttpSetDefaultProxyConfiguration),
// or goes back to a direct connection (`netsh winhttp reset proxy`).
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "plataforma/consola.hpp"

int wmain(int argc, wchar_t** argv) {
    const std::wstring orden = argc > 1 ? argv[1] : L"";
    WINHTTP_PROXY_INFO info{};
    std::wstring proxy, excepciones;
    if (orden == L"fijar" && argc >= 3) {
        proxy = argv[2];
        if (argc >= 4) excepciones = argv[3];
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        info.lpszProxy = proxy.data();
        info.lpszProxyBypass = excepciones.empty() ? nullptr : excepciones.data();
    } else if (orden == L"quitar") {
        info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    } else {
        norvek::plataforma::escribirError(
            "uso: norvek-prueba-proxy-maquina fijar PROXY [EXCEPCIONES] | quitar\n");
        return 2;
    }
    if (!WinHttpSetDefaultProxyConfiguration(&info)) {
        norvek::plataforma::escribirError("WinHttpSetDefaultProxyConfiguration: error " +
                                          std::to_string(GetLastError()) + "\n");
        return 1;
    }
    return 0;
}
