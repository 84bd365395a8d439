// The configuration file as the installer provides it: the access token asked
// for at the console (or handed on standard input by an automation tool), the
// base URL and the proxy from the options, written once and complete into the
// prepared folder; an existing configuration kept, with only the members that
// the options change.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "consola/consola.hpp"
#include "consola/opciones.hpp"
#include "errores/errores.hpp"
#include "instalador/permisos.hpp"
#include "plataforma/carpetas_protegidas.hpp"

namespace norvek {

namespace textos {
inline constexpr std::string_view kPideToken =
    "Token de acceso de NORVEK-OCR (no se muestra al escribir): ";
inline constexpr std::string_view kTokenNoValido =
    "El token no es válido: debe tener al menos 16 caracteres, sin espacios ni caracteres de "
    "control. Intente de nuevo.";
inline constexpr std::string_view kSinTokenValido =
    "No se recibió un token de acceso válido; no se escribió la configuración.";
inline constexpr std::string_view kTokenEntradaNoValido =
    "El token recibido por la entrada estándar no es válido: debe tener al menos 16 caracteres, "
    "sin espacios ni caracteres de control.";
inline constexpr std::string_view kNoEscribirConfig = "No se pudo escribir la configuración en %s.";
inline constexpr std::string_view kSinTokenTrasApartar =
    "      No se recibió un token de acceso: la configuración no se escribió y el puente "
    "responderá 503 hasta que %s exista.";
inline constexpr std::string_view kConfigActualizada =
    "  Actualizado     %s (el token y los demás valores se conservaron)";
}  // namespace textos

// A longer token is refused; the configuration file holds at most 64 KiB.
inline constexpr std::size_t kMaximoToken = 4096;
inline constexpr int kIntentosToken = 3;

// Where a token can come from; tests give their own.
struct FuenteToken {
    std::function<bool()> esConsola;
    // Shows the question and reads one line without echo; none on Ctrl+C or
    // the end of input.
    std::function<std::optional<std::string>(std::string_view pregunta)> leerOculta;
    // One piece of standard input, at most the given size; empty at its end.
    std::function<std::string(std::size_t)> leerEntrada;
    Escritor error;
    static FuenteToken real();
};

// A console without --silencioso: asks until a token passes the rules (at most
// kIntentosToken times); Ctrl+C or the end of input is the interrupted
// operation. Standard input that is not a console: read once to its end (at
// most kMaximoToken bytes and a line end), without the line end; nothing read
// is no token. A console with --silencioso: no token. The token itself is
// never shown nor put in an error.
Resultado<std::optional<std::string>> obtenerToken(bool silencioso, const FuenteToken& fuente);

// --url by the rules of the base URL, --proxy by those of the proxy setting.
Hecho validarOpcionesConfig(const opcionesComunes& o);

// What to write over the configuration `actual` (null when there is none that
// is a JSON object): the token when one is given; base_url and proxy from the
// options when given and different (named in `actualizados`); with a new token
// and no base_url, the default base URL. Every other member is kept.
struct CambiosConfig {
    bool escribir = false;
    std::vector<std::string> actualizados;
    std::string contenido;  // the whole file, when `escribir`
};
CambiosConfig combinarConfig(const nlohmann::json* actual, const opcionesComunes& o,
                             const std::optional<std::string>& token);

// The list of a configuration file written by the installer: protected, full
// access for the system and the administrators, read for the service.
std::string sddlArchivoConfig(std::string_view sid);

// Writes `contenido` as the configuration file `nombre` of the held folder
// (`ruta` names it in messages): a new file with its list from the first
// moment, next to it in that folder, flushed, then moved over the name.
// Nothing is left at the temporary name on failure.
Hecho escribirArchivoConfig(plataforma::CarpetaRetenida& carpeta, std::string_view nombre,
                            const std::string& ruta, std::string_view contenido,
                            std::string_view sid);

// What the installation did with the configuration.
struct ConfigInstalada {
    bool escrita = false;
    bool sinToken = false;                  // no usable configuration, and no token to write one
    std::vector<std::string> actualizados;  // members changed in a usable configuration
};

// A usable configuration (a JSON object with a valid token) that preparing the
// folder read and kept is kept, with only the options' changes written.
// Otherwise a token is obtained (obtenerToken) and the whole configuration
// written with it; without one nothing is written.
Resultado<ConfigInstalada> instalarConfig(PreparacionConfig& preparada, const std::string& ruta,
                                          const opcionesComunes& o, std::string_view sid,
                                          const FuenteToken& fuente);

}  // namespace norvek
