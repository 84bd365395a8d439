// Runs the program under test as a separate process and collects what it wrote.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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

namespace norvek::pruebas {

// A process left running in the background (the bridge with `serve`): its
// standard error can be read while it runs; it is stopped on destruction.
class ProcesoFondo {
public:
    ProcesoFondo(const std::string& programa, const std::vector<std::string>& args,
                 const Opciones& opciones = {});
    ~ProcesoFondo();
    ProcesoFondo(const ProcesoFondo&) = delete;
    ProcesoFondo& operator=(const ProcesoFondo&) = delete;

    // Reads standard error until a line holds `texto` (returns that line) or
    // `limite` passes (returns "").
    std::string esperarLinea(std::string_view texto, std::chrono::milliseconds limite);
    // Sends `senal` and waits for the exit; returns the exit code (128 + signal
    // when killed). Everything written to standard error is kept in `error()`.
    int terminar(int senal, std::chrono::milliseconds limite = std::chrono::seconds(30));
    // Waits for it to end by itself, without a signal (signal 0 only checks that
    // it is there); killed after `limite`.
    int esperarFin(std::chrono::milliseconds limite = std::chrono::seconds(30)) {
        return terminar(0, limite);
    }
    const std::string& error() const { return error_; }
    int pid() const { return pid_; }

private:
    void leerDisponible(int esperaMs);
    int pid_ = -1;
    int fdErr_ = -1;
    std::string error_;
    std::optional<int> codigo_;
};

}  // namespace norvek::pruebas
