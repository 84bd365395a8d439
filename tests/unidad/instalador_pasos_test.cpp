// The installer's steps that stand on their own: the port test, the copy of
// the program, the paths it works out and compares, the discovery file and
// the summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <tuple>

#include "config/descubrimiento.hpp"
#include "config_prueba.hpp"
#include "instalador/instalador.hpp"
#include "instalador/permisos.hpp"
#include "plataforma/programa.hpp"

namespace norvek {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty, so
// comparing with a text that is not empty also fails when the file is missing.
std::string leer(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The bridge listens on both loopback addresses: the port taken on either is in use.
TEST(InstaladorPuerto, OcupadoSugiereElSiguiente) {
    namespace asio = boost::asio;
    for (const char* direccion : {"127.0.0.1", "::1"}) {
        asio::io_context io;
        asio::ip::tcp::acceptor ocupado(io);
        const asio::ip::tcp::endpoint punto(asio::ip::make_address(direccion), 0);
        ocupado.open(punto.protocol());
        if (punto.address().is_v6()) ocupado.set_option(asio::ip::v6_only(true));
        ocupado.bind(punto);
        ocupado.listen();
        const int puerto = ocupado.local_endpoint().port();
        const auto r = puertoLibre(puerto);
        ASSERT_FALSE(r) << direccion;
        EXPECT_EQ(r.error().mensaje(), "El puerto " + std::to_string(puerto) +
                                           " está en uso por otra aplicación. Use otro, por "
                                           "ejemplo: norvek-ocr-windows.exe instalar --puerto " +
                                           std::to_string(puerto + 1));
        EXPECT_EQ(codigoSalida(r.error()), 2);
        ocupado.close();
        EXPECT_TRUE(puertoLibre(puerto)) << direccion;
        // Checking does not keep the port.
        EXPECT_TRUE(puertoLibre(puerto)) << direccion;
    }
}

class InstaladorCopia : public testing::Test {
protected:
    // The body runs after all the members below are initialized, so `contenido` and `origen` are
    // ready although they are declared later.
    InstaladorCopia() { prueba::escribir(origen, contenido, 0755); }
    // 200003 bytes whose ending differs from the filler, so a copy that loses its tail does not
    // compare equal.
    std::string contenido = std::string(200000, 'p') + "fin";
    // Declared before the paths because their initializers use it, and members are initialized in
    // the order of declaration.
    prueba::CarpetaTemporal raiz;
    std::string origen = raiz / "instalador";
    // Not created here: the first copy has to make this folder and its parent.
    std::string carpeta = raiz / "Archivos de programa/NorvekOCR";
    std::string destino = carpeta + "/norvek-ocr.exe";
    // The copy is written under this name beside the program and then takes its place, so it must
    // be gone after a success.
    std::string nuevo = destino + ".nuevo";
};

TEST_F(InstaladorCopia, CopiaReemplazaYReutilizaElNuevo) {
    ASSERT_TRUE(copiarPrograma(origen, destino));
    EXPECT_EQ(leer(destino), contenido);
    EXPECT_FALSE(fs::exists(nuevo));
    struct stat st {};
    ASSERT_EQ(::stat(destino.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A stale, longer ".nuevo" and an older program: both replaced.
    prueba::escribir(nuevo, std::string(300000, 'v'), 0600);
    // The stale file has 300000 bytes and the new program 5, so writing without truncating would
    // leave old bytes behind the new ones.
    prueba::escribir(destino, "viejo", 0755);
    contenido = "corto";
    prueba::escribir(origen, contenido, 0755);
    ASSERT_TRUE(copiarPrograma(origen, destino));
    EXPECT_EQ(leer(destino), "corto");
    EXPECT_FALSE(fs::exists(nuevo));
}

TEST_F(InstaladorCopia, Fallas) {
    prueba::escribir(raiz / "archivo", "x");
    const std::string bajoArchivo = raiz / "archivo/NorvekOCR";
    auto r = copiarPrograma(origen, bajoArchivo + "/norvek-ocr.exe");
    ASSERT_FALSE(r);
    // The first line as ever, then the system's reason; the exit code stays 2.
    EXPECT_EQ(r.error().mensaje(),
              "No se puede crear " + bajoArchivo + ".\n" + std::strerror(ENOTDIR));
    EXPECT_EQ(r.error().numeroSistema(), plataforma::kErrorRutaNoEncontrada);
    EXPECT_EQ(codigoSalida(r.error()), 2);

    r = copiarPrograma(raiz / "no-existe", destino);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(),
              "No se puede leer el instalador.\n" + std::string(std::strerror(ENOENT)));

    fs::create_directories(nuevo);
    r = copiarPrograma(origen, destino);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(),
              "No se puede escribir en " + carpeta + ".\n" + std::strerror(EISDIR));
    fs::remove(nuevo);

    // A folder where the program goes cannot be replaced; the ".nuevo" goes away.
    fs::create_directories(destino + "/dentro");
    r = copiarPrograma(origen, destino);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "No se pudo reemplazar " + destino +
                                       ". Cierre los procesos que lo usen e intente de nuevo.");
    EXPECT_FALSE(fs::exists(nuevo));
    EXPECT_EQ(codigoSalida(r.error()), 2);
}

// Putting the new program in place while something may run the old one,
// against file operations of the test's own that answer as Windows does:
// a running program's file cannot be replaced (access denied) but can be
// renamed, and cannot be deleted until it stops.
struct CasoColocar {
    const char* nombre;
    std::map<std::string, std::deque<std::uint32_t>> fallas;  // operation -> codes, in turn
    bool esArchivo = true;
    std::vector<std::string> llamadas;
    bool exito = true;
};

class InstaladorColocar : public testing::TestWithParam<CasoColocar> {};

TEST_P(InstaladorColocar, Caso) {
    auto c = GetParam();
    std::vector<std::string> llamadas;
    static const std::regex kAzar(R"(\.anterior-[0-9a-f]{12})");
    auto op = [&](std::string nombre, std::string a,
                  std::string b = "") -> plataforma::HechoSistema {
        std::string l = nombre + " " + a + (b.empty() ? "" : " " + b);
        llamadas.push_back(std::regex_replace(l, kAzar, ".anterior-X"));
        auto& f = c.fallas[nombre];
        if (f.empty()) return {};
        const auto codigo = f.front();
        f.pop_front();
        if (codigo == 0) return {};
        return std::unexpected(plataforma::FallaSistema{codigo, "falla " + std::to_string(codigo)});
    };
    const ArchivosPrograma archivos{
        .reemplazar = [&](const std::string& a,
                          const std::string& b) { return op("reemplazar", a, b); },
        .renombrar = [&](const std::string& a,
                         const std::string& b) { return op("renombrar", a, b); },
        .esArchivo = [&](const std::string&) { return c.esArchivo; },
        .borrar = [&](const std::string& a) { return op("borrar", a); },
        .borrarAlReiniciar = [&](const std::string& a) { return op("alReiniciar", a); }};
    const auto r = colocarPrograma("P.nuevo", "P", archivos);
    EXPECT_EQ(r.has_value(), c.exito);
    if (!r) {
        EXPECT_EQ(r.error().mensaje(),
                  "No se pudo reemplazar P. Cierre los procesos que lo usen e intente de nuevo.");
    }
    EXPECT_EQ(llamadas, c.llamadas);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorColocar,
    testing::Values(CasoColocar{.nombre = "nadieLoUsa", .llamadas = {"reemplazar P.nuevo P"}},
                    // An operator's `status` runs the installed program.
                    CasoColocar{.nombre = "enUso",
                                .fallas = {{"reemplazar", {5}}, {"borrar", {5}}},
                                .llamadas = {"reemplazar P.nuevo P", "renombrar P P.anterior-X",
                                             "reemplazar P.nuevo P", "borrar P.anterior-X",
                                             "alReiniciar P.anterior-X"}},
                    CasoColocar{.nombre = "terminoEntretanto",
                                .fallas = {{"reemplazar", {5}}},
                                .llamadas = {"reemplazar P.nuevo P", "renombrar P P.anterior-X",
                                             "reemplazar P.nuevo P", "borrar P.anterior-X"}},
                    CasoColocar{.nombre = "nombreTomado",
                                .fallas = {{"reemplazar", {5}}, {"renombrar", {183}}},
                                .llamadas = {"reemplazar P.nuevo P", "renombrar P P.anterior-X",
                                             "renombrar P P.anterior-X", "reemplazar P.nuevo P",
                                             "borrar P.anterior-X"}},
                    // Held without FILE_SHARE_DELETE: not even a rename.
                    CasoColocar{.nombre = "noSePuedeApartar",
                                .fallas = {{"reemplazar", {5}}, {"renombrar", {32}}},
                                .llamadas = {"reemplazar P.nuevo P", "renombrar P P.anterior-X",
                                             "borrar P.nuevo"},
                                .exito = false},
                    CasoColocar{.nombre = "elNuevoNoEntra",
                                .fallas = {{"reemplazar", {5, 5}}},
                                .llamadas = {"reemplazar P.nuevo P", "renombrar P P.anterior-X",
                                             "reemplazar P.nuevo P", "renombrar P.anterior-X P",
                                             "borrar P.nuevo"},
                                .exito = false},
                    CasoColocar{.nombre = "noEsUnArchivo",
                                .fallas = {{"reemplazar", {5}}},
                                .esArchivo = false,
                                .llamadas = {"reemplazar P.nuevo P", "borrar P.nuevo"},
                                .exito = false}),
    [](const auto& i) { return std::string(i.param.nombre); });

// The program folder's list: a failure is a warning with the system's reason, and
// the installation goes on.
TEST(InstaladorPermisosPrograma, UnaFallaSeAvisaConSuMotivo) {
    std::vector<std::tuple<std::string, std::string, bool>> pedidas;
    plataforma::HechoSistema respuesta = plataforma::fallaSistema(5, "Acceso denegado.");
    const AplicarSDDL falsa = [&](const std::string& ruta, std::string_view sddl, bool protegido) {
        pedidas.emplace_back(ruta, std::string(sddl), protegido);
        return respuesta;
    };
    const std::string carpeta = "C:\\Program Files\\NorvekOCR";
    EXPECT_EQ(permisosCarpetaPrograma(carpeta, "S-1-5-80-1", falsa),
              "      No se pudieron aplicar los permisos de C:\\Program Files\\NorvekOCR.\n"
              "      Acceso denegado.");
    ASSERT_EQ(pedidas.size(), 1u);
    EXPECT_EQ(pedidas[0],
              std::make_tuple(carpeta, std::string("D:AI(A;OICI;0x1200a9;;;S-1-5-80-1)"), false));

    respuesta = {};
    EXPECT_EQ(permisosCarpetaPrograma(carpeta, "S-1-5-80-1", falsa), std::nullopt);
    EXPECT_EQ(pedidas.size(), 2u);
}

// The running test program plays the installed one. Copying it onto itself must count as success
// without touching it, even when its path is spelled with an extra "/./".
TEST(InstaladorCopiaPropia, ElProgramaInstaladoNoSeCopia) {
    const auto propio = plataforma::rutaProgramaActual();
    ASSERT_TRUE(propio);
    const auto antes = fs::last_write_time(*propio);
    // The same file, written another way.
    const std::string otraForma =
        fs::path(*propio).parent_path().string() + "/./" + fs::path(*propio).filename().string();
    EXPECT_TRUE(copiarEjecutable(otraForma));
    EXPECT_FALSE(fs::exists(*propio + ".nuevo"));
    // The same modification time shows that the file was not rewritten.
    EXPECT_EQ(fs::last_write_time(*propio), antes);
}

// Both results come from `ruta` itself: `carpeta` is what precedes its last separator, not the
// folder of the cleaned path.
struct CasoRuta {
    const char* ruta;
    const char* limpia;
    const char* carpeta;
};

class InstaladorRutas : public testing::TestWithParam<CasoRuta> {};

TEST_P(InstaladorRutas, LimpiaYCarpeta) {
    EXPECT_EQ(limpiarRuta(GetParam().ruta), GetParam().limpia);
    EXPECT_EQ(carpetaDe(GetParam().ruta), GetParam().carpeta);
}

// Cleaning drops a ".." above the root but keeps it in a relative path: "/../a/" gives "/a" and
// "a/../../b" gives "../b". The folder is a plain cut that resolves nothing, so "/../a/" gives
// "/../a". A name without a separator has the folder ".".
INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorRutas,
    testing::Values(CasoRuta{"/opt/NorvekOCR/norvek-ocr.exe", "/opt/NorvekOCR/norvek-ocr.exe",
                             "/opt/NorvekOCR"},
                    CasoRuta{"/opt//NorvekOCR/./x/../norvek-ocr.exe",
                             "/opt/NorvekOCR/norvek-ocr.exe", "/opt//NorvekOCR/./x/.."},
                    CasoRuta{"/../a/", "/a", "/../a"}, CasoRuta{"a/../../b", "../b", "a/../.."},
                    CasoRuta{"config.json", "config.json", "."},
                    CasoRuta{"/config.json", "/config.json", "/"}, CasoRuta{"", ".", "."}));

// Repeated separators and "x/.." do not make two paths different, but letter case does, and so
// does a longer name that begins the same.
TEST(InstaladorRutas, MismaRutaDistingueMayusculasEnLinux) {
    EXPECT_TRUE(mismaRuta("/opt/NorvekOCR/norvek-ocr.exe", "/opt//NorvekOCR/x/../norvek-ocr.exe"));
    EXPECT_FALSE(mismaRuta("/opt/NorvekOCR/norvek-ocr.exe", "/opt/norvekocr/norvek-ocr.exe"));
    EXPECT_FALSE(mismaRuta("/opt/NorvekOCR/norvek-ocr.exe", "/opt/NorvekOCR/norvek-ocr.exe.nuevo"));
}

// ProgramW6432 wins over ProgramFiles, an empty variable counts as one that is not set, and /opt
// is used when neither gives a folder.
TEST(InstaladorDirectorio, VariablesEnOrden) {
    using prueba::VariableTemporal;
    {
        VariableTemporal w("ProgramW6432", "/w64");
        VariableTemporal p("ProgramFiles", "/pf");
        EXPECT_EQ(directorioPrograma(), "/w64/NorvekOCR");
    }
    {
        VariableTemporal w("ProgramW6432", "");
        // The final separator must not be doubled: "/Apps/" gives "/Apps/NorvekOCR".
        VariableTemporal p("ProgramFiles", "/Apps/");
        EXPECT_EQ(directorioPrograma(), "/Apps/NorvekOCR");
    }
    {
        VariableTemporal w("ProgramW6432", std::nullopt);
        VariableTemporal p("ProgramFiles", "");
        EXPECT_EQ(directorioPrograma(), "/opt/NorvekOCR");
    }
}

TEST(InstaladorDescubrimiento, TextoDeCincoLineas) {
    EXPECT_EQ(textoDescubrimiento("http://127.0.0.1:8585"),
              "{\n"
              "  \"version\": 1,\n"
              "  \"url\": \"http://127.0.0.1:8585\",\n"
              "  \"instalado_por\": \"norvek-ocr-windows 1.0.4\"\n"
              "}\n");
    // Quotes and backslashes in the address are escaped, so the file stays valid JSON whatever the
    // text.
    EXPECT_EQ(textoDescubrimiento("a\"b\\c"),
              "{\n  \"version\": 1,\n  \"url\": \"a\\\"b\\\\c\",\n  \"instalado_por\": "
              "\"norvek-ocr-windows 1.0.4\"\n}\n");
    EXPECT_EQ(sddlDescubrimiento(""),
              "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;AU)(A;;0x1200a9;;;BU)");
    // The service's entry is added after the four fixed ones and leaves them unchanged.
    EXPECT_EQ(sddlDescubrimiento("S-1-5-80-1-2-3-4-5"),
              "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;AU)(A;;0x1200a9;;;BU)"
              "(A;;0x1200a9;;;S-1-5-80-1-2-3-4-5)");
}

TEST(InstaladorDescubrimiento, EscribeLeibleParaTodosYSeLeeDeVuelta) {
    prueba::CarpetaTemporal datos;
    // Both the writer and leerURLPuente find the file through this variable, so it has to stay set
    // until the end of the test.
    prueba::VariableTemporal programData("ProgramData", datos.ruta().string());
    const std::string ruta = datos / "NorvekOCR/puente.json";

    // The NorvekOCR folder is not there yet, and writing does not create it; the caller has to
    // prepare it first.
    auto r = escribirDescubrimiento("http://127.0.0.1:9000", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "No se pudo escribir " + ruta + ".");

    fs::create_directories(datos / "NorvekOCR");
    // The old file has 502 bytes, more than the new text, and only its owner can read it. The
    // write must therefore shorten it and also open its mode to 0644.
    prueba::escribir(ruta, std::string(500, ' ') + "{}", 0600);
    ASSERT_TRUE(escribirDescubrimiento("http://127.0.0.1:9000", "S-1-5-80-1-2-3-4-5"));
    EXPECT_EQ(leer(ruta), textoDescubrimiento("http://127.0.0.1:9000"));
    struct stat st {};
    ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Reading it back ties the writer to the reader: a change in the format on one side alone
    // fails here.
    EXPECT_EQ(leerURLPuente(), "http://127.0.0.1:9000");
}

// The text is compared whole, so any change of wording or spacing has to be made here too. The
// folder appears in quotes after `cd` because its path contains spaces.
TEST(InstaladorResumen, TextoCompleto) {
    EXPECT_EQ(
        textoResumen("http://127.0.0.1:9000", R"(C:\Program Files\NorvekOCR\norvek-ocr.exe)",
                     R"(C:\ProgramData\NorvekOCR\config.json)", R"(C:\Program Files\NorvekOCR)"),
        "\n"
        "Listo. NORVEK-OCR quedó instalado y se iniciará automáticamente con Windows.\n"
        "\n"
        "  Servicio        NorvekOCR · inicio automático · se reinicia si falla\n"
        "  Puente local    http://127.0.0.1:9000 (solo accesible desde este servidor)\n"
        "  Programa        C:\\Program Files\\NorvekOCR\\norvek-ocr.exe\n"
        "  Configuración   C:\\ProgramData\\NorvekOCR\\config.json (solo SYSTEM, "
        "Administradores y el servicio)\n"
        "\n"
        "Para usarlo desde Next.js, en la carpeta del proyecto:\n"
        "  npm install "
        "https://api.norvek-ocr.com/api/v1/norvek-ocr/install/next/norvek-ocr-next-1.2.0.tgz\n"
        "El conector encuentra este servicio por sí solo; la aplicación web no necesita "
        "credenciales propias.\n"
        "\n"
        "Diagnóstico (PowerShell o Símbolo del sistema):\n"
        "  cd \"C:\\Program Files\\NorvekOCR\"\n"
        "  .\\norvek-ocr.exe doctor\n");
}

}  // namespace
}  // namespace norvek
