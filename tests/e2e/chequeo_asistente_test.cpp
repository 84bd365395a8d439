// The chequeo-general wizard through a pseudo-terminal, against the sandbox.
#include <gtest/gtest.h>

#include <cstdlib>

#include "entorno_norvek.hpp"
#include "pty.hpp"

namespace norvek::pruebas {
namespace {

// Fixes today at Monday 2025-03-10. The weekdays, the free-slot counts and the list of days in the
// expected texts all depend on it.
const OpcionesEntorno kHoy{.sandbox = {.argumentos = {"--hoy", "2025-03-10"}}};

constexpr std::string_view kPideDocumento = "Número de documento: ";
constexpr std::string_view kPideFecha = "Fecha tentativa (número o AAAA-MM-DD): ";
constexpr std::string_view kPideHora = "Hora (HH:MM): ";
constexpr std::string_view kPideObservacion = "Observación (opcional, Enter para omitir): ";
// The common tail of the yes/no questions. Tests that check the wording wait for the whole
// question instead.
constexpr std::string_view kSiNo = " (s/n): ";

// Keeps the registration bodies and drops the availability requests. The path is that of the
// remote service, so the same filter works when the bridge forwards the call.
std::vector<std::string> cuerposDeRegistro(const Sandbox& sb) {
    std::vector<std::string> r;
    for (const auto& s : sb.solicitudes())
        if (s["ruta"] == "/api/v1/norvek-ocr/chequeo-general/registrar") r.push_back(s["cuerpo"]);
    return r;
}

// The wizard with its standard output thrown away, so that all it shows on the
// terminal came through standard error.
TerminalPrueba asistenteSinSalida(const EntornoNorvek& e, bool sinPrivilegios) {
    const std::string exe = std::getenv("NORVEK_EJECUTABLE");
    // With `sh -c`, the first word after the script becomes $0 and the rest "$@", so this runs
    // `exe chequeo-general` with standard output redirected. exec replaces the shell, so the exit
    // code and the terminal belong to the executable itself.
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null", exe,
                                     "chequeo-general"};
    if (!sinPrivilegios) {
        // TerminalPrueba takes the program apart from its arguments, so the shell's own path is
        // removed here. In the setpriv case it stays, as the command that setpriv has to run.
        args.erase(args.begin());
        return TerminalPrueba("/bin/sh", args, e.opcionesPara({}));
    }
    // The "--" ends setpriv's own options; without it the shell's arguments could be taken for
    // them. The account 65534 cannot read the 0600 configuration, which pushes the wizard onto the
    // bridge.
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return TerminalPrueba("/usr/bin/setpriv", args, e.opcionesPara({}));
}

// Types `linea` once `pregunta` is shown.
void responder(TerminalPrueba& t, std::string_view pregunta, std::string_view linea) {
    // A failed ASSERT returns from this function alone: the line is not typed, but the calling
    // test goes on. The transcript in the message shows where the conversation stopped.
    ASSERT_TRUE(t.esperar(pregunta)) << "sin «" << pregunta << "»:\n" << t.mostrado();
    t.escribirLinea(linea);
}

// The parameter is true for the bridge with an unprivileged account, false for the direct road.
class AsistenteCaminos : public testing::TestWithParam<bool> {};

TEST_P(AsistenteCaminos, RegistraPorLaSalidaDeErrores) {
    EntornoNorvek e(kHoy);
    // The bridge must be up before the wizard starts, because iniciarPuente also writes the
    // discovery file that the unprivileged account reads.
    if (GetParam()) e.iniciarPuente();
    auto t = asistenteSinSalida(e, GetParam());
    responder(t, kPideDocumento, "1020304050");
    ASSERT_TRUE(t.esperar(kPideFecha)) << t.mostrado();
    // 2025-03-14 is blocked all day: it is not offered, and the other 20 days are.
    EXPECT_NE(t.mostrado().find("\nDías con turnos libres:\n"
                                "  1) Mar 11-03-2025\n"
                                "  2) Mié 12-03-2025\n"
                                "  3) Jue 13-03-2025\n"
                                "  4) Sáb 15-03-2025\n"),
              std::string::npos)
        << t.mostrado();
    // The list stops at 14 rows. From the 11th to the 25th are 15 days, less the blocked 14th
    // makes 14, and the 26th to the 31st are the 6 left over.
    EXPECT_NE(t.mostrado().find(" 14) Mar 25-03-2025\n"
                                "     … y 6 días más (escriba la fecha AAAA-MM-DD).\n"),
              std::string::npos)
        << t.mostrado();
    // Row 4 is the 15th because the full day has no row here; in the `dias` command row 4 is the
    // 14th.
    t.escribirLinea("4");
    // An untouched day has 54 slots: nine hours from 08:00 to 17:00, six per hour.
    ASSERT_TRUE(t.esperar("Sáb 15-03-2025 · 54 turnos libres\n  08:00  08:10")) << t.mostrado();
    // Typed without the leading zero; the question that follows and the body sent both carry
    // 08:10.
    responder(t, kPideHora, "8:10");
    responder(t, kPideObservacion, "Prefiere la mañana");
    responder(t,
              "¿Registrar el documento 1020304050 en lista de espera con fecha tentativa Sáb "
              "15-03-2025 08:10? (s/n): ",
              "Si");
    EXPECT_EQ(t.esperarFin(), 0) << t.mostrado();
    EXPECT_TRUE(t.mostrado().ends_with(
        "REGISTRADO: caso #106 · fecha tentativa 2025-03-15 08:10. No es una cita en TQV.\n"))
        << t.mostrado();
    // Compared as exact text, so the order of the keys counts. The wizard sends no `reemplazar`
    // until the operator has agreed to a replacement.
    EXPECT_EQ(cuerposDeRegistro(e.sandbox()),
              std::vector<std::string>{R"({"documento":"1020304050","fecha":"2025-03-15",)"
                                       R"("hora":"08:10","observaciones":"Prefiere la mañana"})"});
}

// The generator gives readable test names, Directo and Puente, instead of indexes.
INSTANTIATE_TEST_SUITE_P(Ambos, AsistenteCaminos, testing::Values(false, true),
                         [](const auto& caso) { return caso.param ? "Puente" : "Directo"; });

// The service answers the first two attempts with a question, and the wizard repeats the
// registration with one more field each time: first the document type, then the replacement.
// Giving --documento skips the opening question.
TEST(AsistenteE2E, PersonaYReemplazo) {
    EntornoNorvek e(kHoy);
    auto t = TerminalPrueba::delEntorno(e, {"chequeo-general", "--documento", "52000111"});
    responder(t, kPideFecha, "2025-03-15");
    responder(t, kPideHora, "10:00");
    // An empty observation leaves the `observaciones` key out of the body.
    responder(t, kPideObservacion, "");
    responder(t, kSiNo, "s");
    responder(t,
              "Varias personas tienen este número:\n"
              "  1) tipo 1 · Ana Lucía Martínez Rojas\n"
              "  2) tipo 2 · Santiago Martínez Rojas\n"
              "¿Cuál es? (número): ",
              "2");
    responder(t,
              "El paciente ya está en lista de espera con fecha tentativa 2025-03-13 08:00 (caso "
              "#105).\n¿Cambiar a la nueva fecha? La anterior queda libre (s/n): ",
              "s");
    EXPECT_EQ(t.esperarFin(), 0) << t.mostrado();
    // The replacement moves case #105 to the new date; no new case number is given out.
    EXPECT_TRUE(t.mostrado().ends_with(
        "REGISTRADO: caso #105 · fecha tentativa 2025-03-15 10:00. No es una cita en TQV.\n"))
        << t.mostrado();
    EXPECT_EQ(
        cuerposDeRegistro(e.sandbox()),
        (std::vector<std::string>{R"({"documento":"52000111","fecha":"2025-03-15","hora":"10:00"})",
                                  R"({"documento":"52000111","fecha":"2025-03-15","hora":"10:00",)"
                                  R"("tipo_documento":"2"})",
                                  R"({"documento":"52000111","fecha":"2025-03-15","hora":"10:00",)"
                                  R"("reemplazar":true,"tipo_documento":"2"})"}));
}

TEST(AsistenteE2E, TurnoTomadoMientrasSeConfirma) {
    EntornoNorvek e(kHoy);
    auto t = TerminalPrueba::delEntorno(e, {"chequeo-general", "--documento", "1098765432"});
    responder(t, kPideFecha, "2");
    responder(t, kPideHora, "09:20");
    responder(t, kPideObservacion, "Ayuno");
    // Waiting for the confirmation question guarantees that the wizard has already accepted 09:20
    // as free. Registering the other patient earlier would have it refused at the hour prompt, and
    // the conflict would not be exercised.
    ASSERT_TRUE(t.esperar(kSiNo)) << t.mostrado();
    // Someone else takes the slot before the operator confirms.
    const auto otro = e.correr({"chequeo-general", "registrar", "--documento", "71888999",
                                "--fecha", "2025-03-12", "--hora", "09:20"});
    // If this registration failed, the slot would still be free and the rest of the test would
    // make no sense.
    ASSERT_EQ(otro.codigo, 0) << otro.salida << otro.error;
    t.escribirLinea("s");
    ASSERT_TRUE(
        t.esperar("El turno 2025-03-12 09:20 ya está ocupado. Elija otra hora.\n"
                  "\nDías con turnos libres:\n"))
        << t.mostrado();
    responder(t, kPideFecha, "2025-03-12");
    // The day had 52 free slots at the start; 51 shows that the wizard asked the service again
    // after the conflict.
    ASSERT_TRUE(t.esperar("Mié 12-03-2025 · 51 turnos libres\n")) << t.mostrado();
    // The hour just lost is now refused by the wizard itself, before the confirmation question.
    responder(t, kPideHora, "09:20");
    responder(t, "  Elija una hora libre de la lista.\nHora (HH:MM): ", "09:30");
    responder(t, kPideObservacion, "");
    responder(t, kSiNo, "s");
    EXPECT_EQ(t.esperarFin(), 0) << t.mostrado();
    const auto cuerpos = cuerposDeRegistro(e.sandbox());
    // The other patient's registration, the wizard's rejected attempt and its final one. The 09:20
    // typed the second time sent nothing.
    ASSERT_EQ(cuerpos.size(), 3u);
    // The observation of the first cycle is still sent.
    EXPECT_EQ(cuerpos[2], R"({"documento":"1098765432","fecha":"2025-03-12","hora":"09:30",)"
                          R"("observaciones":"Ayuno"})");
}

// Ends the input at two points, the first question and the last confirmation. Both exit with 130,
// but just the second adds that nothing was registered, since there a registration was about to be
// sent.
TEST(AsistenteE2E, CtrlDTerminaSinRegistrar) {
    EntornoNorvek e(kHoy);
    {
        auto t = TerminalPrueba::delEntorno(e, {"chequeo-general"});
        ASSERT_TRUE(t.esperar(kPideDocumento)) << t.mostrado();
        t.finDeEntrada();
        EXPECT_EQ(t.esperarFin(), 130);
        EXPECT_TRUE(t.mostrado().ends_with("Número de documento: Operación interrumpida.\n"))
            << t.mostrado();
    }
    {
        auto t = TerminalPrueba::delEntorno(e, {"chequeo-general", "--documento", "1020304050"});
        responder(t, kPideFecha, "1");
        responder(t, kPideHora, "08:00");
        responder(t, kPideObservacion, "");
        ASSERT_TRUE(t.esperar(kSiNo)) << t.mostrado();
        t.finDeEntrada();
        EXPECT_EQ(t.esperarFin(), 130);
        EXPECT_TRUE(
            t.mostrado().ends_with("(s/n): No se registró nada.\nOperación interrumpida.\n"))
            << t.mostrado();
    }
    // Both runs share one sandbox, so this single check covers the two.
    EXPECT_TRUE(cuerposDeRegistro(e.sandbox()).empty());
}

}  // namespace
}  // namespace norvek::pruebas
