/*
 * Exercises the senders of remote requests and the choice of how to reach the service. The sender
 * tests talk to a local server that answers late, so a caller's cancellation lands while the
 * request is in flight; what the server recorded then shows which routes went out and with which
 * headers. The tests for the choice touch no server: they write configuration files into a private
 * directory, point the environment at it and look at the result or the error message.
 */
#include "remoto/caminos.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "servidor_prueba.hpp"

namespace norvek {
namespace {

using namespace std::chrono_literals;
using pruebas::Guion;
using pruebas::PeticionVista;
using pruebas::ServidorPrueba;

const std::string kToken = "token-de-prueba-123456";

class Remitentes : public testing::Test {
protected:
    // The 600 ms delay must stay well above the 100 ms at which the helper cancels. With a quicker
    // answer, the queries would finish before the cancellation and their test would fail.
    Remitentes()
        : srv_([](const PeticionVista&) {
              Guion g{ServidorPrueba::respuesta(200, R"({"ok":true})")};
              g.retraso = 600ms;
              return g;
          }) {}

    // Sends one request from this thread while another cancels its context after 100 ms. The
    // thread holds its own copy of the context, and cancelling that copy must reach the one the
    // request uses.
    Resultado<RespuestaRemota> enviarCancelandoA100ms(std::string_view ruta) {
        const MapaConfig cfg = std::make_shared<const json::Valor>(
            json::Valor{{"token", kToken}, {"base_url", srv_.url("")}});
        auto cliente = clienteHTTP("");
        const Contexto ctx = Contexto::fondo().conCancelacion();
        std::thread t([ctx] {
            std::this_thread::sleep_for(100ms);
            ctx.cancelar();
        });
        auto r = enviarJSONRemoto(ctx, **cliente, cfg, ruta, R"({"a":1})");
        // Joined on both outcomes, since destroying a joinable std::thread ends the process.
        t.join();
        return r;
    }

    ServidorPrueba srv_;
};

TEST_F(Remitentes, RegistrosSobrevivenALaCancelacionDelLlamador) {
    for (const char* ruta : {"chequeo-registrar", "soat-solicitud"}) {
        auto r = enviarCancelandoA100ms(ruta);
        // gtest evaluates the streamed text only when the check fails, so error() is not called on
        // a result that holds a value.
        EXPECT_TRUE(r.has_value()) << ruta << ": " << r.error().mensaje();
    }
    const auto vistas = srv_.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0].lineaInicial, "POST /api/v1/norvek-ocr/chequeo-general/registrar HTTP/1.1");
    EXPECT_EQ(vistas[1].lineaInicial, "POST /api/v1/norvek-ocr/soat/solicitud HTTP/1.1");
    for (const auto& v : vistas) {
        EXPECT_EQ(v.cabecera("Content-Type"), "application/json");
        EXPECT_EQ(v.cabecera("Authorization"), "Bearer " + kToken);
        EXPECT_FALSE(v.tiene("Idempotency-Key"));
        EXPECT_EQ(v.cuerpo, R"({"a":1})");
    }
}

// The counterpart of the registrations: with the same delay and the same cancellation, these
// routes give up and report it.
TEST_F(Remitentes, ConsultasTerminanConElLlamador) {
    for (const char* ruta :
         {"chequeo-disponibilidad", "chequeo-consultar", "soat-validar-paciente"}) {
        auto r = enviarCancelandoA100ms(ruta);
        ASSERT_FALSE(r.has_value()) << ruta;
        EXPECT_EQ(r.error().mensaje(), "Solicitud cancelada.") << ruta;
    }
}

TEST_F(Remitentes, CadaRemitenteSoloEnviaLasRutasDeSuTipo) {
    const MapaConfig cfg = std::make_shared<const json::Valor>(
        json::Valor{{"token", kToken}, {"base_url", srv_.url("")}});
    auto cliente = clienteHTTP("");
    const auto ctx = Contexto::fondo();
    // The mismatched routes go first, so the empty request list further down proves they were
    // refused before anything was sent. "procesar" is refused although it belongs to neither kind
    // in these tests.
    EXPECT_FALSE(enviarChequeo(ctx, **cliente, cfg, "soat-solicitud", "{}").has_value());
    EXPECT_FALSE(enviarSoat(ctx, **cliente, cfg, "chequeo-registrar", "{}").has_value());
    EXPECT_FALSE(enviarSoat(ctx, **cliente, cfg, "procesar", "{}").has_value());
    EXPECT_TRUE(srv_.peticiones().empty());
    // One accepted route for each sender, with the same configuration and client, shows that the
    // refusals above came from the route and not from the setup.
    EXPECT_TRUE(enviarChequeo(ctx, **cliente, cfg, "chequeo-consultar", "{}").has_value());
    EXPECT_TRUE(enviarSoat(ctx, **cliente, cfg, "soat-validar-paciente", "{}").has_value());
    const auto vistas = srv_.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0].lineaInicial, "POST /api/v1/norvek-ocr/chequeo-general/consultar HTTP/1.1");
    EXPECT_EQ(vistas[1].lineaInicial, "POST /api/v1/norvek-ocr/soat/validar-paciente HTTP/1.1");
}

class ElegirCamino : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time out of each
        // other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("norvek-camino-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "NorvekOCR");
        setenv("ProgramData", dir_.c_str(), 1);
        setenv("NORVEK_OCR_CONFIG", (dir_ / "NorvekOCR" / "config.json").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ProgramData");
        unsetenv("NORVEK_OCR_CONFIG");
        std::filesystem::remove_all(dir_);
    }
    void escribir(const std::string& nombre, const std::string& contenido) {
        const auto ruta = dir_ / "NorvekOCR" / nombre;
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before the permissions change. Opening it truncates, which lets a test call this
        // again to replace a file.
        std::ofstream(ruta) << contenido;
        std::filesystem::permissions(
            ruta, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    std::filesystem::path dir_;
};

// A bridge file alone is not enough: without config.json the answer is the missing token message,
// and it is not classed as a permission error.
TEST_F(ElegirCamino, SinConfiguracionNoPruebaElPuente) {
    escribir("puente.json", R"({"version":1,"url":"http://127.0.0.1:8585"})");
    const auto r = elegirCamino();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), textos::kSinToken);
    EXPECT_FALSE(esSinPermiso(r.error()));
}

TEST_F(ElegirCamino, ConTokenEsDirecto) {
    escribir("config.json", R"({"token":")" + kToken + R"(","proxy":"http://proxy:3128"})");
    const auto r = elegirCamino();
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_TRUE(r->directo());
    EXPECT_EQ(texto(r->cfg, "token"), kToken);
    EXPECT_NE(r->cliente, nullptr);
}

TEST_F(ElegirCamino, ErroresDeLecturaYProxySeDevuelvenTalCual) {
    escribir("config.json", R"({"token":")" + kToken + R"(","proxy":"socks5://p:1"})");
    EXPECT_EQ(elegirCamino().error().mensaje(), "Proxy inválido: use http://servidor:puerto.");
    // Valid JSON of the wrong kind. The bridge file written next stays in place for the last case
    // too, so neither error is hidden by falling back to the bridge.
    escribir("config.json", "[]");
    escribir("puente.json", R"({"url":"http://127.0.0.1:8585"})");
    EXPECT_EQ(elegirCamino().error().mensaje(),
              "La configuración no contiene un objeto JSON válido.");
    escribir("config.json", R"({"token":""})");
    EXPECT_EQ(elegirCamino().error().mensaje(), textos::kSinToken);
}

}  // namespace
}  // namespace norvek
