#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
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

// What follows the time and size in the signature of the file at `ruta`: its
// device, inode and change time, as stat reports them.
std::string identidad(const std::string& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return "stat falló";
    char nanos[16];
    std::snprintf(nanos, sizeof nanos, "%09ld", static_cast<long>(st.st_ctim.tv_nsec));
    return ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + nanos;
}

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
    EXPECT_EQ(firmaConfig(ruta), c.firma + identidad(ruta));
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
    EXPECT_EQ(firmaConfig(enlace), "20010909014640.000000001:2" + identidad(destino));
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

    // One nanosecond later: read again.
    escribir(ruta, kArchivoB);
    fijarHora(ruta, 1700000000, 101);
    EXPECT_EQ(tokenDe(almacen.obtener()), "tok-BBBBBBBBBBBBBBBB");
}

// A change that keeps the file's size and restores its modification time, as
// cp -p, rsync -t and tar do, is seen all the same: by the change time of a file
// rewritten in place, by the identity of one renamed into its place. And so is
// a change of its rights alone.
constexpr const char* kConBase =
    R"({"token":"tok-AAAAAAAAAAAAAAAA","base_url":"https://a.norvek.example"})";
constexpr const char* kOtroToken =
    R"({"token":"tok-BBBBBBBBBBBBBBBB","base_url":"https://a.norvek.example"})";
constexpr const char* kOtraBase =
    R"({"token":"tok-AAAAAAAAAAAAAAAA","base_url":"https://b.norvek.example"})";

struct CasoCambioOculto {
    std::string nota;
    std::function<void(const std::string& ruta)> cambiar;
    std::string campo;  // read from what obtener then gives
    std::string valor;  // its value, or "error: " and the message
};

class AlmacenConfigCambioOculto : public testing::TestWithParam<CasoCambioOculto> {};

TEST_P(AlmacenConfigCambioOculto, SeVeAunqueConserveHoraYTamano) {
    const auto& c = GetParam();
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, kConBase);
    fijarHora(ruta, 1700000000, 100);
    almacenConfig almacen(ruta);
    ASSERT_EQ(tokenDe(almacen.obtener()), "tok-AAAAAAAAAAAAAAAA");
    // The file system's clock moves in ticks: the change comes in a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.cambiar(ruta);
    struct stat st {};
    ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
    ASSERT_EQ(st.st_mtim.tv_sec, 1700000000) << c.nota;
    ASSERT_EQ(st.st_mtim.tv_nsec, 100) << c.nota;
    ASSERT_EQ(static_cast<std::size_t>(st.st_size), std::string_view(kConBase).size()) << c.nota;
    const auto r = almacen.obtener();
    EXPECT_EQ(r ? texto(*r, c.campo) : "error: " + r.error().mensaje(), c.valor) << c.nota;
}

// Writes `contenido` over the file, then gives it back its old time.
std::function<void(const std::string&)> encimaConSuHora(const char* contenido) {
    return [contenido](const std::string& ruta) {
        escribir(ruta, contenido);
        fijarHora(ruta, 1700000000, 100);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, AlmacenConfigCambioOculto,
    testing::Values(
        CasoCambioOculto{"token de igual largo escrito encima, hora repuesta (cp -p)",
                         encimaConSuHora(kOtroToken), "token", "tok-BBBBBBBBBBBBBBBB"},
        CasoCambioOculto{"base_url cambiada del mismo modo", encimaConSuHora(kOtraBase), "base_url",
                         "https://b.norvek.example"},
        CasoCambioOculto{"otro archivo renombrado en su lugar, hora repuesta (rsync -t, tar)",
                         [](const std::string& ruta) {
                             const std::string nuevo = ruta + ".tmp";
                             escribir(nuevo, kOtroToken);
                             fijarHora(nuevo, 1700000000, 100);
                             ASSERT_EQ(::rename(nuevo.c_str(), ruta.c_str()), 0);
                         },
                         "token", "tok-BBBBBBBBBBBBBBBB"},
        CasoCambioOculto{"chmod 644: ya no se sirve",
                         [](const std::string& ruta) { ASSERT_EQ(::chmod(ruta.c_str(), 0644), 0); },
                         "token", std::string("error: ") + kAmplios}));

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

    // Asked again with nothing changed: read again and refused again. Had the
    // failure stored its signature beside the kept map, that map would be served.
    EXPECT_EQ(errorDe(almacen.obtener()), kSinToken);
    escribir(ruta, kArchivoA, 0644);
    EXPECT_EQ(errorDe(almacen.obtener()), kAmplios);
    EXPECT_EQ(errorDe(almacen.obtener()), kAmplios);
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
