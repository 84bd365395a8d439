#include "base/contexto.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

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

TEST(Contexto, SuscripcionesQueTerminanEnCualquierOrden) {
    // Subscriptions on the same contexts end in any order: those left are called,
    // in the order they were made, whichever context up the chain is cancelled.
    for (const int cancelado : {0, 1}) {
        const Contexto padre = Contexto::fondo().conCancelacion();
        const Contexto hijo = padre.conCancelacion();
        std::string orden;
        std::vector<std::optional<Contexto::Suscripcion>> s;
        for (char c : std::string("abcde"))
            s.emplace_back(hijo.alCancelar([&orden, c] { orden += c; }));
        s[2].reset();  // the middle one
        s[0].reset();  // the first
        s[4].reset();  // the last
        s.emplace_back(padre.alCancelar([&orden] { orden += 'f'; }));
        (cancelado == 0 ? padre : hijo).cancelar();
        EXPECT_EQ(orden, cancelado == 0 ? "bdf" : "bd") << cancelado;
    }
}

TEST(Contexto, AvisoDeCualquierNivelDeUnaCadenaLarga) {
    // A subscription five contexts deep hears the cancellation of each of them, and
    // once it has ended, none of them calls it any more.
    for (std::size_t nivel = 0; nivel < 5; ++nivel) {
        std::vector<Contexto> cadena{Contexto::fondo()};
        for (int i = 1; i < 5; ++i) cadena.push_back(cadena.back().conCancelacion());
        int avisos = 0;
        {
            auto s = cadena.back().alCancelar([&] { ++avisos; });
            cadena[nivel].cancelar();
            EXPECT_EQ(avisos, 1) << nivel;
        }
        for (const auto& c : cadena) c.cancelar();
        EXPECT_EQ(avisos, 1) << nivel;
    }
}

}  // namespace
}  // namespace norvek
