// Whether the program listening at the bridge's address is the bridge: the
// decision the console takes before it sends anything on the bridge road.
//
// While the service is stopped, restarting or being reinstalled its port is
// free, and any local account could listen there and receive the documents and
// patients' data meant for the bridge. So the console sends only when every
// listener that a connection could reach belongs to the service: on Windows the
// owning process is the running NorvekOCR service, on Linux the socket is
// owned by root, the account the stand-in's services run as.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "errores/errores.hpp"
#include "plataforma/sistema.hpp"

namespace norvek {

enum class DuenoPuente {
    servicio,     // every listener belongs to the service: send
    ajeno,        // someone else listens there: send nothing
    nadie,        // nobody listens: the bridge does not answer
    desconocido,  // a look-up failed: send nothing
};

// `escuchas`: the owners of the listeners (plataforma::duenosEscucha);
// `servicio`: the owner the service's listener has (plataforma::duenoServicio),
// none when the service does not run.
DuenoPuente decidirDuenoPuente(
    const plataforma::ResultadoSistema<std::vector<std::uint64_t>>& escuchas,
    const plataforma::ResultadoSistema<std::optional<std::uint64_t>>& servicio);

// The error of a bridge that cannot be reached (code 3).
Error errPuenteNoResponde(std::string_view urlPuente);

// Whether the bridge at `urlPuente` is the NorvekOCR service, asked of the
// platform (plataforma/escuchas.hpp). Nobody listening gives the error of a
// bridge that does not answer; a URL off the loopback address, another program
// listening, or a look-up that failed, an error of code 2 that says what was
// found and what to do. Every command checks this before it sends anything to
// the bridge. With `sinEscuchaPasa`, nobody listening passes too: the request
// that follows then fails as each command's road says a stopped bridge fails.
Hecho comprobarPuente(std::string_view urlPuente, bool sinEscuchaPasa = false);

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
