// The hidden console line of the Windows build, read by the product's own
// reader under Wine on a terminal (Wine's console then runs on the terminal):
// nothing typed is shown and Backspace takes back. (Wine's console on a
// terminal turns Ctrl+C into a console event even with processed input off,
// which Windows does not, so Ctrl+C is tested on Linux only.)
#include <cstdlib>
#include <filesystem>

#include "pty.hpp"
#include "wine_comun.hpp"

namespace norvek::pruebas::wine {
namespace {

class WineConsola : public PruebaWine {
protected:
    TerminalPrueba terminal() {
        const std::filesystem::path exe = std::getenv("NORVEK_EJECUTABLE");
        return TerminalPrueba(
            std::getenv("NORVEK_ENVOLTORIO"),
            {"ejecutar", (exe.parent_path() / "norvek-prueba-consola.exe").string()});
    }
};

TEST_F(WineConsola, LaLineaNoSeMuestra) {
    auto t = terminal();
    ASSERT_TRUE(t.esperar("Clave:", std::chrono::seconds(60))) << t.mostrado();
    ASSERT_TRUE(t.esperarSinEco()) << t.mostrado();
    t.escribirLinea("secreto-1234");
    EXPECT_EQ(t.esperarFin(std::chrono::seconds(60)), 0) << t.mostrado();
    // "secreto-1234" in hex.
    EXPECT_NE(t.mostradoSinControl().find("leido7365637265746f2d31323334"), std::string::npos)
        << t.mostrado();
    EXPECT_EQ(t.mostrado().find("secreto"), std::string::npos) << t.mostrado();
}

TEST_F(WineConsola, RetrocesoBorraElUltimo) {
    auto t = terminal();
    ASSERT_TRUE(t.esperar("Clave:", std::chrono::seconds(60))) << t.mostrado();
    ASSERT_TRUE(t.esperarSinEco()) << t.mostrado();
    t.escribirLinea(
        "abX\x7f"
        "c");
    EXPECT_EQ(t.esperarFin(std::chrono::seconds(60)), 0) << t.mostrado();
    EXPECT_NE(t.mostradoSinControl().find("leido616263\r"), std::string::npos) << t.mostrado();
}

}  // namespace
}  // namespace norvek::pruebas::wine
