// The console's client of the local bridge: the GET, POST and DELETE requests
// that every command shares, and the bridge's own health and status.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "errores/errores.hpp"
#include "remoto/dueno_puente.hpp"
#include "remoto/json.hpp"

namespace norvek {

// The answer of the bridge to one request: its status and its body decoded as
// an object (empty when the body is not one). A transport failure is an error.
struct RespuestaPuente {
    json::Valor objeto = json::Valor::object();
    int estado = 0;
    bool esObjeto = false;  // the body was decoded as a JSON object
};

// GET baseURL + ruta with an overall limit of `plazo`, straight to the bridge,
// without looking at who listens there (the installer, which has just started
// the service, waits with it).
Resultado<RespuestaPuente> consultarPuente(std::string_view baseURL, std::string_view ruta,
                                           std::chrono::milliseconds plazo);
// POST `cuerpo` to `url` as `tipo`, straight to the bridge, without credential.
// Whoever chose the bridge road has checked the bridge (comprobarPuente).
Resultado<RespuestaPuente> enviarPuente(std::string_view url, std::string_view cuerpo,
                                        std::string_view tipo, std::chrono::milliseconds plazo);
// DELETE `url` without body, straight to the bridge, without credential.
Resultado<RespuestaPuente> borrarEnPuente(std::string_view url, std::chrono::milliseconds plazo);

// The error of a bridge that refused.
Error errRespuestaPuente(const RespuestaPuente& r);

// The bridge is the service's and answers /v1/health with 200 within 3 s.
bool puenteResponde(std::string_view urlPuente);
// /v1/estado of a bridge that has been checked (comprobarPuente).
Resultado<json::Valor> estadoPorPuente(std::string_view urlPuente);

namespace textos {
inline constexpr std::string_view kPuenteRespondioHTTP = "El servicio local respondió HTTP %s.";
}  // namespace textos

}  // namespace norvek
