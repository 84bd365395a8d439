// The bridge's HTTP/1.1 server on 127.0.0.1.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/contexto.hpp"
#include "errores/errores.hpp"
#include "puente/puente.hpp"
#include "puente/registro_conexiones.hpp"

namespace norvek {

// Listens on 127.0.0.1:`p.puerto` and [::1] on the same port, both or
// neither (0: a port the system picks, free on both, written back into
// `p.puerto` before anything is served; where the machine has no IPv6 loopback,
// on 127.0.0.1 alone, and `p.escuchaIPv6` says so), calls `alEscuchar` with
// the IPv4 listening address, and serves until `parada` is cancelled or the
// server fails. On a stop it accepts nothing more and waits up to `espera` + 30 s for
// the requests in progress.
Hecho servirPuente(const Contexto& parada, puente& p,
                   const std::function<void(const std::string&)>& alEscuchar);

namespace textos {
// Said once at start (console or event log) where there is no IPv6 loopback.
inline constexpr std::string_view kSoloIPv4 =
    "Este equipo no tiene la dirección de bucle IPv6 (::1): el puente escucha solo en "
    "127.0.0.1.";
}  // namespace textos

}  // namespace norvek
