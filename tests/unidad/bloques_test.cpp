// The kept blocks: a freed block of a kept size comes back to the next request of that
// size, other sizes are never kept, what is kept stays within its bound, and all of it
// goes once the blocks have been left alone for a while.
#include "base/bloques.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace norvek {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kKiB = 1024;

TEST(ReservaBloques, DevuelveElMismoBloqueSoloDeLosTamanosGuardados) {
    ReservaBloques r(64 * kKiB, 4096 * kKiB, 16u << 20);
    auto a = r.tomar(128 * kKiB);
    EXPECT_TRUE(a.nuevo);
    std::memset(a.datos.get(), 1, 128 * kKiB);
    const char* dir = a.datos.get();
    r.devolver(std::move(a.datos), 128 * kKiB);
    EXPECT_EQ(r.guardados(), 128 * kKiB);
    auto b = r.tomar(128 * kKiB);
    EXPECT_FALSE(b.nuevo);
    EXPECT_EQ(b.datos.get(), dir);
    EXPECT_EQ(r.guardados(), 0u);
    // Another size does not get it.
    r.devolver(std::move(b.datos), 128 * kKiB);
    EXPECT_TRUE(r.tomar(256 * kKiB).nuevo);
    EXPECT_EQ(r.guardados(), 128 * kKiB);
    // A body's last block, below the smallest, or past the largest: freed, never kept.
    for (const std::size_t n : {std::size_t{100000}, 32 * kKiB, 8192 * kKiB, 3 * 64 * kKiB}) {
        auto c = r.tomar(n);
        EXPECT_TRUE(c.nuevo) << n;
        r.devolver(std::move(c.datos), n);
        EXPECT_EQ(r.guardados(), 128 * kKiB) << n;
    }
}

TEST(ReservaBloques, GuardaHastaSuLimiteYSueltaTodoEnReposo) {
    ReservaBloques r(64 * kKiB, 4096 * kKiB, 10u << 20);
    std::vector<ReservaBloques::Tomado> tomados;
    for (int i = 0; i < 4; ++i) tomados.push_back(r.tomar(4096 * kKiB));
    for (auto& t : tomados) r.devolver(std::move(t.datos), 4096 * kKiB);
    EXPECT_EQ(r.guardados(), 8u << 20);  // two of the four: a third would pass 10 MiB

    const auto ahora = ReservaBloques::Reloj::now();
    r.soltarSiQuieta(ahora, 500ms);  // just used: kept
    EXPECT_EQ(r.guardados(), 8u << 20);
    r.soltarSiQuieta(ahora + 2s, 500ms);
    EXPECT_EQ(r.guardados(), 0u);
    EXPECT_TRUE(r.tomar(4096 * kKiB).nuevo);
}

// A burst of large bodies, then small ones that keep coming: the bridge is never at
// rest, yet the large blocks no body needed for a whole pass go back to the system.
TEST(ReservaBloques, TrasUnaRafagaLosGrandesSeSueltanAunqueSiganCuerposPequenos) {
    constexpr std::size_t kGrande = 4096 * kKiB, kPequeno = 64 * kKiB;
    ReservaBloques r(kPequeno, kGrande, 16u << 20);
    auto g1 = r.tomar(kGrande);
    auto g2 = r.tomar(kGrande);
    auto p = r.tomar(kPequeno);
    r.devolver(std::move(g1.datos), kGrande);
    r.devolver(std::move(g2.datos), kGrande);
    r.devolver(std::move(p.datos), kPequeno);
    ASSERT_EQ(r.guardados(), 2 * kGrande + kPequeno);

    const auto t0 = ReservaBloques::Reloj::now();
    r.soltarSiQuieta(t0, 500ms);  // every block was kept just now
    EXPECT_EQ(r.guardados(), 2 * kGrande + kPequeno);

    std::this_thread::sleep_for(1ms);
    auto q = r.tomar(kPequeno);  // a small body, served from what is kept
    EXPECT_FALSE(q.nuevo);
    r.devolver(std::move(q.datos), kPequeno);
    r.soltarSiQuieta(t0 + 500ms, 500ms);
    EXPECT_EQ(r.guardados(), kPequeno);
    EXPECT_TRUE(r.tomar(kGrande).nuevo);
    EXPECT_FALSE(r.tomar(kPequeno).nuevo);
}

}  // namespace
}  // namespace norvek
