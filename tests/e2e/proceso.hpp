// Runs the program under test as a separate process and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace norvek::pruebas {

struct Salida {
    int codigo = -1;  // exit code; 128 + signal when killed
    std::string salida;
    std::string error;
};

struct Opciones {
    std::string entrada;               // written to standard input, then closed
    std::vector<std::string> entorno;  // "NOMBRE=valor" added to (or replacing in) the environment
    std::vector<std::string> quitar;   // names removed from the environment
    int limiteSegundos = 60;
};

// Runs `programa` with `args`.
Salida correrPrograma(const std::string& programa, const std::vector<std::string>& args,
                      const Opciones& opciones = {});

// Runs the executable under test (NORVEK_EJECUTABLE), through the wrapper in
// NORVEK_ENVOLTORIO when one is set (the Wine runner).
Salida correr(const std::vector<std::string>& args, const Opciones& opciones = {});

}  // namespace norvek::pruebas
