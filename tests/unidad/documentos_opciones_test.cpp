// The command line of `subir`.
#include <gtest/gtest.h>

#include "documentos/subir.hpp"

namespace norvek {
namespace {

using Args = std::vector<std::string>;

// What one command line must be read as. An empty ruta means that no path was given, which the
// reader accepts; comandoSubir is the one that reports it.
struct Caso {
    Args args;
    std::string ruta;
    std::string tipo;
    bool json;
};

class LecturaSubir : public testing::TestWithParam<Caso> {};

// The value is asserted before it is used, so a refused line stops its own case with the error
// text shown.
TEST_P(LecturaSubir, RutaTipoYJSON) {
    const auto& c = GetParam();
    auto r = analizarSubir(c.args);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ(r->ruta, c.ruta);
    EXPECT_EQ(r->tipo, c.tipo);
    EXPECT_EQ(r->json, c.json);
}

// A first word that is a path is taken at once and options are read after it; otherwise options
// come first and reading stops at the first plain word, so b.pdf after "--" is dropped. An empty
// first word does not count as a path. --raw sets the same flag as --json and the last one wins:
// "--json --raw=0" ends as false. The type is kept as typed, spaces included, since the upload
// normalizes it later.
INSTANTIATE_TEST_SUITE_P(
    Tabla, LecturaSubir,
    testing::Values(
        Caso{{"informe.pdf"}, "informe.pdf", "orden", false},
        Caso{{"informe.pdf", "--tipo", " Autorizacion "}, "informe.pdf", " Autorizacion ", false},
        Caso{{"--tipo", "autorizacion", "informe.pdf"}, "informe.pdf", "autorizacion", false},
        // Reading stops at the path: the later --json is a leftover.
        Caso{{"--tipo", "soat", "informe.pdf", "--json"}, "informe.pdf", "soat", false},
        Caso{{"informe.pdf", "--raw"}, "informe.pdf", "orden", true},
        Caso{{"informe.pdf", "--json", "--raw=0"}, "informe.pdf", "orden", false},
        Caso{{"--archivo", "informe.pdf"}, "informe.pdf", "orden", false},
        Caso{{"--file=informe.pdf", "--tipo=soat"}, "informe.pdf", "soat", false},
        Caso{{"", "--archivo", "x.pdf"}, "x.pdf", "orden", false},
        Caso{{"--json"}, "", "orden", true},
        Caso{{"--", "a.pdf", "b.pdf"}, "a.pdf", "orden", false}));

// --archivo and --file are accepted in the table above when options come first, but once the path
// has opened the line they are undefined. The messages show one dash even when two were typed.
// Each failure maps to exit code 2.
TEST(LecturaSubir, Fallas) {
    struct Falla {
        Args args;
        std::string mensaje;
    };
    for (const auto& f : {
             Falla{{"informe.pdf", "--archivo", "otro.pdf"},
                   "Opción no válida para subir: flag provided but not defined: -archivo"},
             Falla{{"informe.pdf", "--file", "otro.pdf"},
                   "Opción no válida para subir: flag provided but not defined: -file"},
             Falla{{"informe.pdf", "-h"}, "Opción no válida para subir: flag: help requested"},
             Falla{{"--tipo"}, "Opción no válida para subir: flag needs an argument: -tipo"},
             Falla{{"a.pdf", "--documento", "1"},
                   "Opción no válida para subir: flag provided but not defined: -documento"},
         }) {
        auto r = analizarSubir(f.args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().mensaje(), f.mensaje);
        EXPECT_EQ(codigoSalida(r.error()), 2);
    }
}

// Compared with the whole captured output, so any change to the help, even a space or the final
// line break, must be made here as well.
constexpr std::string_view kAyuda =
    "NORVEK-OCR: Subida de Documentos (Función Independiente)\n"
    "\n"
    "Permite subir órdenes médicas, autorizaciones o documentos clínicos/administrativos\n"
    "(PDF o imágenes) y entrega la dirección URL pública/accesible directa.\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe subir <ruta_del_archivo> [--tipo orden|autorizacion|soat|general] "
    "[--json]\n"
    "\n"
    "Opciones:\n"
    "  --tipo   Tipo de documento: orden (predeterminado), autorizacion, soat, general.\n"
    "  --json   Imprime la respuesta estructurada en formato JSON.\n"
    "\n"
    "Ejemplos:\n"
    "  norvek-ocr.exe subir C:\\archivos\\orden_medica.pdf\n"
    "  norvek-ocr.exe subir C:\\archivos\\autorizacion.jpg --tipo autorizacion\n"
    "  norvek-ocr.exe subir C:\\archivos\\documento_soat.pdf --tipo soat\n";

// The same help is printed in two situations: when it is asked for or no arguments are given,
// which is a success, and when options came without a usable path, which is an error.
TEST(AyudaSubir, SinArgumentosOPedidaYSinRuta) {
    struct CasoAyuda {
        Args args;
        std::string error;  // empty: exit 0 without error
    };
    // Help wins even with a path after it, and the bare word "ayuda" is read as a request for
    // help, not as a file name. A path of only spaces counts as missing.
    for (const auto& c : {
             CasoAyuda{{}, ""},
             CasoAyuda{{"--help", "x.pdf"}, ""},
             CasoAyuda{{"-h"}, ""},
             CasoAyuda{{"ayuda"}, ""},
             CasoAyuda{{"--json"}, "Debe indicar la ruta del archivo a subir."},
             CasoAyuda{{"--tipo", "soat", "  "}, "Debe indicar la ruta del archivo a subir."},
         }) {
        // Capture has to start before the command runs. It is closed by the first check below, so
        // a later ASSERT that leaves the test cannot leave stdout captured.
        testing::internal::CaptureStdout();
        const auto r = comandoSubir(c.args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kAyuda);
        // The number stays 0 even in the error cases; there the exit code 2 comes from the error
        // through codigoSalida.
        EXPECT_EQ(r.numero, 0);
        if (c.error.empty()) {
            EXPECT_FALSE(r.error.has_value());
        } else {
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->mensaje(), c.error);
            EXPECT_EQ(codigoSalida(*r.error), 2);
        }
    }
}

}  // namespace
}  // namespace norvek
