// Runs a program on a pseudo-terminal, for the end-to-end tests of the wizards.
//
// The program gets the terminal's other side as standard input, output and
// error, so it sees a console (isatty is true) exactly as an operator's
// session would give it. The test waits for a prompt, types a line, and at the
// end reads everything that was shown and the exit code:
//
//     EntornoNorvek e;
//     auto t = TerminalPrueba::delEntorno(e, {"chequeo-general"});
//     ASSERT_TRUE(t.esperar("Número de documento: ")) << t.mostrado();
//     t.escribirLinea("1020304050");
//     ...
//     t.finDeEntrada();              // Ctrl+D
//     EXPECT_EQ(t.esperarFin(), 130);
//
// What is shown is what the terminal shows: the program's output and error,
// in the order written, with the echo of every typed line. Output processing
// is off, so line breaks arrive as the program wrote them ("\n", not "\r\n").
// The terminal is in its usual line mode: typed text reaches the program when
// the line ends, and Ctrl+D at the start of a line is the end of input.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "entorno_norvek.hpp"
#include "proceso.hpp"

namespace norvek::pruebas {

class TerminalPrueba {
public:
    // Starts `programa` with `args` on a new terminal; `opciones.entorno` and
    // `opciones.quitar` shape its environment as for `correrPrograma`
    // (`entrada` and `limiteSegundos` do not apply). Throws when it cannot start.
    TerminalPrueba(const std::string& programa, const std::vector<std::string>& args,
                   const Opciones& opciones = {});
    // The program under test of `entorno` with its environment, as
    // `EntornoNorvek::correr` runs it (as the account nobody with `sinPrivilegios`).
    static TerminalPrueba delEntorno(const EntornoNorvek& entorno,
                                     const std::vector<std::string>& args,
                                     bool sinPrivilegios = false);

    // Kills the program if it still runs.
    ~TerminalPrueba();
    TerminalPrueba(TerminalPrueba&& otro) noexcept;
    TerminalPrueba& operator=(TerminalPrueba&&) = delete;
    TerminalPrueba(const TerminalPrueba&) = delete;
    TerminalPrueba& operator=(const TerminalPrueba&) = delete;

    // Waits until `texto` is shown after the end of the text found by the
    // previous successful wait (so the same prompt can be awaited again).
    // False when `limite` passes or the program ends first.
    bool esperar(std::string_view texto,
                 std::chrono::milliseconds limite = std::chrono::seconds(20));
    // Types `linea` and Enter.
    void escribirLinea(std::string_view linea);
    // Types Ctrl+D: the end of input when the line is empty.
    void finDeEntrada();
    // Waits until the program's side of the terminal no longer echoes (as a
    // console that reads a secret sets it); false when `limite` passes.
    bool esperarSinEco(std::chrono::milliseconds limite = std::chrono::seconds(20));
    // What was shown, without the terminal's control sequences (ESC [ ... final)
    // and spaces, for programs that draw their output (Wine's console).
    std::string mostradoSinControl() const;
    // Types Ctrl+C: the interrupt signal in line mode, a character to a
    // program that reads key by key.
    void interrumpir();
    // Waits for the program to end, reading what it still shows; returns its
    // exit code (128 + signal when killed; killed when `limite` passes).
    int esperarFin(std::chrono::milliseconds limite = std::chrono::seconds(30));

    // Everything shown so far.
    const std::string& mostrado() const { return mostrado_; }
    // What was shown after the end of the text found by the last successful wait.
    std::string_view pendiente() const { return std::string_view(mostrado_).substr(cursor_); }

private:
    // Reads what the terminal has within `esperaMs`; false once the program's
    // side is closed.
    bool leer(int esperaMs);
    void escribir(std::string_view datos);

    int pid_ = -1;
    int maestro_ = -1;
    std::string mostrado_;
    std::size_t cursor_ = 0;
    bool cerrado_ = false;
    int codigo_ = -1;
};

}  // namespace norvek::pruebas
