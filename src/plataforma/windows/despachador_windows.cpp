// The service side of the service control manager on Windows.
//
// Detection reads the system's process list (plataforma/procesos.hpp): the
// manager (services.exe) starts every service process itself. Opening the
// parent is no way to tell: services.exe is a protected process of SYSTEM that
// a service's own account may not open. The dispatcher is
// StartServiceCtrlDispatcherW, which calls the service's main routine on a
// thread of its own and returns once the service reported that it stopped.
#include <windows.h>
// After windows.h, which declares their types.
#include <shellapi.h>

#include <mutex>

#include "plataforma/despachador.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

static_assert(kAceptaDetener == SERVICE_ACCEPT_STOP);
static_assert(kAceptaApagado == SERVICE_ACCEPT_SHUTDOWN);
static_assert(kAceptaPreapagado == SERVICE_ACCEPT_PRESHUTDOWN);

// The manager's status record for what the routine reports.
SERVICE_STATUS aServiceStatus(const EstadoServicio& e) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = e.estado;
    s.dwControlsAccepted = e.controlesAceptados;
    s.dwWin32ExitCode = e.codigoSalida;
    s.dwServiceSpecificExitCode = e.codigoEspecifico;
    s.dwCheckPoint = e.puntoControl;
    s.dwWaitHint = e.esperaMs;
    return s;
}

// What the dispatcher's callbacks share with ejecutarDespachador. The manager
// calls the main routine without a pointer of ours, and the routine may still be
// leaving its last report when the dispatcher returns: the one run a process
// makes is kept in static storage, alive until the process ends.
struct Ejecucion : ReporteEstados {
    std::wstring nombre;
    ManejadorServicio* manejador = nullptr;
    ColaPeticiones cola;
    std::mutex mu;
    SERVICE_STATUS_HANDLE estado = nullptr;
    EstadoServicio ultimo;
    DWORD fallo = 0;

    void reportar(const EstadoServicio& e) override {
        const std::lock_guard l(mu);
        ultimo = e;
        if (estado == nullptr) return;
        SERVICE_STATUS s = aServiceStatus(e);
        SetServiceStatus(estado, &s);
    }

    EstadoServicio ultimoReportado() {
        const std::lock_guard l(mu);
        return ultimo;
    }
};

Ejecucion& ejecucion() {
    static Ejecucion ej;
    return ej;
}

DWORD WINAPI alControlar(DWORD control, DWORD, void*, void* contexto) {
    auto* ej = static_cast<Ejecucion*>(contexto);
    Control c = Control::otro;
    switch (control) {
        case SERVICE_CONTROL_STOP:
            c = Control::detener;
            break;
        case SERVICE_CONTROL_PRESHUTDOWN:
            c = Control::preapagado;
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            c = Control::apagado;
            break;
        case SERVICE_CONTROL_INTERROGATE:
            c = Control::interrogar;
            break;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
    ej->cola.poner({.control = c, .actual = ej->ultimoReportado()});
    return NO_ERROR;
}

void WINAPI principalServicio(DWORD, wchar_t**) {
    Ejecucion* ej = &ejecucion();
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(ej->nombre.c_str(), alControlar, ej);
    if (h == nullptr) {
        ej->fallo = GetLastError();
        return;
    }
    {
        const std::lock_guard l(ej->mu);
        ej->estado = h;
    }
    // The routine receives only the service's name; the process's own command
    // line carries the rest (argumentosDelProceso).
    const FinServicio fin = ej->manejador->Execute({windows::aUTF8(ej->nombre)}, ej->cola, *ej);
    // Once the stopped status is reported the dispatcher may return at any moment.
    ej->reportar(estadoFinal(fin));
}

}  // namespace

OrigenProceso iniciadoPorAdministradorServicios() {
    return decidirOrigenProceso(listarProcesos(), GetCurrentProcessId());
}

HechoSistema ejecutarDespachador(std::string_view nombre, ManejadorServicio& m) {
    Ejecucion& ej = ejecucion();
    if (ej.manejador != nullptr)
        return fallaSistema(ERROR_SERVICE_ALREADY_RUNNING, "El despachador ya se ejecutó.");
    ej.nombre = windows::aAncho(nombre);
    ej.manejador = &m;
    std::wstring nombreTabla = ej.nombre;
    SERVICE_TABLE_ENTRYW tabla[] = {{nombreTabla.data(), principalServicio}, {nullptr, nullptr}};
    const BOOL ok = StartServiceCtrlDispatcherW(tabla);
    const DWORD error = ok ? ej.fallo : GetLastError();
    if (error != 0) return windows::fallaWindows(error);
    return {};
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
