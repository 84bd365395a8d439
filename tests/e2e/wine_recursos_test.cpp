// What the built Windows executable carries: its version record and manifest,
// read back from the file with the cross toolchain's windres, and an import
// table that names only DLLs of Windows itself.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "wine_comun.hpp"

namespace norvek::pruebas::wine {
namespace {

std::string leerTexto(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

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
    // Only KnownDLLs are imported at load time, which Windows maps from System32
    // whatever folder the program starts in; the others are delay-loaded.
    const std::set<std::string> conocidas = {"advapi32.dll", "kernel32.dll", "msvcrt.dll",
                                             "ntdll.dll",    "shell32.dll",  "ws2_32.dll"};
    for (const auto& nombre : importadas) EXPECT_TRUE(conocidas.contains(nombre)) << nombre;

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

// Built with -fstack-protector-strong: the canary and its check are linked in.
TEST_F(WineRecursos, ProtegeLaPila) {
    // A release executable is stripped: its symbols are in the file beside it.
    const std::string simbolos = exe() + ".debug";
    const Salida s = correrPrograma("/usr/bin/x86_64-w64-mingw32-nm",
                                    {std::filesystem::exists(simbolos) ? simbolos : exe()});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_NE(s.salida.find(" T __stack_chk_fail\n"), std::string::npos);
    EXPECT_NE(s.salida.find(" __stack_chk_guard\n"), std::string::npos);
}

// Libraries planted beside the program under the names of the system ones it
// uses: with Windows' own order (native first), the program still loads them
// from System32 only, both at start and when it first calls into them.
TEST_F(WineRecursos, NoCargaBibliotecasDeSuPropiaCarpeta) {
    const std::filesystem::path construido = exe();
    const std::string carpeta = unidadC() + "/descargas-plantadas";
    std::error_code ec;
    std::filesystem::remove_all(carpeta, ec);
    std::filesystem::create_directories(carpeta);
    std::filesystem::copy_file(construido, carpeta + "/norvek-ocr-windows.exe");
    const std::vector<std::string> nombres = {"bcrypt.dll", "WINHTTP.dll", "IPHLPAPI.DLL",
                                              "MSWSOCK.dll"};
    for (const auto& n : nombres)
        std::filesystem::copy_file(construido.parent_path() / "norvek-prueba-plantada.dll",
                                   carpeta + "/" + n);
    const Opciones o{.entorno = {"WINEDLLOVERRIDES=bcrypt,winhttp,iphlpapi,mswsock=n,b"}};
    const std::string programa = carpeta + "/norvek-ocr-windows.exe";

    const Salida version =
        correrPrograma(std::getenv("NORVEK_ENVOLTORIO"), {"ejecutar", programa, "--version"}, o);
    EXPECT_EQ(version.codigo, 0) << version.salida << version.error;
    EXPECT_NE(version.salida.find("1.0.4"), std::string::npos) << version.salida;
    // doctor uses all four: random bytes, the TCP table, WinHTTP and sockets.
    const Salida doctor = correrPrograma(std::getenv("NORVEK_ENVOLTORIO"),
                                         {"ejecutar", programa, "doctor", "--raw"}, o);
    EXPECT_NE(doctor.salida.find("\"comprobaciones\""), std::string::npos)
        << doctor.salida << doctor.error;
    EXPECT_FALSE(std::filesystem::exists(carpeta + "/plantada.txt"))
        << leerTexto(carpeta + "/plantada.txt");
    std::filesystem::remove_all(carpeta, ec);
}

}  // namespace
}  // namespace norvek::pruebas::wine
