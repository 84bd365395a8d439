// The entry point's logic and the one table of commands: the dispatcher and
// the options each word accepts read it.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "consola/opciones.hpp"
#include "errores/errores.hpp"

namespace norvek {

// One command of the program: the words that name it, the options it accepts
// and its entry. A command with options (`opciones` not empty) gets them read
// into `opcionesComunes` and runs `conOpciones`; one without reads the
// arguments after its word itself in `conArgumentos`.
struct Comando {
    std::array<std::string_view, 4> palabras;  // unused places empty
    std::span<const DefinicionOpcion> opciones;
    ResultadoComando (*conOpciones)(const opcionesComunes&) = nullptr;
    ResultadoComando (*conArgumentos)(const std::vector<std::string>&) = nullptr;

    bool nombradoPor(std::string_view palabra) const;
};

// The table, and the command that `palabra` names (none for an unknown word).
std::span<const Comando> comandos();
const Comando* buscarComando(std::string_view palabra);

ResultadoComando ejecutar(const std::vector<std::string>& args);
ResultadoComando comandoPredeterminado();

// Turns a command result into the process exit code, printing the error.
int codigoFinal(const ResultadoComando& r);

std::string textoUso();

}  // namespace norvek
