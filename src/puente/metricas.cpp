/*
 * Counts what the bridge does, writes the counts as Prometheus text, and tells when the remote
 * service seems to go down or come back. desenlaceDe reduces an ended call to a result and a
 * verdict on the service; Metricas::llamada adds both to relaxed atomic counters and keeps the
 * current run of failures. estadoRemoto copies that run out, and VigiaRemoto::revisar compares the
 * copy with what it remembers from earlier visits. texto reads the same counters and adds the
 * values its caller measured.
 */
#include "puente/metricas.hpp"

#include <charconv>
#include <utility>

#include "constantes/constantes.hpp"

namespace norvek {

namespace {

// Names for the indices that follow those of kRutas; nombreRutaMetrica reads them by position, so
// their order must be that of the metric indices.
constexpr std::array<std::string_view, 4> kPropias{"operaciones", "salud", "metricas", "ninguna"};
constexpr std::array<std::string_view, 5> kClases{"1xx", "2xx", "3xx", "4xx", "5xx"};
// Read with the index of rechazos_. If kCausasRechazo grows without a new name here, the array
// still compiles and the added cause gets an empty label.
constexpr std::array<std::string_view, kCausasRechazo> kCausas{"cupos", "conexiones", "guardia",
                                                               "limites"};
// The bucket bounds as the exposition writes them, in seconds.
constexpr std::array<std::string_view, kCubetasDuracionUs.size()> kLimitesTexto{
    "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "30", "60", "120", "300"};

// Relaxed is enough because each counter is a total of its own; counters read one after another
// need not belong to the same instant.
std::uint64_t leer(const std::atomic<std::uint64_t>& a) {
    return a.load(std::memory_order_relaxed);
}

// Appends to the caller's string, which must outlive it. Nothing is escaped, so label values must
// not hold a quote, a backslash or a line feed.
class Escritor {
public:
    explicit Escritor(std::string& s) : s_(s) {}
    // Must come before the samples of its family, as the text format expects the HELP and TYPE
    // lines ahead of them.
    void familia(std::string_view nombre, std::string_view tipo, std::string_view ayuda) {
        s_.append("# HELP ").append(nombre).append(" ").append(ayuda).append("\n");
        s_.append("# TYPE ").append(nombre).append(" ").append(tipo).append("\n");
    }
    // One sample; `etiquetas` is empty or `a="x",b="y"`.
    void muestra(std::string_view nombre, std::string_view etiquetas, std::uint64_t valor) {
        cabeza(nombre, etiquetas);
        // The largest 64-bit value has 20 digits, so the conversion always fits and its error code
        // needs no check.
        char b[24];
        const auto r = std::to_chars(b, b + sizeof b, valor);
        s_.append(b, r.ptr).append("\n");
    }
    // Callers cast to std::int64_t to choose this overload: a plain int converts equally well to
    // both integer types, and the call would be ambiguous.
    void muestra(std::string_view nombre, std::string_view etiquetas, std::int64_t valor) {
        cabeza(nombre, etiquetas);
        char b[24];
        const auto r = std::to_chars(b, b + sizeof b, valor);
        s_.append(b, r.ptr).append("\n");
    }
    void muestraReal(std::string_view nombre, std::string_view etiquetas, double valor) {
        cabeza(nombre, etiquetas);
        char b[32];
        // Fixed notation with six decimals keeps whole microseconds once they are given in
        // seconds: 1500000 µs is written as 1.500000.
        const auto r = std::to_chars(b, b + sizeof b, valor, std::chars_format::fixed, 6);
        s_.append(b, r.ptr).append("\n");
    }

private:
    // Leaves the braces out when there are no labels, so a sample reads either name{a="x"} 5 or
    // name 5.
    void cabeza(std::string_view nombre, std::string_view etiquetas) {
        s_.append(nombre);
        if (!etiquetas.empty()) s_.append("{").append(etiquetas).append("}");
        s_.append(" ");
    }
    std::string& s_;
};

std::string etiqueta(std::string_view k, std::string_view v) {
    std::string s(k);
    s.append("=\"").append(v).append("\"");
    return s;
}

}  // namespace

// Indices below kRutas.size() take the route table's name; the first one after it maps to entry 0
// of kPropias. An index from kRutasMetrica on is named like a request without a route.
std::string_view nombreRutaMetrica(std::size_t i) {
    if (i < kRutas.size()) return kRutas[i].nombre;
    if (i < kRutasMetrica) return kPropias[i - kRutas.size()];
    return "ninguna";
}

std::string_view nombreResultado(ResultadoLlamada r) {
    switch (r) {
        case ResultadoLlamada::ok:
            return "ok";
        case ResultadoLlamada::noOk:
            return "no_ok";
        case ResultadoLlamada::errorHTTP:
            return "error_http";
        case ResultadoLlamada::sinRespuesta:
            return "sin_respuesta";
        case ResultadoLlamada::cancelada:
            return "cancelada";
    }
    // Reached only by a number that is no enumerator, which still gets a valid label.
    return "sin_respuesta";
}

// The third field is a three-way verdict: true shows the service working, false counts as a
// failure, and nullopt leaves the verdict on it untouched. A refusal by the service itself is a
// sign of life, so okFalso and a 404 give true, while 429 and 500 give false.
DesenlaceLlamada desenlaceDe(Desenlace d, int estado) {
    switch (d) {
        case Desenlace::okVerdadero:
            return {ResultadoLlamada::ok, estado, true};
        case Desenlace::okFalso:
            return {ResultadoLlamada::noOk, estado, true};
        case Desenlace::estadoFallido: {
            // 407 comes from a proxy, 408 and 429 from a server that does not take the call.
            const bool propia =
                estado >= 400 && estado <= 499 && estado != 407 && estado != 408 && estado != 429;
            return {ResultadoLlamada::errorHTTP, estado, propia};
        }
        // A body cut short is no answer; one that is not the service's JSON (a portal,
        // a proxy's page) is an answer, but not a usable one.
        case Desenlace::cuerpoCortado:
        case Desenlace::sinRespuesta:
            return {ResultadoLlamada::sinRespuesta, estado, false};
        case Desenlace::demasiadoGrande:
        case Desenlace::noJSON:
        case Desenlace::sinOk:
        case Desenlace::incompatible:
            return {ResultadoLlamada::noOk, estado, false};
        case Desenlace::cancelada:
            return {ResultadoLlamada::cancelada, estado, std::nullopt};
        // Never sent: it tells nothing about the remote service.
        case Desenlace::noEnviada:
            return {ResultadoLlamada::sinRespuesta, 0, std::nullopt};
    }
    std::unreachable();
}

Metricas::Metricas() : inicio_(Reloj::now()) {}

void Metricas::llamada(std::size_t ruta, const DesenlaceLlamada& d, Reloj::duration duracion) {
    const ResultadoLlamada r = d.resultado;
    // Keeps the index inside the per-call arrays: a route that has no place in them is counted
    // under kMetricaOperaciones.
    const std::size_t i = ruta < kRutasLlamada ? ruta : kMetricaOperaciones;
    llamadas_[i][static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duracion).count();
    // Finds the first bound not below the duration; bounds are inclusive, as `le` requires. A call
    // of 300 ms passes 0.05, 0.1 and 0.25 and stops at 0.5, cell 3. One longer than the last bound
    // lands in the extra cell after it.
    std::size_t c = 0;
    while (c < kCubetasDuracionUs.size() && us > kCubetasDuracionUs[c]) ++c;
    cubetas_[i][c].fetch_add(1, std::memory_order_relaxed);
    // A negative duration adds nothing; cast to unsigned it would become a huge number and spoil
    // the sum.
    sumaUs_[i].fetch_add(us > 0 ? static_cast<std::uint64_t>(us) : 0, std::memory_order_relaxed);

    // Calls without a verdict are in the counters above by now, but neither extend nor end a run
    // of failures.
    if (!d.utilizable) return;
    if (*d.utilizable) {
        utilizables_.fetch_add(1, std::memory_order_relaxed);
        fallosSeguidos_.store(0, std::memory_order_relaxed);
        // Zero means that no run is open, which lets the next failure record its own time as the
        // first.
        primerFallo_.store(0, std::memory_order_relaxed);
        return;
    }
    const Reloj::rep t = ahora().time_since_epoch().count();
    fallosSeguidos_.fetch_add(1, std::memory_order_relaxed);
    Reloj::rep nadie = 0;
    // Succeeds only while the value is still zero, so just the first failure of a run sets it.
    // With failures at 100 and 130, primerFallo_ stays 100 and ultimoFallo_ moves to 130.
    primerFallo_.compare_exchange_strong(nadie, t, std::memory_order_relaxed);
    ultimoFallo_.store(t, std::memory_order_relaxed);
}

Metricas::EstadoRemoto Metricas::estadoRemoto() const {
    EstadoRemoto e;
    e.utilizables = utilizables_.load(std::memory_order_relaxed);
    e.fallosSeguidos = fallosSeguidos_.load(std::memory_order_relaxed);
    const Reloj::rep primero = primerFallo_.load(std::memory_order_relaxed);
    const Reloj::rep ultimo = ultimoFallo_.load(std::memory_order_relaxed);
    // Without an open run both times keep the values EstadoRemoto starts with, so fallosSeguidos
    // has to be looked at before them.
    if (primero != 0) {
        e.primerFallo = Reloj::time_point(Reloj::duration(primero));
        e.ultimoFallo = Reloj::time_point(Reloj::duration(ultimo));
    }
    return e;
}

std::string Metricas::texto(const MedidasActuales& m) const {
    std::string s;
    s.reserve(32 * 1024);
    Escritor e(s);

    e.familia("norvek_solicitudes_total", "counter",
              "Respuestas del puente a clientes locales, por ruta y clase de estado.");
    // Pairs still at zero are written too, so each series exists before its first event.
    for (std::size_t r = 0; r < kRutasMetrica; ++r) {
        for (std::size_t c = 0; c < kClases.size(); ++c) {
            e.muestra("norvek_solicitudes_total",
                      etiqueta("ruta", nombreRutaMetrica(r)) + "," + etiqueta("clase", kClases[c]),
                      leer(solicitudes_[r][c]));
        }
    }

    e.familia("norvek_llamadas_remotas_total", "counter",
              "Llamadas al servicio remoto, por ruta y resultado.");
    for (std::size_t r = 0; r < kRutasLlamada; ++r) {
        for (std::size_t k = 0; k < kResultadosLlamada; ++k) {
            // The cast needs the enumerators of ResultadoLlamada to run from 0 without gaps, the
            // same numbering llamada uses to store them.
            e.muestra("norvek_llamadas_remotas_total",
                      etiqueta("ruta", nombreRutaMetrica(r)) + "," +
                          etiqueta("resultado", nombreResultado(static_cast<ResultadoLlamada>(k))),
                      leer(llamadas_[r][k]));
        }
    }

    e.familia("norvek_llamadas_remotas_duracion_segundos", "histogram",
              "Duración de las llamadas al servicio remoto, por ruta.");
    for (std::size_t r = 0; r < kRutasLlamada; ++r) {
        const std::string ruta = etiqueta("ruta", nombreRutaMetrica(r));
        // The cells hold separate counts, but the format wants each bucket to include the smaller
        // ones: cells 2, 1, 0, 4 are written as 2, 3, 3, 7. The loop runs one step past the bounds
        // to write +Inf.
        std::uint64_t acumulado = 0;
        for (std::size_t c = 0; c <= kCubetasDuracionUs.size(); ++c) {
            acumulado += leer(cubetas_[r][c]);
            const std::string_view le = c < kLimitesTexto.size() ? kLimitesTexto[c] : "+Inf";
            e.muestra("norvek_llamadas_remotas_duracion_segundos_bucket",
                      ruta + "," + etiqueta("le", le), acumulado);
        }
        e.muestraReal("norvek_llamadas_remotas_duracion_segundos_sum", ruta,
                      static_cast<double>(leer(sumaUs_[r])) / 1e6);
        // The count is the running total itself, not another counter, so it equals the +Inf bucket
        // even if calls are being recorded meanwhile.
        e.muestra("norvek_llamadas_remotas_duracion_segundos_count", ruta, acumulado);
    }

    e.familia("norvek_cupos_en_uso", "gauge", "Cupos de reenvío ocupados ahora.");
    e.muestra("norvek_cupos_en_uso", "", static_cast<std::int64_t>(m.cuposEnUso));
    e.familia("norvek_cupos_maximo", "gauge", "Cupos de reenvío en total.");
    e.muestra("norvek_cupos_maximo", "", static_cast<std::int64_t>(m.cuposMaximo));

    e.familia("norvek_conexiones_abiertas", "gauge", "Conexiones de clientes locales abiertas.");
    e.muestra("norvek_conexiones_abiertas", "", conexiones_.load(std::memory_order_relaxed));

    e.familia("norvek_rechazos_total", "counter",
              "Conexiones o solicitudes rechazadas antes de atenderlas, por causa.");
    for (std::size_t c = 0; c < kCausasRechazo; ++c)
        e.muestra("norvek_rechazos_total", etiqueta("causa", kCausas[c]), leer(rechazos_[c]));

    e.familia("norvek_bytes_recibidos_total", "counter",
              "Bytes de cuerpos de solicitud recibidos de clientes locales.");
    e.muestra("norvek_bytes_recibidos_total", "", leer(bytesClientes_));
    e.familia("norvek_bytes_enviados_remoto_total", "counter",
              "Bytes de cuerpos de solicitud enviados al servicio remoto.");
    e.muestra("norvek_bytes_enviados_remoto_total", "", leer(bytesRemoto_));

    e.familia("norvek_registro_lineas_descartadas_total", "counter",
              "Líneas del registro de solicitudes perdidas: cola llena o escritura fallida.");
    e.muestra("norvek_registro_lineas_descartadas_total", etiqueta("causa", "cola_llena"),
              leer(lineasDescartadas_));
    e.muestra("norvek_registro_lineas_descartadas_total", etiqueta("causa", "escritura"),
              leer(lineasNoEscritas_));

    e.familia("norvek_config_recargas_total", "counter",
              "Lecturas aceptadas del archivo de configuración.");
    e.muestra("norvek_config_recargas_total", "", m.recargasConfig);
    e.familia("norvek_config_utilizable", "gauge",
              "1 cuando la configuración se puede usar ahora, 0 si no.");
    e.muestra("norvek_config_utilizable", "", static_cast<std::int64_t>(m.configUtilizable));

    e.familia("norvek_segundos_desde_inicio", "gauge", "Segundos desde que arrancó el puente.");
    // Counted from the construction of this object, where inicio_ is taken.
    e.muestraReal("norvek_segundos_desde_inicio", "",
                  std::chrono::duration<double>(Reloj::now() - inicio_).count());

    e.familia("norvek_build_info", "gauge", "Versión de NORVEK-OCR; el valor es siempre 1.");
    e.muestra("norvek_build_info", etiqueta("version", constantes::kVersion),
              static_cast<std::int64_t>(1));
    return s;
}

// Gives a notice only on a change, one for the fall and one for the recovery; the visits between
// return nothing. It relies on caido_, so one object must see the successive states.
std::optional<VigiaRemoto::Aviso> VigiaRemoto::revisar(const Metricas::EstadoRemoto& e,
                                                       Metricas::Reloj::time_point ahora) {
    if (!caido_) {
        // The span runs from the first failure to the last, not to now: a lone failure followed by
        // silence spans zero and does not grow. A span of exactly kUmbral is enough.
        if (e.fallosSeguidos == 0 || e.ultimoFallo - e.primerFallo < kUmbral) return std::nullopt;
        caido_ = true;
        // Recovery is judged by this count having changed, not by the run being empty. If it was
        // 41 at the fall and is 42 now, the service has answered, even when new failures have
        // followed before this visit.
        utilizablesAlCaer_ = e.utilizables;
        desde_ = e.primerFallo;
        return Aviso{true, std::chrono::duration_cast<std::chrono::seconds>(e.ultimoFallo - desde_),
                     e.fallosSeguidos};
    }
    if (e.utilizables == utilizablesAlCaer_) return std::nullopt;
    caido_ = false;
    // The outage is measured from the first failure to this visit, cut to whole seconds: 90.7 s
    // gives 90.
    return Aviso{false, std::chrono::duration_cast<std::chrono::seconds>(ahora - desde_), 0};
}

}  // namespace norvek
