// The command line of `soat`: what is read, and the faults found before any call.
#include <gtest/gtest.h>

#include "soat/soat.hpp"

namespace norvek {
namespace {

using Args = std::vector<std::string>;

// An argument list and the order it must be read as. Fields left out of `esperado` keep their
// defaults, so a row also checks that nothing else was set.
struct CasoLectura {
    Args args;
    OrdenSoat esperado;
};

class LecturaSoat : public testing::TestWithParam<CasoLectura> {};

// Exercises the reader alone, without running the command. Comparing field by field makes a
// failure name the field that differs.
TEST_P(LecturaSoat, Orden) {
    auto r = analizarSoat(GetParam().args);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const auto& e = GetParam().esperado;
    EXPECT_EQ(r->subcomando, e.subcomando);
    EXPECT_EQ(r->id, e.id);
    EXPECT_EQ(r->documento, e.documento);
    EXPECT_EQ(r->orden, e.orden);
    EXPECT_EQ(r->autorizacion, e.autorizacion);
    EXPECT_EQ(r->soat, e.soat);
    EXPECT_EQ(r->json, e.json);
}

// Reading stops at the first argument that is not an option, so in "registrar 5 --documento 9" the
// 5 becomes the ID and the document is never read. Empty arguments are skipped: "borrar", "",
// "13", "14" gives 13, and the 14 is ignored. --orden and --orden-url fill the same field and the
// last one wins, so a then b leaves b; the other two pairs work alike. One dash is as good as two,
// and spaces inside a value are kept.
INSTANTIATE_TEST_SUITE_P(
    Tabla, LecturaSoat,
    testing::Values(
        CasoLectura{{}, {}}, CasoLectura{{""}, {}},
        CasoLectura{{"--documento", "9"}, {.documento = "9"}},
        CasoLectura{{"borrar", "12"}, {.subcomando = "borrar", .id = "12"}},
        CasoLectura{{"borrar", "--json", "12"}, {.subcomando = "borrar", .id = "12", .json = true}},
        CasoLectura{{"eliminar", "--documento", "12"},
                    {.subcomando = "eliminar", .documento = "12"}},
        CasoLectura{{"borrar", "", "13", "14"}, {.subcomando = "borrar", .id = "13"}},
        // Only borrar and eliminar take the ID before the options.
        CasoLectura{{"registrar", "5", "--documento", "9"}, {.subcomando = "registrar", .id = "5"}},
        CasoLectura{{"registrar", "--orden", "a", "--orden-url", "b", "--autorizacion-url", "c",
                     "--autorizacion", "d", "--soat", "e", "--soat-url", "f", "sobra"},
                    {.subcomando = "registrar",
                     .id = "sobra",
                     .orden = "b",
                     .autorizacion = "d",
                     .soat = "f"}},
        CasoLectura{{"validar-paciente", "--raw", "--json=false", "-documento=  9  "},
                    {.subcomando = "validar-paciente", .documento = "  9  "}},
        // A subcommand is only ever the first argument.
        CasoLectura{{"--json", "registrar"}, {.id = "registrar", .json = true}}));

// An argument list and the full error message it must produce.
struct CasoFalla {
    Args args;
    std::string mensaje;
};

class FallaSoat : public testing::TestWithParam<CasoFalla> {};

// Every fault is an input error (exit 2), found before anything is printed or sent.
TEST_P(FallaSoat, ErrorDeEntrada) {
    // Both streams are captured around the call, to show that the fault is only returned and that
    // printing it is left to the caller.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto r = comandoSoat(GetParam().args);
    // Both captures are closed before the first ASSERT. A failed ASSERT leaves the function, and a
    // capture still open would break the next test that starts one.
    const std::string salida = testing::internal::GetCapturedStdout();
    const std::string error = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->mensaje(), GetParam().mensaje);
    EXPECT_EQ(codigoSalida(*r.error), 2);
    // Only the presence of the record is checked, not its content.
    EXPECT_NE(r.error->registro(), nullptr);
    EXPECT_EQ(salida, "");
    EXPECT_EQ(error, "");
}

// Option faults name the flag with a single dash however it was typed. A help flag is a fault
// here, unlike the word "ayuda", and "borrar -5" is read as an unknown flag, not as a negative ID.
// Plain "registrar" lacks everything and hears about the document first, so that check comes
// before the one for the three URLs. A value of spaces or tabs counts as missing although the
// reader keeps it, and so does an empty --autorizacion.
INSTANTIATE_TEST_SUITE_P(
    Tabla, FallaSoat,
    testing::Values(
        CasoFalla{{"registrar", "-h"}, "Opción no válida para soat: flag: help requested"},
        CasoFalla{{"--help"}, "Opción no válida para soat: flag: help requested"},
        CasoFalla{{"registrar", "--documento"},
                  "Opción no válida para soat: flag needs an argument: -documento"},
        CasoFalla{{"registrar", "--json=quizas"},
                  "Opción no válida para soat: invalid boolean value \"quizas\" for -json: parse "
                  "error"},
        CasoFalla{{"subir", "--tipo", "x"},
                  "Opción no válida para soat: flag provided but not defined: -tipo"},
        CasoFalla{{"borrar", "-5"},
                  "Opción no válida para soat: flag provided but not defined: -5"},
        CasoFalla{{"registrar"}, "Indique --documento N."},
        CasoFalla{{"registrar", "--documento", " \t "}, "Indique --documento N."},
        CasoFalla{{"registrar", "--documento", "1", "--orden", "a", "--autorizacion", "b"},
                  "Se requieren las tres URLs o rutas: --orden-url URL, --autorizacion-url URL, "
                  "--soat-url URL."},
        CasoFalla{
            {"registrar", "--documento", "1", "--orden", "a", "--soat", "b", "--autorizacion", ""},
            "Se requieren las tres URLs o rutas: --orden-url URL, --autorizacion-url URL, "
            "--soat-url URL."},
        CasoFalla{{"validar-paciente"}, "Indique el número de documento con --documento N."},
        CasoFalla{{"validar-paciente", "--documento", "  "},
                  "Indique el número de documento con --documento N."},
        CasoFalla{{"borrar"},
                  "Indique el ID de la solicitud a eliminar (ej: norvek-ocr.exe soat borrar 1)."},
        CasoFalla{{"eliminar", " ", "--documento", "\t"},
                  "Indique el ID de la solicitud a eliminar (ej: norvek-ocr.exe soat borrar 1)."}));

// Compared byte for byte, up to the final newline, so any change to the help text must be repeated
// here. Neighbouring literals join with nothing between them: only a written \n breaks a line, and
// the split after "URL " does not.
constexpr std::string_view kAyuda =
    "NORVEK-OCR: Registro de Solicitud SOAT\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe soat\n"
    "      Asistente interactivo: valida documento del paciente y solicita URLs de orden, "
    "autorización y SOAT.\n"
    "  norvek-ocr-windows.exe soat registrar --documento N --orden-url URL --autorizacion-url "
    "URL "
    "--soat-url URL [--json]\n"
    "  norvek-ocr-windows.exe soat validar-paciente --documento N [--json]\n"
    "  norvek-ocr-windows.exe soat borrar <ID> [--json]\n"
    "      Elimina permanentemente una solicitud SOAT y sus archivos asociados.\n"
    "\n"
    "Reglas SOAT:\n"
    "  - Si el documento no existe en el sistema, informa:\n"
    "    \"No encontrado, por favor verifique el número de documento que esté registrado\"\n"
    "  - La Orden Médica y la Autorización pasan por OCR normal.\n"
    "  - El documento SOAT se almacena en el sistema tal cual, sin realizarle OCR.\n"
    "  - Si el CUPS de la orden médica tiene activo el SOAT en el catálogo, se autoriza.\n"
    "  - Si el CUPS NO tiene activo el SOAT, se reporta:\n"
    "    \"Este procedimiento no puede ser procesado con el SOAT\"\n"
    "    y se almacena con el marcado de \"orden no autorizada\".\n";

// The same text serves both uses; only the stream and the code differ. Subcommands are
// case-sensitive, so "AYUDA" and "Registrar" are unknown words and give 2. Extra arguments after
// "help" change nothing.
TEST(AyudaSoat, PedidaVaALaSalidaYDesconocidaALosErrores) {
    struct Caso {
        Args args;
        int codigo;
        // True when the text must go to standard error and standard output must stay empty.
        bool aErrores;
    };
    for (const auto& c :
         {Caso{{"ayuda"}, 0, false}, Caso{{"help", "x"}, 0, false}, Caso{{"Registrar"}, 2, true},
          Caso{{"AYUDA"}, 2, true}, Caso{{"borrar-todo", "--json"}, 2, true}}) {
        // Takes the first argument as the label, so a row needs at least one.
        SCOPED_TRACE(c.args.front());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto r = comandoSoat(c.args);
        const std::string salida = testing::internal::GetCapturedStdout();
        const std::string error = testing::internal::GetCapturedStderr();
        // Even an unknown subcommand returns no error: its 2 travels in `numero`, whereas the
        // option faults above get theirs from the error.
        EXPECT_FALSE(r.error.has_value());
        EXPECT_EQ(r.numero, c.codigo);
        // The first check takes the stream that must hold the help and the second takes the other
        // one, so text sent to both would fail.
        EXPECT_EQ(c.aErrores ? error : salida, kAyuda);
        EXPECT_EQ(c.aErrores ? salida : error, "");
    }
}

}  // namespace
}  // namespace norvek
