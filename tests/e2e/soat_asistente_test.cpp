// The SOAT wizard through a pseudo-terminal, against the sandbox, on both roads.
#include <gtest/gtest.h>

#include "pty.hpp"
#include "subir_prueba.hpp"

namespace norvek::pruebas {
namespace {

// Drives the wizard as a person would: waits for a prompt on the pseudo-terminal, types a line,
// and then compares the screen, the exit code and the requests the sandbox recorded. The prompts
// are matched literally, so a change of wording in the program has to be repeated here. The tests
// cover three endings: a registration (0), an unknown patient (5) and input that ends early (130).
// The full conversation runs once directly and once through the bridge.
constexpr std::string_view kPideDocumento = "Número de documento del paciente: ";
constexpr std::string_view kPideOrden =
    "URL o ruta local de la Orden Médica (URL o ruta .pdf/.jpg): ";
constexpr std::string_view kPideAutorizacion =
    "URL o ruta local de la Autorización (URL o ruta .pdf/.jpg): ";
constexpr std::string_view kPideSoat =
    "URL o ruta local del documento SOAT (URL o ruta .pdf/.jpg): ";
constexpr std::string_view kSolicitud = "/api/v1/norvek-ocr/soat/solicitud";

// The assertion leaves only this helper: if the prompt never appears, nothing is typed, the
// failure is recorded and the calling test goes on to its next step.
void responder(TerminalPrueba& t, std::string_view pregunta, std::string_view linea) {
    ASSERT_TRUE(t.esperar(pregunta)) << "sin «" << pregunta << "»:\n" << t.mostrado();
    t.escribirLinea(linea);
}

// Needed to join the prompts with +, which does not accept a string_view next to a std::string.
std::string s(std::string_view v) {
    return std::string(v);
}

// The parameter is true for the road through the bridge and false for the direct one.
class AsistenteSoatCaminos : public testing::TestWithParam<bool> {};

TEST_P(AsistenteSoatCaminos, RegistraConURLsYArchivosLocales) {
    const bool puente = GetParam();
    EntornoNorvek e;
    if (puente) e.iniciarPuente();
    Documentos docs(e);
    // The file name has a space, to exercise the quoted path typed below, and the text carries the
    // code 873312 that the final block shows.
    const std::string orden = docs.escribir("orden medica.txt", "Orden médica, CUPS 873312.");
    const std::string ausente = docs.carpeta() + "/no-existe.pdf";

    auto t = TerminalPrueba::delEntorno(e, {"soat"}, puente);
    ASSERT_TRUE(t.esperar("\n=== NORVEK-OCR: Registro de Solicitud SOAT ===\n")) << t.mostrado();
    // An empty answer does not end the wizard; it explains and asks the same question again.
    responder(t, kPideDocumento, "");
    ASSERT_TRUE(t.esperar("\nEste campo es requerido. Por favor ingrese el valor solicitado.\n"))
        << t.mostrado();
    responder(t, kPideDocumento, "  1020304050 ");
    ASSERT_TRUE(
        t.esperar("Validando paciente 1020304050 en el sistema...\n"
                  "✓ Paciente verificado: María Fernanda López Gómez (Doc: 1020304050)\n\n"))
        << t.mostrado();
    // Surrounding blanks and quotes are removed before the file is looked up, as happens when a
    // quoted path is pasted.
    responder(t, kPideOrden, " \"" + orden + "\" ");
    ASSERT_TRUE(
        t.esperar("  Cargando archivo local 'orden medica.txt' (orden) al servidor...\n"
                  "  ✓ Archivo subido exitosamente: " +
                  e.sandbox().url() + "/documentos/"))
        << t.mostrado();
    // A URL is passed on as typed, without an upload, which is why a single upload is expected at
    // the end.
    responder(t, kPideAutorizacion, "https://docs.example/autorizacion.pdf");
    responder(t, kPideSoat, ausente);
    // The prompt is part of the expected text: a missing file leads to a new question here, while
    // soat registrar ends with code 2.
    ASSERT_TRUE(t.esperar("  ⚠ No se encontró el archivo local '" + ausente +
                          "'. Verifique la ruta o ingrese una URL válida.\n" + s(kPideSoat)))
        << t.mostrado();
    // Only quotes are typed, so nothing remains once they are removed and the answer counts as
    // empty.
    t.escribirLinea("'\"'");
    ASSERT_TRUE(t.esperar("'\"'\n" + s(kPideSoat))) << t.mostrado();  // asked again, no message
    t.escribirLinea("https://docs.example/soat.pdf");
    // The process must have ended before the check below, which compares the end of the screen.
    EXPECT_EQ(t.esperarFin(), 0) << t.mostrado();
    EXPECT_TRUE(t.mostrado().ends_with(
        "\nProcesando documentos (OCR a orden y autorización, almacenamiento de SOAT sin OCR)...\n"
        "\n=======================================================\n"
        " ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n"
        "=======================================================\n"
        " ID Solicitud: #2\n"
        " Paciente:     María Fernanda López Gómez (Doc: 1020304050)\n"
        " CUPS Activo:  873312 - Radiografía de fémur\n"
        " Estado:       AUTORIZADA (SOAT Activo)\n"
        " Gestión:      Disponible en panel web para agendamiento.\n\n"))
        << t.mostrado();

    const auto subidas = recibidas(e.sandbox(), kRutaSubida);
    // Just the order was a local file; the missing one was never sent.
    ASSERT_EQ(subidas.size(), 1u);
    EXPECT_EQ(subidas[0]["multipart"][1]["archivo"], "orden medica.txt");
    const auto registros = recibidas(e.sandbox(), kSolicitud);
    ASSERT_EQ(registros.size(), 1u);
    // The sandbox records the body as text, so it needs a parse of its own.
    const auto cuerpo = nlohmann::json::parse(registros[0]["cuerpo"].get<std::string>());
    // The URL given to the stored order is not known beforehand, so it is followed and the content
    // compared instead.
    EXPECT_EQ(descargar(e.sandbox(), cuerpo["url_orden"]), "Orden médica, CUPS 873312.");
    EXPECT_EQ(cuerpo["url_autorizacion"], "https://docs.example/autorizacion.pdf");
    EXPECT_EQ(cuerpo["url_soat"], "https://docs.example/soat.pdf");
    EXPECT_EQ(cuerpo["documento"], "1020304050");
}

INSTANTIATE_TEST_SUITE_P(Caminos, AsistenteSoatCaminos, testing::Values(false, true),
                         [](const auto& i) { return i.param ? "Puente" : "Directo"; });

TEST(AsistenteSoatE2E, PacienteNoEncontrado) {
    EntornoNorvek e;
    auto t = TerminalPrueba::delEntorno(e, {"soat", "--documento", "   999 "});
    // The document came as an option, trimmed to 999, so no prompt appears and the whole screen
    // can be compared.
    EXPECT_EQ(t.esperarFin(), 5) << t.mostrado();
    EXPECT_EQ(t.mostrado(),
              "\n=== NORVEK-OCR: Registro de Solicitud SOAT ===\n"
              "Validando paciente 999 en el sistema...\n"
              "\nNo encontrado, por favor verifique el número de documento que esté registrado\n");
}

TEST(AsistenteSoatE2E, FinDeEntradaEnLaAutorizacion) {
    EntornoNorvek e;
    Documentos docs(e);
    const std::string orden = docs.escribir("orden.txt", "CUPS 873312");
    auto t = TerminalPrueba::delEntorno(e, {"soat", "asistente", "--documento", "80123456"});
    responder(t, kPideOrden, orden);
    // The input may end only once this prompt is shown; by then the order has been uploaded, which
    // the last checks count.
    ASSERT_TRUE(t.esperar(kPideAutorizacion)) << t.mostrado();
    t.finDeEntrada();
    EXPECT_EQ(t.esperarFin(), 130) << t.mostrado();
    EXPECT_TRUE(t.mostrado().ends_with(s(kPideAutorizacion) + "Operación interrumpida.\n"))
        << t.mostrado();
    // The order stays uploaded; nothing was registered.
    EXPECT_EQ(recibidas(e.sandbox(), kRutaSubida).size(), 1u);
    EXPECT_TRUE(recibidas(e.sandbox(), kSolicitud).empty());
}

TEST(AsistenteSoatE2E, FinDeEntradaEnElDocumento) {
    EntornoNorvek e;
    // An empty argument after soat opens the wizard just as no argument does.
    auto t = TerminalPrueba::delEntorno(e, {"soat", ""});
    ASSERT_TRUE(t.esperar(kPideDocumento)) << t.mostrado();
    t.finDeEntrada();
    EXPECT_EQ(t.esperarFin(), 130) << t.mostrado();
    EXPECT_TRUE(t.mostrado().ends_with(s(kPideDocumento) + "Operación interrumpida.\n"))
        << t.mostrado();
    // The input ended before there was a document to validate, so the sandbox was not contacted at
    // all.
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

}  // namespace
}  // namespace norvek::pruebas
