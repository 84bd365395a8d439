// SOAT requests: patient validation, registration with its three documents
// (each a URL or a local file that is uploaded first), deletion, and the
// readable result of a registration. Every call follows the direct-or-bridge
// rule; without a subcommand the command runs the wizard (soat/asistente.hpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "consola/consola.hpp"
#include "errores/errores.hpp"
#include "remoto/json.hpp"
#include "remoto/rutas.hpp"

namespace norvek {

inline constexpr std::string_view kRutaValidarPaciente = rutaFija("soat-validar-paciente").nombre;
inline constexpr std::string_view kRutaSolicitud = rutaFija("soat-solicitud").nombre;

// One SOAT call: (route name, body) → the answer object.
using LlamadaSoat =
    std::function<Resultado<json::Valor>(std::string_view ruta, const json::Valor& cuerpo)>;

// One SOAT call by the direct-or-bridge rule; the body is encoded once.
Resultado<json::Valor> llamarSoat(std::string_view ruta, const json::Valor& cuerpo);
// The same call through the bridge at `urlPuente` (190 s, no proxy, no token).
Resultado<json::Valor> soatPorPuente(std::string_view urlPuente, std::string_view ruta,
                                     std::string_view cuerpo);
// Deletes the request `id`. The ID travels as one path segment, escaped.
Resultado<json::Valor> llamarSoatEliminar(std::string_view id);

// Turns one document value into the URL to send: an http(s) URL as it is, a
// folder as it is, a file uploaded as a document of type `tipo` (progress
// lines go to `salida`), the empty string for an empty value; a path that
// cannot be looked up is an input error.
Resultado<std::string> resolverURLoSubirLocal(const Escritor& salida, std::string_view valor,
                                              std::string_view tipo);

// Writes the result block of a registration; 0 when it was authorised, else 5.
int mostrarResultadoSoat(const Escritor& salida, const json::Valor& respuesta);

// The command line after `soat`.
struct OrdenSoat {
    std::string subcomando;  // empty when there is none
    std::string id;          // the request ID of borrar/eliminar, as given
    std::string documento;
    std::string orden;
    std::string autorizacion;
    std::string soat;
    bool json = false;

    bool operator==(const OrdenSoat&) const = default;
};
Resultado<OrdenSoat> analizarSoat(const std::vector<std::string>& args);

ResultadoComando comandoSoat(const std::vector<std::string>& args);

}  // namespace norvek
