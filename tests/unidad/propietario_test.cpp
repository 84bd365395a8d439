/*
 * Checks an owning wrapper for handles: when a handle is closed, and how many times. Most cases
 * use a fake int handle whose traits append each close to a list, so a test moves, releases or
 * resets an owner and then compares that list, often after a scope has ended and its destructors
 * have run. The list and the failure switch are globals, reset before each fixture test. The last
 * case repeats the destructor and release checks on real pipe descriptors.
 */
#include "plataforma/propietario.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma {
namespace {

// A fake handle with two "none" values, as HANDLE has (null and
// INVALID_HANDLE_VALUE); every close is written down.
std::vector<int> cerrados;
bool cierreFalla = false;

struct RasgosPrueba {
    using Tipo = int;
    static Tipo invalido() noexcept { return 0; }
    static bool valido(Tipo h) noexcept { return h != 0 && h != -1; }
    static bool cerrar(Tipo h) noexcept {
        cerrados.push_back(h);
        // The attempt is recorded before the failure is reported, so a failed close shows in the
        // list too.
        return !cierreFalla;
    }
};
using Prueba = Propietario<RasgosPrueba>;

class PropietarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        cerrados.clear();
        cierreFalla = false;
    }
};

TEST_F(PropietarioTest, ElDestructorLoCierraUnaSolaVez) {
    {
        const Prueba h(7);
        EXPECT_TRUE(h.valido());
        EXPECT_EQ(h.get(), 7);
        EXPECT_TRUE(cerrados.empty());
    }
    EXPECT_EQ(cerrados, std::vector<int>{7});
}

TEST_F(PropietarioTest, NingunValorInvalidoSeCierra) {
    {
        const Prueba vacio;
        const Prueba nulo(0);
        const Prueba invalido(-1);
        EXPECT_FALSE(vacio.valido());
        EXPECT_FALSE(invalido.valido());
        EXPECT_FALSE(static_cast<bool>(nulo));
        EXPECT_EQ(vacio.get(), 0);
    }
    EXPECT_TRUE(cerrados.empty());
}

TEST_F(PropietarioTest, AlMoverloElOrigenQuedaVacioYSeCierraUnaVez) {
    {
        Prueba a(3);
        Prueba b(std::move(a));
        EXPECT_FALSE(a.valido());
        EXPECT_EQ(b.get(), 3);
        Prueba c;
        c = std::move(b);
        EXPECT_EQ(c.get(), 3);
        EXPECT_TRUE(cerrados.empty());
    }
    // Owners that were moved from end empty, so three owners leave one close.
    EXPECT_EQ(cerrados, std::vector<int>{3});
}

TEST_F(PropietarioTest, LaAsignacionPorMovimientoCierraAntesElQueTenia) {
    Prueba destino(1);
    Prueba origen(2);
    destino = std::move(origen);
    EXPECT_EQ(cerrados, std::vector<int>{1});
    EXPECT_EQ(destino.get(), 2);
    auto& mismo = destino;
    // Moving an owner onto itself must neither close the 2 nor lose it.
    destino = std::move(mismo);
    EXPECT_EQ(cerrados, std::vector<int>{1});
    EXPECT_EQ(destino.get(), 2);
}

TEST_F(PropietarioTest, SoltarloLoEntregaSinCerrarlo) {
    {
        Prueba h(5);
        EXPECT_EQ(h.soltar(), 5);
        EXPECT_FALSE(h.valido());
        // A second release has nothing to hand over and yields invalido(), here 0.
        EXPECT_EQ(h.soltar(), 0);
    }
    EXPECT_TRUE(cerrados.empty());
}

TEST_F(PropietarioTest, ReiniciarloCierraElAnteriorYTomaElNuevo) {
    {
        Prueba h(4);
        h.reiniciar(6);
        EXPECT_EQ(cerrados, std::vector<int>{4});
        EXPECT_EQ(h.get(), 6);
        h.reiniciar();
        EXPECT_EQ(cerrados, (std::vector<int>{4, 6}));
        EXPECT_FALSE(h.valido());
    }
    EXPECT_EQ(cerrados, (std::vector<int>{4, 6}));
}

TEST_F(PropietarioTest, CerrarloAhoraInformaDelFalloYNoVuelveACerrar) {
    {
        Prueba h(8);
        cierreFalla = true;
        // The owner gives up its handle even when the close fails, so 8 is listed once and the
        // destructor does not try it again.
        EXPECT_FALSE(h.cerrar());
        EXPECT_FALSE(h.valido());
        cierreFalla = false;
        EXPECT_TRUE(h.cerrar());  // nothing left to close
        Prueba bien(9);
        EXPECT_TRUE(bien.cerrar());
    }
    EXPECT_EQ(cerrados, (std::vector<int>{8, 9}));
}

TEST_F(PropietarioTest, ElReceptorCierraElAnteriorYGuardaLoQueSeEscribe) {
    {
        Prueba h(10);
        // The owner is emptied before the address of its slot is handed out; the value written
        // there is then owned, so the destructor closes 11.
        int* lugar = h.receptor();
        EXPECT_EQ(cerrados, std::vector<int>{10});
        EXPECT_EQ(*lugar, 0);
        *lugar = 11;  // as a call that hands out a handle does
        EXPECT_EQ(h.get(), 11);
    }
    EXPECT_EQ(cerrados, (std::vector<int>{10, 11}));
}

bool abierto(int fd) {
    // Only EBADF means the number is not open; any other failure of fcntl counts as open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(DescriptorPosix, CierraElDescriptorRealAlTerminarYNoAlSoltarlo) {
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    {
        const posix::Descriptor lectura(tubo[0]);
        posix::Descriptor escritura(tubo[1]);
        const int suelto = escritura.soltar();
        EXPECT_EQ(suelto, tubo[1]);
        EXPECT_TRUE(abierto(tubo[0]));
    }
    EXPECT_FALSE(abierto(tubo[0]));
    // The released end outlives its former owner, so the test has to close it by hand.
    EXPECT_TRUE(abierto(tubo[1]));
    ::close(tubo[1]);
}

}  // namespace
}  // namespace norvek::plataforma
