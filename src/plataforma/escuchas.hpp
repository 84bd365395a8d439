// Who holds the TCP listeners and connections on a loopback address, and who
// the bridge's service is: what the console checks on each connection to the
// bridge before it sends anything, and what `doctor` reports. None of these
// look-ups needs administrator rights.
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

// One end of a TCP connection: the address in its 16-byte IPv6 form (an IPv4
// address as ::ffff:a.b.c.d) and the port.
struct ExtremoTCP {
    std::array<unsigned char, 16> direccion{};
    std::uint16_t puerto = 0;
    bool operator==(const ExtremoTCP&) const = default;
};

// One row of the system's table of TCP connections, as seen from its local end.
struct FilaTCP {
    ExtremoTCP local;
    ExtremoTCP remoto;
    bool establecida = false;  // in the established state
    // Whether the table names the row's owner. Linux: always. Windows: the row
    // names a process other than 0 (Wine 8 names 0 in every row).
    bool duenoConocido = true;
    // Whether a program holds the socket yet. Linux: a connection still in its
    // listener's queue is held by no socket (inode 0) and its table names root
    // as its owner, whoever listens; it is known only once accepted. Windows:
    // always, the queue belongs to the listening process.
    bool aceptada = true;
    // Windows: the owning process id; Linux: the owning user id.
    std::uint64_t dueno = 0;
};

// Every row of the tables of TCP connections, IPv4 and IPv6 (a machine without
// IPv6 has none of those), listeners included (never established).
ResultadoSistema<std::vector<FilaTCP>> conexionesTCP();

// The owner that a listener or connection of the service `nombre` has. Windows: the process id
// of the service while it runs (none when it is stopped or not installed).
// Linux: root's user id, the account that the stand-in's services run as.
ResultadoSistema<std::optional<std::uint64_t>> duenoServicio(std::string_view nombre);

}  // namespace norvek::plataforma
