// The configuration file: where it lives, how it is read and checked, the
// readers of its values, and the cached store the bridge asks on every request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "errores/errores.hpp"

namespace norvek {

// The decoded configuration: always a JSON object, never changed once read, so
// one map is handed to any number of threads without copying. A null pointer
// means that there is no configuration (the file does not exist).
using MapaConfig = std::shared_ptr<const nlohmann::json>;

inline constexpr std::string_view kVariableConfig = "NORVEK_OCR_CONFIG";
inline constexpr std::string_view kVariableDatos = "ProgramData";
inline constexpr std::string_view kCarpetaNorvek = "NorvekOCR";
inline constexpr std::string_view kArchivoConfig = "config.json";
inline constexpr std::size_t kTamanoMaximoConfig = 65536;

namespace textos {
inline constexpr std::string_view kConfigInsegura =
    "No se puede leer la configuración de forma segura.";
inline constexpr std::string_view kConfigNoRegular =
    "La configuración debe ser un archivo regular de hasta 64 KiB.";
inline constexpr std::string_view kConfigNoJSON =
    "La configuración no contiene un objeto JSON válido.";
inline constexpr std::string_view kConfigDuenoAjeno =
    "La configuración pertenece a %s, que no es SYSTEM, Administradores ni TrustedInstaller, y no "
    "se usa. Ejecute de nuevo el instalador como Administrador.";
}  // namespace textos

// `base` followed by the platform's separator and `nombre`; separators at the
// end of `base` are not doubled.
std::string unirRuta(std::string_view base, std::string_view nombre);

// The data folder: `ProgramData` when set and not empty, else the platform's default.
std::string programData();
// The data folder joined with NorvekOCR and config.json.
std::string rutaConfigPlataforma();
// `NORVEK_OCR_CONFIG` when set and not empty, used unchanged; else the platform path.
std::string rutaConfig();

// Whose configuration file a reader accepts. The service takes one only from
// SYSTEM, the Administrators or TrustedInstaller (root on Linux): any other
// owner could rewrite its list or its contents later. The foreground bridge
// also takes one that the account running it owns; console commands that read
// the file themselves look at its list only.
enum class DuenoConfig { cualquiera, deConfianza, deConfianzaOPropio };

// Reads and checks the file at `ruta`. A missing file gives a null map and no error.
Resultado<MapaConfig> cargarConfig(const std::string& ruta,
                                   DuenoConfig dueno = DuenoConfig::cualquiera);

// Whether a file of `propietario` (a SID, none when unknown) passes the rule;
// `actual` is the SID of the account that reads it.
Hecho evaluarDuenoConfig(DuenoConfig regla, const std::optional<std::string>& propietario,
                         const std::optional<std::string>& actual);

// The contents of a configuration file, as cargarConfig judges them once read:
// at most 64 KiB, a byte-order mark dropped, one JSON object.
Resultado<MapaConfig> decodificarConfig(std::string_view datos);

// An error when the file's access list lets broad accounts read it or cannot be
// inspected; the no-permission error when this account may not inspect it.
Hecho verificarPermisosConfig(const std::string& ruta);

// The member `clave` when it is a JSON string, else "" (also for a null map).
std::string texto(const MapaConfig& cfg, std::string_view clave);
// The missing-token error unless `cfg` holds a non-empty `token` string.
Hecho exigirToken(const MapaConfig& cfg);

// The file's identity for the store: UTC modification time as
// "YYYYMMDDhhmmss.nnnnnnnnn", ":" and the size in bytes, then ":" and the
// volume, ":" and the file's number on it, ":" and its change time as seconds
// since 1970 "." nine digits; links followed; "ausente" when the file cannot be
// looked up.
std::string firmaConfig(const std::string& ruta);

// The bridge's cached view of the configuration file. `obtener` rereads the file
// only when its signature changed; a failed reading keeps nothing of the new
// state and is repeated on the next call.
class almacenConfig {
public:
    explicit almacenConfig(std::string rutaArchivo, DuenoConfig regla = DuenoConfig::cualquiera)
        : ruta(std::move(rutaArchivo)), dueno(regla) {}
    almacenConfig(const almacenConfig&) = delete;
    almacenConfig& operator=(const almacenConfig&) = delete;

    // Safe to call from any thread; one call runs at a time.
    Resultado<MapaConfig> obtener();

    const std::string ruta;
    const DuenoConfig dueno;

    // How many times a reading of the file was accepted (the first one included).
    std::uint64_t recargas() const { return recargas_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> recargas_{0};
    std::mutex mu_;
    std::string firma_;  // signature of the file when `cfg_` was read
    MapaConfig cfg_;     // the last accepted map; null until the first success
};

}  // namespace norvek
