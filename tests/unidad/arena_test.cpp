// The arena header fields are carved from: its space stays inside its block,
// aligned and apart, what does not fit goes to the heap and comes back from it,
// an emptied arena starts again, and fields read back whole however many spill over.
#include "base/arena.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace norvek {
namespace {

bool dentro(const Arena& a, const void* p, std::size_t n) {
    const auto inicio = reinterpret_cast<std::uintptr_t>(&a);
    const auto d = reinterpret_cast<std::uintptr_t>(p);
    return d >= inicio && d + n <= inicio + sizeof(Arena);
}

TEST(Arena, TrozosAlineadosYSeparadosHastaLlenarseLuegoMonton) {
    auto a = std::make_unique<Arena>();
    struct Trozo {
        void* p;
        std::size_t n;
    };
    std::vector<Trozo> propios;
    std::vector<void*> delMonton;
    // Sizes and alignments as a header's fields ask for them, until well past the block.
    for (std::size_t i = 0; i < 60; ++i) {
        const std::size_t n = 1 + (i * 37) % 90;
        const std::size_t alineacion = std::size_t{1} << (i % 4);  // 1, 2, 4, 8
        void* p = a->tomar(n, alineacion);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alineacion, 0u) << i;
        std::memset(p, static_cast<int>(i), n);  // every byte usable (ASan checks the heap ones)
        if (dentro(*a, p, n))
            propios.push_back({p, n});
        else
            delMonton.push_back(p);
    }
    EXPECT_FALSE(propios.empty());
    EXPECT_FALSE(delMonton.empty());  // 60 pieces of up to 90 bytes do not fit in 1 KiB
    for (std::size_t i = 1; i < propios.size(); ++i) {
        const auto fin = reinterpret_cast<std::uintptr_t>(propios[i - 1].p) + propios[i - 1].n;
        EXPECT_LE(fin, reinterpret_cast<std::uintptr_t>(propios[i].p)) << i;
    }
    // What came from the heap goes back to it; the block's own space stays.
    for (void* p : delMonton) a->soltar(p);
    for (const auto& t : propios) a->soltar(t.p);
    // A piece larger than the whole block is the heap's.
    void* grande = a->tomar(Arena::kTamano + 1, 1);
    EXPECT_FALSE(dentro(*a, grande, 1));
    a->soltar(grande);
}

TEST(Arena, VaciadaSeVuelveADarDesdeElPrincipio) {
    auto a = std::make_unique<Arena>();
    void* primero = a->tomar(8, 8);
    (void)a->tomar(500, 8);
    a->reiniciar();
    EXPECT_EQ(a->tomar(8, 8), primero);
}

TEST(Arena, CamposDeCabeceraSeLeenEnterosAunqueDesborden) {
    auto a = std::make_unique<Arena>();
    std::vector<std::string> valores;
    {
        boost::beast::http::basic_fields<AsignadorArena<char>> campos{AsignadorArena<char>(*a)};
        for (int i = 0; i < 100; ++i) {
            valores.push_back(std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i));
            campos.insert("X-Campo-" + std::to_string(i), valores.back());
        }
        campos.set("X-Campo-7", "otro");  // replaced: the old value is let go
        valores[7] = "otro";
        for (std::size_t i = 0; i < valores.size(); ++i)
            EXPECT_EQ(std::string(campos["X-Campo-" + std::to_string(i)]), valores[i]) << i;
        EXPECT_EQ(std::distance(campos.begin(), campos.end()), 100);
    }
}

}  // namespace
}  // namespace norvek
