// The bridge's listeners on the loopback addresses, 127.0.0.1 and [::1]: both,
// or neither. The installer's port check opens the same pair the same way.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "errores/errores.hpp"

namespace norvek::plataforma {

// Binds and listens `v4` on 127.0.0.1:`puerto` and `v6` on [::1] on the same
// port (0: one the system picks, free on both), each prepared as
// prepararSocketEscucha does. Returns the port. Where the machine has no IPv6
// loopback (no IPv6 at all, or ::1 not configured), `v6` stays closed and
// 127.0.0.1 alone listens. The port taken on either address, or refused, is a
// failure, and then neither is open.
Resultado<std::uint16_t> escucharEnBucle(boost::asio::ip::tcp::acceptor& v4,
                                         boost::asio::ip::tcp::acceptor& v6, std::uint16_t puerto);

}  // namespace norvek::plataforma
