// status and doctor through the real executable, on both roads.
#include <gtest/gtest.h>

#include "entorno_norvek.hpp"

namespace norvek::pruebas {
namespace {

// Throws on malformed or empty text, so output that is not JSON fails the test here instead of at
// a later comparison.
nlohmann::json leer(const std::string& s) {
    return nlohmann::json::parse(s);
}

TEST(EstadoE2E, DirectoConConfiguracionLegible) {
    EntornoNorvek e;
    const auto s = e.correr({"status", "--raw"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    const auto doc = leer(s.salida);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["protocolo_agendamiento"], "validado-idempotente-v2");
    // The first newline must be the last byte. Empty output would satisfy this too, since both
    // sides come to npos, but leer has already thrown on it.
    EXPECT_EQ(s.salida.find('\n'), s.salida.size() - 1);  // compact: one line
    const auto enviadas = e.sandbox().solicitudes();
    ASSERT_EQ(enviadas.size(), 1u);
    EXPECT_EQ(enviadas[0]["ruta"], "/api/v1/norvek-ocr/estado");
}

TEST(EstadoE2E, SinPrivilegiosPasaPorElPuente) {
    EntornoNorvek e;
    // Has to come before the runs: it writes the puente.json that leads the account nobody to the
    // bridge, as config.json is 0600 and closed to it.
    e.iniciarPuente();
    const auto s = e.correr({"status"}, {}, true);
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(leer(s.salida)["ok"], true);
    EXPECT_NE(s.salida.find("\n  \""), std::string::npos);  // indented
    const auto d = e.correr({"doctor", "--json"}, {}, true);
    EXPECT_EQ(d.codigo, 0) << d.salida << d.error;
    const auto informe = leer(d.salida);
    EXPECT_EQ(informe["comprobaciones"]["verificado_por"], "puente");
    // Tells what the calling account can read, so it is false here while doctor still ends with 0
    // on the bridge's word.
    EXPECT_EQ(informe["comprobaciones"]["config_legible"], false);
    EXPECT_EQ(informe["comprobaciones"]["puente_activo"], true);
    EXPECT_EQ(informe["comprobaciones"]["agendamiento_compatible"], true);
    EXPECT_EQ(e.detenerPuente(), 0);
}

TEST(EstadoE2E, SinPrivilegiosNiPuente) {
    EntornoNorvek e;
    // No bridge was started and config.json is unreadable to nobody, so both roads are closed and
    // the answer is 2.
    const auto s = e.correr({"status"}, {}, true);
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error,
              "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola como "
              "Administrador.\n");
    EXPECT_EQ(s.salida, "");
}

TEST(EstadoE2E, PuenteDetenido) {
    EntornoNorvek e;
    e.iniciarPuente();
    // A copy, because urlPuente returns a reference into the environment and the messages below
    // need the address after the stop.
    const std::string url = e.urlPuente();
    EXPECT_EQ(e.detenerPuente(), 0);
    const auto s = e.correr({"status"}, {}, true);
    EXPECT_EQ(s.codigo, 3);
    EXPECT_EQ(s.error, "El servicio local NORVEK-OCR no responde en " + url +
                           ". Verifique el servicio NorvekOCR.\n");
    const auto d = e.correr({"doctor", "--raw"}, {}, true);
    EXPECT_EQ(d.codigo, 3);
    const auto informe = leer(d.salida);
    EXPECT_EQ(informe["ok"], false);
    EXPECT_EQ(informe["comprobaciones"]["puente_activo"], false);
    EXPECT_EQ(informe["error"], "El servicio local NORVEK-OCR no responde en " + url +
                                    ". Verifique el servicio NorvekOCR.");
    EXPECT_EQ(d.error, "");
}

TEST(EstadoE2E, SinConfiguracion) {
    EntornoNorvek e({.conConfig = false});
    // A discovery file does not change the outcome: run as root without config.json, status gives
    // 2 for the credential, not the 3 of a bridge that does not answer.
    e.escribirDescubrimiento("http://127.0.0.1:1");
    const auto s = e.correr({"status"});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error,
              "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.\n");
}

TEST(EstadoE2E, DoctorInformeCompletoYErroresRemotos) {
    EntornoNorvek e;
    auto d = e.correr({"doctor"});
    ASSERT_EQ(d.codigo, 0) << d.salida;
    auto informe = leer(d.salida);
    EXPECT_EQ(informe["comprobaciones"]["config_segura"], true);
    EXPECT_EQ(informe["comprobaciones"]["verificado_por"], "directo");
    EXPECT_FALSE(informe["comprobaciones"].contains("puente"));
    // Keys in byte order at every level.
    EXPECT_LT(d.salida.find("\"comprobaciones\""), d.salida.find("\"ok\""));
    EXPECT_LT(d.salida.find("\"agendamiento_compatible\""), d.salida.find("\"version\""));

    e.sandbox().control({{"estado", 503}});
    d = e.correr({"doctor", "--raw"});
    EXPECT_EQ(d.codigo, 4);
    informe = leer(d.salida);
    EXPECT_EQ(informe["codigo_http"], 503);
    EXPECT_EQ(informe["error"],
              "HTTP 503: el servicio NORVEK-OCR no está disponible en este momento.");
    // Clears the 503, so that the next run is judged on the merged field alone and does not end
    // with 4 again.
    e.sandbox().reiniciarControl();

    // Sends the text "true", not a JSON boolean, and expects doctor to count that as incompatible
    // and end with 5.
    e.sandbox().control({{"fusionar", {{"registro_operaciones_disponible", "true"}}}});
    d = e.correr({"doctor", "--raw"});
    EXPECT_EQ(d.codigo, 5);
    EXPECT_EQ(leer(d.salida)["comprobaciones"]["agendamiento_compatible"], false);
}

TEST(ServeE2E, NoArrancaSinConfiguracionYTerminaConCtrlC) {
    EntornoNorvek sin({.conConfig = false});
    // A free port leaves the lacking configuration as the reason for the 2, not a port in use.
    const auto s = sin.correr({"serve", "--puerto", std::to_string(puertoLibre())});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error,
              "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.\n");

    EntornoNorvek e;
    e.iniciarPuente();
    EXPECT_TRUE(e.urlPuente().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(e.detenerPuente(), 0);
    EXPECT_EQ(e.puente()->error().find("Operación interrumpida."), std::string::npos);
}

}  // namespace
}  // namespace norvek::pruebas
