#include "remoto/json.hpp"

#include <gtest/gtest.h>

namespace norvek {
namespace {

TEST(JSONEscritor, ClavesEnOrdenDeBytesATodoNivel) {
    const auto v = *json::leer(R"({"b":1,"a":{"z":true,"Z":null,"é":[],"aa":{}},"A":"x"})");
    EXPECT_EQ(json::escribir(v), R"({"A":"x","a":{"Z":null,"aa":{},"z":true,"é":[]},"b":1})");
}

TEST(JSONEscritor, FormaIndentada) {
    const auto v = *json::leer(R"({"ok":true,"lista":[1,{"b":"c"}],"vacio":{},"nada":[]})");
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
    const json::Valor v =
        std::string("<a href=\"x\">&\\\n\r\t\x01\x1f") + "\xe2\x80\xa8\xe2\x80\xa9ñ€😀";
    EXPECT_EQ(json::escribir(v),
              R"("\u003ca href=\"x\"\u003e\u0026\\\n\r\t\u0001\u001f\u2028\u2029ñ€😀")");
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
    EXPECT_EQ(json::escribir(*json::leer("[12345678901234567890, 2.50, 1E2, -0.0e0]")),
              "[12345678901234567890,2.5,100,0]");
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
    EXPECT_TRUE(json::leer(anidado(64, '[', ']'), json::kProfundidadMaxima));
    EXPECT_FALSE(json::leer(anidado(65, '[', ']'), json::kProfundidadMaxima));
    EXPECT_FALSE(json::leer(anidado(100000, '[', ']'), json::kProfundidadMaxima));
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
    for (const char* malo : {"", " ", "{\"a\":1} {}", "{\"a\":1", "[1,]", "{'a':1}", "nul"})
        EXPECT_FALSE(json::leer(malo)) << malo;
}

// The shape check must accept exactly what the reader decodes to an object.
TEST(JSONLector, EsObjetoComoElLector) {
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
        EXPECT_EQ(json::esObjeto(c), v && v->is_object()) << c;
    }
    EXPECT_TRUE(json::esObjeto("\xEF\xBB\xBF {\"a\":[]}"));
    EXPECT_FALSE(json::esObjeto("{}x"));
}

}  // namespace
}  // namespace norvek
