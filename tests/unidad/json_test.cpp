/*
 * Tests the JSON writer, the reader and the two shape checks, partly against fixed texts and
 * partly against one another. Many writer cases decode a text with json::leer and write it back
 * with json::escribir, so they rest on the reader as well. The shape checks, json::esObjeto and
 * json::formaDe, are held to the reader's verdict by comoElLector, which first holds the reader
 * itself to the parser's own accept. A hand-made list of edge cases and 30000 mutated texts both
 * go through that function. The tests share no state and can run in any order.
 */
#include "remoto/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace norvek {
namespace {

TEST(JSONEscritor, ClavesEnOrdenDeBytesATodoNivel) {
    const auto v = *json::leer(R"({"b":1,"a":{"z":true,"Z":null,"é":[],"aa":{}},"A":"x"})");
    // Keys are ordered by their UTF-8 bytes: Z (0x5A) before aa (0x61), then z (0x7A), then é,
    // whose first byte is 0xC3. The order of the input is lost at the inner level too.
    EXPECT_EQ(json::escribir(v), R"({"A":"x","a":{"Z":null,"aa":{},"z":true,"é":[]},"b":1})");
}

TEST(JSONEscritor, FormaIndentada) {
    const auto v = *json::leer(R"({"ok":true,"lista":[1,{"b":"c"}],"vacio":{},"nada":[]})");
    // The second argument, false, asks for the indented form: two spaces per level and no line
    // break inside an empty object or array. Keys are sorted here as well.
    EXPECT_EQ(json::escribir(v, false),
              "{\n"
              "  \"lista\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": \"c\"\n"
              "    }\n"
              "  ],\n"
              "  \"nada\": [],\n"
              "  \"ok\": true,\n"
              "  \"vacio\": {}\n"
              "}");
}

TEST(JSONEscritor, EscapesDeCadenas) {
    // Holds characters of each sort: the three that matter to HTML, the usual short escapes,
    // control characters with no short form, the line separators U+2028 and U+2029, and text
    // outside ASCII that has to stay as it is.
    const json::Valor v =
        std::string("<a href=\"x\">&\\\n\r\t\x01\x1f") + "\xe2\x80\xa8\xe2\x80\xa9ñ€😀";
    EXPECT_EQ(json::escribir(v),
              R"("\u003ca href=\"x\"\u003e\u0026\\\n\r\t\u0001\u001f\u2028\u2029ñ€😀")");
    // The literal is split because b would otherwise be read as a further digit of \xff. The lone
    // byte 0xFF is not UTF-8 and comes out as U+FFFD, the bytes EF BF BD, with its neighbours
    // kept.
    EXPECT_EQ(json::escribir(json::Valor(std::string("a\xff"
                                                     "b"))),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

struct CasoNumero {
    double valor;
    const char* texto;
};

class JSONNumeros : public testing::TestWithParam<CasoNumero> {};

TEST_P(JSONNumeros, FormaMasCorta) {
    EXPECT_EQ(json::numero(GetParam().valor), GetParam().texto);
}

// Chosen around the points where the form changes: 1e20 is still written out and 1e21 takes an
// exponent; 0.000001 is written out and 1e-7 is not. Positive exponents carry a plus sign, and
// none is padded with zeros. The last value is already 9007199254740992 before numero sees it, as
// 2^53 + 1 has no double of its own.
INSTANTIATE_TEST_SUITE_P(Tabla, JSONNumeros,
                         testing::Values(CasoNumero{0, "0"}, CasoNumero{1, "1"},
                                         CasoNumero{-3, "-3"}, CasoNumero{0.1, "0.1"},
                                         CasoNumero{1.5, "1.5"}, CasoNumero{123456789, "123456789"},
                                         CasoNumero{1e20, "100000000000000000000"},
                                         CasoNumero{1e21, "1e+21"}, CasoNumero{1.5e300, "1.5e+300"},
                                         CasoNumero{0.000001, "0.000001"}, CasoNumero{1e-7, "1e-7"},
                                         CasoNumero{-2.5e-8, "-2.5e-8"},
                                         CasoNumero{1.23e-10, "1.23e-10"},
                                         CasoNumero{9007199254740993.0, "9007199254740992"}));

// Whole numbers keep all their digits (an identifier beyond 2^53 is not
// rounded); numbers with a fraction or an exponent are read as doubles.
TEST(JSONEscritor, EnterosDecodificadosConTodasSusCifras) {
    // 2.50 loses its final zero, 1E2 becomes 100 and -0.0e0 becomes 0 without its sign. The first
    // number is above the signed 64-bit range but within the unsigned one, so it keeps its digits.
    EXPECT_EQ(json::escribir(*json::leer("[12345678901234567890, 2.50, 1E2, -0.0e0]")),
              "[12345678901234567890,2.5,100,0]");
    // The integers kept whole run from -2^63 to 2^64 - 1, both ends in the table. The last entry,
    // with 24 digits, fits no 64-bit type and is read as a double; 9007199254740993.0 loses its
    // last unit only because it is written with a fraction.
    const std::pair<const char*, const char*> casos[] = {
        {"9007199254740993", "9007199254740993"},
        {"1234567890123456789", "1234567890123456789"},
        {"-1", "-1"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"12.75", "12.75"},
        {"9007199254740993.0", "9007199254740992"},
        {"123456789012345678901234", "1.2345678901234569e+23"},
    };
    for (const auto& [entrada, salida] : casos) {
        EXPECT_EQ(json::escribir(*json::leer(entrada)), salida) << entrada;
    }
}

TEST(JSONEscritor, EscapaDELYControlesC1YDireccionales) {
    // Decoded, the input is a, U+007F, U+0080, U+009B, U+202E, U+2066 and U+00A0. The last one
    // lies just past the C1 range, which ends at U+009F, and must pass unescaped.
    EXPECT_EQ(json::escribir(json::Valor(
                  std::string("a\x7f\xc2\x80\xc2\x9b\xe2\x80\xae\xe2\x81\xa6\xc2\xa0"))),
              "\"a\\u007f\\u0080\\u009b\\u202e\\u2066\xc2\xa0\"");
}

// Remote answers are read to a depth of 64 at most; beyond that they are not
// decoded at all, whatever their size.
TEST(JSONLector, ProfundidadMaxima) {
    auto anidado = [](std::size_t n, char abre, char cierra) {
        return std::string(n, abre) + std::string(n, cierra);
    };
    // 64 levels pass and 65 do not; 100000 shows that the limit holds far from the boundary as
    // well.
    EXPECT_TRUE(json::leer(anidado(64, '[', ']'), json::kProfundidadMaxima));
    EXPECT_FALSE(json::leer(anidado(65, '[', ']'), json::kProfundidadMaxima));
    EXPECT_FALSE(json::leer(anidado(100000, '[', ']'), json::kProfundidadMaxima));
    // Objects count like arrays: 65 of them, nested around a single 1.
    std::string objetos;
    for (int i = 0; i < 65; ++i) objetos += "{\"a\":";
    objetos += "1" + std::string(65, '}');
    EXPECT_FALSE(json::leer(objetos, json::kProfundidadMaxima));
    // Brackets inside strings, escaped quotes included, do not count.
    const std::string enCadena = "{\"a\":\"\\\"" + std::string(200, '[') + "\"}";
    EXPECT_TRUE(json::leer(enCadena, json::kProfundidadMaxima)) << enCadena;
    // Without a limit the reader takes any depth.
    EXPECT_TRUE(json::leer(anidado(100000, '[', ']')));
}

TEST(JSONLector, UnSoloValor) {
    EXPECT_TRUE(json::leer(" {\"a\":1}\n "));
    EXPECT_TRUE(json::leer("3"));
    // Nothing but white space may follow the value, and a trailing comma, single quotes or a
    // literal cut short are refused.
    for (const char* malo : {"", " ", "{\"a\":1} {}", "{\"a\":1", "[1,]", "{'a':1}", "nul"})
        EXPECT_FALSE(json::leer(malo)) << malo;
    // What follows a NUL is no less there, and a byte order mark is no white space.
    using namespace std::string_literals;
    // The s suffix keeps the bytes from the NUL on. As plain C strings the first two would end at
    // the NUL and be valid objects.
    for (const std::string& malo :
         {"{\"ok\":true}\0<script>alert(1)</script>"s, "{}\0"s, "\xEF\xBB\xBF{\"ok\":true}"s}) {
        EXPECT_FALSE(json::leer(malo)) << malo;
        EXPECT_FALSE(json::esObjeto(malo)) << malo;
        EXPECT_FALSE(json::formaDe(malo, json::kProfundidadMaxima)) << malo;
    }
}

// The shape check must accept exactly what the reader decodes to an object.
TEST(JSONLector, EsObjetoComoElLector) {
    // A std::string built from a plain literal ends at its first NUL, hence the explicit length of
    // 3 for the braces followed by one.
    const std::string casos[] = {"{}",
                                 " \t\r\n{\"a\":1}\n",
                                 "\xEF\xBB\xBF{}",
                                 "\xEF\xBB\xBF {\"a\":[]}",
                                 "\xEF\xBB{}",
                                 "\xEF{}",
                                 " \xEF\xBB\xBF{}",
                                 "\f{}",
                                 "\v{}",
                                 "",
                                 " ",
                                 "[]",
                                 "[{}]",
                                 "\"{}\"",
                                 "null",
                                 "3",
                                 "true",
                                 "{} {}",
                                 "{}x",
                                 "{\"a\":1",
                                 "{\"a\":1,}",
                                 "{'a':1}",
                                 "{\"a\":1e400}",
                                 "{\"a\":-0.0e0,\"b\":12345678901234567890}",
                                 "{\"a\":01}",
                                 "{\"a\":\"\\ud800\"}",
                                 "{\"a\":\"\xFF\"}",
                                 "{\"a\":\"\x01\"}",
                                 "{\"a\":1,\"a\":2}",
                                 "{\"a\":/*x*/1}",
                                 "{\"a\":[1,{\"b\":null}]}",
                                 std::string("{}\0", 3),
                                 std::string(100, '{'),
                                 "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}"};
    for (const auto& c : casos) {
        const auto v = json::leer(c);
        // v holds nothing when the text does not decode, so a malformed text and a valid one of
        // another kind both expect false.
        EXPECT_EQ(json::esObjeto(c), v && v->is_object()) << c;
    }
    // Fixed answers beside the comparison: if both functions made the same mistake, the loop alone
    // would not notice.
    EXPECT_FALSE(json::esObjeto("\xEF\xBB\xBF {\"a\":[]}"));
    EXPECT_FALSE(json::esObjeto("{}x"));
}

// The text's bytes, printable ones as they are and the others in hex, for a
// failure's message.
std::string visible(std::string_view t) {
    std::string s;
    // The unsigned type matters: as a signed char, 0xEF would be negative and c >> 4 could not
    // serve as an index.
    for (const unsigned char c : t) {
        // The backslash goes to hex too, so that one in the output always begins an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s.push_back(static_cast<char>(c));
        } else {
            constexpr char kHex[] = "0123456789abcdef";
            s += "\\x";
            // High half first: 0xEF gives 14 and 15, that is \xef.
            s += kHex[c >> 4];
            s += kHex[c & 0xF];
        }
    }
    return s;
}

// The shape checks against what the full reader makes of the same text: the
// expectation always comes from the reader, so any disagreement fails.
void comoElLector(std::string_view t) {
    // The function returns void because ASSERT needs it to. A failed ASSERT leaves only this
    // function, so a caller that wants to stop has to ask HasFatalFailure.
    const auto v = json::leer(t);
    // The parser's own rule, less what it lets through: a byte order mark in
    // front, and a NUL byte, where it stops as at the end of the text.
    const bool acepta = json::Valor::accept(t.begin(), t.end()) && !t.starts_with("\xEF\xBB\xBF") &&
                        t.find('\0') == std::string_view::npos;
    // Checks the reader itself, the reference for what follows; if it strays, there is nothing to
    // compare with.
    ASSERT_EQ(acepta, v.has_value()) << visible(t);
    EXPECT_EQ(json::esObjeto(t), v && v->is_object()) << visible(t);
    const auto f = json::formaDe(t);
    // From here on f holds a value exactly when v does, which lets the last two checks read f once
    // v is known to hold one.
    ASSERT_EQ(f.has_value(), v.has_value()) << visible(t);
    // With a depth limit: the same as the depth count, then the shape.
    for (const std::size_t maxima :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, json::kProfundidadMaxima}) {
        const auto g = json::formaDe(t, maxima);
        // When the depth count passes the text, the expected answer is the one without a limit,
        // empty if the text is malformed; when it does not, there is none. So a limit may withhold
        // an answer but not alter it.
        const auto esperada = json::profundidadHasta(t, maxima) ? f : std::nullopt;
        ASSERT_EQ(g.has_value(), esperada.has_value()) << maxima << " " << visible(t);
        if (g) {
            EXPECT_EQ(g->objetoONulo, esperada->objetoONulo) << visible(t);
            EXPECT_EQ(g->okBooleano, esperada->okBooleano) << visible(t);
        }
    }
    if (!v) return;
    EXPECT_EQ(f->objetoONulo, v->is_object() || v->is_null()) << visible(t);
    // The order matters: contains is asked only of an object, and the member is read only if it is
    // there.
    EXPECT_EQ(f->okBooleano, v->is_object() && v->contains("ok") && (*v)["ok"].is_boolean())
        << visible(t);
}

// One case per rule of the reader, with its neighbours on both sides of it.
TEST(JSONLector, FormaComoElLectorEnCasosLimite) {
    using namespace std::string_literals;
    // Some numbers need arithmetic. The largest double is about 1.79769313486231570e308 and
    // rounding reaches infinity near 1.797693134862315808e308, so 1.7976931348623158e308 is read
    // and 1.7976931348623159e308 is not. Digits and exponent count together: 400 ones with e-100
    // come to about 1.1e299, in range; a 1 in the 401st decimal place with e400 is 0.1, but with
    // e800 it is 1e399, out of range. Cases with a NUL byte take the s suffix so that the bytes
    // after it are kept.
    const std::string casos[] = {
        // Byte order mark: never part of a JSON text, wherever it stands.
        "\xEF\xBB\xBFnull",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
        "\xEF\xBB",
        "\xEF",
        "\xEF\xBB\xBE{}",
        "[\xEF\xBB\xBF]",
        "\xEF\xBB\xBF\"\xEF\xBB\xBF\"",
        // White space: exactly space, tab, line feed, carriage return.
        " \t\r\n{\"ok\":true} \t\r\n",
        "\f{}",
        "{}\v",
        "\xC2\xA0{}",
        "[1,\t2\r,\n3 ]",
        // Empty input and NUL bytes: a NUL is no white space and ends nothing.
        "",
        " ",
        "\0"s,
        " \0{}"s,
        "{}\0"s,
        "{}\0garbage"s,
        "{\"ok\":true}\0{\"ok\":1}"s,
        "1\0"s,
        "[1,\0]"s,
        "{\"a\"\0:1}"s,
        "\"a\0\""s,
        "tr\0e"s,
        "nul\0"s,
        "\"\\u0000\"",
        // Literals.
        "true",
        "false",
        "null",
        "nul",
        "nulll",
        "True",
        "NULL",
        "truefalse",
        "[true,false,null]",
        "{\"ok\":tru}",
        "{\"ok\":falsey}",
        // Numbers: the grammar.
        "0",
        "-0",
        "-",
        "+1",
        "01",
        "-01",
        "00",
        "1.",
        ".5",
        "1.e3",
        "1e",
        "1e+",
        "1E-2",
        "1e+02",
        "-0.0e-0",
        "0x10",
        "1_000",
        "Infinity",
        "-Infinity",
        "NaN",
        "1 2",
        "[1,2.5e3,-7]",
        "1.5.5",
        // Numbers: out of the double range is an error, underflow is not.
        "1e308",
        "1e309",
        "-1e309",
        "1e400",
        "1e-400",
        "0e999999999999999999",
        "0.0e999",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "179769313486231570000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000",
        std::string(309, '9'),
        std::string(400, '1') + "e-100",
        "0." + std::string(400, '0') + "1e400",
        "0." + std::string(400, '0') + "1e800",
        "1e-99999999999999999999",
        "1e99999999999999999999",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775809",
        "{\"ok\":1e400}",
        "[1e309]",
        // Strings: control characters, escapes.
        "\"\x01\"",
        "\"\x1F\"",
        "\"\t\"",
        "\"\x7F\"",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
        "\"\\a\"",
        "\"\\x41\"",
        "\"\\'\"",
        "\"\\",
        "\"abc",
        "\"",
        "'a'",
        "\"\\u00e9\"",
        "\"\\u00E9\"",
        "\"\\u00g9\"",
        "\"\\u00e\"",
        "\"\\u\"",
        // Strings: surrogate escapes pair up, high then low, and only so.
        "\"\\ud83d\\ude00\"",
        "\"\\uD83D\\uDE00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83d\\u0041\"",
        "\"\\ud83d\\ud83d\"",
        "\"\\ude00\\ud83d\"",
        "\"\\ud83dx\"",
        "\"\\ud83d\\n\"",
        "\"\\ud83d\\",
        "\"\\udbff\\udfff\"",
        "\"\\ud800\\udc00\"",
        // Strings: UTF-8, strictly.
        "\"\xC3\xA9\"",
        "\"\xC0\xAF\"",
        "\"\xC1\xBF\"",
        "\"\xC2\x80\"",
        "\"\xDF\xBF\"",
        "\"\xC3\"",
        "\"\xC3\xC3\"",
        "\"\x80\"",
        "\"\xBF\"",
        "\"\xE0\x80\x80\"",
        "\"\xE0\x9F\xBF\"",
        "\"\xE0\xA0\x80\"",
        "\"\xE2\x82\xAC\"",
        "\"\xE2\x82\"",
        "\"\xE2\x28\xA1\"",
        "\"\xED\x9F\xBF\"",
        "\"\xED\xA0\x80\"",
        "\"\xED\xBF\xBF\"",
        "\"\xEE\x80\x80\"",
        "\"\xEF\xBF\xBF\"",
        "\"\xF0\x80\x80\x80\"",
        "\"\xF0\x8F\xBF\xBF\"",
        "\"\xF0\x90\x80\x80\"",
        "\"\xF0\x9F\x98\x80\"",
        "\"\xF3\xBF\xBF\xBF\"",
        "\"\xF4\x8F\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\xF8\x88\x80\x80\x80\"",
        "\"\xFE\"",
        "\"\xFF\"",
        "\"\xF0\x9F\x98\"",
        "\"\xF0\x9F\x98\x28\"",
        // Structure.
        "{}",
        "[]",
        "{",
        "}",
        "[",
        "]",
        "{]",
        "[}",
        "[1,]",
        "[,1]",
        "[1 2]",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\" 1}",
        "{\"a\"::1}",
        "{\"a\":1,}",
        "{,}",
        "{1:1}",
        "{null:1}",
        "{\"a\":1 \"b\":2}",
        "[[[]]]",
        "[[[]]",
        "[[]]]",
        "{\"a\":{\"b\":[{}]}}",
        "{} {}",
        "{}x",
        "[]]",
        "{}}",
        " [ { \"a\" : [ ] , \"b\" : { } } ] ",
        // The "ok" member: only the outermost object's, the last of that name,
        // compared after decoding its name's escapes.
        "{\"ok\":true}",
        "{\"ok\":false}",
        "{\"ok\":null}",
        "{\"ok\":1}",
        "{\"ok\":\"true\"}",
        "{\"ok\":[true]}",
        "{\"ok\":{}}",
        "{\"ok\":true,\"ok\":1}",
        "{\"ok\":1,\"ok\":false}",
        "{\"ok\":true,\"a\":{\"ok\":1}}",
        "{\"a\":{\"ok\":true}}",
        "[{\"ok\":true}]",
        "{\"a\":[{\"ok\":true}]}",
        "{\"\\u006fk\":true}",
        "{\"o\\u006B\":true}",
        "{\"\\u006F\\u006b\":true}",
        "{\"ok\\u0000\":true}",
        "{\"\\u0000ok\":true}",
        "{\"OK\":true}",
        "{\"ok \":true}",
        "{\"o\":true}",
        "{\"okk\":true}",
        "{\"\":true}",
        "{\"\\/ok\":true}",
        "{\"ok\":true,\"\\u006fk\":0}",
        "{\"ok\":true,\"ok\":[],\"ok\":false}",
        "{\"ok\":true}x",
        "{\"ok\":true,}",
        "{\"ok\": \t true }",
        "{\"a\":{\"b\":1},\"ok\":true}",
        "{\"a\":[1,{\"ok\":1}],\"ok\":true}",
        "{\"a\":{\"ok\":2},\"ok\":false,\"b\":[true]}",
        "\"ok\"",
        "null",
        "{\"ok\":true",
        // Nesting far beyond the inline levels, well-formed or not.
        std::string(300, '[') + std::string(300, ']'),
        std::string(300, '[') + std::string(299, ']'),
        std::string(5000, '[') + std::string(5000, ']') + "]",
        "{\"ok\":true,\"a\":" + std::string(1000, '[') + "{}" + std::string(1000, ']') + "}",
        [] {
            // Built by a lambda called on the spot: 700 levels, an object and then two arrays in
            // turn, with a 1 in the middle.
            std::string t;
            for (int i = 0; i < 700; ++i) t += i % 3 == 0 ? "{\"a\":" : "[";
            t += "1";
            // Closing runs from the innermost level outwards and picks by the same rule, so each
            // bracket matches its opening.
            for (int i = 699; i >= 0; --i) t += i % 3 == 0 ? "}" : "]";
            return t;
        }(),
        [] {
            std::string t;
            for (int i = 0; i < 700; ++i) t += i % 3 == 0 ? "{\"a\":" : "[";
            t += "1";
            // Same openings, but the closing rule tests for 1 instead of 0. The innermost level,
            // 699, is an object since 699 = 3 * 233, and gets a square bracket as its closing, so
            // the text is wrong from the first one on.
            for (int i = 699; i >= 0; --i) t += i % 3 == 1 ? "}" : "]";
            return t;
        }(),
        // The bridge's own traffic.
        "{\"documento\":\"1020304050\"}",
        "{\"ok\":true,\"paciente\":{\"documento\":\"1020304050\",\"vigente\":true}}",
    };
    // A failed ASSERT inside ends only that case's comparison; the rest of the list still runs.
    for (const auto& c : casos) comoElLector(c);
    // The deep cases reach the fully decoded answers, not just agreement.
    EXPECT_TRUE(json::esObjeto("{\"ok\":true,\"a\":" + std::string(1000, '[') + "{}" +
                               std::string(1000, ']') + "}"));
    EXPECT_FALSE(json::formaDe(std::string(300, '[') + std::string(299, ']')));
    EXPECT_TRUE(json::formaDe("{\"\\u006fk\":true}")->okBooleano);
    // The last of two members of the same name decides: here the number 1, so not a boolean.
    EXPECT_FALSE(json::formaDe("{\"ok\":true,\"ok\":1}")->okBooleano);
    EXPECT_FALSE(json::formaDe("{\"ok\":1e400}"));
    // The length 10 covers the two braces, the NUL and the seven letters after it.
    EXPECT_FALSE(json::esObjeto(std::string("{}\0garbage", 10)));
    EXPECT_FALSE(json::formaDe(std::string("{}\0", 3) + std::string(65, '[')));
    EXPECT_FALSE(
        json::formaDe(std::string(65, '[') + std::string(65, ']'), json::kProfundidadMaxima));
    EXPECT_TRUE(
        json::formaDe(std::string(64, '[') + std::string(64, ']'), json::kProfundidadMaxima));
}

// Small edits of real documents land next to every rule: bytes changed,
// inserted, removed, and the text cut short. The same fixed seed every run.
TEST(JSONLector, FormaComoElLectorEnTextosMutados) {
    // The last seed starts with a byte order mark and is refused as it stands; removing its first
    // three bytes makes it a valid object. The third has ok twice, false and then true, and the
    // fourth has 1e308, where one more digit in the exponent can go out of range.
    const std::string semillas[] = {
        "{\"documento\":\"1020304050\"}",
        "{\"ok\":true,\"paciente\":{\"documento\":\"1020304050\",\"vigente\":true}}",
        "{\"ok\":false,\"error\":{\"codigo\":\"NO_ENCONTRADO\",\"mensaje\":\"Paciente \\u00f1 "
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"},\"ok\":true}",
        "[1,-2.5e-3,0,1e308,{\"ok\":null,\"\\ud83d\\ude00\":[true,false]},\"\\/\\\\\\\"\"]",
        "\xEF\xBB\xBF {\"o\\u006b\" : [ ] , \"n\":-0.0E+1}\n",
    };
    // Bytes that matter to the reader, more often than chance would pick them.
    constexpr std::string_view kInteresantes =
        "{}[]:,\"\\ut-0.eE+1fn \t\r\n\0\x7F\x80\xBF\xC0\xC3"
        "\xE0\xED\xEF\xF0\xF4\xF5\xFF\x1F\xBB";
    // With a fixed seed a failure comes back in the next run of the same build; the failing text
    // itself is in the message, through visible.
    std::mt19937_64 azar(20261216);
    // Gives 0 to n - 1. n must not be 0, as the remainder would be undefined; that is why two
    // edits below first ask whether the text is empty and the other two pass size + 1.
    auto hasta = [&](std::size_t n) { return static_cast<std::size_t>(azar() % n); };
    auto unByte = [&]() -> char {
        // An even draw picks from kInteresantes, an odd one takes any of the 256 byte values.
        return azar() % 2 == 0 ? kInteresantes[hasta(kInteresantes.size())]
                               : static_cast<char>(azar() & 0xFF);
    };
    for (int i = 0; i < 30000; ++i) {
        std::string t = semillas[hasta(std::size(semillas))];
        // One to three edits on each text, the later ones made on the result of the earlier.
        const std::size_t cambios = 1 + hasta(3);
        for (std::size_t k = 0; k < cambios; ++k) {
            switch (hasta(4)) {
                case 0:
                    if (!t.empty()) t[hasta(t.size())] = unByte();
                    break;
                case 1:
                    t.insert(t.begin() + static_cast<std::ptrdiff_t>(hasta(t.size() + 1)),
                             unByte());
                    break;
                case 2:
                    // erase stops at the end of the text, so a count of 3 on the last byte removes
                    // only that one.
                    if (!t.empty()) t.erase(hasta(t.size()), 1 + hasta(3));
                    break;
                default:
                    // The new length is at most the present one, so this only cuts; it can leave
                    // the text empty or untouched.
                    t.resize(hasta(t.size() + 1));
            }
        }
        comoElLector(t);
        // Without this the loop would go on after a failed ASSERT in comoElLector and could repeat
        // a like failure for thousands of texts.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace norvek
