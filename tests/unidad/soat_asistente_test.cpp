// The SOAT wizard and its required-answer prompt, with scripted input and a
// fake call operation in place of the remote service.
#include "soat/asistente.hpp"

#include <gtest/gtest.h>

#include "documentos_prueba.hpp"

namespace norvek {
namespace {

// leerLinea writes this after each blank line it reads and before it repeats the prompt, so tests
// count one copy per rejected line.
constexpr std::string_view kRequerido =
    "Este campo es requerido. Por favor ingrese el valor solicitado.\n";

// One prompt session: the raw input, the answer expected from it, and all that is written
// meanwhile, prompts and reproaches in their exact order.
struct CasoLinea {
    std::string entrada;
    std::optional<std::string> respuesta;  // none: the interrupted-operation error
    std::string escrito;
};

class LeerLinea : public testing::TestWithParam<CasoLinea> {};

// The prompt keeps reading until a line has something other than whitespace, and returns it
// trimmed. Input that ends first gives the interrupted-operation error instead of an empty answer.
TEST_P(LeerLinea, RespuestaRequerida) {
    const auto& c = GetParam();
    auto lector = lectorDeTexto(c.entrada);
    std::string escrito;
    // Output goes through a callback that appends, so repeated prompts show up in the order they
    // were written.
    auto r = leerLinea(
        *lector, [&](std::string_view t) { escrito += t; }, "P: ");
    // ASSERT rather than EXPECT, because the next line reads the value or the error, and only one
    // of them exists.
    if (c.respuesta) {
        ASSERT_TRUE(r.has_value()) << r.error().mensaje();
        EXPECT_EQ(*r, *c.respuesta);
    } else {
        ASSERT_FALSE(r.has_value()) << *r;
        EXPECT_TRUE(esInterrumpida(r.error()));
    }
    EXPECT_EQ(escrito, c.escrito);
}

// In the second row two blank lines come before "abc", which gives three prompts and two
// reproaches; "resto" stays unread. "último" shows that a last line without a newline still
// counts. Blank text cut off by the end of input ("  \t") is an interruption with no reproach,
// while "\n" is a finished blank line: it earns the reproach and a second prompt before the input
// runs out.
INSTANTIATE_TEST_SUITE_P(
    Tabla, LeerLinea,
    testing::Values(CasoLinea{"  123 \t\r\n", "123", "P: "},
                    CasoLinea{
                        "\n \t\r\nabc\nresto\n", "abc",
                        "P: " + std::string(kRequerido) + "P: " + std::string(kRequerido) + "P: "},
                    CasoLinea{"último", "último", "P: "}, CasoLinea{"", std::nullopt, "P: "},
                    CasoLinea{"  \t", std::nullopt, "P: "},
                    CasoLinea{"\n", std::nullopt, "P: " + std::string(kRequerido) + "P: "}));

// The call operation the wizard is given, answering from a script.
struct ServicioFalso {
    // Answers the patient validation route. Tests fill this member and the next by position, so
    // their order matters.
    json::Valor validacion;
    // Answers every route other than patient validation.
    json::Valor registro;
    // When set, it is returned in place of `validacion`; errorRegistro does the same for
    // `registro`.
    std::optional<Error> errorValidacion;
    std::optional<Error> errorRegistro;
    // Filled before the outcome is chosen, so calls that fail are counted too.
    std::vector<std::pair<std::string, std::string>> llamadas;  // route, body

    // The returned function holds `this` and reads the members at call time, so the object must
    // outlive it, and a changed answer takes effect on the next call.
    LlamadaSoat operacion() {
        return [this](std::string_view ruta, const json::Valor& cuerpo) -> Resultado<json::Valor> {
            llamadas.emplace_back(ruta, json::escribir(cuerpo));
            const bool valida = ruta == kRutaValidarPaciente;
            // Both optionals are lvalues of one type, so the reference binds to the chosen member
            // without copying it.
            if (const auto& e = valida ? errorValidacion : errorRegistro) return falla(*e);
            return valida ? validacion : registro;
        };
    }
};

// The document number here differs from the "123" that several tests type. The verified-patient
// line shows this one, while the registration body carries the typed one.
const json::Valor kEncontrado = json::Valor::parse(
    R"({"ok":true,"encontrado":true,"mensaje":"Paciente encontrado.",
        "paciente":{"nombre":"María Fernanda López Gómez","documento":"1020304050"}})");
const json::Valor kAutorizada = json::Valor::parse(
    R"({"ok":true,"estado":"AUTORIZADA","solicitud_id":2,
        "paciente":{"nombre":"María Fernanda López Gómez","documento":"1020304050"},
        "cups":"873312","cups_descripcion":"Radiografía de fémur"})");

// Written first, even when the document number is already known and no question about it follows.
constexpr std::string_view kTitulo = "\n=== NORVEK-OCR: Registro de Solicitud SOAT ===\n";
constexpr std::string_view kPideDocumento = "Número de documento del paciente: ";
constexpr std::string_view kPideOrden =
    "URL o ruta local de la Orden Médica (URL o ruta .pdf/.jpg): ";
constexpr std::string_view kPideAutorizacion =
    "URL o ruta local de la Autorización (URL o ruta .pdf/.jpg): ";
constexpr std::string_view kPideSoat =
    "URL o ruta local del documento SOAT (URL o ruta .pdf/.jpg): ";
constexpr std::string_view kProcesando =
    "\nProcesando documentos (OCR a orden y autorización, almacenamiento de SOAT sin OCR)...\n";
// Fixed wording: the wizard prints this and not the `mensaje` of the service's answer.
constexpr std::string_view kNoEncontrado =
    "\nNo encontrado, por favor verifique el número de documento que esté registrado\n";

// What one run leaves behind: the command result (an error, or a number used as exit code) and all
// the text written.
struct Corrida {
    ResultadoComando r;
    std::string escrito;
};

// Runs the wizard from start to end on scripted lines. With an empty `documento` it asks for the
// number, so `entrada` must then begin with it.
Corrida correr(ServicioFalso& s, std::string entrada, std::string_view documento = "") {
    auto lector = lectorDeTexto(std::move(entrada));
    std::string escrito;
    auto r = asistenteSoat(
        *lector, [&](std::string_view t) { escrito += t; }, s.operacion(), documento);
    // The callback refers to `escrito`, so the text is moved out only once the wizard has
    // returned.
    return {std::move(r), std::move(escrito)};
}

// Makes an owned string of a constant, so that the expected texts can be joined with +.
std::string s(std::string_view v) {
    return std::string(v);
}

// The blank second line lands on the medical order question, hence the reproach and the repeated
// prompt in the expected text. Single and double quotes around the other two URLs are removed
// before sending, and the last line needs no newline.
TEST(AsistenteSoat, CaminoPrincipal) {
    ServicioFalso servicio{kEncontrado, kAutorizada};
    const auto c = correr(
        servicio, "  1020304050 \n\nhttps://d/o.pdf\n'https://d/a.pdf'\n\"https://d/s.pdf\"");
    // The streamed message is evaluated only when the check fails, which is when there is an error
    // to dereference.
    EXPECT_FALSE(c.r.error.has_value()) << c.r.error->mensaje();
    EXPECT_EQ(c.r.numero, 0);
    EXPECT_EQ(c.escrito,
              s(kTitulo) + s(kPideDocumento) +
                  "Validando paciente 1020304050 en el sistema...\n"
                  "✓ Paciente verificado: María Fernanda López Gómez (Doc: 1020304050)\n\n" +
                  s(kPideOrden) + s(kRequerido) + s(kPideOrden) + s(kPideAutorizacion) +
                  s(kPideSoat) + s(kProcesando) +
                  "\n=======================================================\n"
                  " ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n"
                  "=======================================================\n"
                  " ID Solicitud: #2\n"
                  " Paciente:     María Fernanda López Gómez (Doc: 1020304050)\n"
                  " CUPS Activo:  873312 - Radiografía de fémur\n"
                  " Estado:       AUTORIZADA (SOAT Activo)\n"
                  " Gestión:      Disponible en panel web para agendamiento.\n\n");
    // Bodies are compared as text, so key order and spacing count: the keys come out
    // alphabetically, with url_autorizacion before url_orden although the order is asked for
    // first.
    const decltype(servicio.llamadas) esperadas{
        {"soat-validar-paciente", R"({"documento":"1020304050"})"},
        {"soat-solicitud", R"({"documento":"1020304050","url_autorizacion":"https://d/a.pdf",)"
                           R"("url_orden":"https://d/o.pdf","url_soat":"https://d/s.pdf"})"}};
    EXPECT_EQ(servicio.llamadas, esperadas);
}

// With the number given up front, the three input lines all go to the document questions.
TEST(AsistenteSoat, DocumentoInicialNoSePregunta) {
    ServicioFalso servicio{kEncontrado, kAutorizada};
    const auto c = correr(servicio, "https://d/o\nhttps://d/a\nhttps://d/s\n", "80123456");
    EXPECT_EQ(c.r.numero, 0);
    EXPECT_TRUE(
        c.escrito.starts_with(s(kTitulo) + "Validando paciente 80123456 en el sistema...\n"))
        << c.escrito;
    EXPECT_EQ(c.escrito.find(kPideDocumento), std::string::npos);
    // Stops here if no call was made, since the next line indexes the first one.
    ASSERT_FALSE(servicio.llamadas.empty());
    EXPECT_EQ(servicio.llamadas[0].second, R"({"documento":"80123456"})");
}

// Going on needs both `ok` and `encontrado` to be the JSON value true. A missing `encontrado`, the
// string "true", or `ok` false beside a found patient all end as not found.
TEST(AsistenteSoat, PacienteNoEncontradoTerminaCon5SinMostrarElMensaje) {
    for (const char* respuesta : {R"({"ok":true,"encontrado":false,"mensaje":"Otro texto"})",
                                  R"({"ok":true,"mensaje":"Otro texto"})",
                                  R"({"ok":false,"encontrado":true,"paciente":{"nombre":"X"}})",
                                  R"({"ok":true,"encontrado":"true"})"}) {
        SCOPED_TRACE(respuesta);
        ServicioFalso servicio{json::Valor::parse(respuesta), kAutorizada};
        const auto c = correr(servicio, "123\nhttps://d/o\n");
        // Not finding the patient is a normal ending with number 5, not an error.
        EXPECT_FALSE(c.r.error.has_value());
        EXPECT_EQ(c.r.numero, 5);
        EXPECT_EQ(c.escrito, s(kTitulo) + s(kPideDocumento) +
                                 "Validando paciente 123 en el sistema...\n" + s(kNoEncontrado));
        EXPECT_EQ(servicio.llamadas.size(), 1u);
    }
}

// A failed validation stops the wizard before the first document question; a failed registration
// stops it after the processing notice, with no result block.
TEST(AsistenteSoat, ErroresDeLasLlamadasTerminanElAsistente) {
    ServicioFalso servicio{kEncontrado, kAutorizada};
    servicio.errorValidacion = errRed("sin red", "");
    auto c = correr(servicio, "123\nhttps://d/o\nhttps://d/a\nhttps://d/s\n");
    ASSERT_TRUE(c.r.error.has_value());
    EXPECT_EQ(c.r.error->mensaje(), "sin red");
    EXPECT_EQ(servicio.llamadas.size(), 1u);
    EXPECT_EQ(c.escrito.find(kPideOrden), std::string::npos);

    // Replacing the whole object also empties `llamadas` and clears the earlier error, so the
    // count of 2 below belongs to the second run alone.
    servicio = ServicioFalso{kEncontrado, kAutorizada};
    servicio.errorRegistro =
        errorNorvek{.mensaje = "rechazada", .tipo = TipoError::respuestaFallida, .estadoHTTP = 502};
    c = correr(servicio, "123\nhttps://d/o\nhttps://d/a\nhttps://d/s\n");
    ASSERT_TRUE(c.r.error.has_value());
    EXPECT_EQ(codigoSalida(*c.r.error), 4);
    EXPECT_EQ(servicio.llamadas.size(), 2u);
    EXPECT_TRUE(c.escrito.ends_with(kProcesando)) << c.escrito;
}

TEST(AsistenteSoat, DocumentoInvalidoSeVuelveAPedir) {
    prueba::Instalacion inst;
    const std::string ausente = inst.ruta("no-existe.pdf");
    const std::string carpeta = inst.ruta("");
    ServicioFalso servicio{kEncontrado, kAutorizada};
    const auto c = correr(servicio, "123\n" + ausente + "\n\"''\"\nhttps://d/o\n'" + carpeta +
                                        "'\nHTTP://D/S\nhttps://d/s\n");
    EXPECT_EQ(c.r.numero, 0);
    // One unbroken stretch of output, from the first order question to the processing notice, so
    // an extra message anywhere inside it makes the search fail.
    const std::string esperado =
        s(kPideOrden) + "  ⚠ No se encontró el archivo local '" + ausente +
        "'. Verifique la ruta o ingrese una URL válida.\n" + s(kPideOrden) + s(kPideOrden) +
        s(kPideAutorizacion) + s(kPideSoat) +
        "  ⚠ No se encontró el archivo local 'HTTP://D/S'. Verifique la ruta o ingrese una URL "
        "válida.\n" +
        s(kPideSoat) + s(kProcesando);
    EXPECT_NE(c.escrito.find(esperado), std::string::npos) << c.escrito;
    ASSERT_EQ(servicio.llamadas.size(), 2u);
    // The folder path is pasted in without JSON escaping, so the match relies on a path free of
    // quotes and backslashes.
    EXPECT_EQ(servicio.llamadas[1].second,
              R"({"documento":"123","url_autorizacion":")" + carpeta +
                  R"(","url_orden":"https://d/o","url_soat":"https://d/s"})");
}

// The inputs run out at the document number (the first two), at the medical order ("123\n") and at
// the authorization (the last two, one of them after stray spaces).
TEST(AsistenteSoat, FinDeEntradaInterrumpeSinRegistrar) {
    for (const char* entrada : {"", "\n", "123\n", "123\nhttps://d/o\n", "123\nhttps://d/o\n  "}) {
        SCOPED_TRACE(entrada);
        ServicioFalso servicio{kEncontrado, kAutorizada};
        const auto c = correr(servicio, entrada);
        ASSERT_TRUE(c.r.error.has_value());
        EXPECT_TRUE(esInterrumpida(*c.r.error));
        // The validation call may already have been made, so only the registration route is ruled
        // out.
        for (const auto& [ruta, cuerpo] : servicio.llamadas) EXPECT_NE(ruta, "soat-solicitud");
    }
}

// The service answered, so a refusal is no error: the run ends with number 5 and a result block.
// The answer has no `paciente`, so the block has no patient line.
TEST(AsistenteSoat, RegistroNoAutorizadoTerminaCon5) {
    ServicioFalso servicio{
        kEncontrado,
        json::Valor::parse(R"({"ok":false,"estado":"ORDEN_NO_AUTORIZADA","solicitud_id":3,
            "cups":"891010","aviso":"Este procedimiento no puede ser procesado con el SOAT"})")};
    const auto c = correr(servicio, "123\nhttps://d/o\nhttps://d/a\nhttps://d/s\n");
    EXPECT_FALSE(c.r.error.has_value());
    EXPECT_EQ(c.r.numero, 5);
    EXPECT_TRUE(c.escrito.ends_with(
        s(kProcesando) +
        "\n=======================================================\n"
        " ⚠ ESTE PROCEDIMIENTO NO PUEDE SER PROCESADO CON EL SOAT\n"
        "=======================================================\n"
        " ID Solicitud: #3\n"
        " CUPS:         891010 (Sin SOAT activo en catálogo)\n"
        " Estado:       ORDEN NO AUTORIZADA\n"
        " Almacenada:   Registro guardado con marcado de orden no autorizada.\n\n"))
        << c.escrito;
}

}  // namespace
}  // namespace norvek
