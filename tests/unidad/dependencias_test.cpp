// The layers of src/: every #include "m/..." under src/ must be one that
// src/DEPENDENCIAS allows, every folder under src/ must be declared there, a
// sub-folder is named only by its parent, and the declared modules must not form
// a cycle. The rules are read and applied by the functions below, which the
// table tests also run on small made-up trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// "plataforma/posix" -> "plataforma"; "plataforma" -> "".
std::string padre(const std::string& carpeta) {
    const auto barra = carpeta.rfind('/');
    return barra == std::string::npos ? std::string{} : carpeta.substr(0, barra);
}

std::string superior(const std::string& carpeta) {
    return carpeta.substr(0, carpeta.find('/'));
}

Reglas leerReglas(std::istream& f) {
    Reglas r;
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

Reglas leerReglas() {
    std::ifstream f(kReglas);
    if (!f) return Reglas{.fallos = {kReglas.string() + ": cannot be read"}};
    return leerReglas(f);
}

std::string lista(const std::set<std::string>& s) {
    std::string r;
    for (const auto& m : s) r += (r.empty() ? "" : " ") + m;
    return r.empty() ? "nothing" : r;
}

// The deepest declared folder that holds `carpeta` (a folder path below src/),
// or "" when no declared module does.
std::string moduloDe(const Reglas& r, std::string carpeta) {
    for (; !carpeta.empty(); carpeta = padre(carpeta)) {
        if (r.permitidos.contains(carpeta)) return carpeta;
    }
    return {};
}

// Why the file `archivo` (a path below src/) may not include "`incluido`", or
// nothing when it may, or when either lies outside the declared modules (a file
// right under src/, a header of a library).
std::optional<std::string> faltaEnInclude(const Reglas& r, const std::string& archivo,
                                          const std::string& incluido) {
    const std::string desde = moduloDe(r, padre(archivo));
    const std::string hacia = moduloDe(r, padre(incluido));
    if (desde.empty() || hacia.empty() || hacia == desde) return std::nullopt;
    const auto& permitidos = r.permitidos.at(desde);
    if (permitidos.contains(hacia)) return std::nullopt;
    std::string razon = desde + " may not include " + hacia + " (src/DEPENDENCIAS lets " + desde +
                        " include " + lista(permitidos) + ")";
    if (!padre(hacia).empty()) razon += "; " + hacia + " is private to " + padre(hacia);
    return razon;
}

// What is wrong with the declarations, given the folders below src/ that hold
// sources (every folder, at any depth, e.g. "plataforma" and "plataforma/posix").
std::vector<std::string> faltasEnDeclaraciones(const Reglas& r,
                                               const std::set<std::string>& carpetas) {
    std::vector<std::string> faltas = r.fallos;
    for (const auto& c : carpetas) {
        if (!r.permitidos.contains(c))
            faltas.push_back("src/" + c + "/ is a folder but src/DEPENDENCIAS does not declare it");
    }
    for (const auto& [m, permitidos] : r.permitidos) {
        if (!carpetas.contains(m))
            faltas.push_back("src/DEPENDENCIAS declares \"" + m +
                             "\", which is no folder under src/");
        for (const auto& p : permitidos) {
            if (!r.permitidos.contains(p)) {
                faltas.push_back("src/DEPENDENCIAS lets " + m + " include \"" + p +
                                 "\", which it does not declare");
            } else if (!padre(p).empty() && padre(p) != m) {
                faltas.push_back("src/DEPENDENCIAS lets " + m + " include " + p +
                                 ", which is private to " + padre(p));
            }
        }
        const std::string arriba = padre(m);
        if (arriba.empty() || !r.permitidos.contains(arriba)) continue;
        const auto& delPadre = r.permitidos.at(arriba);
        for (const auto& p : permitidos) {
            if (r.permitidos.contains(p) && p != arriba && padre(p) != m && !delPadre.contains(p))
                faltas.push_back("src/DEPENDENCIAS lets " + m + " include " + p + ", which " +
                                 arriba + " itself may not include");
        }
    }
    return faltas;
}

// The cycles among the permanent declarations, each sub-folder counted as its
// top-level module (a backend that includes its own interfaces is no cycle).
std::vector<std::string> ciclos(const Reglas& r) {
    std::map<std::string, std::set<std::string>> aristas;
    for (const auto& [m, fijos] : r.fijos) {
        auto& de = aristas[superior(m)];
        for (const auto& d : fijos) {
            if (superior(d) != superior(m)) de.insert(superior(d));
        }
    }
    // Depth-first search; a module met again on the current path closes a cycle.
    std::map<std::string, int> estado;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> camino;
    std::vector<std::string> encontrados;
    auto visitar = [&](auto&& self, const std::string& m) -> void {
        estado[m] = 1;
        camino.push_back(m);
        if (const auto it = aristas.find(m); it != aristas.end()) {
            for (const auto& d : it->second) {
                if (estado[d] == 1) {
                    std::string ciclo;
                    for (auto p = std::find(camino.begin(), camino.end(), d); p != camino.end();
                         ++p)
                        ciclo += *p + " -> ";
                    encontrados.push_back(ciclo + d);
                } else if (estado[d] == 0) {
                    self(self, d);
                }
            }
        }
        camino.pop_back();
        estado[m] = 2;
    };
    for (const auto& [m, _] : aristas) {
        if (estado[m] == 0) visitar(visitar, m);
    }
    return encontrados;
}

Reglas reglasDe(const std::string& texto) {
    std::istringstream f(texto);
    return leerReglas(f);
}

std::set<std::string> carpetasDeFuentes() {
    std::set<std::string> carpetas;
    for (const auto& e : fs::recursive_directory_iterator(kFuentes)) {
        if (e.is_directory()) carpetas.insert(fs::relative(e.path(), kFuentes).generic_string());
    }
    return carpetas;
}

// A small tree in the shape of src/: two backends under their interfaces, and a
// module "red" whose own line names its sub-folder.
const char* const kEjemplo = R"(
puente: plataforma errores
plataforma: errores
plataforma/posix: plataforma errores
plataforma/windows: plataforma
red: red/tabla errores
red/tabla: red
errores:
)";

struct CasoInclude {
    const char* archivo;
    const char* incluido;
    bool permitido;
};

TEST(Dependencias, CadaIncludeDeUnArbolDeEjemploSigueLasReglas) {
    const Reglas r = reglasDe(kEjemplo);
    ASSERT_TRUE(r.fallos.empty());
    const CasoInclude casos[] = {
        {"puente/servidor.cpp", "plataforma/red.hpp", true},
        {"puente/servidor.cpp", "puente/servidor.hpp", true},
        {"puente/servidor.cpp", "errores/errores.hpp", true},
        {"puente/servidor.cpp", "plataforma/posix/falla_posix.hpp", false},
        {"puente/servidor.cpp", "plataforma/windows/texto_windows.hpp", false},
        {"errores/errores.cpp", "plataforma/red.hpp", false},
        {"plataforma/red.hpp", "plataforma/posix/falla_posix.hpp", false},
        {"plataforma/posix/red_posix.cpp", "plataforma/red.hpp", true},
        {"plataforma/posix/red_posix.cpp", "plataforma/posix/falla_posix.hpp", true},
        {"plataforma/posix/red_posix.cpp", "errores/errores.hpp", true},
        {"plataforma/posix/red_posix.cpp", "plataforma/windows/texto_windows.hpp", false},
        {"plataforma/posix/red_posix.cpp", "puente/servidor.hpp", false},
        {"plataforma/windows/red_windows.cpp", "errores/errores.hpp", false},
        {"plataforma/windows/red_windows.cpp", "plataforma/posix/falla_posix.hpp", false},
        {"red/red.cpp", "red/tabla/tabla.hpp", true},
        {"red/tabla/tabla.cpp", "red/red.hpp", true},
        {"puente/servidor.cpp", "red/tabla/tabla.hpp", false},
        {"version.cpp", "plataforma/posix/falla_posix.hpp", true},     // right under src/
        {"puente/servidor.cpp", "boost/beast/http.hpp", true},         // no module of ours
        {"plataforma/posix/extra/x.cpp", "plataforma/red.hpp", true},  // undeclared: posix
    };
    for (const auto& c : casos) {
        const auto falta = faltaEnInclude(r, c.archivo, c.incluido);
        EXPECT_EQ(!falta.has_value(), c.permitido)
            << c.archivo << " includes " << c.incluido << ": " << falta.value_or("allowed");
    }
    EXPECT_EQ(faltaEnInclude(r, "puente/servidor.cpp", "plataforma/posix/falla_posix.hpp"),
              "puente may not include plataforma/posix (src/DEPENDENCIAS lets puente include "
              "errores plataforma); plataforma/posix is private to plataforma");
}

struct CasoDeclaraciones {
    const char* reglas;
    std::set<std::string> carpetas;
    const char* falta;  // a part of the one failure expected, or "" for none
};

TEST(Dependencias, LasDeclaracionesDeUnArbolDeEjemploSeRevisan) {
    const std::set<std::string> arbol = {"puente", "plataforma", "plataforma/posix", "errores"};
    const CasoDeclaraciones casos[] = {
        {"puente: plataforma\nplataforma: errores\nplataforma/posix: plataforma\nerrores:\n", arbol,
         ""},
        {"puente: plataforma\nplataforma: errores\nerrores:\n", arbol,
         "src/plataforma/posix/ is a folder but src/DEPENDENCIAS does not declare it"},
        {"puente: plataforma\nplataforma: errores\nplataforma/posix: plataforma\n"
         "plataforma/windows: plataforma\nerrores:\n",
         arbol, "declares \"plataforma/windows\", which is no folder under src/"},
        {"puente: plataforma plataforma/posix\nplataforma: errores\nplataforma/posix: plataforma\n"
         "errores:\n",
         arbol, "lets puente include plataforma/posix, which is private to plataforma"},
        {"puente: plataforma\nplataforma: errores\nplataforma/posix: plataforma puente\nerrores:\n",
         arbol, "lets plataforma/posix include puente, which plataforma itself may not include"},
        {"puente: plataforma\nplataforma: errores\nplataforma/posix: plataforma red\nerrores:\n",
         arbol, "lets plataforma/posix include \"red\", which it does not declare"},
        {"puente: plataforma\nplataforma: errores\nplataforma/posix: plataforma\nerrores:\n"
         "errores constantes\n",
         arbol, "src/DEPENDENCIAS:5: expected"},
    };
    for (const auto& c : casos) {
        const auto faltas = faltasEnDeclaraciones(reglasDe(c.reglas), c.carpetas);
        if (std::string(c.falta).empty()) {
            EXPECT_TRUE(faltas.empty()) << c.reglas << faltas.front();
            continue;
        }
        ASSERT_EQ(faltas.size(), 1u) << c.reglas;
        EXPECT_NE(faltas.front().find(c.falta), std::string::npos) << faltas.front();
    }
}

TEST(Dependencias, LosCiclosSeCuentanEntreModulosDeArriba) {
    // A backend that includes its interfaces, and an interface that includes its backend, are
    // inside one module; a backend that includes a module that includes the interfaces is not.
    EXPECT_TRUE(
        ciclos(reglasDe("plataforma: plataforma/posix\nplataforma/posix: plataforma\n")).empty());
    EXPECT_EQ(ciclos(reglasDe("puente: plataforma\nplataforma:\nplataforma/posix: puente\n")),
              std::vector<std::string>{"plataforma -> puente -> plataforma"});
    EXPECT_TRUE(ciclos(reglasDe("a: b\n[temporal]\nb: a\n[fin temporal]\n")).empty());
}

TEST(Dependencias, CadaCarpetaEstaDeclaradaYSoloNombraModulos) {
    const auto carpetas = carpetasDeFuentes();
    ASSERT_TRUE(carpetas.contains("plataforma/posix")) << kFuentes;
    for (const auto& f : faltasEnDeclaraciones(leerReglas(), carpetas)) ADD_FAILURE() << f;
}

TEST(Dependencias, CadaIncludeSigueLasReglas) {
    const Reglas reglas = leerReglas();
    ASSERT_TRUE(reglas.fallos.empty()) << reglas.fallos.front();
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+/[^"]*)")re");
    int leidos = 0;
    for (const auto& e : fs::recursive_directory_iterator(kFuentes)) {
        if (!e.is_regular_file()) continue;
        const auto ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".rc" && ext != ".in") continue;
        const std::string relativa = fs::relative(e.path(), kFuentes).generic_string();
        std::ifstream f(e.path());
        std::string linea;
        int numero = 0;
        while (std::getline(f, linea)) {
            ++numero;
            std::smatch m;
            if (!std::regex_search(linea, m, include)) continue;
            ++leidos;
            if (const auto falta = faltaEnInclude(reglas, relativa, m[1].str()))
                ADD_FAILURE() << "src/" << relativa << ":" << numero << ": " << recortar(linea)
                              << ": " << *falta;
        }
    }
    EXPECT_GT(leidos, 100) << "the includes under " << kFuentes << " were not found";
}

TEST(Dependencias, LosModulosDeclaradosNoFormanCiclos) {
    const Reglas reglas = leerReglas();
    ASSERT_TRUE(reglas.fallos.empty()) << reglas.fallos.front();
    for (const auto& c : ciclos(reglas))
        ADD_FAILURE() << "src/DEPENDENCIAS declares a cycle: " << c;
}

}  // namespace
