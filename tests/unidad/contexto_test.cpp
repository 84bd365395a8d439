#include "base/contexto.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace norvek {
namespace {

using namespace std::chrono_literals;

TEST(Contexto, CancelarAlcanzaALosHijosNoALosSeparados) {
    const Contexto padre = Contexto::fondo().conCancelacion();
    const Contexto hijo = padre.conPlazo(60s);
    const Contexto nieto = hijo.conCancelacion();
    const Contexto separado = hijo.separado(60s);
    padre.cancelar();
    EXPECT_TRUE(hijo.cancelado());
    EXPECT_TRUE(nieto.cancelado());
    EXPECT_FALSE(separado.cancelado());
    EXPECT_FALSE(separado.terminado());
    // Cancelling a child leaves the parent alone.
    const Contexto otro = Contexto::fondo().conCancelacion();
    otro.conCancelacion().cancelar();
    EXPECT_FALSE(otro.cancelado());
}

TEST(Contexto, PlazoDelHijoNoSuperaAlDelPadre) {
    const Contexto corto = Contexto::fondo().conPlazo(1ms);
    const Contexto hijo = corto.conPlazo(60s);
    ASSERT_TRUE(hijo.plazo() && corto.plazo());
    EXPECT_EQ(*hijo.plazo(), *corto.plazo());
    while (!corto.vencido()) {
    }
    EXPECT_TRUE(hijo.vencido());
    EXPECT_FALSE(hijo.cancelado());
    EXPECT_FALSE(corto.separado(60s).vencido());
    EXPECT_FALSE(Contexto::fondo().plazo().has_value());
}

TEST(Contexto, AvisosDeCancelacion) {
    const Contexto padre = Contexto::fondo().conCancelacion();
    const Contexto hijo = padre.conPlazo(60s);
    std::atomic<int> avisos{0};
    {
        auto s = hijo.alCancelar([&] { ++avisos; });
        auto t = hijo.separado(60s).alCancelar([&] { avisos += 100; });
        padre.cancelar();
        padre.cancelar();
    }
    EXPECT_EQ(avisos, 1);
    // Subscribing to an already-cancelled context calls at once.
    auto s = hijo.alCancelar([&] { ++avisos; });
    EXPECT_EQ(avisos, 2);
    // An ended subscription is not called.
    const Contexto otro = Contexto::fondo().conCancelacion();
    {
        auto u = otro.alCancelar([&] { avisos += 1000; });
    }
    otro.cancelar();
    EXPECT_EQ(avisos, 2);
}

}  // namespace
}  // namespace norvek
