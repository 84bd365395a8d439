// The service side of the service control manager on Windows.
//
// Detection looks at the parent process: the manager (services.exe in the
// system folder) starts every service process itself. The dispatcher is
// StartServiceCtrlDispatcherW, which calls the service's main routine on a
// thread of its own and returns once the service reported that it stopped.
#include <windows.h>
// After windows.h, which declares their types.
#include <shellapi.h>
#include <tlhelp32.h>

#include <cwctype>
#include <mutex>

#include "plataforma/despachador.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

std::wstring enMinusculas(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// The id of the process that created this one; none when it is not found.
std::optional<DWORD> procesoPadre() {
    const windows::ManejadorW foto(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!foto.valido()) return std::nullopt;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    const DWORD propio = GetCurrentProcessId();
    for (BOOL hay = Process32FirstW(foto.get(), &e); hay; hay = Process32NextW(foto.get(), &e)) {
        if (e.th32ProcessID == propio) return e.th32ParentProcessID;
    }
    return std::nullopt;
}

ULONGLONG creacion(HANDLE proceso) {
    FILETIME creado{}, salida{}, kernel{}, usuario{};
    if (!GetProcessTimes(proceso, &creado, &salida, &kernel, &usuario)) return 0;
    return (static_cast<ULONGLONG>(creado.dwHighDateTime) << 32) | creado.dwLowDateTime;
}

// The manager's status record for what the routine reports.
SERVICE_STATUS aSERVICE_STATUS(const EstadoServicio& e) {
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
        SERVICE_STATUS s = aSERVICE_STATUS(e);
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

ResultadoSistema<bool> iniciadoPorAdministradorServicios() {
    const auto padre = procesoPadre();
    if (!padre) return false;
    const windows::ManejadorW proceso(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *padre));
    if (!proceso.valido()) return false;
    // A parent that ended may have left its id to a newer process.
    if (creacion(proceso.get()) > creacion(GetCurrentProcess())) return false;
    std::wstring imagen(MAX_PATH, L'\0');
    DWORD tam = static_cast<DWORD>(imagen.size());
    if (!QueryFullProcessImageNameW(proceso.get(), 0, imagen.data(), &tam)) return false;
    imagen.resize(tam);
    std::wstring sistema(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(sistema.data(), static_cast<UINT>(sistema.size()));
    if (n == 0 || n >= sistema.size()) return windows::fallaWindows();
    sistema.resize(n);
    return enMinusculas(imagen) == enMinusculas(sistema + L"\\services.exe");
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
