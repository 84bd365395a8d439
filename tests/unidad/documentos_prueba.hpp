// A private installation for the upload and SOAT tests: its own data folder
// (no discovery file unless written) and configuration path, and files to upload.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "config_prueba.hpp"
#include "remoto/json.hpp"

namespace norvek::prueba {

class Instalacion {
public:
    Instalacion()
        : datos_("ProgramData", carpeta_.ruta().string()),
          config_("NORVEK_OCR_CONFIG", carpeta_ / "config.json") {}

    void configurar(const json::Valor& cfg) {
        prueba::escribir(carpeta_ / "config.json", cfg.dump(), 0600);
    }
    std::string archivo(const std::string& nombre, std::string_view contenido) {
        const std::string ruta = carpeta_ / nombre;
        prueba::escribir(ruta, contenido, 0644);
        return ruta;
    }
    // A file of `tamano` bytes that takes no room on disk.
    std::string archivoDisperso(const std::string& nombre, off_t tamano) {
        const std::string ruta = archivo(nombre, "");
        if (::truncate(ruta.c_str(), tamano) != 0) throw std::runtime_error("truncate");
        return ruta;
    }
    std::string ruta(const std::string& nombre) const { return carpeta_ / nombre; }

private:
    CarpetaTemporal carpeta_;
    VariableTemporal datos_;
    VariableTemporal config_;
};

}  // namespace norvek::prueba
