// The bridge's listener: it accepts connections and hands each on, and does nothing
// else (admission, loops and the stop are the server's).
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "puente/lazos.hpp"

namespace norvek {

// The listener: accepts every connection, from either listening socket of the first
// loop, onto that loop, and hands each to `alAceptar`; it does nothing else.
class Escucha {
public:
    Escucha(Lazo& lazo, const std::atomic<bool>& cerrando,
            std::function<void(boost::asio::ip::tcp::socket)> alAceptar,
            std::function<void(const std::string&)> alFallar)
        : lazo_(lazo),
          cerrando_(cerrando),
          alAceptar_(std::move(alAceptar)),
          alFallar_(std::move(alFallar)) {}

    // The first accept on each listener.
    void arrancar() {
        aceptar(lazo_.acc);
        if (lazo_.acc6.is_open()) aceptar(lazo_.acc6);
    }

    // The listeners are closed on their loop, never under one of their handlers.
    void cerrar() {
        boost::asio::post(lazo_.acc.get_executor(), [this] {
            boost::beast::error_code ec;
            lazo_.acc.close(ec);
            lazo_.acc6.close(ec);
        });
    }

private:
    void aceptar(boost::asio::ip::tcp::acceptor& acc) {
        acc.async_accept(ejecutorDe(lazo_), [this, &acc](boost::beast::error_code ec,
                                                         boost::asio::ip::tcp::socket s) {
            if (ec == boost::asio::error::operation_aborted || cerrando_) return;
            if (ec) {
                // Out of descriptors and similar passing conditions: try again shortly.
                if (ec == boost::asio::error::no_descriptors ||
                    ec == boost::asio::error::no_buffer_space ||
                    ec == boost::asio::error::no_memory ||
                    ec == boost::asio::error::connection_aborted) {
                    auto t = std::make_shared<boost::asio::steady_timer>(
                        acc.get_executor(), std::chrono::milliseconds(100));
                    t->async_wait([this, t, &acc](boost::beast::error_code) { aceptar(acc); });
                    return;
                }
                alFallar_(ec.message());
                return;
            }
            alAceptar_(std::move(s));
            aceptar(acc);
        });
    }

    Lazo& lazo_;
    const std::atomic<bool>& cerrando_;
    std::function<void(boost::asio::ip::tcp::socket)> alAceptar_;
    std::function<void(const std::string&)> alFallar_;
};

}  // namespace norvek
