// The "Chequeo General" (CUPS 891010) waitlist command: free days and hours,
// registration and consultation, directly or through the local bridge, with
// readable or JSON output; without a subcommand, the wizard.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errores/errores.hpp"
#include "remoto/json.hpp"
#include "remoto/rutas.hpp"

namespace norvek {

// The options of `chequeo-general`, all empty or false by default.
struct OpcionesChequeo {
    std::string documento;
    std::string tipoDocumento;
    std::string fecha;
    std::string hora;
    std::string observaciones;
    bool reemplazar = false;
    std::string estado;
    std::string desde;
    std::string hasta;
    bool json = false;  // --json and --raw

    bool operator==(const OpcionesChequeo&) const = default;
};

// The command line after `chequeo-general`: the subcommand (the first argument
// when it does not begin with "-"; empty when there is none) and the options.
struct OrdenChequeo {
    std::string subcomando;
    OpcionesChequeo opciones;

    bool operator==(const OrdenChequeo&) const = default;
};

// Reads the arguments; an option fault or a leftover argument is an input error.
Resultado<OrdenChequeo> analizarChequeo(const std::vector<std::string>& args);

// The shapes the command and the wizard accept (ASCII digits only): 3 to 20
// digits; AAAA-MM-DD; HH:MM. Only the shape: 2025-02-31 and 99:99 pass.
bool documentoValido(std::string_view texto);
bool fechaValida(std::string_view texto);
bool horaValida(std::string_view texto);

// The route names of the waitlist operations.
inline constexpr std::string_view kRutaDisponibilidad = rutaFija("chequeo-disponibilidad").nombre;
inline constexpr std::string_view kRutaRegistrar = rutaFija("chequeo-registrar").nombre;
inline constexpr std::string_view kRutaConsultar = rutaFija("chequeo-consultar").nombre;

// One waitlist call: (route name, body) → the answer object.
using LlamadaChequeo =
    std::function<Resultado<json::Valor>(std::string_view ruta, const json::Valor& cuerpo)>;

// One waitlist call by the direct-or-bridge rule; the body is encoded once.
Resultado<json::Valor> llamarChequeo(std::string_view ruta, const json::Valor& cuerpo);
// The same call through the bridge at `urlPuente` (130 s, no proxy, no token).
Resultado<json::Valor> chequeoPorPuente(std::string_view urlPuente, std::string_view ruta,
                                        std::string_view cuerpo);

ResultadoComando comandoChequeo(const std::vector<std::string>& args);

}  // namespace norvek
