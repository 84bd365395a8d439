// Helpers of the upload and SOAT end-to-end tests: documents that every
// account may read, what the sandbox received, and downloads of stored documents.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "entorno_norvek.hpp"

namespace norvek::pruebas {

// A folder under the installation's data folder, readable by the unprivileged account.
class Documentos {
public:
    explicit Documentos(const EntornoNorvek& e) : carpeta_(e.programData() + "/documentos") {
        std::filesystem::create_directories(carpeta_);
        ::chmod(carpeta_.c_str(), 0755);
    }
    std::string escribir(const std::string& nombre, std::string_view contenido) const {
        const std::string ruta = carpeta_ + "/" + nombre;
        std::ofstream(ruta, std::ios::binary | std::ios::trunc)
            .write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
        ::chmod(ruta.c_str(), 0644);
        return ruta;
    }
    // A file of `tamano` zero bytes.
    std::string deTamano(const std::string& nombre, off_t tamano) const {
        const std::string ruta = escribir(nombre, "");
        if (::truncate(ruta.c_str(), tamano) != 0) throw std::runtime_error("truncate " + ruta);
        return ruta;
    }
    const std::string& carpeta() const { return carpeta_; }

private:
    std::string carpeta_;
};

// The requests the sandbox received on `ruta` (the request target), oldest first.
inline std::vector<nlohmann::json> recibidas(const Sandbox& sb, std::string_view ruta) {
    std::vector<nlohmann::json> r;
    for (const auto& s : sb.solicitudes())
        if (s["ruta"] == ruta) r.push_back(s);
    return r;
}

inline constexpr std::string_view kRutaSubida = "/api/v1/norvek-ocr/subir-documento";

// The bytes of a document the sandbox stores, fetched by its URL.
inline std::string descargar(const Sandbox& sb, const std::string& url) {
    const std::string origen = sb.url();
    if (!url.starts_with(origen + "/documentos/"))
        throw std::runtime_error("no es un documento del sandbox: " + url);
    const auto r = sb.solicitar({.ruta = url.substr(origen.size())});
    if (r.estado != 200) throw std::runtime_error("descarga " + std::to_string(r.estado));
    return r.cuerpo;
}

}  // namespace norvek::pruebas
