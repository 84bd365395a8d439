/*
 * Turns a failure's record or a finished remote reading into a local answer: the outcome comes
 * first, then its row of kRespuestasADesenlace gives the status.
 */
#include "puente/desenlaces.hpp"

#include <utility>

namespace norvek {

namespace {
// filaDe indexes the table by the enumerator's number, so a row out of place would quietly give
// one outcome the status of another.
constexpr bool enOrden() {
    for (std::size_t i = 0; i < kRespuestasADesenlace.size(); ++i) {
        if (static_cast<std::size_t>(kRespuestasADesenlace[i].desenlace) != i) return false;
    }
    return true;
}
static_assert(enOrden(), "one row per outcome, in the order of Desenlace");

Desenlace desenlaceDeTipo(TipoError tipo) {
    switch (tipo) {
        case TipoError::entrada:
            return Desenlace::noEnviada;
        case TipoError::sinRespuesta:
            return Desenlace::sinRespuesta;
        case TipoError::respuestaFallida:
        case TipoError::resultadoNoOk:
            return Desenlace::incompatible;
    }
    std::unreachable();
}
}  // namespace

Desenlace desenlaceDeError(const Error& e) {
    // A remote status outweighs the error's kind: 404 is passed on as 404, while 304 is not
    // transmissible and becomes 502.
    if (estadoHTTPDe(e) != 0) return Desenlace::estadoFallido;
    return desenlaceDeTipo(tipoDe(e));
}

unsigned estadoHTTPDeTipo(TipoError tipo) {
    return filaDe(desenlaceDeTipo(tipo)).estado;
}

RespuestaLocal responderError(const Error& e) {
    return sobreDeError(estadoLocal(desenlaceDeError(e), estadoHTTPDe(e)), e.mensaje());
}

RespuestaLocal responderLectura(LecturaRemota l) {
    const unsigned estado = estadoLocal(l.desenlace, l.estado);
    if (!l.respuesta) return sobreDeError(estado, l.respuesta.error().mensaje());
    return responderJSON(estado, std::move(l.respuesta->crudo));
}

}  // namespace norvek
