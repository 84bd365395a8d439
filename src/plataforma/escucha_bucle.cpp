#include "plataforma/escucha_bucle.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include "plataforma/red.hpp"

namespace norvek::plataforma {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

void abrir(tcp::acceptor& acc, const asio::ip::address& direccion, std::uint16_t puerto,
           boost::system::error_code& ec) {
    const tcp::endpoint punto(direccion, puerto);
    acc.open(punto.protocol(), ec);
    if (ec) return;
    if (direccion.is_v6()) acc.set_option(asio::ip::v6_only(true), ec);
    if (ec) return;
    prepararSocketEscucha(static_cast<unsigned long long>(acc.native_handle()));
    acc.bind(punto, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
}

// The machine has no IPv6, or no ::1 on it.
bool sinBucleIPv6(const boost::system::error_code& ec) {
    return ec == asio::error::address_family_not_supported ||
           ec == boost::system::errc::address_not_available ||
           ec == boost::system::errc::address_family_not_supported;
}

}  // namespace

Resultado<std::uint16_t> escucharEnBucle(tcp::acceptor& v4, tcp::acceptor& v6,
                                         std::uint16_t puerto) {
    // A port the system picks is free on 127.0.0.1 but may be taken on [::1]:
    // another is picked then.
    for (int intento = 0;; ++intento) {
        boost::system::error_code ec, ignorado;
        abrir(v4, asio::ip::address_v4::loopback(), puerto, ec);
        std::uint16_t elegido = puerto;
        if (!ec) elegido = v4.local_endpoint(ec).port();
        if (ec) {
            v4.close(ignorado);
            return falla(Error::plataforma("127.0.0.1: " + ec.message()));
        }
        abrir(v6, asio::ip::address_v6::loopback(), elegido, ec);
        if (!ec) return elegido;
        v6.close(ignorado);
        if (sinBucleIPv6(ec)) return elegido;
        v4.close(ignorado);
        if (puerto != 0 || intento >= 16) return falla(Error::plataforma("[::1]: " + ec.message()));
    }
}

}  // namespace norvek::plataforma
