// The routes of the remote service: one record per route, with everything the
// endpoints, the bridge and the senders know about it. Nothing else names a
// route's paths or time limit.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "base/contexto.hpp"

namespace norvek {

// How the bridge takes a route's requests: a multipart document, a JSON body
// of the waitlist or of SOAT, or a GET without a body.
enum class TipoRuta { documento, chequeo, soat, consulta };

struct RutaAPI {
    std::string_view nombre;  // the program's name for the remote operation
    std::string_view remota;  // the path under the remote API's prefix
    std::string_view local;   // the bridge's path
    std::string_view alias;   // a second bridge path to the same route; empty when none
    TipoRuta tipo;
    std::chrono::seconds plazo;  // the time limit of the remote call
    // The request only reads, so that sending it twice does no harm.
    bool soloLee;

    // The remote call outlives its client: one that changes something, once
    // sent, finishes or times out on its own, detached from the cancellation of
    // whoever asked for it, so that it is never left half done.
    constexpr bool sobrevive() const { return !soloLee; }
};

inline constexpr std::chrono::seconds kPlazoConsulta{15};
inline constexpr std::chrono::seconds kPlazoDocumento{300};

inline constexpr std::array<RutaAPI, 9> kRutas{{
    {"procesar", "procesar", "/v1/procesar", "/v1/ocr", TipoRuta::documento, kPlazoDocumento,
     false},
    {"agendar", "procesar-y-agendar", "/v1/agendar", "/v1/procesar-y-agendar", TipoRuta::documento,
     kPlazoDocumento, false},
    {"subir-documento", "subir-documento", "/v1/subir-documento", "", TipoRuta::documento,
     kPlazoDocumento, false},
    {"estado", "estado", "/v1/estado", "", TipoRuta::consulta, kPlazoConsulta, true},
    {"chequeo-disponibilidad", "chequeo-general/disponibilidad",
     "/v1/chequeo-general/disponibilidad", "", TipoRuta::chequeo, kPlazoConsulta, true},
    {"chequeo-registrar", "chequeo-general/registrar", "/v1/chequeo-general/registrar", "",
     TipoRuta::chequeo, std::chrono::seconds(120), false},
    {"chequeo-consultar", "chequeo-general/consultar", "/v1/chequeo-general/consultar", "",
     TipoRuta::chequeo, kPlazoConsulta, true},
    {"soat-validar-paciente", "soat/validar-paciente", "/v1/soat/validar-paciente", "",
     TipoRuta::soat, kPlazoConsulta, true},
    {"soat-solicitud", "soat/solicitud", "/v1/soat/solicitud", "", TipoRuta::soat,
     std::chrono::seconds(180), false},
}};

// Bridge paths outside the table: the health answer and the metrics, which the
// bridge gives itself, and the operation queries, "/v1/operaciones/" and a key, which go to
// the status route's URL with its last segment replaced (urlConsulta).
inline constexpr std::string_view kLocalSalud = "/v1/health";
inline constexpr std::string_view kLocalMetricas = "/v1/metricas";
inline constexpr std::string_view kLocalOperaciones = "/v1/operaciones/";

// The route of a name, or null.
constexpr const RutaAPI* buscarRuta(std::string_view nombre) {
    for (const auto& r : kRutas) {
        if (r.nombre == nombre) return &r;
    }
    return nullptr;
}

// The route that a bridge path leads to (its path or its alias), or null.
constexpr const RutaAPI* rutaDeLocal(std::string_view local) {
    for (const auto& r : kRutas) {
        if (r.local == local || (!r.alias.empty() && r.alias == local)) return &r;
    }
    return nullptr;
}

// The route of a name the program itself writes: a name outside the table
// does not compile where it is used as a constant.
consteval const RutaAPI& rutaFija(std::string_view nombre) {
    return *buscarRuta(nombre);
}

// The context of one call on route `r`: its time limit, under the caller's
// cancellation or, for a call that outlives its client, detached from it.
inline Contexto contextoDeLlamada(const Contexto& ctx, const RutaAPI& r) {
    return r.sobrevive() ? ctx.separado(r.plazo) : ctx.conPlazo(r.plazo);
}

}  // namespace norvek
