// Status and doctor, the one printer of command results as JSON, and the GET
// and POST requests to the local bridge that every command shares.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "errores/errores.hpp"
#include "main/opciones.hpp"
#include "remoto/dueno_puente.hpp"
#include "remoto/json.hpp"

namespace norvek {

// Prints `valor` as JSON on standard output followed by a line feed; returns 5
// unless it is an object whose `ok` is the boolean true, else 0.
int imprimirJSON(const json::Valor& valor, bool compacto);

// The answer of the bridge to one request: its status and its body decoded as
// an object (empty when the body is not one). A transport failure is an error.
struct respuestaPuente {
    json::Valor objeto = json::Valor::object();
    int estado = 0;
    bool esObjeto = false;  // the body was decoded as a JSON object
};

// GET baseURL + ruta with an overall limit of `plazo`, straight to the bridge,
// without looking at who listens there (the installer, which has just started
// the service, waits with it).
Resultado<respuestaPuente> consultarPuente(std::string_view baseURL, std::string_view ruta,
                                           std::chrono::milliseconds plazo);
// POST `cuerpo` to `url` as `tipo`, straight to the bridge, without credential.
// Whoever chose the bridge road has checked the bridge (comprobarPuente).
Resultado<respuestaPuente> enviarPuente(std::string_view url, std::string_view cuerpo,
                                        std::string_view tipo, std::chrono::milliseconds plazo);
// DELETE `url` without body, straight to the bridge, without credential.
Resultado<respuestaPuente> borrarEnPuente(std::string_view url, std::chrono::milliseconds plazo);

// The error of a bridge that refused.
Error errRespuestaPuente(const respuestaPuente& r);

// The bridge is the service's and answers /v1/health with 200 within 3 s.
bool puenteResponde(std::string_view urlPuente);
// /v1/estado of the bridge, once it has been checked.
Resultado<json::Valor> estadoPorPuente(std::string_view urlPuente);

struct estadoConModo {
    json::Valor documento;
    std::string modo;  // "directo" or "puente"
};
Resultado<estadoConModo> estadoRemoto(const std::string& rutaConfig, std::string_view urlPuente);

struct informeDoctor {
    json::Valor informe;
    std::optional<Error> error;
};
informeDoctor diagnosticar(const std::string& rutaConfig, std::string_view urlPuente);

ResultadoComando comandoStatus(const opcionesComunes& o);
ResultadoComando comandoDoctor(const opcionesComunes& o);

namespace textos {
inline constexpr std::string_view kPuenteRespondioHTTP = "El servicio local respondió HTTP %s.";
inline constexpr std::string_view kAvisoSinAdministrador =
    "La consola no tiene permisos de administrador; la verificación con el servidor remoto se hizo "
    "a "
    "través del servicio NorvekOCR.";
}  // namespace textos

}  // namespace norvek
