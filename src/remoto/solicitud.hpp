// The one road to the remote service: a JSON request and its answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/contexto.hpp"
#include "config/config.hpp"
#include "errores/errores.hpp"
#include "remoto/json.hpp"
#include "remoto/urls.hpp"

namespace norvek {

struct RespuestaRemota {
    std::string crudo;         // the body exactly as received
    json::Valor objeto;        // the same body decoded: always an object with a boolean "ok"
    bool okVerdadero = false;  // that "ok" is true
};

// One request to the remote service, ready to go: what to send, the deadline and
// cancellation it goes under, and the key that its failures name.
struct LlamadaRemota {
    plataforma::SolicitudHTTP solicitud;
    Contexto ctx;
    std::string clave;
    // Whether the answer's body is kept decoded too (RespuestaRemota::objeto);
    // without it the body is checked all the same and `objeto` stays null.
    bool conObjeto = true;
};

// How much of an answer is read: the body of a 2xx up to one byte past the limit
// (so that an oversized one is told apart), any other only as far as the drain.
inline constexpr std::size_t kLimiteRespuesta = 8 * 1024 * 1024;
inline constexpr std::size_t kLimiteDrenaje = 64 * 1024;
inline constexpr std::size_t kLeer2xx = kLimiteRespuesta + 1;

// What one request to the remote service carries, named field by field at the
// call (`{.metodo = "GET", .url = u, .token = t}`); an empty text means none.
// The views and the body are not copied here and must outlive `prepararJSON`.
struct SolicitudRemota {
    std::string_view metodo;
    std::string_view url;
    std::optional<plataforma::CuerpoHTTP> cuerpo;  // none for a request without body
    std::string_view tipo;                         // the body's media type
    std::string_view token;                        // the bearer credential
    std::string_view clave;                        // the idempotency key
    bool consulta = false;                         // a POST that only reads
};

// Checks and builds one request. A GET, a request with an idempotency key and a
// `consulta` may be sent twice without harm, and so may reuse a kept connection;
// anything else goes out on a new one.
Resultado<LlamadaRemota> prepararJSON(const Contexto& ctx, SolicitudRemota s);

// `prepararJSON` for a URL that has passed `validarURL` already (as every
// result of `endpoint` has): the same checks of the token and key, the same request.
Resultado<LlamadaRemota> prepararJSONComprobada(const Contexto& ctx, SolicitudRemota s);

// How a forwarded or sent request ended: the one reading of a remote result
// (clasificarRespuesta), from which the console's errors follow here and the
// bridge's answers in puente/desenlaces.hpp. `noEnviada` and `incompatible` are
// never read from a result: a request refused before it went out, and an answer
// that worked but that its caller cannot use.
enum class Desenlace : std::uint8_t {
    noEnviada,        // refused before sending: its input, the configuration, the platform
    cancelada,        // no answer: the caller's context was cancelled
    sinRespuesta,     // no answer: refused, reset, timed out, or no final answer
    estadoFallido,    // an answer whose status is outside 200-299
    cuerpoCortado,    // a 2xx whose body ended early or could not be read
    demasiadoGrande,  // a 2xx whose body is over kLimiteRespuesta
    noJSON,           // a 2xx whose body is not a JSON object
    sinOk,            // a JSON object without a boolean "ok"
    incompatible,     // an answer its caller cannot use (a protocol it needs is missing)
    okFalso,          // a JSON object whose "ok" is false: the exchange itself worked
    okVerdadero,      // a JSON object whose "ok" is true
};
inline constexpr std::size_t kDesenlaces = 11;

// A result read: its outcome, the answer's status (0 when none came), and the
// answer or the failure its outcome makes, which names the request's key.
struct LecturaRemota {
    Desenlace desenlace = Desenlace::sinRespuesta;
    int estado = 0;
    Resultado<RespuestaRemota> respuesta;
};

// Reads the result of a sent request. `conObjeto` as in LlamadaRemota.
LecturaRemota clasificarRespuesta(plataforma::ResultadoHTTP resultado, std::string_view clave,
                                  bool conObjeto = true);

// What the result of a sent request means: a JSON object with a boolean "ok", or
// the failure, which names `clave` (clasificarRespuesta without the outcome).
Resultado<RespuestaRemota> leerRespuesta(plataforma::ResultadoHTTP resultado,
                                         std::string_view clave, bool conObjeto = true);

// Sends a prepared request and reads its answer, blocking until both are done.
LecturaRemota enviarYClasificar(plataforma::ClienteHTTP& cliente, const LlamadaRemota& llamada);
Resultado<RespuestaRemota> enviarLlamada(plataforma::ClienteHTTP& cliente,
                                         const LlamadaRemota& llamada);

// Prepares, sends and reads one request (the three steps above in one call). The
// deadline and cancellation come from `ctx` only.
Resultado<RespuestaRemota> solicitarJSON(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         std::string_view metodo, std::string_view url,
                                         std::optional<std::string_view> cuerpo,
                                         std::string_view tipo, std::string_view token,
                                         std::string_view clave, bool consulta = false);

// The remote status, under the status route's deadline derived from `ctx`.
Resultado<LlamadaRemota> llamadaEstado(const Contexto& ctx, const MapaConfig& cfg);
Resultado<RespuestaRemota> consultarEstado(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                           const MapaConfig& cfg);

// Whether `clave` matches the operation-key pattern.
bool claveValida(std::string_view clave);
// Whether `token` may be sent as a bearer credential.
bool tokenValido(std::string_view token);

namespace textos {
inline constexpr std::string_view kCredencialInvalida = "La credencial configurada no es válida.";
inline constexpr std::string_view kClaveInvalida =
    "La clave de operación debe tener entre 16 y 128 caracteres alfanuméricos, _, ., : o -.";
inline constexpr std::string_view kCancelada = "Solicitud cancelada.";
inline constexpr std::string_view kSinRespuesta = "No se obtuvo respuesta del servidor.";
inline constexpr std::string_view kDemasiadoGrande = "Respuesta del servidor demasiado grande.";
inline constexpr std::string_view kNoJSON = "El servidor no devolvió JSON válido.";
inline constexpr std::string_view kSinOk =
    "Respuesta del servidor incompatible: falta el indicador ok.";
}  // namespace textos

}  // namespace norvek
