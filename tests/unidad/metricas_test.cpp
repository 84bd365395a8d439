// What a remote call's outcome counts as, and when the outage watch speaks.
#include "puente/metricas.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace norvek {
namespace {

using namespace std::chrono_literals;
using Reloj = Metricas::Reloj;

// Result and usability are judged apart: a 404 and a 503 both count as errorHTTP, yet only the 404
// shows that the service itself answered. Of the failed statuses listed, 400 and 404 are usable,
// while 302, 407, 408, 429, 500 and 503 are not.
TEST(DesenlaceLlamada, ResultadoYSiElRemotoRespondio) {
    struct Caso {
        Desenlace desenlace;
        int estado;
        ResultadoLlamada resultado;
        // Three states: true, false, or empty for a cancelled call, which tells nothing about the
        // remote either way.
        std::optional<bool> utilizable;
    };
    const Caso casos[] = {
        {Desenlace::okVerdadero, 200, ResultadoLlamada::ok, true},
        {Desenlace::okFalso, 201, ResultadoLlamada::noOk, true},
        // A 2xx that is not the service's JSON (a portal's page) is no usable answer.
        {Desenlace::noJSON, 200, ResultadoLlamada::noOk, false},
        {Desenlace::sinOk, 200, ResultadoLlamada::noOk, false},
        {Desenlace::demasiadoGrande, 200, ResultadoLlamada::noOk, false},
        {Desenlace::incompatible, 200, ResultadoLlamada::noOk, false},
        // A body cut short is no answer.
        {Desenlace::cuerpoCortado, 200, ResultadoLlamada::sinRespuesta, false},
        {Desenlace::estadoFallido, 400, ResultadoLlamada::errorHTTP, true},
        {Desenlace::estadoFallido, 404, ResultadoLlamada::errorHTTP, true},
        {Desenlace::estadoFallido, 407, ResultadoLlamada::errorHTTP, false},
        {Desenlace::estadoFallido, 408, ResultadoLlamada::errorHTTP, false},
        {Desenlace::estadoFallido, 429, ResultadoLlamada::errorHTTP, false},
        {Desenlace::estadoFallido, 500, ResultadoLlamada::errorHTTP, false},
        {Desenlace::estadoFallido, 503, ResultadoLlamada::errorHTTP, false},
        {Desenlace::estadoFallido, 302, ResultadoLlamada::errorHTTP, false},
        {Desenlace::sinRespuesta, 0, ResultadoLlamada::sinRespuesta, false},
        {Desenlace::cancelada, 0, ResultadoLlamada::cancelada, std::nullopt},
    };
    for (const auto& c : casos) {
        const auto d = desenlaceDe(c.desenlace, c.estado);
        EXPECT_EQ(d.resultado, c.resultado) << c.estado;
        EXPECT_EQ(d.utilizable, c.utilizable) << c.estado;
        EXPECT_EQ(d.estado, c.estado);
    }
}

// The watch against counters fed by hand, on a clock the test moves.
struct Escena {
    Escena() {
        // Captures this and reads ahora at each call, so a test that advances ahora also moves the
        // time the counters see.
        m.reloj = [this] { return ahora; };
    }
    // A copy's clock would still point at the first scene's ahora, so copying is ruled out.
    Escena(const Escena&) = delete;
    void llamada(Desenlace d, int estado) { m.llamada(1, desenlaceDe(d, estado), 10ms); }
    void falla503() { llamada(Desenlace::estadoFallido, 503); }
    void exito() { llamada(Desenlace::okVerdadero, 200); }
    // The watch gets the counters together with the scene's own time; an empty result means there
    // is nothing new to announce.
    std::optional<VigiaRemoto::Aviso> revisar() { return v.revisar(m.estadoRemoto(), ahora); }

    Reloj::time_point ahora = Reloj::time_point(1000h);
    Metricas m;
    VigiaRemoto v;
};

TEST(VigiaRemoto, UnaCaidaDaUnAvisoYUnaVuelta) {
    Escena t;
    auto& ahora = t.ahora;
    auto exito = [&] { t.exito(); };
    auto falla503 = [&] { t.falla503(); };
    auto revisar = [&] { return t.revisar(); };
    exito();
    falla503();
    EXPECT_FALSE(revisar());
    // A lone failure followed by silence says nothing about the next minute.
    ahora += 120s;
    EXPECT_FALSE(revisar());
    exito();
    EXPECT_FALSE(revisar());
    falla503();
    ahora += 59s;
    falla503();
    // The success above ended the earlier run, so the new one holds two failures 59 s apart, just
    // short of the 60 s at which the watch speaks here.
    EXPECT_FALSE(revisar());
    ahora += 1s;
    falla503();
    const auto caida = revisar();
    ASSERT_TRUE(caida);
    EXPECT_TRUE(caida->caido);
    EXPECT_EQ(caida->duracion, 60s);
    // Failures at 0, 59 and 60 s of this run; the one before the success is left out.
    EXPECT_EQ(caida->fallos, 3u);
    // Further failures, and a cancelled call, add nothing.
    ahora += 60s;
    falla503();
    t.llamada(Desenlace::cancelada, 0);
    EXPECT_FALSE(revisar());
    ahora += 10s;
    exito();
    const auto vuelta = revisar();
    ASSERT_TRUE(vuelta);
    EXPECT_FALSE(vuelta->caido);
    // Counted from the first failure of the run to the success: 60 + 60 + 10 s.
    EXPECT_EQ(vuelta->duracion, 130s);
    EXPECT_FALSE(revisar());
    EXPECT_FALSE(t.v.caido());
}

// Two 503s lie 60 s apart in every case, enough for a notice; what happens at 30 s decides. An
// answer that counts as usable, even a 404 or an ok of false, breaks the run, whereas a cancelled
// call leaves it standing.
TEST(VigiaRemoto, UnaRespuestaUtilizableEnMedioNoEsCaida) {
    struct Caso {
        const char* nombre;
        std::function<void(Escena&)> enMedio;
        bool caida;
    };
    const Caso casos[] = {
        {"ok", [](Escena& t) { t.exito(); }, false},
        {"ok falso", [](Escena& t) { t.llamada(Desenlace::okFalso, 200); }, false},
        {"404 del servicio", [](Escena& t) { t.llamada(Desenlace::estadoFallido, 404); }, false},
        {"sin respuesta", [](Escena& t) { t.llamada(Desenlace::sinRespuesta, 0); }, true},
        {"407 del proxy", [](Escena& t) { t.llamada(Desenlace::estadoFallido, 407); }, true},
        {"cancelada", [](Escena& t) { t.llamada(Desenlace::cancelada, 0); }, true},
    };
    for (const auto& c : casos) {
        // A new scene per case, since counters and watch both remember earlier calls.
        Escena t;
        t.falla503();
        t.ahora += 30s;
        c.enMedio(t);
        t.ahora += 30s;
        t.falla503();
        const auto a = t.revisar();
        EXPECT_EQ(a.has_value(), c.caida) << c.nombre;
    }
}

}  // namespace
}  // namespace norvek
