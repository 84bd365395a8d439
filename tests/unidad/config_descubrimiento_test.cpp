#include "config/descubrimiento.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_prueba.hpp"

namespace norvek {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir;
using prueba::VariableTemporal;

TEST(ConfigDescubrimiento, RutaBajoProgramData) {
    VariableTemporal config("NORVEK_OCR_CONFIG", "/otra/parte/config.json");
    {
        VariableTemporal datos("ProgramData", std::nullopt);
        EXPECT_EQ(rutaDescubrimiento(), "/var/lib/NorvekOCR/puente.json");
    }
    {
        VariableTemporal datos("ProgramData", "");
        EXPECT_EQ(rutaDescubrimiento(), "/var/lib/NorvekOCR/puente.json");
    }
    VariableTemporal datos("ProgramData", "/srv/datos/");
    EXPECT_EQ(rutaDescubrimiento(), "/srv/datos/NorvekOCR/puente.json");
}

struct CasoPuente {
    const char* nombre;
    std::string contenido;
    std::string url;
};

class ConfigDescubrimientoLectura : public testing::TestWithParam<CasoPuente> {};

TEST_P(ConfigDescubrimientoLectura, DaLaURLOVacio) {
    const auto& c = GetParam();
    CarpetaTemporal carpeta;
    VariableTemporal datos("ProgramData", carpeta.ruta().string());
    ASSERT_EQ(::mkdir((carpeta / "NorvekOCR").c_str(), 0755), 0);
    escribir(carpeta / "NorvekOCR/puente.json", c.contenido, 0644);
    EXPECT_EQ(leerURLPuente(), c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ConfigDescubrimientoLectura,
    testing::Values(
        CasoPuente{"comoSeEscribe",
                   "{\n  \"version\": 1,\n  \"url\": \"http://127.0.0.1:8585\",\n"
                   "  \"instalado_por\": \"norvek-ocr-windows 1.0.4\"\n}\n",
                   "http://127.0.0.1:8585"},
        CasoPuente{
            "otraVersionYMiembros",
            R"({"version":2,"extra":{"a":1},"url":"http://127.0.0.1:9000","instalado_por":5})",
            "http://127.0.0.1:9000"},
        // Only plain HTTP on the loopback address; the rest of the URL as written.
        CasoPuente{"otroEsquema", R"({"url":"ftp://ejemplo/ruta/"})", ""},
        CasoPuente{"otroHost", R"({"url":"http://192.168.1.20:8585"})", ""},
        CasoPuente{"nombreLocal", R"({"url":"http://localhost:8585"})", ""},
        CasoPuente{"conUsuario", R"({"url":"http://127.0.0.1:8585@evil.example"})", ""},
        CasoPuente{"conRuta", R"({"url":"http://127.0.0.1:8585/base/"})",
                   "http://127.0.0.1:8585/base/"},
        CasoPuente{"IPv6", R"({"url":"http://[::1]:8585"})", "http://[::1]:8585"},
        CasoPuente{"urlVacia", R"({"url":""})", ""}, CasoPuente{"urlNumero", R"({"url":8585})", ""},
        CasoPuente{"urlNula", R"({"url":null})", ""}, CasoPuente{"sinURL", R"({"version":1})", ""},
        CasoPuente{"lista", R"(["http://127.0.0.1:8585"])", ""},
        CasoPuente{"noEsJSON", "url=http://127.0.0.1:8585\n", ""},
        CasoPuente{"cortado", "{\n  \"version\": 1,\n  \"url\": \"http://127.0.0.1:8585\",\n", ""},
        CasoPuente{"vacio", "", ""},
        CasoPuente{"conMarca", "\xEF\xBB\xBF{\"url\":\"http://127.0.0.1:8585\"}", ""}),
    [](const auto& caso) { return std::string(caso.param.nombre); });

TEST(ConfigDescubrimiento, ArchivoAusenteOEnlazado) {
    CarpetaTemporal carpeta;
    VariableTemporal datos("ProgramData", carpeta.ruta().string());
    EXPECT_EQ(leerURLPuente(), "");

    ASSERT_EQ(::mkdir((carpeta / "NorvekOCR").c_str(), 0755), 0);
    EXPECT_EQ(leerURLPuente(), "");

    // A link is followed.
    const std::string real = carpeta / "real.json";
    escribir(real, R"({"url":"http://127.0.0.1:8600"})", 0644);
    ASSERT_EQ(::symlink(real.c_str(), (carpeta / "NorvekOCR/puente.json").c_str()), 0);
    EXPECT_EQ(leerURLPuente(), "http://127.0.0.1:8600");

    // Deleted after uninstalling: nothing known.
    ASSERT_EQ(::unlink(real.c_str()), 0);
    EXPECT_EQ(leerURLPuente(), "");
}

TEST(ConfigDescubrimiento, UnaCarpetaNoEsElArchivo) {
    CarpetaTemporal carpeta;
    VariableTemporal datos("ProgramData", carpeta.ruta().string());
    ASSERT_EQ(::mkdir((carpeta / "NorvekOCR").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((carpeta / "NorvekOCR/puente.json").c_str(), 0755), 0);
    EXPECT_EQ(leerURLPuente(), "");
}

}  // namespace
}  // namespace norvek
