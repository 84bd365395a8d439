// The Windows command-line convention: quoting one argument, and reading a
// command line back the way the C runtime does.
#include "plataforma/linea_comandos.hpp"

#include <gtest/gtest.h>

namespace norvek::plataforma {
namespace {

// An argument and the exact text it must become on a command line. The same row serves both
// directions.
struct CasoCita {
    const char* argumento;
    const char* citado;
};

class LineaComandosCita : public testing::TestWithParam<CasoCita> {};

// Checks the quoted text itself and then that reading it back gives the argument unchanged.
TEST_P(LineaComandosCita, CitaYVuelve) {
    const auto& c = GetParam();
    EXPECT_EQ(citarArgumento(c.argumento), c.citado);
    // The neighbours on both sides expose a quoting error that spills over: a quote left open
    // would swallow "fin", and a lost empty argument would leave two items instead of three.
    const auto leidos = dividirLineaComandos(std::string("programa ") + c.citado + " fin");
    EXPECT_EQ(leidos, (std::vector<std::string>{"programa", c.argumento, "fin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, LineaComandosCita,
    testing::Values(CasoCita{"", R"("")"}, CasoCita{"servicio", "servicio"},
                    CasoCita{"8585", "8585"},
                    CasoCita{R"(C:\Program Files\NorvekOCR\norvek-ocr.exe)",
                             R"("C:\Program Files\NorvekOCR\norvek-ocr.exe")"},
                    CasoCita{R"(C:\NorvekOCR\norvek-ocr.exe)", R"(C:\NorvekOCR\norvek-ocr.exe)"},
                    CasoCita{"a\tb", "\"a\tb\""}, CasoCita{R"(di "hola")", R"("di \"hola\"")"},
                    CasoCita{R"(a"b)", R"(a\"b)"}, CasoCita{R"(a\"b)", R"(a\\\"b)"},
                    CasoCita{R"(a\\b)", R"(a\\b)"}, CasoCita{R"(C:\a b\)", R"("C:\a b\\")"},
                    CasoCita{R"(C:\a b\\)", R"("C:\a b\\\\")"}, CasoCita{R"(sin\)", R"(sin\)"},
                    CasoCita{"http://proxy:3128/?a=1&b=ñ", "http://proxy:3128/?a=1&b=ñ"},
                    CasoCita{" ", R"(" ")"}));

TEST(LineaComandos, UneConEspaciosSimples) {
    EXPECT_EQ(unirLineaComandos(
                  {R"(C:\Program Files\NorvekOCR\norvek-ocr.exe)", "servicio", "--puerto", "8585"}),
              R"("C:\Program Files\NorvekOCR\norvek-ocr.exe" servicio --puerto 8585)");
    // The empty argument has to appear as a pair of quotes, or it would vanish when the line is
    // read back and --proxy would move one place.
    EXPECT_EQ(unirLineaComandos({"instalar", "", "--proxy", "http://p:1"}),
              R"(instalar "" --proxy http://p:1)");
    EXPECT_EQ(unirLineaComandos({}), "");
}

struct CasoDivision {
    const char* linea;
    std::vector<std::string> args;
};

class LineaComandosDivision : public testing::TestWithParam<CasoDivision> {};

TEST_P(LineaComandosDivision, LeeComoElRuntime) {
    EXPECT_EQ(dividirLineaComandos(GetParam().linea), GetParam().args);
}

// Quotes inside a word only switch the mode, so a"b c"d is one argument, ab cd. A doubled quote
// within quotes is a literal one, four backslashes before a quote give two and leave it active,
// and a quote never closed runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(Tabla, LineaComandosDivision,
                         testing::Values(CasoDivision{"", {}},
                                         CasoDivision{"  a \t b  ", {"a", "b"}},
                                         CasoDivision{R"(a"b c"d)", {"ab cd"}},
                                         CasoDivision{R"("a ""b"" c")", {R"(a "b" c)"}},
                                         CasoDivision{R"(a\\\\"b c")", {R"(a\\b c)"}},
                                         CasoDivision{R"("sin cierre)", {"sin cierre"}},
                                         CasoDivision{R"(x "" y)", {"x", "", "y"}}));

}  // namespace
}  // namespace norvek::plataforma
