// The bridge as the Windows service NorvekOCR: the service routine, its status
// reports and its event-log entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <functional>
#include "base/contexto.hpp"
#include "constantes/constantes.hpp"
#include "errores/errores.hpp"
#include "plataforma/despachador.hpp"
#include "plataforma/registro_eventos.hpp"
#include "puente/metricas.hpp"
#include "puente/puente.hpp"

namespace norvek {

namespace textos {
inline constexpr std::string_view kConfigNoDisponibleServicio =
    "La configuración de NORVEK-OCR no está disponible: ";
inline constexpr std::string_view kPuenteResponde503 =
    " El puente responderá 503 hasta que la configuración esté en su lugar.";
inline constexpr std::string_view kNoSePudoIniciarPuente = "No se pudo iniciar el puente: ";
inline constexpr std::string_view kPuenteActivo =
    "Puente NORVEK-OCR " NORVEK_VERSION " activo en http://127.0.0.1:";
// After the port, when the bridge holds the IPv6 loopback address as well.
inline constexpr std::string_view kTambienIPv6 = " y http://[::1]:";
inline constexpr std::string_view kPuenteSeDetuvo = "El puente se detuvo inesperadamente: ";
inline constexpr std::string_view kPuenteDetenido = "Puente NORVEK-OCR detenido.";
// Before where the remote calls' proxy comes from, on serve's second start-up line.
inline constexpr std::string_view kConexionRemota = "Conexión al servicio remoto: ";
inline constexpr std::string_view kRemotoCaido =
    "El servicio remoto no da respuestas utilizables: fallaron todas las llamadas durante %s s "
    "(%s llamadas). El puente sigue atendiendo y avisará cuando vuelva a responder.";
inline constexpr std::string_view kBitacoraNoEscribe =
    "No se puede escribir el registro de solicitudes en %s: %s. El puente sigue atendiendo y lo "
    "intentará de nuevo.";
inline constexpr std::string_view kBitacoraNoEscribeServe =
    "Aviso: no se puede escribir el registro de solicitudes en %s: %s. El puente sigue sin "
    "él.\n";
inline constexpr std::string_view kRemotoVuelve =
    "El servicio remoto vuelve a responder, tras %s s sin respuestas utilizables.";
}  // namespace textos

inline constexpr std::uint32_t kEventoInformacion = 1;
inline constexpr std::uint32_t kEventoError = 2;
// The remote service has given no usable answer for a while (VigiaRemoto).
inline constexpr std::uint32_t kEventoRemotoCaido = 3;
inline constexpr std::uint32_t kEsperaDeteniendoMs = 10000;
// Start pending is reported with a checkpoint and a wait hint, so that the
// manager knows how long to wait before it counts the start as hung.
inline constexpr std::uint32_t kEsperaIniciandoMs = 10000;

// What the bridge's task leaves for the service routine: the ready signal,
// fired once with the port it listens on, and its result, in a queue of one
// place. Each wakes the routine through the queue of change requests.
class SenalesPuente {
public:
    explicit SenalesPuente(plataforma::ColaPeticiones& cola) : cola_(cola) {}
    void listo(long long puerto);
    void terminado(Hecho resultado);
    std::optional<long long> puertoListo() const;
    std::optional<Hecho> resultado() const;

private:
    plataforma::ColaPeticiones& cola_;
    mutable std::mutex mu_;
    std::optional<long long> puerto_;
    std::optional<Hecho> resultado_;
};

class manejadorServicio : public plataforma::ManejadorServicio {
public:
    long long puerto = constantes::kPuertoPredeterminado;
    std::unique_ptr<plataforma::RegistroEventos> registro;  // none: no entries
    std::chrono::milliseconds intervaloParada{5000};        // between stop-pending reports
    // Where the remote calls' proxy comes from (proxyDeArranque), added in
    // parentheses to the "activo en" entry; nothing when empty.
    std::string origenProxy;
    // Whether the bridge listens on [::1] as well as on 127.0.0.1, which the
    // "activo en" entry then names too; unknown until the bridge listens.
    std::optional<bool> escuchaIPv6;
    // The running bridge's counters, looked at every `intervaloRevision` while it
    // runs, for the entries that say the remote service is down or back; none
    // before the bridge is built.
    const Metricas* metricas = nullptr;
    std::chrono::milliseconds intervaloRevision{5000};

    // Reports start pending, builds the bridge (it starts even without a
    // usable configuration), runs it in a task of its own and `atender`s.
    plataforma::FinServicio Execute(const std::vector<std::string>& args,
                                    plataforma::ColaPeticiones& peticiones,
                                    plataforma::ReporteEstados& estados) override;

    // Once the bridge's task runs: waits until it listens or fails, reports
    // running, then answers the manager until the bridge ends. A stop,
    // preshutdown or shutdown cancels `parada` and reports stop pending every
    // `intervaloParada` with rising checkpoints until the bridge's result.
    plataforma::FinServicio atender(plataforma::ColaPeticiones& peticiones,
                                    plataforma::ReporteEstados& estados, SenalesPuente& puente,
                                    const Contexto& parada);

    // Event-log entries: error with ID 2, information with ID 1. Without a
    // log they do nothing; their own failures are ignored.
    void fallo(std::string_view mensaje);
    void info(std::string_view mensaje);
    // A warning entry with ID 3.
    void advertencia(std::string_view mensaje);

    // Writes the entry that the remote service is down (a warning) or back (an
    // information entry) when `metricas` say it has just become so.
    void revisarRemoto();

    // An error entry asked for from another thread (the request log's writer):
    // kept, and written by the routine's own thread, as every entry is.
    void falloDesdeOtroHilo(std::string mensaje, plataforma::ColaPeticiones& despertar);
    void escribirPendientes();

private:
    VigiaRemoto vigia_;
    std::mutex muPendientes_;
    std::vector<std::string> pendientes_;
};

// The request log of bridge `p`, in the folder next to its configuration and
// counted in its metrics. When writing fails `alFallar` gets `plantilla` with
// the folder and the system's text in its two %s.
std::unique_ptr<BitacoraSolicitudes> crearBitacora(
    puente& p, std::string_view plantilla, std::function<void(const std::string&)> alFallar);

// Whether a failed dispatcher only says that the manager did not start this
// process: an answer that counts when the process list could not tell (the
// process then runs its command), and not when the list said "service".
bool noIniciadoPorAdministrador(plataforma::OrigenProceso origen,
                                const plataforma::FallaSistema& falla);

}  // namespace norvek
