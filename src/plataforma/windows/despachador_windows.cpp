// The service side of the service control manager on Windows. Detection and
// the dispatcher are not part of this build yet: detection fails (so the
// process runs as a console program) and the dispatcher fails with a clear
// error. The command line is read for real.
#include <windows.h>

#include <shellapi.h>

#include "plataforma/despachador.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {
constexpr std::string_view kNoDisponible =
    "El despachador de servicios de Windows no está disponible todavía en esta compilación de "
    "NORVEK-OCR.";
}  // namespace

ResultadoSistema<bool> iniciadoPorAdministradorServicios() {
    return fallaSistema(ERROR_CALL_NOT_IMPLEMENTED, std::string(kNoDisponible));
}

HechoSistema ejecutarDespachador(std::string_view, ManejadorServicio&) {
    return fallaSistema(ERROR_CALL_NOT_IMPLEMENTED, std::string(kNoDisponible));
}

std::vector<std::string> argumentosDelProceso() {
    std::vector<std::string> args;
    int n = 0;
    wchar_t** lista = CommandLineToArgvW(GetCommandLineW(), &n);
    if (lista == nullptr) return args;
    const windows::LocalW liberar(lista);
    for (int i = 0; i < n; ++i) args.push_back(windows::aUTF8(lista[i]));
    return args;
}

}  // namespace norvek::plataforma
