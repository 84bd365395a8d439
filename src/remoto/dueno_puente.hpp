// Whether the program at the other end of a connection to the bridge is the
// bridge: the decision the console takes on each connection, after it is made
// and before anything is sent on it.
//
// While the service is stopped, restarting or being reinstalled its port is
// free, and any local account could listen there (or start listening just
// after a look at the table) and receive the documents and patients' data
// meant for the bridge. So the console finds the server end of the very
// connection it is about to send on, in the system's table of connections, and
// sends only when the service holds it: on Windows the owning process is the
// running NorvekOCR service, on Linux the socket is owned by root, the account
// the stand-in's services run as.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "errores/errores.hpp"
#include "plataforma/escuchas.hpp"
#include "plataforma/sistema.hpp"

namespace norvek {

enum class DuenoPuente {
    servicio,     // the service holds it: send
    ajeno,        // someone else holds it: send nothing
    nadie,        // no listener, or no row for the connection
    pendiente,    // the connection waits in its listener's queue: look again
    desconocido,  // a look-up failed or named no owner: send nothing
};

// Listeners, for `doctor`'s report. `escuchas`: the owners of the listeners
// (plataforma::duenosEscucha); `servicio`: the owner the service's sockets have
// (plataforma::duenoServicio), none when the service does not run.
DuenoPuente decidirDuenoPuente(
    const plataforma::ResultadoSistema<std::vector<std::uint64_t>>& escuchas,
    const plataforma::ResultadoSistema<std::optional<std::uint64_t>>& servicio);

// One connection: who holds the established row of `filas` whose local end is
// `servidor` (the bridge's address and port) and whose remote end is `cliente`
// (this socket's own address and port).
DuenoPuente decidirDuenoConexion(
    const plataforma::ResultadoSistema<std::vector<plataforma::FilaTCP>>& filas,
    const plataforma::ExtremoTCP& servidor, const plataforma::ExtremoTCP& cliente,
    const plataforma::ResultadoSistema<std::optional<std::uint64_t>>& servicio);

// What the check asks of the system; the real one is the platform's.
struct FuentesDueno {
    std::function<plataforma::ResultadoSistema<std::optional<std::uint64_t>>()> servicio;
    std::function<plataforma::ResultadoSistema<std::vector<plataforma::FilaTCP>>()> filas;
    std::function<void(std::chrono::milliseconds)> esperar;
    std::function<plataforma::ResultadoSistema<std::vector<std::uint64_t>>(plataforma::Bucle,
                                                                           std::uint16_t)>
        escuchas;
};
FuentesDueno fuentesDelSistema();

// How long a connection may wait in its listener's queue before the check gives
// up on knowing who holds it; the bridge accepts at once.
inline constexpr std::chrono::milliseconds kEsperaAceptada{2000};
inline constexpr std::chrono::milliseconds kPausaAceptada{10};

// The error of a bridge that cannot be reached (code 3).
Error errPuenteNoResponde(std::string_view urlPuente);

// Checks the connection from `cliente` to `servidor`, made for the bridge at
// `urlPuente`, before anything is sent on it. The service holding its server
// end passes; no row for it, another owner, a look-up that failed or named no
// owner, or a connection nobody accepted within kEsperaAceptada give an error
// of code 2 that says what was found and that nothing was sent.
Hecho comprobarConexionPuente(const FuentesDueno& fuentes, std::string_view urlPuente,
                              const plataforma::ExtremoTCP& servidor,
                              const plataforma::ExtremoTCP& cliente);

// For `doctor`: the error of a listener on the bridge's port (either loopback
// address, or a wildcard address) that is not the service's; none when every
// listener there is the service's, nobody listens, or the table cannot tell.
std::optional<Error> escuchaAjena(const FuentesDueno& fuentes, std::string_view urlPuente);

// The error of a bridge URL off the loopback address (code 2).
Error errPuenteNoLocal(std::string_view urlPuente);

namespace textos {
inline constexpr std::string_view kPuenteNoResponde =
    "El servicio local NORVEK-OCR no responde en ";
inline constexpr std::string_view kVerifiqueServicio = ". Verifique el servicio NorvekOCR.";
inline constexpr std::string_view kPuenteAjeno =
    "En %s escucha un programa que no es el servicio NorvekOCR; no se le envió nada. Inicie el "
    "servicio NorvekOCR (o ejecute de nuevo el instalador como Administrador) y, si el aviso "
    "sigue, averigüe qué programa ocupa ese puerto.";
inline constexpr std::string_view kPuenteSinComprobar =
    "No se pudo comprobar que el programa que escucha en %s sea el servicio NorvekOCR (%s); no "
    "se le envió nada. Abra la consola como Administrador o verifique el servicio NorvekOCR.";
inline constexpr std::string_view kPuenteNoLocal =
    "La dirección del servicio local %s no es http://127.0.0.1 ni http://[::1]; no se le envió "
    "nada. Ejecute de nuevo el instalador como Administrador.";
}  // namespace textos

}  // namespace norvek
