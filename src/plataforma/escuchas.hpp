// Who holds the TCP listeners on a loopback address, and who the bridge's
// service is: what the console checks before it sends anything to the bridge.
// Neither look-up needs administrator rights.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// A loopback address: 127.0.0.1 or ::1.
enum class Bucle { ipv4, ipv6 };

// The owners of every listening TCP socket that a connection to the loopback
// address `bucle` and `puerto` could reach: those bound to that address, to the
// wildcard address of its family, and (for IPv4) the IPv6 wildcard and the
// mapped address. On Windows an owner is the owning process id, on Linux the
// socket's owning user id. Empty when nobody listens there. A table that does
// not name the owner of such a listener is a failure.
ResultadoSistema<std::vector<std::uint64_t>> duenosEscucha(Bucle bucle, std::uint16_t puerto);

// The owner that a listener of the service `nombre` has. Windows: the process id
// of the service while it runs (none when it is stopped or not installed).
// Linux: root's user id, the account that the stand-in's services run as.
ResultadoSistema<std::optional<std::uint64_t>> duenoServicio(std::string_view nombre);

}  // namespace norvek::plataforma
