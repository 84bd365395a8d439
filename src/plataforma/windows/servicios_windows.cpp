// The service control manager on Windows: the wide Win32 calls, one per
// operation, each handle owned by an object that closes it.
#include <windows.h>

#include <sddl.h>

#include <vector>

#include "plataforma/servicios.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

using windows::PropietarioSC;

// The portable access constants go to the Win32 calls without translation, so a differing value
// must stop the build.
static_assert(kAdministradorConectar == SC_MANAGER_CONNECT &&
              kAdministradorCrear == SC_MANAGER_CREATE_SERVICE);
static_assert(kAccesoLeerConfig == SERVICE_QUERY_CONFIG &&
              kAccesoCambiarConfig == SERVICE_CHANGE_CONFIG &&
              kAccesoConsultarEstado == SERVICE_QUERY_STATUS && kAccesoIniciar == SERVICE_START &&
              kAccesoDetener == SERVICE_STOP && kAccesoEliminar == DELETE &&
              kAccesoLeerLista == READ_CONTROL && kAccesoEscribirLista == WRITE_DAC);

// The dependency list as the manager takes it: names ended by NUL, the list by
// one more NUL. An empty list is the two NULs, which clears the dependencies.
std::wstring listaDependencias(const std::vector<std::string>& dependencias) {
    std::wstring lista;
    for (const auto& d : dependencias) {
        lista += windows::aAncho(d);
        lista.push_back(L'\0');
    }
    // For an empty list this is the only NUL in the string itself; the second is the terminator
    // that c_str() and data() supply. With two names the result is A NUL B NUL NUL.
    lista.push_back(L'\0');
    return lista;
}

// The inverse of listaDependencias: each step skips a name and its NUL, and an empty name marks
// the end of the list. A null list gives no names.
std::vector<std::string> leerDependencias(const wchar_t* lista) {
    std::vector<std::string> nombres;
    if (lista == nullptr) return nombres;
    for (const wchar_t* p = lista; *p != L'\0'; p += wcslen(p) + 1)
        nombres.push_back(windows::aUTF8(p));
    return nombres;
}

// Optional strings of the configuration may be null; they are read as empty text.
std::string textoDe(const wchar_t* p) {
    return p == nullptr ? std::string() : windows::aUTF8(p);
}

// Turns the BOOL of a Win32 call into the result type. It must wrap the call directly, so that no
// other call replaces the thread's last error in between.
HechoSistema hecho(BOOL ok) {
    if (!ok) return windows::fallaWindows();
    return {};
}

// One open service. Each operation needs its own access right, which is fixed when the handle is
// opened or created; without it the call fails with an access error.
class ServicioWindows : public Servicio {
public:
    explicit ServicioWindows(SC_HANDLE h) : h_(h) {}

    ResultadoSistema<ConfigServicio> leerConfig() override {
        DWORD necesario = 0;
        // Called without a buffer to learn the size, so the expected outcome is
        // ERROR_INSUFFICIENT_BUFFER; another error is a real failure.
        QueryServiceConfigW(h_.get(), nullptr, 0, &necesario);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return windows::fallaWindows();
        // Aligned storage for the record and the strings that follow it.
        std::vector<QUERY_SERVICE_CONFIGW> bufer(necesario / sizeof(QUERY_SERVICE_CONFIGW) + 1);
        // The capacity is the rounded-up size. With 64-byte records and 300 bytes needed, the
        // vector has 300 / 64 + 1 = 5 records, or 320 bytes.
        const DWORD tam = static_cast<DWORD>(bufer.size() * sizeof(QUERY_SERVICE_CONFIGW));
        if (!QueryServiceConfigW(h_.get(), bufer.data(), tam, &necesario))
            return windows::fallaWindows();
        // The string pointers in q lead into bufer, so the texts are copied into the result before
        // bufer goes away.
        const QUERY_SERVICE_CONFIGW& q = bufer[0];
        return ConfigServicio{.tipo = q.dwServiceType,
                              .inicio = q.dwStartType,
                              .controlErrores = q.dwErrorControl,
                              .lineaComandos = textoDe(q.lpBinaryPathName),
                              .grupoCarga = textoDe(q.lpLoadOrderGroup),
                              .etiqueta = q.dwTagId,
                              .dependencias = leerDependencias(q.lpDependencies),
                              .cuenta = textoDe(q.lpServiceStartName),
                              .nombreVisible = textoDe(q.lpDisplayName)};
    }

    // Writes the whole configuration, not a difference: an empty group or dependency list clears
    // the stored one, because a non-null empty string is passed. To change one field, start from
    // what leerConfig returns.
    HechoSistema cambiarConfig(const ConfigServicio& c) override {
        const std::wstring linea = windows::aAncho(c.lineaComandos);
        const std::wstring grupo = windows::aAncho(c.grupoCarga);
        const std::wstring dependencias = listaDependencias(c.dependencias);
        const std::wstring cuenta = windows::aAncho(c.cuenta);
        const std::wstring visible = windows::aAncho(c.nombreVisible);
        // No tag (it needs a load-order group) and no password. An empty account
        // leaves the account as it is: the manager reads "" as a name.
        return hecho(ChangeServiceConfigW(
            h_.get(), c.tipo, c.inicio, c.controlErrores, linea.c_str(), grupo.c_str(), nullptr,
            dependencias.c_str(), cuenta.empty() ? nullptr : cuenta.c_str(), nullptr,
            visible.c_str()));
    }

    HechoSistema escribirDescripcion(std::string_view descripcion) override {
        std::wstring texto = windows::aAncho(descripcion);
        // The structure takes a mutable pointer, hence the non-const string. An empty description
        // removes the stored one, whereas a null pointer would leave it.
        SERVICE_DESCRIPTIONW d{texto.data()};
        return hecho(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, &d));
    }

    // The delay has meaning for services that start automatically.
    HechoSistema escribirInicioDiferido(bool diferido) override {
        SERVICE_DELAYED_AUTO_START_INFO d{diferido ? TRUE : FALSE};
        return hecho(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &d));
    }

    HechoSistema escribirTipoSID(std::uint32_t tipo) override {
        SERVICE_SID_INFO s{tipo};
        return hecho(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_SERVICE_SID_INFO, &s));
    }

    // Mind the units: the reset period is in seconds and the delay of each action in milliseconds.
    // The actions apply in order, the first to the first failure, and the last one repeats for
    // later failures. A restart action also needs SERVICE_START access on the handle.
    HechoSistema escribirAccionesFallo(const AccionesFallo& a) override {
        std::vector<SC_ACTION> acciones;
        for (const auto& x : a.acciones)
            acciones.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(x.tipo), x.retrasoMs});
        SERVICE_FAILURE_ACTIONSW f{};
        f.dwResetPeriod = a.reinicioSegundos;
        f.lpRebootMsg = nullptr;  // left as it is
        f.lpCommand = nullptr;    // left as it is
        f.cActions = static_cast<DWORD>(acciones.size());
        f.lpsaActions = acciones.empty() ? nullptr : acciones.data();
        return hecho(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &f));
    }

    // When set, the failure actions also run if the service stops by itself with a nonzero exit
    // code, not just when its process ends without reporting that it stopped.
    HechoSistema escribirAccionesSinCaida(bool activas) override {
        SERVICE_FAILURE_ACTIONS_FLAG f{activas ? TRUE : FALSE};
        return hecho(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &f));
    }

    // How long, in milliseconds, the manager waits for the service after the preshutdown
    // notification.
    HechoSistema escribirPreapagado(std::uint32_t esperaMs) override {
        SERVICE_PRESHUTDOWN_INFO p{esperaMs};
        return hecho(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, &p));
    }

    HechoSistema escribirPrivilegiosRequeridos(const std::vector<std::string>& p) override {
        // A list of names, each ended by NUL, the list by one more NUL.
        std::wstring lista = listaDependencias(p);
        // Points into lista, which must live until the call returns.
        SERVICE_REQUIRED_PRIVILEGES_INFOW r{lista.data()};
        return hecho(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &r));
    }

    // QueryServiceObjectSecurity needs READ_CONTROL, SetServiceObjectSecurity
    // WRITE_DAC (kAccesoLeerLista, kAccesoEscribirLista).
    ResultadoSistema<std::string> leerListaAcceso() override {
        // The same two-step read as leerConfig: the first call gives the size and is expected to
        // fail.
        DWORD necesario = 0;
        QueryServiceObjectSecurity(h_.get(), DACL_SECURITY_INFORMATION, nullptr, 0, &necesario);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || necesario == 0)
            return windows::fallaWindows();
        std::vector<unsigned char> bufer(necesario);
        if (!QueryServiceObjectSecurity(h_.get(), DACL_SECURITY_INFORMATION, bufer.data(),
                                        necesario, &necesario))
            return windows::fallaWindows();
        wchar_t* texto = nullptr;
        // Only the DACL is converted, so the text has no owner, group or SACL part and can be
        // handed back to escribirListaAcceso.
        if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
                bufer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &texto, nullptr))
            return windows::fallaWindows();
        const windows::LocalW liberar(texto);
        return windows::aUTF8(texto);
    }

    HechoSistema escribirListaAcceso(std::string_view sddl) override {
        PSECURITY_DESCRIPTOR d = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(windows::aAncho(sddl).c_str(),
                                                                  SDDL_REVISION_1, &d, nullptr))
            return windows::fallaWindows();
        const windows::LocalW liberar(d);
        // d stays allocated until the call returns, since liberar frees it at the end of the
        // scope. Only the DACL of the service is replaced.
        return hecho(SetServiceObjectSecurity(h_.get(), DACL_SECURITY_INFORMATION, d));
    }

    ResultadoSistema<EstadoServicio> consultarEstado() override {
        // The record has a fixed size, so one call is enough.
        SERVICE_STATUS_PROCESS s{};
        DWORD necesario = 0;
        if (!QueryServiceStatusEx(h_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                                  sizeof s, &necesario))
            return windows::fallaWindows();
        // codigoEspecifico has meaning only when codigoSalida is ERROR_SERVICE_SPECIFIC_ERROR.
        // idProceso is 0 while the service is stopped.
        return EstadoServicio{.estado = s.dwCurrentState,
                              .controlesAceptados = s.dwControlsAccepted,
                              .codigoSalida = s.dwWin32ExitCode,
                              .codigoEspecifico = s.dwServiceSpecificExitCode,
                              .puntoControl = s.dwCheckPoint,
                              .esperaMs = s.dwWaitHint,
                              .idProceso = s.dwProcessId};
    }

    // Success means that the start was accepted, not that the service is running; consultarEstado
    // tells when it gets there.
    HechoSistema iniciar() override { return hecho(StartServiceW(h_.get(), 0, nullptr)); }

    // Sends the request without waiting for the stop. The status returned in s is dropped, so
    // progress has to be followed with consultarEstado.
    HechoSistema enviarDetener() override {
        SERVICE_STATUS s{};
        return hecho(ControlService(h_.get(), SERVICE_CONTROL_STOP, &s));
    }

    // Marks the service for deletion. The manager removes it once it has stopped and all open
    // handles to it are closed, including h_ here.
    HechoSistema eliminar() override { return hecho(DeleteService(h_.get())); }

private:
    PropietarioSC h_;
};

// The connection to the manager. Each service it opens or creates has its own handle, owned by the
// ServicioWindows returned.
class AdministradorWindows : public AdministradorServicios {
public:
    explicit AdministradorWindows(SC_HANDLE h) : h_(h) {}

    ResultadoSistema<std::unique_ptr<Servicio>> abrir(std::string_view nombre,
                                                      std::uint32_t acceso) override {
        const std::wstring n = windows::aAncho(nombre);
        SC_HANDLE s = OpenServiceW(h_.get(), n.c_str(), acceso);
        if (s == nullptr) return windows::fallaWindows();
        return std::make_unique<ServicioWindows>(s);
    }

    // An existing service with that name makes the call fail instead of being changed. The
    // returned object carries the rights in acceso.
    ResultadoSistema<std::unique_ptr<Servicio>> crear(std::string_view nombre,
                                                      const ConfigServicio& c,
                                                      std::uint32_t acceso) override {
        const std::wstring n = windows::aAncho(nombre);
        const std::wstring linea = windows::aAncho(c.lineaComandos);
        const std::wstring grupo = windows::aAncho(c.grupoCarga);
        const std::wstring dependencias = listaDependencias(c.dependencias);
        const std::wstring cuenta = windows::aAncho(c.cuenta);
        const std::wstring visible = windows::aAncho(c.nombreVisible);
        // No account means LocalSystem, as the manager reads a null name.
        SC_HANDLE s = CreateServiceW(
            h_.get(), n.c_str(), visible.empty() ? nullptr : visible.c_str(), acceso, c.tipo,
            c.inicio, c.controlErrores, linea.c_str(), grupo.empty() ? nullptr : grupo.c_str(),
            nullptr, dependencias.c_str(), cuenta.empty() ? nullptr : cuenta.c_str(), nullptr);
        if (s == nullptr) return windows::fallaWindows();
        return std::make_unique<ServicioWindows>(s);
    }

private:
    PropietarioSC h_;
};

}  // namespace

ResultadoSistema<std::unique_ptr<AdministradorServicios>> conectarAdministradorServicios(
    std::uint32_t acceso) {
    // The two nulls choose the local machine and its active service database. acceso must include
    // kAdministradorCrear for crear to work.
    SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, acceso);
    if (h == nullptr) return windows::fallaWindows();
    return std::make_unique<AdministradorWindows>(h);
}

}  // namespace norvek::plataforma
