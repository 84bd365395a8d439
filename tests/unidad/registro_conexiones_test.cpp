// The registry of a server's connections: below the limit every connection comes in;
// at the limit the one still sending its request that has gone longest without a
// byte (the first to arrive among equals) makes room, never one whose request is whole
// or one already let go; with no such connection the new one is refused, and still
// counted until it goes. The counts per loop lead lazoParaConexion.
#include "puente/registro_conexiones.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace norvek {
namespace {

struct ConexionFalsa {
    bool enviando = true;
    long long progreso = 0;
    bool enviandoSolicitud() const { return enviando; }
    long long ultimoProgreso() const { return progreso; }
};

struct Registro {
    explicit Registro(std::size_t maximo, std::size_t lazos = 1)
        : limite(maximo), r(lazos, limite) {}
    // Admits a new connection with these traits, on `lazo`.
    RegistroConexiones<ConexionFalsa>::Admision admitir(bool enviando, long long progreso,
                                                        std::size_t lazo = 0) {
        conexiones.push_back(std::make_shared<ConexionFalsa>(ConexionFalsa{enviando, progreso}));
        return r.admitir(conexiones.back().get(), conexiones.back(), lazo);
    }
    std::atomic<std::size_t> limite;
    RegistroConexiones<ConexionFalsa> r;
    std::vector<std::shared_ptr<ConexionFalsa>> conexiones;
};

TEST(RegistroConexiones, EnElLimiteDejaIrALaMasQuietaQueAunEnvia) {
    struct Caso {
        const char* nombre;
        std::vector<std::pair<bool, long long>> antes;  // sending, last progress
        bool admitida;
        int desalojada;  // index into antes, or -1
    };
    const std::vector<Caso> casos{
        {"bajo el limite", {{true, 5}, {false, 1}}, true, -1},
        {"la mas quieta", {{true, 5}, {true, 2}, {true, 9}}, true, 1},
        {"entre iguales, la primera", {{true, 7}, {true, 3}, {true, 3}}, true, 1},
        {"nunca una completa", {{false, 1}, {true, 8}, {false, 2}}, true, 1},
        {"todas completas", {{false, 1}, {false, 2}, {false, 3}}, false, -1},
    };
    for (const auto& c : casos) {
        Registro g(c.nombre == std::string("bajo el limite") ? 3 : c.antes.size());
        for (const auto& [enviando, progreso] : c.antes)
            ASSERT_TRUE(g.admitir(enviando, progreso).admitida);
        const auto a = g.admitir(true, 100);
        EXPECT_EQ(a.admitida, c.admitida) << c.nombre;
        if (c.desalojada < 0) {
            EXPECT_EQ(a.desalojada, nullptr) << c.nombre;
        } else {
            EXPECT_EQ(a.desalojada, g.conexiones[static_cast<std::size_t>(c.desalojada)])
                << c.nombre;
        }
    }
}

TEST(RegistroConexiones, UnaDesalojadaNoVuelveAContarYLaRechazadaCuentaHastaIrse) {
    Registro g(2);
    ASSERT_TRUE(g.admitir(true, 1).admitida);
    ASSERT_TRUE(g.admitir(true, 2).admitida);
    // Let go once; the next one at the limit takes the other.
    const auto primera = g.admitir(true, 50);
    EXPECT_EQ(primera.desalojada, g.conexiones[0]);
    const auto segunda = g.admitir(true, 60);
    EXPECT_EQ(segunda.desalojada, g.conexiones[1]);
    // The ones left are the two newest, let go by nobody yet, but refused ones count too.
    g.conexiones[2]->enviando = false;
    g.conexiones[3]->enviando = false;
    const auto rechazada = g.admitir(true, 70);
    EXPECT_FALSE(rechazada.admitida);
    EXPECT_EQ(rechazada.desalojada, nullptr);
    // A refused connection is never let go for another.
    EXPECT_FALSE(g.admitir(true, 80).admitida);
    // One whose owner has let it go (it is counted out as it ends) makes no room either.
    Registro h(1);
    const auto viva = std::make_shared<ConexionFalsa>();
    std::shared_ptr<ConexionFalsa> duena(viva.get(), [](ConexionFalsa*) {});
    ASSERT_TRUE(h.r.admitir(viva.get(), duena, 0).admitida);
    duena.reset();
    EXPECT_FALSE(h.admitir(true, 2).admitida);

    bool ninguna = true;
    EXPECT_EQ(g.r.vivas(&ninguna).size(), g.conexiones.size());
    EXPECT_FALSE(ninguna);
    for (std::size_t i = 0; i + 1 < g.conexiones.size(); ++i)
        EXPECT_FALSE(g.r.olvidar(g.conexiones[i].get()));
    EXPECT_TRUE(g.r.olvidar(g.conexiones.back().get()));
    EXPECT_TRUE(g.r.vivas(&ninguna).empty());
    EXPECT_TRUE(ninguna);
}

TEST(RegistroConexiones, LasCuentasPorLazoGuianElReparto) {
    Registro g(100, 3);
    EXPECT_EQ(g.r.lazoNuevo(), 0u);
    g.admitir(true, 1, 0);
    g.admitir(true, 1, 0);
    EXPECT_EQ(g.r.lazoNuevo(), 1u);  // the first serves two more than the second
    g.admitir(true, 1, 1);
    EXPECT_EQ(g.r.lazoNuevo(), 0u);  // the third takes no small requests
    // A large body on the first: the third, idle, takes the next connection.
    g.r.cuerpoGrande(g.conexiones[0].get());
    EXPECT_EQ(g.r.lazoNuevo(), 2u);
    g.r.cuerpoGrande(g.conexiones[0].get());  // counted once
    g.admitir(true, 1, 2);
    EXPECT_EQ(g.r.lazoNuevo(), 1u);
    // Gone with its body: back to the first two.
    g.r.olvidar(g.conexiones[0].get());
    g.admitir(true, 1, 0);
    g.admitir(true, 1, 0);
    EXPECT_EQ(g.r.lazoNuevo(), 1u);
    g.admitir(true, 1, 1);
    EXPECT_EQ(g.r.lazoNuevo(), 0u);
    // One already counted out announces nothing.
    g.r.cuerpoGrande(g.conexiones[0].get());
    EXPECT_EQ(g.r.lazoNuevo(), 0u);
}

}  // namespace
}  // namespace norvek
