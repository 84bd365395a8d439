// The service SID rule and the SHA-1 under it. Expected values were computed
// apart from this code (Python's hashlib) or are published by Microsoft.
#include "servicio/sid.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace norvek {
namespace {

std::string hex(const std::array<std::uint8_t, 20>& d) {
    std::string s;
    // Two digits and the terminating null. A byte never needs more, and %02x keeps the leading
    // zero, so 20 bytes always give 40 characters.
    char b[3];
    for (const auto x : d) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

TEST(ServicioSHA1, VectoresConocidos) {
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the length no longer fits in the first block.
    EXPECT_EQ(hex(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes are exactly 15625 blocks of 64, so the padding and the length need a block
    // of their own after the data.
    EXPECT_EQ(hex(sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

struct CasoSID {
    const char* nombre;
    const char* sid;
};

class ServicioSID : public testing::TestWithParam<CasoSID> {};

// The SID is S-1-5-80 followed by the 20 bytes of the name's SHA-1 as five 32-bit numbers.
TEST_P(ServicioSID, SigueLaReglaPublicada) {
    EXPECT_EQ(sidServicioVirtual(GetParam().nombre), GetParam().sid);
}

// The two spellings of NorvekOCR must give one SID, since the name is put in capitals before
// hashing. The accented name checks that this goes beyond ASCII.
INSTANTIATE_TEST_SUITE_P(
    Conocidos, ServicioSID,
    testing::Values(
        CasoSID{"NorvekOCR", "S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631"},
        CasoSID{"norvekocr", "S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631"},
        CasoSID{"TrustedInstaller",
                "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
        CasoSID{"MSSQLSERVER", "S-1-5-80-3880718306-3832830129-1677859214-2598158968-1052248003"},
        CasoSID{"Servicio Ñandú",
                "S-1-5-80-208526137-3134589833-1238350182-261432604-3035827125"}));

// Covers capitals a fixed offset would get wrong: ÿ becomes Ÿ, outside Latin-1, and final ς
// becomes Σ. The sign ÷ lies among the lower-case Latin-1 letters but must stay as it is.
TEST(ServicioMayusculas, LetrasDeVariosAlfabetos) {
    EXPECT_EQ(mayusculasUTF16("norvekOCR-1_x"), u"NORVEKOCR-1_X");
    EXPECT_EQ(mayusculasUTF16("ñandú ÿ"), u"ÑANDÚ Ÿ");
    EXPECT_EQ(mayusculasUTF16("ąčł ĺ"), u"ĄČŁ Ĺ");
    EXPECT_EQ(mayusculasUTF16("αβς жё"), u"ΑΒΣ ЖЁ");
    EXPECT_EQ(mayusculasUTF16("÷ 日本 😀"), u"÷ 日本 😀");
    // A byte that is not valid UTF-8 becomes one replacement character and the text goes on after
    // it. The literal is split so that b is not read as another hex digit.
    EXPECT_EQ(mayusculasUTF16("a\xff"
                              "b"),
              u"A\ufffdB");
}

}  // namespace
}  // namespace norvek
