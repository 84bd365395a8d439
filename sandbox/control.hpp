// Misbehaviour on demand and the log of received requests: what tests use to make
// the service fail in a chosen way and to see exactly what a client sent.
//
// Switches (JSON members of POST /_control, or options at start):
//   retraso_ms     wait this long before handling the request
//   estado         answer this HTTP status with a JSON refusal; the request is not carried out
//   redireccion    answer 302 (or `estado` when it is a 3xx) with this Location; not carried out
//   no_json        the body is an HTML page instead of JSON
//   sin_ok         the JSON answer loses its `ok` member
//   cuerpo_grande  the JSON answer is padded to exactly this many bytes
//   cortar         true or "sin_respuesta": close after reading the request, without answering;
//                  "al_recibir": close after the request header, before its body is read;
//                  "a_medias": send the header and half the body of the answer, then close
//   fusionar       JSON merge patch (RFC 7396) applied to the JSON answer
//   ruta           the switches apply only to request paths that contain this text
//   veces          the switches apply to this many requests, then clear themselves
// Unless `estado` or `redireccion` is set the request is carried out, so with `cortar`,
// `no_json` and the like its outcome stays on record (under operaciones/ with a key).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "comun.hpp"

namespace norvek::sandbox {

enum class Corte { ninguno, alRecibir, sinRespuesta, aMedias };

struct Interruptores {
    std::chrono::milliseconds retraso{0};
    unsigned estado = 0;  // 0: the route's own status
    std::string redireccion;
    bool noJson = false;
    bool sinOk = false;
    std::optional<std::size_t> cuerpoGrande;
    Corte cortar = Corte::ninguno;
    std::optional<nlohmann::json> fusionar;
    std::string ruta;
    std::optional<long> veces;  // none: until they are reset

    bool activos() const;
    // Whether the request is answered by the switches instead of being carried out.
    bool sustituyen() const { return estado != 0 || !redireccion.empty(); }
};

std::expected<Interruptores, std::string> leerInterruptores(const nlohmann::json& j);
nlohmann::json describir(const Interruptores& i);

// The answer given in place of carrying the request out (when `sustituyen`).
Respuesta respuestaSustituta(const Interruptores& i);
// Reshapes an answer's body as the switches ask; cutting the connection is the server's job.
void deformar(const Interruptores& i, Respuesta& r);

// The switches in force and the request log; safe to use from every connection.
class Control {
public:
    void fijar(Interruptores i);
    // The switches that apply to a request for `camino`, counting it against `veces`.
    std::optional<Interruptores> tomar(std::string_view camino);
    // A number for a new connection: 1 for the first one accepted.
    long long nuevaConexion();
    // Adds a request to the log, with the number of the connection it came on.
    // `cortada`: the connection was closed before its body was read.
    void anotar(const Peticion& p, bool tls, bool cortada, long long conexion);
    // The /_control routes.
    Respuesta atender(const Peticion& p);

private:
    mutable std::mutex m_;
    long long conexiones_ = 0;
    Interruptores actuales_;
    std::deque<nlohmann::json> solicitudes_;
    long numero_ = 0;
};

}  // namespace norvek::sandbox
