#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config_prueba.hpp"

namespace norvek {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir;
using prueba::fijarHora;

constexpr const char* kNoJSON = "La configuración no contiene un objeto JSON válido.";
constexpr const char* kAmplios =
    "La configuración contiene credenciales y otros usuarios pueden leerla. Ejecute de nuevo el "
    "instalador como Administrador.";
constexpr const char* kSinToken =
    "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.";

// Two tokens of the same length, so that rewriting one with the other keeps the size.
constexpr const char* kArchivoA = R"({"token":"tok-AAAAAAAAAAAAAAAA"})";
constexpr const char* kArchivoB = R"({"token":"tok-BBBBBBBBBBBBBBBB"})";

std::string tokenDe(const Resultado<MapaConfig>& r) {
    if (!r) return "error: " + r.error().mensaje();
    return texto(*r, "token");
}

std::string errorDe(const Resultado<MapaConfig>& r) {
    return r ? "" : r.error().mensaje();
}

// ---- Signature ----

struct CasoFirma {
    time_t segundos;
    long nanos;
    std::string contenido;
    std::string firma;
};

class AlmacenConfigFirma : public testing::TestWithParam<CasoFirma> {};

TEST_P(AlmacenConfigFirma, HoraUTCConNanosegundosYTamano) {
    const auto& c = GetParam();
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, c.contenido);
    fijarHora(ruta, c.segundos, c.nanos);
    EXPECT_EQ(firmaConfig(ruta), c.firma);
}

INSTANTIATE_TEST_SUITE_P(Tabla, AlmacenConfigFirma,
                         testing::Values(CasoFirma{1709251198, 123456789, "0123456789abcdefg",
                                                   "20240229235958.123456789:17"},
                                         CasoFirma{0, 5, "", "19700101000000.000000005:0"},
                                         CasoFirma{1735689599, 999999999, std::string(65537, ' '),
                                                   "20241231235959.999999999:65537"},
                                         CasoFirma{951782400, 0, "{}",
                                                   "20000229000000.000000000:2"}));

TEST(AlmacenConfigFirma, AusenteCuandoNoSePuedeConsultar) {
    CarpetaTemporal carpeta;
    EXPECT_EQ(firmaConfig(carpeta / "config.json"), "ausente");
    const std::string roto = carpeta / "roto.json";
    ASSERT_EQ(::symlink((carpeta / "nada").c_str(), roto.c_str()), 0);
    EXPECT_EQ(firmaConfig(roto), "ausente");
}

TEST(AlmacenConfigFirma, SigueLosEnlaces) {
    CarpetaTemporal carpeta;
    const std::string destino = carpeta / "destino.json";
    escribir(destino, "{}");
    fijarHora(destino, 1000000000, 1);
    const std::string enlace = carpeta / "enlace.json";
    ASSERT_EQ(::symlink(destino.c_str(), enlace.c_str()), 0);
    EXPECT_EQ(firmaConfig(enlace), "20010909014640.000000001:2");
}

// ---- obtener ----

TEST(AlmacenConfig, LecturaBuenaSeSirveDeMemoria) {
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, kArchivoA);
    fijarHora(ruta, 1700000000, 100);
    almacenConfig almacen(ruta);

    const auto primera = almacen.obtener();
    ASSERT_EQ(tokenDe(primera), "tok-AAAAAAAAAAAAAAAA");
    const auto segunda = almacen.obtener();
    ASSERT_TRUE(segunda.has_value());
    EXPECT_EQ(segunda->get(), primera->get()) << "the same map, not a new reading";

    // Same size, same time: not noticed.
    escribir(ruta, kArchivoB);
    fijarHora(ruta, 1700000000, 100);
    EXPECT_EQ(tokenDe(almacen.obtener()), "tok-AAAAAAAAAAAAAAAA");
    // A change of the access list alone is not noticed either.
    ASSERT_EQ(::chmod(ruta.c_str(), 0644), 0);
    EXPECT_EQ(tokenDe(almacen.obtener()), "tok-AAAAAAAAAAAAAAAA");
    ASSERT_EQ(::chmod(ruta.c_str(), 0600), 0);

    // One nanosecond later: read again.
    fijarHora(ruta, 1700000000, 101);
    EXPECT_EQ(tokenDe(almacen.obtener()), "tok-BBBBBBBBBBBBBBBB");
}

TEST(AlmacenConfig, ArchivoInvalidoFallaHastaQueVuelveUnoValido) {
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, kArchivoA);
    fijarHora(ruta, 1700000000);
    almacenConfig almacen(ruta);
    ASSERT_EQ(tokenDe(almacen.obtener()), "tok-AAAAAAAAAAAAAAAA");

    escribir(ruta, "{\"token\":");
    fijarHora(ruta, 1700000001);
    EXPECT_EQ(errorDe(almacen.obtener()), kNoJSON);
    EXPECT_EQ(errorDe(almacen.obtener()), kNoJSON) << "the last good map is not used instead";

    escribir(ruta, kArchivoB);
    fijarHora(ruta, 1700000002);
    EXPECT_EQ(tokenDe(almacen.obtener()), "tok-BBBBBBBBBBBBBBBB");
}

TEST(AlmacenConfig, LecturaFallidaNoCambiaLaFirmaGuardada) {
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, kArchivoA);
    fijarHora(ruta, 1700000000);
    almacenConfig almacen(ruta);
    ASSERT_EQ(tokenDe(almacen.obtener()), "tok-AAAAAAAAAAAAAAAA");

    // Changed and insecure, then without a token: both fail.
    escribir(ruta, kArchivoB, 0644);
    fijarHora(ruta, 1700000005);
    EXPECT_EQ(errorDe(almacen.obtener()), kAmplios);
    escribir(ruta, R"({"token":12345678901234567890})", 0600);
    fijarHora(ruta, 1700000006);
    EXPECT_EQ(errorDe(almacen.obtener()), kSinToken);

    // Back to the signature of the last good reading, other bytes: the kept map
    // is served, so neither failure replaced the kept signature.
    escribir(ruta, kArchivoB);
    fijarHora(ruta, 1700000000);
    EXPECT_EQ(tokenDe(almacen.obtener()), "tok-AAAAAAAAAAAAAAAA");
}

TEST(AlmacenConfig, SinArchivoFaltaElTokenYSeVuelveALeer) {
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    almacenConfig almacen(ruta);
    EXPECT_EQ(errorDe(almacen.obtener()), kSinToken);
    EXPECT_EQ(errorDe(almacen.obtener()), kSinToken);

    escribir(ruta, kArchivoA);
    EXPECT_EQ(tokenDe(almacen.obtener()), "tok-AAAAAAAAAAAAAAAA");

    // Removed after a good reading: the signature changes to "ausente" and the
    // missing file is reported, not the old map.
    ASSERT_EQ(::unlink(ruta.c_str()), 0);
    EXPECT_EQ(errorDe(almacen.obtener()), kSinToken);
}

TEST(AlmacenConfig, LlamadasConcurrentesRecibenElMismoMapa) {
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, kArchivoA);
    almacenConfig almacen(ruta);

    constexpr int kHilos = 8;
    std::vector<const nlohmann::json*> vistos(kHilos, nullptr);
    std::barrier salida(kHilos);
    std::vector<std::jthread> hilos;
    for (int i = 0; i < kHilos; ++i) {
        hilos.emplace_back([&, i] {
            salida.arrive_and_wait();
            const auto r = almacen.obtener();
            if (r) vistos[static_cast<std::size_t>(i)] = r->get();
        });
    }
    hilos.clear();
    ASSERT_NE(vistos[0], nullptr);
    for (const auto* visto : vistos) EXPECT_EQ(visto, vistos[0]);
}

}  // namespace
}  // namespace norvek
