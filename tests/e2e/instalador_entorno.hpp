// An installation made by the program itself, for end-to-end tests: the
// private ProgramData and sandbox of `EntornoNorvek`, plus a private Program
// Files (with a space in its name, so that the service's command line needs
// quotes) and a private folder for the simulated service manager.
//
//     EntornoInstalacion i;
//     auto s = i.correr({"instalar", "--puerto", "9123", "--silencioso"});
//     i.estadoServicio()["estado"];   // 4: running
//     i.eventos();                    // the event log, one entry per line
//
// Whatever service process is still running is killed on destruction.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "entorno_norvek.hpp"

namespace norvek::pruebas {

class EntornoInstalacion {
public:
    explicit EntornoInstalacion(OpcionesEntorno o = {});
    ~EntornoInstalacion();
    EntornoInstalacion(const EntornoInstalacion&) = delete;
    EntornoInstalacion& operator=(const EntornoInstalacion&) = delete;

    EntornoNorvek& norvek() { return norvek_; }
    const EntornoNorvek& norvek() const { return norvek_; }
    std::string programFiles() const { return raiz_.ruta() + "/Archivos de programa"; }
    std::string carpetaPrograma() const { return programFiles() + "/NorvekOCR"; }
    std::string programa() const { return carpetaPrograma() + "/norvek-ocr.exe"; }
    std::string servicios() const { return raiz_.ruta() + "/servicios"; }
    std::string carpetaServicio() const { return servicios() + "/NorvekOCR"; }

    // Runs the program under test with this installation's environment
    // (ProgramFiles set, ProgramW6432 empty).
    Salida correr(const std::vector<std::string>& args, Opciones o = {},
                  bool sinPrivilegios = false);
    // Runs the installed copy instead.
    Salida correrInstalado(const std::vector<std::string>& args, Opciones o = {});
    Opciones opcionesPara(Opciones o) const;

    bool registrado() const;
    // estado.json and config.json of the service; null when absent.
    nlohmann::json estadoServicio() const;
    nlohmann::json configServicio() const;
    // Waits until the service reports `estado` (polls; false after `limite`).
    bool esperarEstado(int estado, std::chrono::milliseconds limite) const;
    // The lines of the event log.
    std::vector<std::string> eventos() const;

private:
    EntornoNorvek norvek_;
    CarpetaTemporal raiz_;
};

// The contents of a file ("" when it cannot be read).
std::string leerArchivo(const std::string& ruta);
// The permission bits of a path (-1 when it does not exist).
int modoDe(const std::string& ruta);

}  // namespace norvek::pruebas
