// The one table of commands: the usage text names only words it dispatches,
// no word names two commands, and each command reads its arguments one way.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "main/despacho.hpp"

namespace norvek {
namespace {

TEST(TablaComandos, CadaPalabraDelUsoTieneSuComando) {
    const std::string prefijo = "  norvek-ocr-windows.exe ";
    std::istringstream uso(textoUso());
    int palabras = 0;
    for (std::string linea; std::getline(uso, linea);) {
        if (!linea.starts_with(prefijo)) continue;
        // "status | doctor [--raw]" names two commands.
        std::istringstream resto(linea.substr(prefijo.size()));
        for (std::string p; resto >> p;) {
            EXPECT_NE(buscarComando(p), nullptr) << linea;
            ++palabras;
            if (!(resto >> p) || p != "|") break;
        }
    }
    EXPECT_EQ(palabras, 9);
}

TEST(TablaComandos, CadaPalabraNombraUnSoloComando) {
    std::map<std::string_view, int> vistas;
    for (const auto& c : comandos()) {
        for (auto p : c.palabras) {
            if (!p.empty()) ++vistas[p];
        }
    }
    for (const auto& [p, n] : vistas) EXPECT_EQ(n, 1) << p;
    EXPECT_EQ(buscarComando(""), nullptr);
    EXPECT_EQ(buscarComando("desconocido"), nullptr);
}

TEST(TablaComandos, CadaComandoLeeSusArgumentosDeUnaManera) {
    for (const auto& c : comandos()) {
        // Options are read for the entry that takes them, and only for it.
        EXPECT_NE(c.conOpciones == nullptr, c.conArgumentos == nullptr) << c.palabras[0];
        EXPECT_EQ(c.opciones.empty(), c.conOpciones == nullptr) << c.palabras[0];
    }
}

}  // namespace
}  // namespace norvek
