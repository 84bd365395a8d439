// chequeo-general through the real executable: its subcommands on the direct
// road and through the bridge, against the sandbox with a fixed "today".
#include <gtest/gtest.h>

#include <algorithm>

#include "entorno_norvek.hpp"

namespace norvek::pruebas {
namespace {

// With this day the schedule offers 2025-03-11 to 2025-03-31, which is 21 days. Tests that change
// other options of the environment reuse its `sandbox` part to keep the same dates.
const OpcionesEntorno kHoy{.sandbox = {.argumentos = {"--hoy", "2025-03-10"}}};

// Compared byte for byte, so a change in the help must be made here too. Some literals are split
// for width alone: "--hora " and "HH:MM" form one printed line.
constexpr std::string_view kAyuda =
    "Chequeo General (CUPS 891010): lista de espera con fecha tentativa. No es una cita en TQV.\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe chequeo-general\n"
    "      Asistente: pide el documento, muestra los días y las horas libres y registra.\n"
    "  norvek-ocr-windows.exe chequeo-general registrar --documento N --fecha AAAA-MM-DD --hora "
    "HH:MM\n"
    "      [--tipo-documento T] [--observaciones TEXTO] [--reemplazar] [--json]\n"
    "  norvek-ocr-windows.exe chequeo-general dias [--json]\n"
    "  norvek-ocr-windows.exe chequeo-general horas --fecha AAAA-MM-DD [--json]\n"
    "  norvek-ocr-windows.exe chequeo-general consultar [--documento N]\n"
    "      [--estado vigentes|vencidas|gestionadas|todas] [--desde AAAA-MM-DD] [--hasta "
    "AAAA-MM-DD] [--json]\n"
    "\n"
    "Horario: todos los días de 08:00 a 17:00, turnos de 10 minutos, un paciente por turno.\n";

// Takes the vector by value, so the insertion leaves the caller's list of cases untouched.
std::vector<std::string> conPalabra(std::vector<std::string> args) {
    args.insert(args.begin(), "chequeo-general");
    return args;
}

// Counts newline characters, so a last line without its end is not counted; for JSON output a
// count of 1 also shows that it is not spread over several lines.
std::size_t lineas(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The bodies the sandbox received on `ruta`, oldest first.
std::vector<std::string> cuerposRecibidos(const Sandbox& sb, std::string_view ruta) {
    // A request that came without a body is listed as "<sin cuerpo>", so it shows up in the
    // comparison instead of being skipped or throwing.
    std::vector<std::string> r;
    for (const auto& s : sb.solicitudes())
        if (s["ruta"] == ruta) r.push_back(s.value("cuerpo", std::string("<sin cuerpo>")));
    return r;
}

// The same text goes to two places: asked for, it is the output and the exit code is 0; after an
// unknown word it is an error on standard error with code 2. Subcommands are case-sensitive, so
// "Dias" and "AYUDA" count as unknown.
TEST(ChequeoE2E, AyudaYSubcomandoDesconocido) {
    for (const char* palabra : {"ayuda", "help"}) {
        const auto s = correr({"chequeo-general", palabra});
        EXPECT_EQ(s.codigo, 0);
        EXPECT_EQ(s.salida, kAyuda);
        EXPECT_EQ(s.error, "");
    }
    for (const char* palabra : {"Dias", "AYUDA", "registrarse"}) {
        const auto s = correr({"chequeo-general", palabra});
        EXPECT_EQ(s.codigo, 2) << palabra;
        EXPECT_EQ(s.salida, "");
        EXPECT_EQ(s.error, kAyuda);
    }
}

// Each case must fail with exit code 2 and its exact message before any request leaves the
// program.
TEST(ChequeoE2E, FallasDeUsoNoLlamanAlServicio) {
    EntornoNorvek e(kHoy);
    struct Caso {
        std::vector<std::string> args;
        std::string error;
    };
    // When the first word is an option there is no subcommand, so in the first case `dias` is a
    // stray argument. An unknown option is reported with a single dash even if typed with two. A
    // missing date and a badly written one give the same message, and so do the three faulty
    // registrations.
    const std::vector<Caso> casos = {
        {{"--json", "dias"}, "Argumento no esperado: dias\n"},
        {{"dias", "extra"}, "Argumento no esperado: extra\n"},
        {{"dias", "--nada"},
         "Opción no válida para chequeo-general: flag provided but not defined: -nada\n"},
        {{"dias", "--help"}, "Opción no válida para chequeo-general: flag: help requested\n"},
        {{"horas"}, "Use --fecha AAAA-MM-DD.\n"},
        {{"horas", "--fecha", "14/03/2025"}, "Use --fecha AAAA-MM-DD.\n"},
        {{"registrar", "--documento", "12", "--fecha", "2025-03-14", "--hora", "08:00"},
         "Use --documento (solo números) --fecha AAAA-MM-DD --hora HH:MM.\n"},
        {{"registrar", "--documento", "123", "--fecha", "2025-03-14", "--hora", "7:30"},
         "Use --documento (solo números) --fecha AAAA-MM-DD --hora HH:MM.\n"},
        {{"registrar", "--documento", "123", "--hora", "07:30"},
         "Use --documento (solo números) --fecha AAAA-MM-DD --hora HH:MM.\n"},
    };
    for (const auto& c : casos) {
        const auto s = e.correr(conPalabra(c.args));
        EXPECT_EQ(s.codigo, 2) << c.error;
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.salida, "");
    }
    // Checked once after the loop, since the cases share the sandbox and one request from any of
    // them would show.
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

// The wizard refuses to run on piped input, even if that input would answer it completely, and
// names the unattended command to use instead.
TEST(ChequeoE2E, AsistenteSinConsola) {
    EntornoNorvek e(kHoy);
    // Four ways into the wizard: no words, an empty word, its own name, and options without a
    // subcommand.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {""}, {"asistente"}, {"--documento", "1020304050"}}) {
        // The piped text answers the questions in order: document, first day, hour, empty
        // observation, yes. A wizard that read it would register a patient.
        const auto s = e.correr(conPalabra(args), {.entrada = "1020304050\n1\n08:00\n\ns\n"});
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(s.error,
                  "El asistente necesita una consola. En modo desatendido use: chequeo-general "
                  "registrar --documento N --fecha AAAA-MM-DD --hora HH:MM\n");
        EXPECT_EQ(s.salida, "");
    }
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

// ---- both roads -----------------------------------------------------------------------

enum class Camino { directo, puente };

// Runs each test on both roads with the same expectations. GoogleTest builds a new fixture for
// every test, so each one starts from the sandbox's initial cases and the first new one is #106.
class ChequeoCaminos : public testing::TestWithParam<Camino> {
protected:
    ChequeoCaminos() : e_(kHoy) {
        // Started in the constructor so that the discovery file exists before the first command of
        // the test.
        if (GetParam() == Camino::puente) e_.iniciarPuente();
    }
    Salida chequeo(std::vector<std::string> args) {
        // The flag that chose the bridge also drops the privileges: that account cannot read the
        // configuration, so the command has to go through the bridge. On the direct road it runs
        // as the account of the test.
        return e_.correr(conPalabra(std::move(args)), {}, GetParam() == Camino::puente);
    }
    EntornoNorvek e_;
};

// Unlike the wizard, the command lists the full day too, as "completo". The 12th and the 13th have
// 52 and 53 free slots because the initial cases take two and one of their 54.
TEST_P(ChequeoCaminos, Dias) {
    auto s = chequeo({"dias"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_TRUE(
        s.salida.starts_with("  1) Mar 11-03-2025 · 48 libres\n"
                             "  2) Mié 12-03-2025 · 52 libres\n"
                             "  3) Jue 13-03-2025 · 53 libres\n"
                             "  4) Vie 14-03-2025 · completo\n"
                             "  5) Sáb 15-03-2025 · 54 libres\n"))
        << s.salida;
    EXPECT_TRUE(s.salida.ends_with(" 21) Lun 31-03-2025 · 54 libres\n")) << s.salida;
    // One row for each day from the 11th to the 31st.
    EXPECT_EQ(lineas(s.salida), 21u);
    EXPECT_EQ(s.error, "");

    s = chequeo({"dias", "--json"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(lineas(s.salida), 1u);
    const auto j = nlohmann::json::parse(s.salida);
    EXPECT_EQ(j["dias"].size(), 21u);
    // Index 3 is the full day, the 14th: its count is a plain 0 and the entry is not left out.
    EXPECT_EQ(j["dias"][3]["libres"], 0);
    // Both calls send an empty object: --json changes what is printed, not what is asked.
    EXPECT_EQ(cuerposRecibidos(e_.sandbox(), "/api/v1/norvek-ocr/chequeo-general/disponibilidad"),
              (std::vector<std::string>{"{}", "{}"}));
}

TEST_P(ChequeoCaminos, Horas) {
    auto s = chequeo({"horas", "--fecha", "2025-03-12"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    // The first row jumps from 08:50 to 09:20 because 09:00 and 09:10 are taken by cases #101 and
    // #102.
    EXPECT_TRUE(
        s.salida.starts_with("Mié 12-03-2025 · 52 turnos libres\n"
                             "  08:00  08:10  08:20  08:30  08:40  08:50  09:20  09:30\n"
                             "  09:40  09:50  10:00  10:10  10:20  10:30  10:40  10:50\n"))
        << s.salida;
    // The last slot starts at 16:50 and ends with the schedule at 17:00.
    EXPECT_TRUE(s.salida.ends_with("\n  16:20  16:30  16:40  16:50\n")) << s.salida;
    // One heading and 52 hours in rows of eight: six full rows and one of four, so 8 lines.
    EXPECT_EQ(lineas(s.salida), 8u);

    // A date outside the schedule is an answer with `ok` false: printed, exit 5.
    s = chequeo({"horas", "--fecha=2025-04-30"});
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida,
              "No disponible: La fecha 2025-04-30 está fuera de la agenda tentativa (del "
              "2025-03-11 al 2025-03-31).\n");
    EXPECT_EQ(s.error, "");
    // --raw prints the answer as JSON as well, and the exit code still follows `ok`.
    s = chequeo({"horas", "--fecha=2025-04-30", "--raw"});
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(nlohmann::json::parse(s.salida)["ok"], false);
    EXPECT_EQ(cuerposRecibidos(e_.sandbox(), "/api/v1/norvek-ocr/chequeo-general/disponibilidad"),
              (std::vector<std::string>{R"({"fecha":"2025-03-12"})", R"({"fecha":"2025-04-30"})",
                                        R"({"fecha":"2025-04-30"})"}));
}

// Three steps on one patient: a registration, a second one refused because the patient is already
// listed, and the same one accepted with --reemplazar. Each step relies on the state left by the
// one before.
TEST_P(ChequeoCaminos, RegistrarYReemplazar) {
    auto s = chequeo({"registrar", "--documento", "1020304050", "--fecha", "2025-03-17", "--hora",
                      "08:10", "--observaciones", "Prefiere <la> mañana"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida,
              "REGISTRADO: caso #106 · fecha tentativa 2025-03-17 08:10. No es una cita en TQV.\n");

    s = chequeo({"registrar", "--documento=1020304050", "--fecha=2025-03-18", "--hora=09:00"});
    // The refusal comes from the service, so this body too is on the log checked at the end.
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida,
              "YA_EN_LISTA_ESPERA: El paciente ya está en lista de espera con fecha tentativa "
              "2025-03-17 08:10 (caso #106).\n");

    // Without --reemplazar the command sends `reemplazar` as false, where the wizard leaves the
    // key out.
    s = chequeo({"registrar", "--documento=1020304050", "--fecha=2025-03-18", "--hora=09:00",
                 "--reemplazar", "--json"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(lineas(s.salida), 1u);
    const auto j = nlohmann::json::parse(s.salida);
    EXPECT_EQ(j["estado"], "REGISTRADO");
    // The previous date is still the one of the first registration, which shows that the refused
    // attempt changed nothing.
    EXPECT_EQ(j["fecha_hora_anterior"], "2025-03-17 08:10");

    // Exactly what reached the remote service, on either road.
    EXPECT_EQ(
        cuerposRecibidos(e_.sandbox(), "/api/v1/norvek-ocr/chequeo-general/registrar"),
        (std::vector<std::string>{
            R"({"documento":"1020304050","fecha":"2025-03-17","hora":"08:10",)"
            R"("observaciones":"Prefiere \u003cla\u003e mañana","reemplazar":false})",
            R"({"documento":"1020304050","fecha":"2025-03-18","hora":"09:00","reemplazar":false})",
            R"({"documento":"1020304050","fecha":"2025-03-18","hora":"09:00","reemplazar":true})"}));
}

// Two people share this document number. Without a type the service cannot choose and nothing is
// registered; with one, the request goes through.
TEST_P(ChequeoCaminos, RegistrarConTipoDeDocumento) {
    auto s = chequeo(
        {"registrar", "--documento", "52000111", "--fecha", "2025-03-19", "--hora", "10:00"});
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida,
              "SELECCION_TIPO_DOCUMENTO: Varias personas tienen el documento 52000111; indique "
              "tipo_documento.\n");
    // Type 1 needs no --reemplazar: the waiting case #105 of this number belongs to the person
    // with type 2.
    s = chequeo({"registrar", "--documento", "52000111", "--fecha", "2025-03-19", "--hora", "10:00",
                 "--tipo-documento", "1"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida,
              "REGISTRADO: caso #106 · fecha tentativa 2025-03-19 10:00. No es una cita en TQV.\n");
    // Looks at the last body alone; the first attempt, without a type, is also on the log.
    EXPECT_EQ(cuerposRecibidos(e_.sandbox(), "/api/v1/norvek-ocr/chequeo-general/registrar").back(),
              R"({"documento":"52000111","fecha":"2025-03-19","hora":"10:00",)"
              R"("reemplazar":false,"tipo_documento":"1"})");
    // A taken slot.
    s = chequeo(
        {"registrar", "--documento", "80123456", "--fecha", "2025-03-19", "--hora", "10:00"});
    // The hour was taken by the previous step, but the patient also has case #101, and that is
    // what the service reports: being on the list comes before the slot.
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida,
              "YA_EN_LISTA_ESPERA: El paciente ya está en lista de espera con fecha "
              "tentativa 2025-03-12 09:00 (caso #101).\n");
}

// Without filters the service lists the cases in force, so the expired #103 appears just when it
// is asked for.
TEST_P(ChequeoCaminos, Consultar) {
    auto s = chequeo({"consultar"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida,
              "2025-03-12 09:00 · 80123456 · Carlos Andrés Pérez Ruiz · caso #101 · VIGENTE\n"
              "2025-03-12 09:10 · 43555777 · Luz Marina Ospina Cárdenas · caso #102 · VIGENTE\n"
              "2025-03-13 08:00 · 52000111 · Santiago Martínez Rojas · caso #105 · VIGENTE\n");
    s = chequeo({"consultar", "--documento", "1098765432", "--estado", "vencidas", "--desde",
                 "2025-03-01", "--hasta", "2025-03-09"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida,
              "2025-03-05 08:30 · 1098765432 · Jorge Iván Castaño Mejía · caso #103 · VENCIDA\n");
    // An empty list is a success with its own sentence, not an error.
    s = chequeo({"consultar", "--documento", "999"});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.salida, "Sin asignaciones con ese filtro.\n");
    // The state is not checked by the console: "nada" reaches the service, which refuses it with
    // `ok` false, hence code 5 and not the usage code 2.
    s = chequeo({"consultar", "--estado", "nada", "--json"});
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(nlohmann::json::parse(s.salida)["ok"], false);
    EXPECT_EQ(cuerposRecibidos(e_.sandbox(), "/api/v1/norvek-ocr/chequeo-general/consultar"),
              (std::vector<std::string>{
                  "{}",
                  R"({"desde":"2025-03-01","documento":"1098765432","estado":"vencidas",)"
                  R"("hasta":"2025-03-09"})",
                  R"({"documento":"999"})", R"({"estado":"nada"})"}));
}

// The service fails with 503 and the user must see the same message and the same code on both
// roads: the bridge may not turn it into an error of its own.
TEST_P(ChequeoCaminos, FallaRemota) {
    e_.sandbox().control({{"estado", 503}});
    const auto s = chequeo({"dias"});
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, "HTTP 503: el servicio NORVEK-OCR no está disponible en este momento.\n");
    EXPECT_EQ(s.salida, "");
}

INSTANTIATE_TEST_SUITE_P(Ambos, ChequeoCaminos, testing::Values(Camino::directo, Camino::puente),
                         [](const auto& caso) {
                             return caso.param == Camino::directo ? "Directo" : "Puente";
                         });

// ---- choosing the road ------------------------------------------------------------------

TEST(ChequeoE2E, SinConfiguracionNoSePruebaElPuente) {
    // Here the configuration file does not exist at all, which is different from one the account
    // cannot read.
    EntornoNorvek e({.conConfig = false, .sandbox = kHoy.sandbox});
    // The sandbox stands where the bridge would be: a request to it would be on its log.
    e.escribirDescubrimiento(e.sandbox().url());
    // Both accounts get the same answer, because a missing file can be told from an unreadable one
    // without privileges. With nothing configured, the discovery file is not followed even though
    // it is there.
    for (bool sinPrivilegios : {false, true}) {
        const auto s = e.correr({"chequeo-general", "dias"}, {}, sinPrivilegios);
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(
            s.error,
            "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.\n");
    }
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

TEST(ChequeoE2E, URLYProxySeLeenComoLosLeeElTransporte) {
    EntornoNorvek e({.sandbox = kHoy.sandbox});
    // A port written with leading zeros is that port: the request goes out.
    auto cfg = e.configBase();
    // Gives for instance "0008080" for port 8080: a valid port with redundant zeros.
    cfg["base_url"] = "http://127.0.0.1:000" + std::to_string(e.sandbox().puerto());
    e.escribirConfig(cfg);
    auto s = e.correr({"chequeo-general", "dias"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    // Exactly one request here; the check at the end compares against this count.
    ASSERT_EQ(e.sandbox().solicitudes().size(), 1u);
    // A proxy the transport could not use is refused when the configuration is
    // read, not taken for a server that does not answer.
    for (const char* proxy : {"http://host:99999", "http://u%zz@proxy:3128"}) {
        // Rebuilt from the base each time, so neither the padded port nor the previous proxy
        // remains. The first proxy has a port above 65535, the second a percent sign not followed
        // by two hexadecimal digits.
        cfg = e.configBase();
        cfg["proxy"] = proxy;
        e.escribirConfig(cfg);
        s = e.correr({"chequeo-general", "dias"});
        EXPECT_EQ(s.codigo, 2) << proxy;
        EXPECT_EQ(s.error, "Proxy inválido: use http://servidor:puerto.\n") << proxy;
    }
    // Still the single request of the first part: the refused proxies sent nothing.
    EXPECT_EQ(e.sandbox().solicitudes().size(), 1u);
}

// The configuration exists but belongs to another account, and there is no discovery file to point
// to a bridge, so the message asks for an administrator console.
TEST(ChequeoE2E, SinPrivilegiosNiDescubrimiento) {
    EntornoNorvek e(kHoy);
    const auto s = e.correr({"chequeo-general", "consultar"}, {}, true);
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error,
              "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola como "
              "Administrador.\n");
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

// The discovery file outlives the bridge, so the command finds an address where nobody listens.
// That has its own code, 3, apart from the 4 of a failing service.
TEST(ChequeoE2E, PuenteDetenido) {
    EntornoNorvek e(kHoy);
    e.iniciarPuente();
    const std::string url = e.urlPuente();
    // A 0 here shows that the bridge ended in order after the interrupt, before the command is
    // tried.
    EXPECT_EQ(e.detenerPuente(), 0);
    const auto s = e.correr({"chequeo-general", "registrar", "--documento", "1020304050", "--fecha",
                             "2025-03-17", "--hora", "08:10"},
                            {}, true);
    EXPECT_EQ(s.codigo, 3);
    EXPECT_EQ(s.error, "El servicio local NORVEK-OCR no responde en " + url +
                           ". Verifique el servicio NorvekOCR.\n");
    EXPECT_EQ(s.salida, "");
}

// The sandbox stands in for the bridge, to see the request itself and to give
// answers the real bridge would not.
TEST(ChequeoE2E, PeticionYRespuestasDelPuente) {
    EntornoNorvek e(kHoy);
    Sandbox& sb = e.sandbox();
    // Points the unprivileged command at the sandbox, which then records what the console itself
    // sends, with no bridge in between.
    e.escribirDescubrimiento(sb.url());
    const std::vector<std::string> registrar = {
        "chequeo-general", "registrar", "--documento", "1020304050",       "--fecha",
        "2025-03-17",      "--hora",    "08:10",       "--tipo-documento", "1"};

    // Status 200 with an error body: the transport worked, so the answer is printed as a refusal
    // with code 5.
    sb.control({{"estado", 200}});
    auto s = e.correr(registrar, {}, true);
    EXPECT_EQ(s.codigo, 5);
    // A refused registration is printed as "estado: message". The simulated answer brings no
    // state, so the line starts with the colon.
    EXPECT_EQ(s.salida, ": Error simulado (HTTP 200).\n");
    const auto enviadas = sb.solicitudes();
    ASSERT_EQ(enviadas.size(), 1u);
    EXPECT_EQ(enviadas[0]["metodo"], "POST");
    // The bridge's own path; on the remote service the same call goes to
    // /api/v1/norvek-ocr/chequeo-general/registrar.
    EXPECT_EQ(enviadas[0]["ruta"], "/v1/chequeo-general/registrar");
    EXPECT_EQ(enviadas[0]["cuerpo"],
              R"({"documento":"1020304050","fecha":"2025-03-17","hora":"08:10",)"
              R"("reemplazar":false,"tipo_documento":"1"})");
    const auto& encabezados = enviadas[0]["encabezados"];
    // A default in `value` makes a missing header fail the comparison instead of throwing.
    EXPECT_EQ(encabezados.value("content-type", ""), "application/json");
    // The bridge holds the token; the console sends none.
    EXPECT_FALSE(encabezados.contains("authorization")) << encabezados.dump();

    // The same simulated answer, now to `dias`, which puts "No disponible: " before the message
    // instead of the state.
    sb.control({{"estado", 200}});
    s = e.correr({"chequeo-general", "dias"}, {}, true);
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida, "No disponible: Error simulado (HTTP 200).\n");

    // A 200 that is not JSON cannot be read as an answer, so it counts as a service failure, code
    // 4, and not as a refusal.
    sb.control({{"estado", 200}, {"no_json", true}});
    s = e.correr({"chequeo-general", "dias"}, {}, true);
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, "El servicio local respondió HTTP 200.\n");

    // With an error status the message inside the JSON body is the one shown. It goes to standard
    // error and, even with --json, nothing goes to standard output.
    sb.control({{"estado", 502}});
    s = e.correr({"chequeo-general", "dias", "--json"}, {}, true);
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, "Error simulado (HTTP 502).\n");
    EXPECT_EQ(s.salida, "");

    // Without a JSON body there is no message to pass on, so the status is what the user gets.
    sb.control({{"estado", 404}, {"no_json", true}});
    s = e.correr({"chequeo-general", "consultar"}, {}, true);
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, "El servicio local respondió HTTP 404.\n");
}

}  // namespace
}  // namespace norvek::pruebas
