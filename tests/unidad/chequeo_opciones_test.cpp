// The command line of chequeo-general: subcommand, options, faults and the
// shapes of document, date and hour.
#include <gtest/gtest.h>

#include "chequeo/chequeo.hpp"

namespace norvek {
namespace {

using Args = std::vector<std::string>;

struct CasoBueno {
    Args args;
    OrdenChequeo esperado;
};

// Builds the expected order: starts from default options and lets the lambda set the ones a case
// expects to differ.
OrdenChequeo orden(std::string sub, auto&& cambio) {
    OrdenChequeo o{std::move(sub), {}};
    cambio(o.opciones);
    return o;
}
OrdenChequeo orden(std::string sub) {
    return OrdenChequeo{std::move(sub), {}};
}

class AnalizarChequeoAcepta : public testing::TestWithParam<CasoBueno> {};

TEST_P(AnalizarChequeoAcepta, DaSubcomandoYOpciones) {
    auto r = analizarChequeo(GetParam().args);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    // The whole order is compared, so an option that was set by mistake fails the case as well.
    EXPECT_EQ(*r, GetParam().esperado);
}

// The rules behind the rows: one dash or two are the same, a value may follow `=` or be the next
// argument, and -raw is another name for json. When an option is repeated the last one wins, so
// --json --raw=false ends up off. An option that needs a value takes the next argument whatever it
// looks like, which is why --fecha --json sets the date to "--json". The subcommand keeps its case
// and is not checked here: "Dias" passes.
INSTANTIATE_TEST_SUITE_P(
    Tabla, AnalizarChequeoAcepta,
    testing::Values(
        CasoBueno{{}, orden("")}, CasoBueno{{""}, orden("")}, CasoBueno{{"dias"}, orden("dias")},
        CasoBueno{{"Dias"}, orden("Dias")},
        CasoBueno{{"registrar", "--documento", "1020304050", "--fecha=2025-03-14", "-hora", "08:10",
                   "--reemplazar", "-tipo-documento=2", "--observaciones", " con  espacios "},
                  orden("registrar",
                        [](auto& o) {
                            o.documento = "1020304050";
                            o.fecha = "2025-03-14";
                            o.hora = "08:10";
                            o.reemplazar = true;
                            o.tipoDocumento = "2";
                            // Spaces at the ends and in the middle of a value survive untouched.
                            o.observaciones = " con  espacios ";
                        })},
        CasoBueno{{"consultar", "--estado", "todas", "--desde", "2025-03-01",
                   "--hasta=", "--documento", "123"},
                  orden("consultar",
                        [](auto& o) {
                            // `--hasta=` is accepted with an empty value, so `hasta` is expected
                            // to equal its default.
                            o.estado = "todas";
                            o.desde = "2025-03-01";
                            o.documento = "123";
                        })},
        CasoBueno{{"--documento", "123"}, orden("", [](auto& o) { o.documento = "123"; })},
        CasoBueno{{"dias", "--json"}, orden("dias", [](auto& o) { o.json = true; })},
        CasoBueno{{"dias", "-raw"}, orden("dias", [](auto& o) { o.json = true; })},
        CasoBueno{{"dias", "--json", "--raw=false"}, orden("dias")},
        CasoBueno{{"registrar", "--reemplazar=TRUE", "--reemplazar=f"}, orden("registrar")},
        CasoBueno{{"horas", "--fecha", "--json"},
                  orden("horas", [](auto& o) { o.fecha = "--json"; })},
        CasoBueno{{"horas", "--fecha", "1", "--fecha", "2"},
                  orden("horas", [](auto& o) { o.fecha = "2"; })},
        CasoBueno{{"dias", "--"}, orden("dias")}));

struct CasoMalo {
    Args args;
    std::string mensaje;
};

class AnalizarChequeoRechaza : public testing::TestWithParam<CasoMalo> {};

TEST_P(AnalizarChequeoRechaza, ConErrorDeEntrada) {
    auto r = analizarChequeo(GetParam().args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), GetParam().mensaje);
    // Different messages share exit code 2, so a script can recognise a wrong command line without
    // reading the text.
    EXPECT_EQ(codigoSalida(r.error()), 2);
}

// A subcommand counts only as the first argument; after an option, as in --json dias, it is a
// leftover. A lone dash is a leftover as well, and so is what follows `--`, even if it looks like
// an option. Messages name options with one dash however they were typed, except the syntax fault,
// which quotes the argument as given: ---json.
INSTANTIATE_TEST_SUITE_P(
    Tabla, AnalizarChequeoRechaza,
    testing::Values(
        CasoMalo{{"--json", "dias"}, "Argumento no esperado: dias"},
        CasoMalo{{"dias", "hoy"}, "Argumento no esperado: hoy"},
        CasoMalo{{"ayuda", "x"}, "Argumento no esperado: x"},
        CasoMalo{{"dias", "--", "--json"}, "Argumento no esperado: --json"},
        CasoMalo{{"-"}, "Argumento no esperado: -"},
        CasoMalo{{"dias", "--nada"},
                 "Opción no válida para chequeo-general: flag provided but not defined: -nada"},
        CasoMalo{{"dias", "--puerto", "9000"},
                 "Opción no válida para chequeo-general: flag provided but not defined: -puerto"},
        CasoMalo{{"dias", "-h"}, "Opción no válida para chequeo-general: flag: help requested"},
        CasoMalo{{"--help"}, "Opción no válida para chequeo-general: flag: help requested"},
        CasoMalo{{"registrar", "--fecha"},
                 "Opción no válida para chequeo-general: flag needs an argument: -fecha"},
        CasoMalo{{"registrar", "--reemplazar=si"},
                 "Opción no válida para chequeo-general: invalid boolean value \"si\" for "
                 "-reemplazar: parse error"},
        CasoMalo{{"dias", "---json"},
                 "Opción no válida para chequeo-general: bad flag syntax: ---json"},
        // The first fault wins, before any leftover argument is looked at.
        CasoMalo{{"dias", "--nada", "extra"},
                 "Opción no válida para chequeo-general: flag provided but not defined: -nada"}));

// The three flags say which of the checks must accept the text; a row may expect none of them to.
struct CasoForma {
    std::string texto;
    bool documento, fecha, hora;
};

class Formas : public testing::TestWithParam<CasoForma> {};

TEST_P(Formas, SoloDigitosASCIIEnSuLugar) {
    const auto& c = GetParam();
    EXPECT_EQ(documentoValido(c.texto), c.documento) << c.texto;
    EXPECT_EQ(fechaValida(c.texto), c.fecha) << c.texto;
    EXPECT_EQ(horaValida(c.texto), c.hora) << c.texto;
}

// A document is 3 to 20 digits, as the rows of 2, 3, 20 and 21 characters show. Dates and hours
// are checked by shape alone, with no look at the calendar or the clock, so 2025-02-31 and 99:99
// pass. Digits of other scripts, surrounding spaces and a trailing newline are refused.
INSTANTIATE_TEST_SUITE_P(
    Tabla, Formas,
    testing::Values(
        CasoForma{"123", true, false, false}, CasoForma{"12", false, false, false},
        CasoForma{"12345678901234567890", true, false, false},
        CasoForma{"123456789012345678901", false, false, false},
        CasoForma{"12a4", false, false, false}, CasoForma{" 1234", false, false, false},
        CasoForma{"1234\n", false, false, false},
        CasoForma{"\u0661\u0662\u0663", false, false, false}, CasoForma{"", false, false, false},
        CasoForma{"2025-02-31", false, true, false}, CasoForma{"2025-2-31", false, false, false},
        CasoForma{"2025/02/31", false, false, false}, CasoForma{"2025-02-31 ", false, false, false},
        CasoForma{"99:99", false, false, true}, CasoForma{"7:30", false, false, false},
        CasoForma{"07.30", false, false, false}, CasoForma{"07:30:00", false, false, false}));

}  // namespace
}  // namespace norvek
