// Registration of the service NorvekOCR and the waits on it: stop, and wait
// until it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "errores/errores.hpp"
#include "plataforma/servicios.hpp"

namespace norvek {

namespace textos {
inline constexpr std::string_view kNombreVisibleServicio = "NORVEK-OCR (puente local)";
inline constexpr std::string_view kDescripcionServicio =
    "Puente local de NORVEK-OCR en 127.0.0.1 para aplicaciones del servidor.";
inline constexpr std::string_view kCuentaServicio = "NT SERVICE\\NorvekOCR";

inline constexpr std::string_view kNoLeerServicio =
    "No se pudo leer la configuración del servicio existente.";
inline constexpr std::string_view kNoActualizarServicio =
    "No se pudo actualizar el servicio NorvekOCR: ";
inline constexpr std::string_view kNoRegistrarServicio =
    "No se pudo registrar el servicio NorvekOCR: ";
inline constexpr std::string_view kNoReinicioAutomatico =
    "No se pudo configurar el reinicio automático del servicio.";
inline constexpr std::string_view kNoSeDetuvo = "El servicio NorvekOCR no se detuvo a tiempo.";
inline constexpr std::string_view kNoQuedoEnEjecucion =
    "El servicio NorvekOCR no quedó en ejecución. Revise el Visor de eventos → Aplicación → "
    "origen NorvekOCR.";
}  // namespace textos

// The clock of the waits. Tests give one that moves only when it sleeps.
struct RelojEspera {
    std::function<std::chrono::steady_clock::time_point()> ahora;
    std::function<void(std::chrono::milliseconds)> dormir;
    static RelojEspera real();
};

inline constexpr std::chrono::milliseconds kPausaSondeo{500};

// The installed program's path and the arguments servicio, --puerto and the
// port, each quoted by the Windows command-line convention.
std::string lineaComandosServicio(const std::string& programa, long long puerto);

// Restart after 10, 30 and 60 seconds; the count resets after a day.
plataforma::AccionesFallo accionesFalloServicio();

// The only privilege the bridge's process needs (to reach files through
// folders it may not list); without the list its token would also carry
// SeImpersonatePrivilege and the others of a service account.
inline constexpr std::string_view kPrivilegioServicio = "SeChangeNotifyPrivilege";

// Query rights (SERVICE_QUERY_STATUS, "LC") for Authenticated Users, which
// the default list grants only to interactive and service logons: an operator
// in a remote PowerShell or SSH session checks the service before using the
// bridge.
inline constexpr std::string_view kConsultaAutenticados = "(A;;LC;;;AU)";

// The service's access list `actual` (SDDL, DACL only) with kConsultaAutenticados
// added at the end of the DACL, or unchanged when an allow entry already
// grants Authenticated Users that right. Nothing else changes.
std::string listaConConsultaAutenticados(std::string_view actual);

// The rights each use of the service asks for, and no more. To stop it: its
// status and the stop control.
inline constexpr std::uint32_t kAccesoDetencion =
    plataforma::kAccesoConsultarEstado | plataforma::kAccesoDetener;
// To register it and then start it: its configuration read and written, its
// access list read and written, the start (which the failure actions that
// restart it need too) and its status.
inline constexpr std::uint32_t kAccesoRegistro =
    plataforma::kAccesoLeerConfig | plataforma::kAccesoCambiarConfig |
    plataforma::kAccesoLeerLista | plataforma::kAccesoEscribirLista | plataforma::kAccesoIniciar |
    plataforma::kAccesoConsultarEstado;
// To create it: as to register it, and its removal when its settings fail.
inline constexpr std::uint32_t kAccesoCreacion = kAccesoRegistro | plataforma::kAccesoEliminar;

// The service with the rights in `acceso`, or none when it cannot be opened
// for any reason.
std::unique_ptr<plataforma::Servicio> abrirServicio(plataforma::AdministradorServicios& adm,
                                                    std::string_view nombre, std::uint32_t acceso);

// Creates the service NorvekOCR or brings its registration up to date (its
// privileges limited to kPrivilegioServicio and kConsultaAutenticados added to
// its access list among the extended settings), sets its failure actions and
// registers its event source. The manager's connection needs
// kAdministradorConectar and kAdministradorCrear; the service comes back with
// kAccesoRegistro at least.
Resultado<std::unique_ptr<plataforma::Servicio>> registrarServicio(
    plataforma::AdministradorServicios& adm, const std::string& programa, long long puerto);

// Whether the process with an id still runs.
using ProcesoVivo = std::function<bool(std::uint32_t)>;
// From the system's process list; a list that cannot be read says yes.
bool procesoEnLista(std::uint32_t id);

// How long Windows waits for the service when it shuts down: the bridge's
// longest graceful stop (330 s) and a margin, as for the installer's stop.
inline constexpr std::chrono::seconds kEsperaPreapagado{340};
// How long a stopped service's process may take to end and let go of the
// program file, within the stop's own limit.
inline constexpr std::chrono::seconds kEsperaFinProceso{30};

// Stops the service and waits until it reports stopped, at most `limite`. A
// service that cannot take the stop yet (start pending, error 1061) gets it
// as soon as it can, within the same limit. Once stopped, waits until the
// process that ran it has ended (at most kEsperaFinProceso, still within
// `limite`), so that its program file can be replaced or deleted; a process
// that stays is left for the caller's own failure to report.
Hecho detenerServicio(plataforma::Servicio& s, std::chrono::milliseconds limite,
                      const RelojEspera& reloj = RelojEspera::real(),
                      const ProcesoVivo& vivo = procesoEnLista);

// Waits until the service runs; fails at once when it reports stopped.
Hecho esperarEjecucion(plataforma::Servicio& s, std::chrono::milliseconds limite,
                       const RelojEspera& reloj = RelojEspera::real());

}  // namespace norvek
