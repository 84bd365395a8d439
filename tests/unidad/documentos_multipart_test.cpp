// The upload body and the small text helpers of the document commands.
#include "documentos/multipart.hpp"

#include <gtest/gtest.h>

#include "documentos/texto.hpp"

namespace norvek {
namespace {

using namespace std::string_literals;

TEST(CuerpoSubida, BytesExactosConUnDelimitadorFijo) {
    // The s suffix keeps the NUL byte; without it the string would end after "%PDF-1.4". The
    // content also carries a line equal to the delimiter, to show that the encoder copies the
    // bytes as they are and does not look for its boundary in them.
    const std::string contenido = "%PDF-1.4\0\r\n--XyZ9\r\nfin"s;
    const std::string cuerpo =
        codificarSubida("XyZ9", "autorizacion", "orden \"1\".pdf", contenido);
    // The CRLF before the closing "--XyZ9--" belongs to the delimiter, not to the file, so the
    // file's own bytes end at "fin". The quotes in the file name arrive escaped with a backslash.
    EXPECT_EQ(
        cuerpo,
        "--XyZ9\r\n"
        "Content-Disposition: form-data; name=\"tipo\"\r\n"
        "\r\n"
        "autorizacion\r\n"
        "--XyZ9\r\n"
        "Content-Disposition: form-data; name=\"archivo\"; filename=\"orden \\\"1\\\".pdf\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n"
        "%PDF-1.4\0\r\n--XyZ9\r\nfin"
        "\r\n--XyZ9--\r\n"s);
    EXPECT_EQ(tipoContenidoMultipart("XyZ9"), "multipart/form-data; boundary=XyZ9");
}

// The encoder does not search the content for the boundary, so keeping them apart rests on a
// fresh, long, random value for each upload.
TEST(CuerpoSubida, DelimitadorAleatorioNuevoEnCadaSubida) {
    auto a = nuevoLimiteMultipart();
    auto b = nuevoLimiteMultipart();
    ASSERT_TRUE(a.has_value()) << a.error().mensaje();
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(*a, *b);
    // A boundary has at most 70 characters, none of which needs quoting.
    EXPECT_LE(a->size(), 70u);
    // 32 hexadecimal digits stand for 16 bytes, or 128 bits.
    EXPECT_GE(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
}

// Input and expected output, shared by the four tables below. Each table has its own empty fixture
// class, because GoogleTest ties a set of values to a fixture and would otherwise run them through
// every function.
struct Par {
    std::string entrada;
    std::string esperado;
};

class NombreEscapado : public testing::TestWithParam<Par> {};
TEST_P(NombreEscapado, ComillasYBarrasInvertidas) {
    EXPECT_EQ(escaparNombreArchivo(GetParam().entrada), GetParam().esperado);
}
INSTANTIATE_TEST_SUITE_P(Tabla, NombreEscapado,
                         testing::Values(Par{"orden.pdf", "orden.pdf"},
                                         Par{R"(a"b.pdf)", R"(a\"b.pdf)"},
                                         Par{R"(a\b.pdf)", R"(a\\b.pdf)"},
                                         Par{R"(x\".pdf)", R"(x\\\".pdf)"},
                                         Par{"Órden médica.pdf", "Órden médica.pdf"},
                                         Par{"a\r\nX-Falsa: 1.pdf", "a%0D%0AX-Falsa: 1.pdf"}));

class TipoDelCampo : public testing::TestWithParam<Par> {};
TEST_P(TipoDelCampo, RecortadoEnMinusculasYOrdenPorOmision) {
    EXPECT_EQ(tipoDocumento(GetParam().entrada), GetParam().esperado);
}
// An empty or blank type falls back to "orden", but an unknown one such as "otro" is kept, not
// refused. Lowercasing reaches accented letters too.
INSTANTIATE_TEST_SUITE_P(Tabla, TipoDelCampo,
                         testing::Values(Par{"  AUTORIZACION \t", "autorizacion"},
                                         Par{"Soat", "soat"}, Par{"", "orden"},
                                         Par{" \t\r\n", "orden"}, Par{"otro", "otro"},
                                         Par{"AUTORIZACIÓN", "autorización"}));

class Base : public testing::TestWithParam<Par> {};
TEST_P(Base, UltimoElementoTrasBarraOBarraInvertida) {
    EXPECT_EQ(nombreBase(GetParam().entrada), GetParam().esperado);
}
// The last separator of either kind wins, whatever the platform: mixto/dir\b.png gives b.png and
// mixto\dir/c.png gives c.png.
INSTANTIATE_TEST_SUITE_P(Tabla, Base,
                         testing::Values(Par{R"(C:\archivos\orden.pdf)", "orden.pdf"},
                                         Par{"/tmp/x/a.jpg", "a.jpg"},
                                         Par{R"(mixto/dir\b.png)", "b.png"},
                                         Par{R"(mixto\dir/c.png)", "c.png"},
                                         Par{"solo.pdf", "solo.pdf"}));

class RutaLimpia : public testing::TestWithParam<Par> {};
TEST_P(RutaLimpia, EspaciosLuegoComillas) {
    EXPECT_EQ(rutaSinComillas(GetParam().entrada), GetParam().esperado);
}
// Outer spaces go first and quotes second, with no second trim, so spaces inside the quotes
// survive as " x.pdf ". Both kinds of quote are removed from the ends, even nested or unpaired:
// '"' leaves nothing. A quote in the middle of the name stays.
INSTANTIATE_TEST_SUITE_P(Tabla, RutaLimpia,
                         testing::Values(Par{"  \"C:\\a b\\x.pdf\"  ", "C:\\a b\\x.pdf"},
                                         Par{"'x.pdf'", "x.pdf"}, Par{"\"'x.pdf'\"", "x.pdf"},
                                         Par{"\"\"", ""}, Par{"'\"'", ""},
                                         Par{"\" x.pdf \"", " x.pdf "},
                                         Par{"a\"b.pdf", "a\"b.pdf"}));

TEST(CajaDeLetras, AsciiYLatin1SinTocarLoDemas) {
    EXPECT_EQ(enMayusculas("Este procedimiento no puede ser procesado con el SOAT"),
              "ESTE PROCEDIMIENTO NO PUEDE SER PROCESADO CON EL SOAT");
    // In UTF-8 these letters take two bytes and the two cases differ by 0x20 in the second: ó is
    // C3 B3 and Ó is C3 93.
    EXPECT_EQ(enMayusculas("autorización ñandú güero"), "AUTORIZACIÓN ÑANDÚ GÜERO");
    EXPECT_EQ(enMinusculas("AUTORIZACIÓN ÑANDÚ GÜERO"), "autorización ñandú güero");
    // Signs and letters outside Latin-1 stay as they are.
    EXPECT_EQ(enMayusculas("÷ ß ✓ ⚠ 2×3"), "÷ ß ✓ ⚠ 2×3");
    // × (U+00D7) and ÷ (U+00F7) lie 0x20 apart, just like a letter and its other case, so a plain
    // shift over the range would turn one sign into the other. Both need to be left out.
    EXPECT_EQ(enMinusculas("÷ × ✓ ⚠"), "÷ × ✓ ⚠");
}

}  // namespace
}  // namespace norvek
