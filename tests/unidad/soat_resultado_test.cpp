// The result block of a SOAT registration, against the bytes an operator sees.
#include <gtest/gtest.h>

#include "soat/soat.hpp"

namespace norvek {
namespace {

// One service answer with the exact block and exit code it must produce.
struct Caso {
    // Becomes the test's name through the generator at the end of the table, so it must be unique
    // and made of letters, digits or underscores.
    std::string nombre;
    // Raw JSON, so that rows can vary the types: the ID appears as 12, "7", 3.0 and null, shown as
    // #12, #7, #3 and #null. Only an absent ID drops its line.
    std::string respuesta;
    // 0 for an authorized request, 5 for every other answer in the table, even one that has `ok`
    // true.
    int codigo;
    // The whole block, from the leading newline to the empty line that closes it.
    std::string esperado;
};

class ResultadoSoat : public testing::TestWithParam<Caso> {};

// Feeds the parsed answer straight to the function that prints the block, with no wizard or
// service involved.
TEST_P(ResultadoSoat, BloqueYCodigo) {
    const auto& c = GetParam();
    std::string escrito;
    // One call does both jobs: it writes the block through the callback and returns the exit code.
    const int codigo = mostrarResultadoSoat([&](std::string_view t) { escrito += t; },
                                            json::Valor::parse(c.respuesta));
    EXPECT_EQ(escrito, c.esperado);
    EXPECT_EQ(codigo, c.codigo);
}

// The state must be exactly "AUTORIZADA": lower-case "autorizada" with `ok` true still gets the
// refusal block. The refusal heading is `aviso`, else `error`, else a fixed sentence, in capitals
// that include accented letters ("revíselo" gives "REVÍSELO"); empty texts count as absent. Lines
// without usable data vanish: a `paciente` that is a plain string gives no patient line, and an
// empty description leaves the CUPS code alone, without the dash. A refusal never shows the
// description. An answer that is not an object, such as [1,2], still prints a refusal with code 5.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ResultadoSoat,
    testing::Values(
        Caso{"AutorizadaCompleta",
             R"({"ok":true,"estado":"AUTORIZADA","solicitud_id":12,
                 "paciente":{"nombre":"Ana Ruiz","documento":"52000111"},
                 "cups":"873312","cups_descripcion":"Radiografía de fémur"})",
             0,
             "\n=======================================================\n"
             " ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n"
             "=======================================================\n"
             " ID Solicitud: #12\n"
             " Paciente:     Ana Ruiz (Doc: 52000111)\n"
             " CUPS Activo:  873312 - Radiografía de fémur\n"
             " Estado:       AUTORIZADA (SOAT Activo)\n"
             " Gestión:      Disponible en panel web para agendamiento.\n\n"},
        Caso{"AutorizadaSinDescripcionNiPaciente",
             R"({"ok":true,"estado":"AUTORIZADA","solicitud_id":"7","paciente":"Ana",
                 "cups":"873312","cups_descripcion":""})",
             0,
             "\n=======================================================\n"
             " ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n"
             "=======================================================\n"
             " ID Solicitud: #7\n"
             " CUPS Activo:  873312\n"
             " Estado:       AUTORIZADA (SOAT Activo)\n"
             " Gestión:      Disponible en panel web para agendamiento.\n\n"},
        Caso{"AutorizadaSinCups",
             R"({"ok":true,"estado":"AUTORIZADA","solicitud_id":3.0,
                 "paciente":{"nombre":"Ana","documento":52000111}})",
             0,
             "\n=======================================================\n"
             " ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n"
             "=======================================================\n"
             " ID Solicitud: #3\n"
             " Paciente:     Ana (Doc: 52000111)\n"
             " Estado:       AUTORIZADA (SOAT Activo)\n"
             " Gestión:      Disponible en panel web para agendamiento.\n\n"},
        Caso{"NoAutorizadaConAviso",
             R"({"ok":false,"estado":"ORDEN_NO_AUTORIZADA","solicitud_id":13,
                 "paciente":{"nombre":"Ana","documento":"52000111"},"cups":"891010",
                 "cups_descripcion":"Chequeo general",
                 "aviso":"Este procedimiento no puede ser procesado con el SOAT","error":"otro"})",
             5,
             "\n=======================================================\n"
             " ⚠ ESTE PROCEDIMIENTO NO PUEDE SER PROCESADO CON EL SOAT\n"
             "=======================================================\n"
             " ID Solicitud: #13\n"
             " Paciente:     Ana (Doc: 52000111)\n"
             " CUPS:         891010 (Sin SOAT activo en catálogo)\n"
             " Estado:       ORDEN NO AUTORIZADA\n"
             " Almacenada:   Registro guardado con marcado de orden no autorizada.\n\n"},
        Caso{
            "FallaConErrorYSinId",
            R"({"ok":false,"estado":"PACIENTE_NO_ENCONTRADO","error":"Paciente sin registro, revíselo"})",
            5,
            "\n=======================================================\n"
            " ⚠ PACIENTE SIN REGISTRO, REVÍSELO\n"
            "=======================================================\n"
            " Estado:       ORDEN NO AUTORIZADA\n"
            " Almacenada:   Registro guardado con marcado de orden no autorizada.\n\n"},
        Caso{"OkConOtroEstadoSinAvisoNiError",
             R"({"ok":true,"estado":"autorizada","solicitud_id":null,"aviso":"","error":""})", 5,
             "\n=======================================================\n"
             " ⚠ ESTE PROCEDIMIENTO NO PUEDE SER PROCESADO CON EL SOAT\n"
             "=======================================================\n"
             " ID Solicitud: #null\n"
             " Estado:       ORDEN NO AUTORIZADA\n"
             " Almacenada:   Registro guardado con marcado de orden no autorizada.\n\n"},
        Caso{"NoEsUnObjeto", "[1,2]", 5,
             "\n=======================================================\n"
             " ⚠ ESTE PROCEDIMIENTO NO PUEDE SER PROCESADO CON EL SOAT\n"
             "=======================================================\n"
             " Estado:       ORDEN NO AUTORIZADA\n"
             " Almacenada:   Registro guardado con marcado de orden no autorizada.\n\n"}),
    [](const testing::TestParamInfo<Caso>& i) { return i.param.nombre; });

}  // namespace
}  // namespace norvek
