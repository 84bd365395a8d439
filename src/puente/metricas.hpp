// The bridge's counters, read by a monitor on GET /v1/metricas (Prometheus text
// format 0.0.4), and what they tell about the remote service being down.
//
// Everything the forwarding path touches is a relaxed atomic in a fixed array
// indexed by route: counting takes no lock and allocates nothing. Only the
// scrape builds text.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errores/errores.hpp"
#include "remoto/rutas.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

// Where a request or a remote call is counted: the routes of the table in their
// order, then the bridge's own paths, then whatever matched no route.
inline constexpr std::size_t kMetricaOperaciones = kRutas.size();
inline constexpr std::size_t kMetricaSalud = kRutas.size() + 1;
inline constexpr std::size_t kMetricaMetricas = kRutas.size() + 2;
inline constexpr std::size_t kMetricaNinguna = kRutas.size() + 3;
inline constexpr std::size_t kRutasMetrica = kRutas.size() + 4;
// Remote calls are made on the table's routes and on the operation queries.
inline constexpr std::size_t kRutasLlamada = kRutas.size() + 1;

// The label of an index ("procesar", "operaciones", "salud", "metricas", "ninguna").
std::string_view nombreRutaMetrica(std::size_t indice);
inline std::size_t indiceMetrica(const RutaAPI& r) {
    return static_cast<std::size_t>(&r - kRutas.data());
}

// How one remote call ended.
enum class ResultadoLlamada : std::uint8_t {
    ok,            // an answer whose "ok" is true
    noOk,          // a 2xx answer whose "ok" is not true, or that is not a usable JSON object
    errorHTTP,     // an answer with a status outside 2xx
    sinRespuesta,  // no answer: refused, reset, timed out, cut short
    cancelada,     // the local client went away first
};
inline constexpr std::size_t kResultadosLlamada = 5;
std::string_view nombreResultado(ResultadoLlamada r);

// Why the bridge refused a connection or a request before doing its work.
enum class CausaRechazo : std::uint8_t {
    cupos,       // all forwarding slots taken (503)
    conexiones,  // the connection cap: refused with 503, or closed to make room
    guardia,     // the local-client guard (403)
    limites,     // a declared body or a header block over its limit (413, 431)
};
inline constexpr std::size_t kCausasRechazo = 4;

// The upper bounds of the duration histogram's buckets, in microseconds; a last
// bucket, +Inf, takes the rest.
inline constexpr std::array<std::int64_t, 12> kCubetasDuracionUs{
    50'000,    100'000,    250'000,    500'000,    1'000'000,   2'500'000,
    5'000'000, 10'000'000, 30'000'000, 60'000'000, 120'000'000, 300'000'000};

// How a remote call ended, and whether that says the remote service is there and
// answering: yes for an answer it gave as itself (a usable 2xx, or a 4xx other than
// those a proxy or an overloaded server gives), no for no answer, a server error, a
// proxy's refusal or a 2xx that is not its JSON; unknown for a call the client
// cancelled, which tells nothing.
struct DesenlaceLlamada {
    ResultadoLlamada resultado = ResultadoLlamada::sinRespuesta;
    int estado = 0;  // the answer's status; 0 without one
    std::optional<bool> utilizable;
};
// What the one reading of a remote result (clasificarRespuesta) counts as: its
// outcome and the answer's status (0 when none came).
DesenlaceLlamada desenlaceDe(Desenlace d, int estado);

// The values read at scrape time rather than counted.
struct MedidasActuales {
    int cuposEnUso = 0;
    int cuposMaximo = 0;
    std::uint64_t recargasConfig = 0;
    bool configUtilizable = false;
};

class Metricas {
public:
    using Reloj = std::chrono::steady_clock;

    Metricas();

    // The clock every time below is read from; the steady clock unless a test
    // sets another before the bridge serves.
    std::function<Reloj::time_point()> reloj;
    Reloj::time_point ahora() const { return reloj ? reloj() : Reloj::now(); }

    // An answer written to a local client, by the route its request was counted under.
    void solicitud(std::size_t ruta, unsigned estado) {
        const std::size_t clase = estado >= 100 && estado <= 599 ? estado / 100 - 1 : 4;
        solicitudes_[ruta < kRutasMetrica ? ruta : kMetricaNinguna][clase].fetch_add(
            1, std::memory_order_relaxed);
    }
    // A remote call that ended after `duracion`. Also what the outage watch goes by.
    void llamada(std::size_t ruta, const DesenlaceLlamada& d, Reloj::duration duracion);
    void rechazo(CausaRechazo c) {
        rechazos_[static_cast<std::size_t>(c)].fetch_add(1, std::memory_order_relaxed);
    }
    void conexionAbierta() { conexiones_.fetch_add(1, std::memory_order_relaxed); }
    void conexionCerrada() { conexiones_.fetch_sub(1, std::memory_order_relaxed); }
    void bytesDeClientes(std::uint64_t n) {
        bytesClientes_.fetch_add(n, std::memory_order_relaxed);
    }
    void bytesAlRemoto(std::uint64_t n) { bytesRemoto_.fetch_add(n, std::memory_order_relaxed); }
    // A request-log line that found the queue full.
    void lineaDescartada() { lineasDescartadas_.fetch_add(1, std::memory_order_relaxed); }
    // A request-log line that could not be written (folder missing, disk full).
    void lineaNoEscrita(std::uint64_t n = 1) {
        lineasNoEscritas_.fetch_add(n, std::memory_order_relaxed);
    }

    // The exposition text.
    std::string texto(const MedidasActuales& m) const;

    // What the outage watch reads (see VigiaRemoto).
    struct EstadoRemoto {
        std::uint64_t utilizables = 0;  // calls with a usable answer since start
        std::uint64_t fallosSeguidos = 0;
        Reloj::time_point primerFallo{};  // of the failures since the last usable answer
        Reloj::time_point ultimoFallo{};
    };
    EstadoRemoto estadoRemoto() const;

private:
    const Reloj::time_point inicio_;
    std::array<std::array<std::atomic<std::uint64_t>, 5>, kRutasMetrica> solicitudes_{};
    std::array<std::array<std::atomic<std::uint64_t>, kResultadosLlamada>, kRutasLlamada>
        llamadas_{};
    std::array<std::array<std::atomic<std::uint64_t>, kCubetasDuracionUs.size() + 1>, kRutasLlamada>
        cubetas_{};
    std::array<std::atomic<std::uint64_t>, kRutasLlamada> sumaUs_{};
    std::array<std::atomic<std::uint64_t>, kCausasRechazo> rechazos_{};
    std::atomic<std::int64_t> conexiones_{0};
    std::atomic<std::uint64_t> bytesClientes_{0};
    std::atomic<std::uint64_t> bytesRemoto_{0};
    std::atomic<std::uint64_t> lineasDescartadas_{0};
    std::atomic<std::uint64_t> lineasNoEscritas_{0};
    // The outage watch: counts of the steady clock, 0 for none.
    std::atomic<std::uint64_t> utilizables_{0};
    std::atomic<std::uint64_t> fallosSeguidos_{0};
    std::atomic<Reloj::rep> primerFallo_{0};
    std::atomic<Reloj::rep> ultimoFallo_{0};
};

// Decides, from what the counters say, when the remote service has been down
// and when it is back: a warning once every call for 60 s has failed (failures
// at least that far apart, no usable answer between them), then one notice at
// the first usable answer after it. At most one pair per outage. Asked from one
// thread, now and then.
class VigiaRemoto {
public:
    static constexpr std::chrono::seconds kUmbral{60};
    struct Aviso {
        bool caido = false;  // true: the warning; false: the notice that it is back
        std::chrono::seconds duracion{0};
        std::uint64_t fallos = 0;
    };
    std::optional<Aviso> revisar(const Metricas::EstadoRemoto& e,
                                 Metricas::Reloj::time_point ahora);
    bool caido() const { return caido_; }

private:
    bool caido_ = false;
    std::uint64_t utilizablesAlCaer_ = 0;
    Metricas::Reloj::time_point desde_{};
};

}  // namespace norvek
