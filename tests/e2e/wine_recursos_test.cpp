// What the built Windows executable carries: its version record and manifest,
// read back from the file with the cross toolchain's windres, and an import
// table that names only DLLs of Windows itself.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "wine_comun.hpp"

namespace norvek::pruebas::wine {
namespace {

class WineRecursos : public PruebaWine {
protected:
    static std::string exe() { return std::getenv("NORVEK_EJECUTABLE"); }
};

std::string minusculas(std::string s) {
    std::ranges::transform(s, s.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The resources as windres writes them back out: a version block and the manifest as
// quoted strings.
struct Recursos {
    std::string versionArchivo, versionProducto;
    std::map<std::string, std::string> valores;
    std::string manifiesto;
};

Recursos leerRecursos(const std::string& exe) {
    const Salida s = correrPrograma("/usr/bin/x86_64-w64-mingw32-windres", {"-i", exe, "-O", "rc"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    Recursos r;
    std::smatch m;
    const std::regex fileVersion(R"(\n\s*FILEVERSION ([0-9, ]+)\n)");
    const std::regex productVersion(R"(\n\s*PRODUCTVERSION ([0-9, ]+)\n)");
    if (std::regex_search(s.salida, m, fileVersion)) r.versionArchivo = m[1];
    if (std::regex_search(s.salida, m, productVersion)) r.versionProducto = m[1];
    const std::regex valor(R"re(VALUE "([^"]+)", "([^"]*)")re");
    for (auto it = std::sregex_iterator(s.salida.begin(), s.salida.end(), valor);
         it != std::sregex_iterator(); ++it)
        r.valores[(*it)[1]] = (*it)[2];

    // The manifest: after "1 24", one quoted string per line up to END, with "" for a quote.
    const auto inicio = s.salida.find("24 /* RT_MANIFEST */");
    if (inicio == std::string::npos) return r;
    const auto fin = s.salida.find("\nEND", inicio);
    const std::regex linea(R"re(\n\s*"((?:[^"]|"")*)")re");
    const std::string bloque = s.salida.substr(inicio, fin - inicio);
    for (auto it = std::sregex_iterator(bloque.begin(), bloque.end(), linea);
         it != std::sregex_iterator(); ++it) {
        std::string t = (*it)[1];
        t = std::regex_replace(t, std::regex("\"\""), "\"");
        t = std::regex_replace(t, std::regex(R"(\\n)"), "\n");
        r.manifiesto += t;
    }
    return r;
}

TEST_F(WineRecursos, VersionYManifiesto) {
    Recursos r = leerRecursos(exe());
    EXPECT_EQ(r.versionArchivo, "1, 0, 4, 0");
    EXPECT_EQ(r.versionProducto, "1, 0, 4, 0");
    EXPECT_EQ(r.valores["FileVersion"], "1.0.4");
    EXPECT_EQ(r.valores["ProductVersion"], "1.0.4");
    EXPECT_EQ(r.valores["ProductName"], "NORVEK-OCR");
    EXPECT_EQ(r.valores["FileDescription"],
              "NORVEK-OCR para Windows Server: instalador y puente local");
    EXPECT_EQ(r.valores["OriginalFilename"], "norvek-ocr-windows.exe");

    const std::string& m = r.manifiesto;
    ASSERT_TRUE(m.starts_with("<?xml")) << m;
    EXPECT_NE(m.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
              std::string::npos);
    EXPECT_NE(m.find(">true</dpiAware>"), std::string::npos);  // system DPI awareness
    // Windows 7, 8, 8.1 and 10.
    for (const char* id :
         {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(m.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos) << id;
}

TEST_F(WineRecursos, SoloImportaBibliotecasDeWindows) {
    const Salida s = correrPrograma("/usr/bin/x86_64-w64-mingw32-objdump", {"-p", exe()});
    ASSERT_EQ(s.codigo, 0) << s.error;
    std::set<std::string> importadas;
    const std::regex dll(R"(DLL Name: (\S+))");
    for (auto it = std::sregex_iterator(s.salida.begin(), s.salida.end(), dll);
         it != std::sregex_iterator(); ++it)
        importadas.insert(minusculas((*it)[1]));
    EXPECT_TRUE(importadas.contains("kernel32.dll"));
    EXPECT_TRUE(importadas.contains("winhttp.dll"));

    // What a Windows installation ships is what the prefix's system folder holds; the C and
    // C++ runtimes of the compiler are linked in, never imported.
    std::set<std::string> delSistema;
    for (const auto& e : std::filesystem::directory_iterator(unidadC() + "/windows/system32"))
        delSistema.insert(minusculas(e.path().filename().string()));
    const std::regex ajena(R"(^(lib.*|msvcp.*|vcruntime.*)\.dll$)");
    for (const auto& nombre : importadas) {
        EXPECT_TRUE(delSistema.contains(nombre)) << nombre;
        EXPECT_FALSE(std::regex_match(nombre, ajena)) << nombre;
    }
}

}  // namespace
}  // namespace norvek::pruebas::wine
