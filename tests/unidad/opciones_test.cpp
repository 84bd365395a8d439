/*
 * Runs the option parser over two tables of argument lists. An accepted list is compared as a
 * whole opcionesComunes against a default record with a few fields changed, so an option that
 * touches the wrong field fails too. A rejected list is checked for its exact message, its exit
 * code and the absence of an HTTP status. The tests at the end cover the lenient reading of the
 * service's port and the quoting used inside messages.
 */
#include "consola/opciones.hpp"

#include <gtest/gtest.h>

namespace norvek {
namespace {

using Args = std::vector<std::string>;

struct CasoBueno {
    Args args;
    opcionesComunes esperado;
};

class AnalizarAcepta : public testing::TestWithParam<CasoBueno> {};

TEST_P(AnalizarAcepta, DaElRegistro) {
    const auto& c = GetParam();
    auto r = analizar("status", c.args);
    // Stops the case here on an error, because the next line dereferences r.
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ(*r, c.esperado);
}

// The other fields keep their defaults, so equality also proves that reading the port changed
// nothing else.
opcionesComunes conPuerto(long long p) {
    opcionesComunes o;
    o.puerto = p;
    return o;
}

// Applies the given change to a default record, for the cases that differ in something other than
// the port.
opcionesComunes con(auto&& cambio) {
    opcionesComunes o;
    cambio(o);
    return o;
}

// The base follows the prefix: 0x2328 is 2·4096 + 3·256 + 2·16 + 8 = 9000, while 010 and 0o10 are
// octal 8. An underscore may follow a base prefix or separate digits. The last repetition wins,
// and --raw and --json write the same field, so --raw followed by --json=F ends as false. A text
// option takes the next argument whatever it looks like: --url --proxy stores "--proxy" as the
// URL.
INSTANTIATE_TEST_SUITE_P(
    Tabla, AnalizarAcepta,
    testing::Values(CasoBueno{{}, opcionesComunes{}}, CasoBueno{{"--puerto=9000"}, conPuerto(9000)},
                    CasoBueno{{"-puerto", "9000"}, conPuerto(9000)},
                    CasoBueno{{"--puerto", "9000"}, conPuerto(9000)},
                    CasoBueno{{"--puerto", "0x2328"}, conPuerto(9000)},
                    CasoBueno{{"--puerto", "0X2328"}, conPuerto(9000)},
                    CasoBueno{{"--puerto", "010"}, conPuerto(8)},
                    CasoBueno{{"--puerto", "0o10"}, conPuerto(8)},
                    CasoBueno{{"--puerto", "0b1010"}, conPuerto(10)},
                    CasoBueno{{"--puerto", "8_585"}, conPuerto(8585)},
                    CasoBueno{{"--puerto", "0x_23_28"}, conPuerto(9000)},
                    CasoBueno{{"--puerto", "+9000"}, conPuerto(9000)},
                    CasoBueno{{"--puerto", "1"}, conPuerto(1)},
                    CasoBueno{{"--puerto", "65535"}, conPuerto(65535)},
                    CasoBueno{{"--puerto", "1", "--puerto", "2"}, conPuerto(2)},
                    CasoBueno{{"--raw=false"}, opcionesComunes{}},
                    CasoBueno{{"--raw"}, con([](auto& o) { o.raw = true; })},
                    CasoBueno{{"--json"}, con([](auto& o) { o.raw = true; })},
                    CasoBueno{{"--json", "--raw"}, con([](auto& o) { o.raw = true; })},
                    CasoBueno{{"--raw", "--json=F"}, opcionesComunes{}},
                    CasoBueno{{"-silencioso=T", "--borrar-config=1"},
                              con([](auto& o) { o.silencioso = o.borrarConfig = true; })},
                    CasoBueno{{"--url", "--proxy"}, con([](auto& o) { o.url = "--proxy"; })},
                    CasoBueno{{"--url="}, opcionesComunes{}},
                    CasoBueno{{"--proxy", "http://p:3128", "--url=https://x=y"}, con([](auto& o) {
                                  o.proxy = "http://p:3128", o.url = "https://x=y";
                              })},
                    CasoBueno{{"--silencioso", "--"}, con([](auto& o) { o.silencioso = true; })}));

// The command word is part of the case because messages about an invalid option quote it; those
// about the port range or a stray argument do not.
struct CasoMalo {
    std::string palabra;
    Args args;
    std::string mensaje;
};

class AnalizarRechaza : public testing::TestWithParam<CasoMalo> {};

TEST_P(AnalizarRechaza, ConSuTexto) {
    const auto& c = GetParam();
    auto r = analizar(c.palabra, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), c.mensaje);
    // A bad command line ends with exit code 2, and as no HTTP answer is involved the status reads
    // 0.
    EXPECT_EQ(codigoSalida(r.error()), 2);
    EXPECT_EQ(estadoHTTPDe(r.error()), 0);
}

// Three failures of a number are told apart. 9223372036854775807 is the largest signed 64-bit
// value, so it parses and then fails the port range; one more is "out of range"; 09 is a parse
// error because 9 is no octal digit. A boolean takes a value only after "=", so in --raw false the
// word false is left over as a stray argument. The first fault is the one reported: --puerto=uno
// hides the unknown --nada behind it.
INSTANTIATE_TEST_SUITE_P(
    Tabla, AnalizarRechaza,
    testing::Values(
        CasoMalo{"status", {"--puerto", "0"}, "El puerto debe estar entre 1 y 65535."},
        CasoMalo{"status", {"--puerto", "65536"}, "El puerto debe estar entre 1 y 65535."},
        CasoMalo{"status", {"--puerto", "-1"}, "El puerto debe estar entre 1 y 65535."},
        CasoMalo{"status", {"--raw", "false"}, "Argumento no esperado: false"},
        CasoMalo{"status", {"--silencioso", "extra"}, "Argumento no esperado: extra"},
        CasoMalo{"status", {"--", "extra"}, "Argumento no esperado: extra"},
        CasoMalo{"status", {"x", "--raw"}, "Argumento no esperado: x"},
        CasoMalo{"status", {"-"}, "Argumento no esperado: -"},
        CasoMalo{"doctor", {"--url"}, "Opción no válida para doctor: flag needs an argument: -url"},
        CasoMalo{"frobnicar",
                 {"--nada"},
                 "Opción no válida para frobnicar: flag provided but not defined: -nada"},
        CasoMalo{"serve",
                 {"--Puerto=1"},
                 "Opción no válida para serve: flag provided but not defined: -Puerto"},
        CasoMalo{"serve", {"-h"}, "Opción no válida para serve: flag: help requested"},
        CasoMalo{"serve", {"--help"}, "Opción no válida para serve: flag: help requested"},
        CasoMalo{"serve", {"--h=1"}, "Opción no válida para serve: flag: help requested"},
        CasoMalo{"serve", {"---puerto"}, "Opción no válida para serve: bad flag syntax: ---puerto"},
        CasoMalo{"serve", {"-=x"}, "Opción no válida para serve: bad flag syntax: -=x"},
        CasoMalo{"serve",
                 {"--raw=si"},
                 "Opción no válida para serve: invalid boolean value \"si\" for -raw: parse error"},
        CasoMalo{
            "serve",
            {"--puerto", "abc"},
            "Opción no válida para serve: invalid value \"abc\" for flag -puerto: parse error"},
        CasoMalo{"serve",
                 {"--puerto", ""},
                 "Opción no válida para serve: invalid value \"\" for flag -puerto: parse error"},
        CasoMalo{
            "serve",
            {"--puerto", "8__585"},
            "Opción no válida para serve: invalid value \"8__585\" for flag -puerto: parse error"},
        CasoMalo{
            "serve",
            {"--puerto", "_8585"},
            "Opción no válida para serve: invalid value \"_8585\" for flag -puerto: parse error"},
        CasoMalo{
            "serve",
            {"--puerto", "8585_"},
            "Opción no válida para serve: invalid value \"8585_\" for flag -puerto: parse error"},
        CasoMalo{"serve",
                 {"--puerto", "09"},
                 "Opción no válida para serve: invalid value \"09\" for flag -puerto: parse error"},
        CasoMalo{"serve",
                 {"--puerto", "0x"},
                 "Opción no válida para serve: invalid value \"0x\" for flag -puerto: parse error"},
        CasoMalo{"serve",
                 {"--puerto", "9223372036854775808"},
                 "Opción no válida para serve: invalid value \"9223372036854775808\" for flag "
                 "-puerto: value out of range"},
        CasoMalo{
            "serve", {"--puerto", "9223372036854775807"}, "El puerto debe estar entre 1 y 65535."},
        CasoMalo{
            "serve", {"--puerto", "-9223372036854775808"}, "El puerto debe estar entre 1 y 65535."},
        CasoMalo{"serve",
                 {"--puerto", "-9223372036854775809"},
                 "Opción no válida para serve: invalid value \"-9223372036854775809\" for flag "
                 "-puerto: value out of range"},
        CasoMalo{
            "serve",
            {"--puerto", "1\n"},
            "Opción no válida para serve: invalid value \"1\\n\" for flag -puerto: parse error"},
        CasoMalo{
            "serve",
            {"--puerto=uno", "--nada"},
            "Opción no válida para serve: invalid value \"uno\" for flag -puerto: parse error"}));

// The second argument is the port used when none is read. Reading ends at the first thing not
// understood and keeps what it had: --raw stops it, so the later port 1 is not seen and 9001
// stays, while a leading x leaves 8585. A port that fails to parse gives 0, not the fallback, and
// the range is not checked.
TEST(LeerPuertoServicio, IgnoraFallosYConservaElUltimoValor) {
    EXPECT_EQ(leerPuertoServicio({"--puerto", "9001"}, 8585), 9001);
    EXPECT_EQ(leerPuertoServicio({}, 8585), 8585);
    EXPECT_EQ(leerPuertoServicio({"--puerto", "abc"}, 8585), 0);
    EXPECT_EQ(leerPuertoServicio({"--puerto", "9001", "--raw", "--puerto", "1"}, 8585), 9001);
    EXPECT_EQ(leerPuertoServicio({"x", "--puerto", "9001"}, 8585), 8585);
    EXPECT_EQ(leerPuertoServicio({"--puerto=0"}, 8585), 0);
}

// Quotes and backslashes get a backslash, and printable UTF-8 such as ñ stays as it is. Control
// bytes and bytes that are not valid UTF-8 become \x escapes. The bytes e2 80 a8 are valid and
// decode to U+2028, a line separator, so they are written as a code point and not as three bytes.
TEST(Citar, EscapaComoLosMensajesDeOpciones) {
    EXPECT_EQ(citar("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(citar("ñ"), "\"ñ\"");
    EXPECT_EQ(citar(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
    EXPECT_EQ(citar("\xff"), "\"\\xff\"");
    EXPECT_EQ(citar("\xe2\x80\xa8"), "\"\\u2028\"");
}

}  // namespace
}  // namespace norvek
