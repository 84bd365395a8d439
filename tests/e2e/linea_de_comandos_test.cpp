// The command line through the real executable: texts, streams and exit codes.
// The same cases run against the Windows executable under Wine.
#include <gtest/gtest.h>

#include "proceso.hpp"

namespace norvek::pruebas {
namespace {

// Compared whole, and used for both streams: asked for, it goes to standard output with code 0;
// after a command that is not understood, to standard error with code 2.
const std::string kUso =
    "NORVEK-OCR para Windows Server 1.0.4\n"
    "\n"
    "Sin argumentos (doble clic), el programa se instala y registra el servicio NorvekOCR con "
    "inicio automático.\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe instalar   [--url URL] [--puerto N] [--proxy URL] [--silencioso]\n"
    "  norvek-ocr-windows.exe desinstalar [--borrar-config] [--silencioso]\n"
    "  norvek-ocr-windows.exe status | doctor [--raw]\n"
    "  norvek-ocr-windows.exe serve      [--puerto N]\n"
    "  norvek-ocr-windows.exe chequeo-general [registrar|dias|horas|consultar|ayuda] ...\n"
    "      Chequeo General (CUPS 891010): lista de espera con fecha tentativa (sin subcomando: "
    "asistente).\n"
    "  norvek-ocr-windows.exe soat [registrar|validar-paciente|ayuda] ...\n"
    "      SOAT: solicitud con orden, autorización y documento SOAT (sin subcomando: asistente).\n"
    "  norvek-ocr-windows.exe subir <archivo> [--tipo orden|autorizacion|soat|general] [--json]\n"
    "      Sube una orden médica, autorización o documento y entrega la URL accesible.\n"
    "  norvek-ocr-windows.exe --version\n";

// One run and everything it may produce. The stream that is not expected is the empty string, so a
// text sent to the wrong one fails twice.
struct Caso {
    std::vector<std::string> args;
    int codigo;
    std::string salida;
    std::string error;
};

class LineaDeComandos : public testing::TestWithParam<Caso> {};

TEST_P(LineaDeComandos, TextosYCodigo) {
    const auto& c = GetParam();
    // Runs through the wrapper when one is defined, so the table needs no variant for Wine. No
    // input is given: the program finds its standard input already at the end.
    const Salida s = correr(c.args);
    EXPECT_EQ(s.codigo, c.codigo);
    EXPECT_EQ(s.salida, c.salida);
    EXPECT_EQ(s.error, c.error);
}

const std::string kVersion = "NORVEK-OCR-WINDOWS 1.0.4\n";

// Commands are matched with their case and exact dashes: "ayuda" and "--help" work, "AYUDA",
// "help" and "-help" do not. After a help or version word the rest is ignored, even port 0.
// Options are read before the command is recognised, so "frobnicar --nada" complains about the
// option. Ports 0 and 70000 fall on either side of the valid range.
INSTANTIATE_TEST_SUITE_P(
    Tabla, LineaDeComandos,
    testing::Values(
        Caso{{"-h"}, 0, kUso, ""}, Caso{{"/?"}, 0, kUso, ""}, Caso{{"ayuda"}, 0, kUso, ""},
        Caso{{"--help", "--nada"}, 0, kUso, ""}, Caso{{"version"}, 0, kVersion, ""},
        Caso{{"-version"}, 0, kVersion, ""},
        Caso{{"--version", "x", "--puerto", "0"}, 0, kVersion, ""}, Caso{{"help"}, 2, "", kUso},
        Caso{{"-help"}, 2, "", kUso}, Caso{{"AYUDA"}, 2, "", kUso}, Caso{{""}, 2, "", kUso},
        Caso{{"Status"}, 2, "", kUso},
        Caso{{"frobnicar", "--nada"},
             2,
             "",
             "Opción no válida para frobnicar: flag provided but not defined: -nada\n"},
        Caso{{"status", "--puerto", "0"}, 2, "", "El puerto debe estar entre 1 y 65535.\n"},
        Caso{{"servicio", "--puerto", "70000"}, 2, "", "El puerto debe estar entre 1 y 65535.\n"},
        Caso{{"doctor", "--raw", "false"}, 2, "", "Argumento no esperado: false\n"},
        Caso{{"serve", "--puerto", "ñ"},
             2,
             "",
             "Opción no válida para serve: invalid value \"ñ\" for flag -puerto: parse error\n"}));

}  // namespace
}  // namespace norvek::pruebas
