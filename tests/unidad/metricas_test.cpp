// What a remote call's outcome counts as, and when the outage watch speaks.
#include "puente/metricas.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace norvek {
namespace {

using namespace std::chrono_literals;
using Reloj = Metricas::Reloj;

Resultado<RespuestaRemota> leida(bool ok) {
    return RespuestaRemota{"{}", json::Valor(), ok};
}

TEST(DesenlaceLlamada, ResultadoYSiElRemotoRespondio) {
    struct Caso {
        int estado;
        bool cancelado;
        Resultado<RespuestaRemota> leida;
        ResultadoLlamada resultado;
        std::optional<bool> utilizable;
    };
    const Caso casos[] = {
        {200, false, leida(true), ResultadoLlamada::ok, true},
        {201, false, leida(false), ResultadoLlamada::noOk, true},
        // A 2xx that is not the service's JSON (a portal's page) is no usable answer.
        {200, false, falla(errRespuesta("no JSON")), ResultadoLlamada::noOk, false},
        // A body cut short is no answer.
        {200, false, falla(errRed("sin respuesta", "")), ResultadoLlamada::sinRespuesta, false},
        {400, false, falla(errHTTP(400, "")), ResultadoLlamada::errorHTTP, true},
        {404, false, falla(errHTTP(404, "")), ResultadoLlamada::errorHTTP, true},
        {407, false, falla(errHTTP(407, "")), ResultadoLlamada::errorHTTP, false},
        {429, false, falla(errHTTP(429, "")), ResultadoLlamada::errorHTTP, false},
        {500, false, falla(errHTTP(500, "")), ResultadoLlamada::errorHTTP, false},
        {503, false, falla(errHTTP(503, "")), ResultadoLlamada::errorHTTP, false},
        {302, false, falla(errHTTP(302, "")), ResultadoLlamada::errorHTTP, false},
        {0, false, falla(errRed("sin respuesta", "")), ResultadoLlamada::sinRespuesta, false},
        {0, true, falla(errRed("cancelada", "")), ResultadoLlamada::cancelada, std::nullopt},
    };
    for (const auto& c : casos) {
        const auto d = desenlaceDe(c.estado, c.cancelado, c.leida);
        EXPECT_EQ(d.resultado, c.resultado) << c.estado;
        EXPECT_EQ(d.utilizable, c.utilizable) << c.estado;
        EXPECT_EQ(d.estado, c.estado);
    }
}

// The watch against counters fed by hand, on a clock the test moves.
struct Escena {
    Escena() {
        m.reloj = [this] { return ahora; };
    }
    Escena(const Escena&) = delete;
    void llamada(ResultadoLlamada r, int estado) {
        m.llamada(1,
                  {r, estado,
                   desenlaceDe(estado, r == ResultadoLlamada::cancelada,
                               estado >= 200 && estado < 300 ? leida(r == ResultadoLlamada::ok)
                                                             : falla(errHTTP(estado, "")))
                       .utilizable},
                  10ms);
    }
    void falla503() { llamada(ResultadoLlamada::errorHTTP, 503); }
    void exito() { llamada(ResultadoLlamada::ok, 200); }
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
    EXPECT_FALSE(revisar());
    ahora += 1s;
    falla503();
    const auto caida = revisar();
    ASSERT_TRUE(caida);
    EXPECT_TRUE(caida->caido);
    EXPECT_EQ(caida->duracion, 60s);
    EXPECT_EQ(caida->fallos, 3u);
    // Further failures, and a cancelled call, add nothing.
    ahora += 60s;
    falla503();
    t.llamada(ResultadoLlamada::cancelada, 0);
    EXPECT_FALSE(revisar());
    ahora += 10s;
    exito();
    const auto vuelta = revisar();
    ASSERT_TRUE(vuelta);
    EXPECT_FALSE(vuelta->caido);
    EXPECT_EQ(vuelta->duracion, 130s);
    EXPECT_FALSE(revisar());
    EXPECT_FALSE(t.v.caido());
}

TEST(VigiaRemoto, UnaRespuestaUtilizableEnMedioNoEsCaida) {
    struct Caso {
        const char* nombre;
        std::function<void(Escena&)> enMedio;
        bool caida;
    };
    const Caso casos[] = {
        {"ok", [](Escena& t) { t.exito(); }, false},
        {"ok falso", [](Escena& t) { t.llamada(ResultadoLlamada::noOk, 200); }, false},
        {"404 del servicio", [](Escena& t) { t.llamada(ResultadoLlamada::errorHTTP, 404); }, false},
        {"sin respuesta", [](Escena& t) { t.llamada(ResultadoLlamada::sinRespuesta, 0); }, true},
        {"407 del proxy", [](Escena& t) { t.llamada(ResultadoLlamada::errorHTTP, 407); }, true},
        {"cancelada", [](Escena& t) { t.llamada(ResultadoLlamada::cancelada, 0); }, true},
    };
    for (const auto& c : casos) {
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
