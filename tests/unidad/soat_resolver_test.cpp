// Turning a SOAT document value into a URL: URLs, folders, missing paths and uploads.
#include <gtest/gtest.h>

#include "documentos_prueba.hpp"
#include "servidor_prueba.hpp"
#include "soat/soat.hpp"

namespace norvek {
namespace {

using prueba::Instalacion;
using pruebas::Guion;
using pruebas::PeticionVista;
using pruebas::ServidorPrueba;

// The URL or error that came back, with the progress text written on the way.
struct Resuelto {
    Resultado<std::string> url;
    std::string escrito;
};

// Runs one resolution and collects its output. `tipo` is the document kind, which appears in the
// progress line and in the uploaded form.
Resuelto resolver(std::string_view valor, std::string_view tipo = "orden") {
    std::string escrito;
    auto url = resolverURLoSubirLocal([&](std::string_view t) { escrito += t; }, valor, tipo);
    return {std::move(url), std::move(escrito)};
}

// Spaces, tabs and quotes are stripped from the ends only: the space in "a b.pdf" stays, while a
// value made of mixed quotes shrinks to nothing. An empty result is a success, not an error, so
// callers must check for it themselves.
TEST(ResolverDocumento, URLsYValoresVaciosSinTocarElDisco) {
    Instalacion inst;
    const std::pair<std::string, std::string> casos[] = {
        {"https://docs.example/orden-873312.pdf", "https://docs.example/orden-873312.pdf"},
        {"  \"https://docs.example/a b.pdf\"\t", "https://docs.example/a b.pdf"},
        {"'http://127.0.0.1/x.pdf'", "http://127.0.0.1/x.pdf"},
        {"", ""},
        {"   ", ""},
        {"\"'\"", ""},
    };
    for (const auto& [valor, esperado] : casos) {
        SCOPED_TRACE(valor);
        const auto r = resolver(valor);
        ASSERT_TRUE(r.url.has_value()) << r.url.error().mensaje();
        EXPECT_EQ(*r.url, esperado);
        EXPECT_EQ(r.escrito, "");
    }
}

TEST(ResolverDocumento, RutaQueNoExisteOEsquemaEnMayusculas) {
    Instalacion inst;
    const std::string ausente = inst.ruta("no-existe.pdf");
    // A braced list needs one element type, so the literals are wrapped in std::string to match
    // the first pair.
    for (const auto& [valor, limpio] : {std::pair{" \"" + ausente + "\" ", ausente},
                                        std::pair{std::string("HTTP://docs.example/o.pdf"),
                                                  std::string("HTTP://docs.example/o.pdf")},
                                        std::pair{std::string("Https://docs.example/o.pdf"),
                                                  std::string("Https://docs.example/o.pdf")}}) {
        SCOPED_TRACE(valor);
        const auto r = resolver(valor);
        ASSERT_FALSE(r.url.has_value());
        EXPECT_EQ(r.url.error().mensaje(), "No se encontró el archivo local '" + limpio +
                                               "'. Verifique la ruta o ingrese una URL válida.");
        EXPECT_EQ(codigoSalida(r.url.error()), 2);
        EXPECT_EQ(r.escrito, "");
    }
}

// An existing folder is neither uploaded nor refused: its path comes back without the quotes, as
// if it were a URL.
TEST(ResolverDocumento, UnaCarpetaSeDevuelveTalCual) {
    Instalacion inst;
    const std::string carpeta = inst.ruta("");
    const auto r = resolver("'" + carpeta + "'");
    ASSERT_TRUE(r.url.has_value()) << r.url.error().mensaje();
    EXPECT_EQ(*r.url, carpeta);
    EXPECT_EQ(r.escrito, "");
}

TEST(ResolverDocumento, UnArchivoSeSubeYSuURLLoReemplaza) {
    Instalacion inst;
    // The handler holds this by reference, so assigning a new text later changes the next answer.
    // It is declared before the server and so outlives the server's threads.
    std::string respuesta = R"({"ok":true,"url":"https://d/abc/orden.pdf"})";
    ServidorPrueba srv([&respuesta](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(200, respuesta)};
    });
    // Comes after the server is built, because the base URL needs its port.
    inst.configurar({{"token", "token-de-prueba-123456"}, {"base_url", srv.url("")}});
    const std::string ruta = inst.archivo("orden.pdf", "%PDF 873312");

    auto r = resolver("\"" + ruta + "\"", "autorizacion");
    ASSERT_TRUE(r.url.has_value()) << r.url.error().mensaje();
    EXPECT_EQ(*r.url, "https://d/abc/orden.pdf");
    // The progress line shows the bare file name, not the path, followed by the kind in
    // parentheses.
    EXPECT_EQ(r.escrito,
              "  Cargando archivo local 'orden.pdf' (autorizacion) al servidor...\n"
              "  ✓ Archivo subido exitosamente: https://d/abc/orden.pdf\n");
    ASSERT_EQ(srv.peticiones().size(), 1u);
    // The kind travels as a form field: its name, an empty line, then the value.
    EXPECT_NE(srv.peticiones()[0].cuerpo.find("name=\"tipo\"\r\n\r\nautorizacion\r\n"),
              std::string::npos);

    // An answer without a usable URL leaves the cleaned value.
    respuesta = R"({"ok":true,"url":""})";
    // No error and no success line here: the caller gets the local path back and must not assume
    // that the result is a URL.
    r = resolver(" " + ruta + " ");
    ASSERT_TRUE(r.url.has_value()) << r.url.error().mensaje();
    EXPECT_EQ(*r.url, ruta);
    EXPECT_EQ(r.escrito, "  Cargando archivo local 'orden.pdf' (orden) al servidor...\n");
}

// The added words go in front of the original message, while the exit code and the HTTP status
// still come from the wrapped error.
TEST(ResolverDocumento, LaFallaDeLaSubidaConservaSuCodigo) {
    Instalacion inst;
    const std::string ruta = inst.archivo("soat.pdf", "x");
    // No configuration: the upload's own error, exit 2.
    auto r = resolver(ruta, "soat");
    ASSERT_FALSE(r.url.has_value());
    EXPECT_EQ(r.url.error().mensaje(),
              "error al subir el archivo local: Esta instalación de NORVEK-OCR no tiene "
              "configurada una credencial de acceso.");
    EXPECT_EQ(codigoSalida(r.url.error()), 2);
    EXPECT_EQ(r.escrito, "  Cargando archivo local 'soat.pdf' (soat) al servidor...\n");

    // A refusal keeps its exit code 4 and status under the added words.
    ServidorPrueba srv([](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(413, R"({"ok":false,"detail":"Muy grande"})")};
    });
    // Configures the same installation that had no credential above, so the second attempt reaches
    // the server.
    inst.configurar({{"token", "token-de-prueba-123456"}, {"base_url", srv.url("")}});
    r = resolver(ruta, "soat");
    ASSERT_FALSE(r.url.has_value());
    // The text after the prefix is the `detail` field of the refusal.
    EXPECT_EQ(r.url.error().mensaje(), "error al subir el archivo local: Muy grande");
    EXPECT_EQ(codigoSalida(r.url.error()), 4);
    EXPECT_EQ(estadoHTTPDe(r.url.error()), 413);
}

}  // namespace
}  // namespace norvek
