// The discovery file `puente.json`: where the bridge listens, for accounts that
// may not read the configuration. The installer writes it; the commands read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "constantes/constantes.hpp"
#include "errores/errores.hpp"
#include "plataforma/carpetas_protegidas.hpp"

namespace norvek {

inline constexpr std::string_view kArchivoDescubrimiento = "puente.json";
// The file holds a few dozen bytes; anything larger is not one we wrote.
inline constexpr std::size_t kTamanoMaximoDescubrimiento = 65536;

// The data folder joined with NorvekOCR and puente.json; the configuration
// override does not move it.
std::string rutaDescubrimiento();

namespace textos {
inline constexpr std::string_view kInstaladoPor = "norvek-ocr-windows " NORVEK_VERSION;
inline constexpr std::string_view kSDDLDescubrimiento =
    "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;AU)(A;;0x1200a9;;;BU)";
inline constexpr std::string_view kSDDLServicioDescubrimiento = "(A;;0x1200a9;;;";
inline constexpr std::string_view kNoEscribirDescubrimiento = "No se pudo escribir %s.";
inline constexpr std::string_view kNoPermisosDescubrimiento =
    "No se pudieron aplicar los permisos de %s.";
}  // namespace textos

// The five lines of the file for the bridge at `url`.
std::string textoDescubrimiento(std::string_view url);
// Full control for the system and the administrators; read for the
// authenticated users, the local users and the service (when `sid` is not empty).
std::string sddlDescubrimiento(std::string_view sid);

// Writes the file (the folder must exist) and protects it with its own list.
Hecho escribirDescubrimiento(std::string_view url, std::string_view sid);
// The same, as the file puente.json of a folder the caller holds and checked.
Hecho escribirDescubrimiento(std::string_view url, std::string_view sid,
                             plataforma::CarpetaRetenida& carpeta);

// Where a bridge URL points: a loopback address and its port.
struct DireccionPuente {
    bool ipv6 = false;  // [::1] rather than 127.0.0.1
    std::uint16_t puerto = 80;
};
// The address of `url` when it is "http://127.0.0.1" or "http://[::1]", then
// optionally ":" and a port from 1 to 65535, then nothing or a path beginning
// with "/"; none for any other URL.
std::optional<DireccionPuente> direccionDePuente(std::string_view url);

// The `url` member of the discovery file, unchanged; "" when the file is missing,
// unreadable, not a JSON object, or its `url` is not a string or not a plain
// HTTP URL on the loopback address (direccionDePuente): the console sends the
// operator's documents and patients' data only there. Never fails.
std::string leerURLPuente();

}  // namespace norvek
