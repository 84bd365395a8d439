// The console's client of the local bridge: the GET, POST and DELETE requests
// that every command shares, and the bridge's own health and status.
#pragma once

#include <chrono>
#include <optional>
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

// Every request goes on a connection of its own, made straight to the loopback
// address of the URL (no proxy), under an overall limit of `plazo`. All but
// consultarPuente check that connection before the first byte is written
// (comprobarConexionPuente): a program that is not the service gets nothing, and
// the refusal, an errorNorvek of code 2, is the result. A connection refused,
// a time-out or a broken exchange is a platform error (no errorNorvek).

// GET baseURL + ruta, without looking at who holds the connection (the
// installer, which has just started the service, waits with it).
Resultado<RespuestaPuente> consultarPuente(std::string_view baseURL, std::string_view ruta,
                                           std::chrono::milliseconds plazo);
// GET baseURL + ruta, checked.
Resultado<RespuestaPuente> consultarPuenteComprobado(std::string_view baseURL,
                                                     std::string_view ruta,
                                                     std::chrono::milliseconds plazo);
// POST `cuerpo` to `url` as `tipo`, checked, without credential.
Resultado<RespuestaPuente> enviarPuente(std::string_view url, std::string_view cuerpo,
                                        std::string_view tipo, std::chrono::milliseconds plazo);
// DELETE `url` without body, checked, without credential.
Resultado<RespuestaPuente> borrarEnPuente(std::string_view url, std::chrono::milliseconds plazo);

// The error a command gives for a failed request to the bridge at `urlPuente`:
// the refusal of a program that is not the service, unchanged; for any other
// failure, that the bridge does not answer (code 3).
Error errEnvioPuente(const Error& e, std::string_view urlPuente);

// The error of a bridge that refused.
Error errRespuestaPuente(const RespuestaPuente& r);

// The health probe: whether the bridge answered /v1/health with 200 within 3 s
// on a connection the service holds; and the refusal when it was not the service's.
struct SondeoPuente {
    bool responde = false;
    std::optional<Error> rechazo;
};
SondeoPuente sondearPuente(std::string_view urlPuente);
bool puenteResponde(std::string_view urlPuente);
// /v1/estado, checked.
Resultado<json::Valor> estadoPorPuente(std::string_view urlPuente);

namespace textos {
inline constexpr std::string_view kPuenteRespondioHTTP = "El servicio local respondió HTTP %s.";
}  // namespace textos

}  // namespace norvek
