// The HTTP/1.1 server on 127.0.0.1, plain or TLS: one coroutine per connection,
// a fresh parser per request with header and body limits, a deadline before every
// read and write, Expect: 100-continue, and the misbehaviour switches applied
// between the request and its answer.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <string>

#include "control.hpp"
#include "servicio.hpp"

namespace norvek::sandbox {

class Servidor {
public:
    // Binds 127.0.0.1:`puerto` (0: any free port). `tls` may be null for plain HTTP.
    Servidor(boost::asio::io_context& io, Servicio& servicio, Control& control,
             boost::asio::ssl::context* tls, unsigned short puerto, bool verboso);

    unsigned short puerto() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origen() const;

    // Starts accepting on the io_context; connections end with it.
    void iniciar();

private:
    boost::asio::io_context& io_;
    Servicio& servicio_;
    Control& control_;
    boost::asio::ssl::context* tls_;
    boost::asio::ip::tcp::acceptor aceptor_;
    bool verboso_;
};

}  // namespace norvek::sandbox
