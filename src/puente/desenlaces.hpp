// What a local client gets for each way its forwarded request can end: one
// table, read by every forwarding handler. The outcome comes from the one
// reading of the remote result (clasificarRespuesta, remoto/solicitud.hpp); a
// failure known only by its error record (one made before any call, or handed
// on by a later step) stands for the outcome its record says.
#pragma once

#include <array>

#include "errores/errores.hpp"
#include "puente/puente.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

// The status of a row that passes the remote service's own on.
inline constexpr unsigned kEstadoDelRemoto = 0;

// An outcome's local status; kEstadoDelRemoto: the remote answer's, when it can
// be passed on as it is (estadoTransmisible), else 502. The two outcomes that are
// no failure (okFalso, okVerdadero) pass the remote body on as it came; every
// other answers with the error envelope and its failure's message.
struct RespuestaADesenlace {
    Desenlace desenlace;
    unsigned estado;
};

// In the order of Desenlace, one row each.
inline constexpr std::array<RespuestaADesenlace, kDesenlaces> kRespuestasADesenlace{{
    {Desenlace::noEnviada, 400},
    {Desenlace::cancelada, 504},
    {Desenlace::sinRespuesta, 504},
    {Desenlace::estadoFallido, kEstadoDelRemoto},
    {Desenlace::cuerpoCortado, 504},
    {Desenlace::demasiadoGrande, 502},
    {Desenlace::noJSON, 502},
    {Desenlace::sinOk, 502},
    {Desenlace::incompatible, 502},
    {Desenlace::okFalso, 200},
    {Desenlace::okVerdadero, 200},
}};

constexpr const RespuestaADesenlace& filaDe(Desenlace d) {
    return kRespuestasADesenlace[static_cast<std::size_t>(d)];
}

// Whether a remote error status can be passed to the local client as it is. Some
// statuses mean something to HTTP itself rather than to the request: an interim
// answer (1xx), "not modified" (an answer to a conditional request this client never
// made, and one that may not carry a body) and "proxy authentication required" (it
// would speak for a proxy the local client does not use). Those, and numbers outside
// the three-digit range, are an answer the bridge cannot use, like any other.
constexpr bool estadoTransmisible(int estado) {
    return estado >= 200 && estado <= 599 && estado != 304 && estado != 407;
}

// The local status of an outcome; `estadoRemoto` is the remote answer's status.
constexpr unsigned estadoLocal(Desenlace d, int estadoRemoto) {
    const unsigned e = filaDe(d).estado;
    if (e != kEstadoDelRemoto) return e;
    return estadoTransmisible(estadoRemoto) ? static_cast<unsigned>(estadoRemoto) : 502u;
}

// The outcome a failure's record stands for: its remote status, else its kind.
Desenlace desenlaceDeError(const Error& e);

// The status the bridge answers a failure of `tipo` with, when the failure
// carries no remote status of its own.
unsigned estadoHTTPDeTipo(TipoError tipo);

// The answer to a forwarded request whose remote call has ended.
RespuestaLocal responderLectura(LecturaRemota l);

}  // namespace norvek
