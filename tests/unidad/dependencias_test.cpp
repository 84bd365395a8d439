// The layers of src/: every #include "m/..." under src/ must be one that
// src/DEPENDENCIAS allows, every module must be declared there, and the declared
// modules must not form a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kFuentes = fs::path(NORVEK_FUENTES) / "src";
const fs::path kReglas = kFuentes / "DEPENDENCIAS";

struct Reglas {
    std::map<std::string, std::set<std::string>> permitidos;  // every declared edge
    std::map<std::string, std::set<std::string>> fijos;       // without the temporary block
    std::vector<std::string> fallos;                          // lines that could not be read
};

std::string recortar(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

Reglas leerReglas() {
    Reglas r;
    std::ifstream f(kReglas);
    if (!f) {
        r.fallos.push_back(kReglas.string() + ": cannot be read");
        return r;
    }
    std::string linea;
    int numero = 0;
    bool temporal = false;
    while (std::getline(f, linea)) {
        ++numero;
        linea = recortar(linea.substr(0, linea.find('#')));
        if (linea.empty()) continue;
        if (linea == "[temporal]" || linea == "[fin temporal]") {
            temporal = linea == "[temporal]";
            continue;
        }
        const auto dos = linea.find(':');
        if (dos == std::string::npos) {
            r.fallos.push_back("src/DEPENDENCIAS:" + std::to_string(numero) +
                               ": expected \"module: modules it may include\"");
            continue;
        }
        const std::string modulo = recortar(linea.substr(0, dos));
        auto& permitidos = r.permitidos[modulo];
        auto& fijos = r.fijos[modulo];
        std::istringstream resto(linea.substr(dos + 1));
        for (std::string m; resto >> m;) {
            permitidos.insert(m);
            if (!temporal) fijos.insert(m);
        }
    }
    return r;
}

std::set<std::string> modulosDeFuentes() {
    std::set<std::string> modulos;
    for (const auto& e : fs::directory_iterator(kFuentes)) {
        if (e.is_directory()) modulos.insert(e.path().filename().string());
    }
    return modulos;
}

std::string lista(const std::set<std::string>& s) {
    std::string r;
    for (const auto& m : s) r += (r.empty() ? "" : " ") + m;
    return r.empty() ? "nothing" : r;
}

TEST(Dependencias, CadaModuloEstaDeclaradoYSoloNombraModulos) {
    const Reglas reglas = leerReglas();
    for (const auto& f : reglas.fallos) ADD_FAILURE() << f;
    const auto modulos = modulosDeFuentes();
    ASSERT_FALSE(modulos.empty()) << kFuentes;
    for (const auto& m : modulos) {
        EXPECT_TRUE(reglas.permitidos.contains(m))
            << "src/" << m << "/ is a module but src/DEPENDENCIAS does not declare it";
    }
    for (const auto& [m, permitidos] : reglas.permitidos) {
        EXPECT_TRUE(modulos.contains(m))
            << "src/DEPENDENCIAS declares \"" << m << "\", which is no folder under src/";
        for (const auto& p : permitidos) {
            EXPECT_TRUE(modulos.contains(p)) << "src/DEPENDENCIAS lets " << m << " include \"" << p
                                             << "\", which is no folder under src/";
        }
    }
}

TEST(Dependencias, CadaIncludeSigueLasReglas) {
    const Reglas reglas = leerReglas();
    ASSERT_TRUE(reglas.fallos.empty()) << reglas.fallos.front();
    const auto modulos = modulosDeFuentes();
    const std::regex include(R"re(^\s*#\s*include\s*"([^"/]+)/[^"]*")re");
    int leidos = 0;
    for (const auto& e : fs::recursive_directory_iterator(kFuentes)) {
        if (!e.is_regular_file()) continue;
        const auto ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".rc") continue;
        const auto relativa = fs::relative(e.path(), kFuentes);
        const std::string modulo = relativa.begin()->string();
        if (!modulos.contains(modulo)) continue;  // a file right under src/
        const auto it = reglas.permitidos.find(modulo);
        const std::set<std::string> vacio;
        const auto& permitidos = it == reglas.permitidos.end() ? vacio : it->second;
        std::ifstream f(e.path());
        std::string linea;
        int numero = 0;
        while (std::getline(f, linea)) {
            ++numero;
            std::smatch m;
            if (!std::regex_search(linea, m, include)) continue;
            ++leidos;
            const std::string incluido = m[1].str();
            if (incluido == modulo || !modulos.contains(incluido)) continue;
            EXPECT_TRUE(permitidos.contains(incluido))
                << "src/" << relativa.generic_string() << ":" << numero << ": " << recortar(linea)
                << ": " << modulo << " may not include " << incluido << " (src/DEPENDENCIAS lets "
                << modulo << " include " << lista(permitidos) << ")";
        }
    }
    EXPECT_GT(leidos, 100) << "the includes under " << kFuentes << " were not found";
}

TEST(Dependencias, LosModulosDeclaradosNoFormanCiclos) {
    const Reglas reglas = leerReglas();
    ASSERT_TRUE(reglas.fallos.empty()) << reglas.fallos.front();
    // Depth-first search; a module met again on the current path closes a cycle.
    std::map<std::string, int> estado;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> camino;
    std::vector<std::string> ciclos;
    auto visitar = [&](auto&& self, const std::string& m) -> void {
        estado[m] = 1;
        camino.push_back(m);
        if (const auto it = reglas.fijos.find(m); it != reglas.fijos.end()) {
            for (const auto& d : it->second) {
                if (d == m) continue;
                if (estado[d] == 1) {
                    std::string ciclo;
                    for (auto p = std::find(camino.begin(), camino.end(), d); p != camino.end();
                         ++p)
                        ciclo += *p + " -> ";
                    ciclos.push_back(ciclo + d);
                } else if (estado[d] == 0) {
                    self(self, d);
                }
            }
        }
        camino.pop_back();
        estado[m] = 2;
    };
    for (const auto& [m, _] : reglas.fijos) {
        if (estado[m] == 0) visitar(visitar, m);
    }
    for (const auto& c : ciclos) ADD_FAILURE() << "src/DEPENDENCIAS declares a cycle: " << c;
}

}  // namespace
