// The bridge's event loops: each runs the connections it is given from start to end,
// with the engine that sends their remote calls; the first also holds the listening
// sockets. Lazos runs their heartbeats, hands a connection over from the first to
// another, and stops them.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "plataforma/cliente_http.hpp"
#include "plataforma/red.hpp"
#include "puente/puente.hpp"

namespace norvek {

// An event loop and the engine that sends the remote calls of its connections; the
// first loop also holds the acceptor. Where the bridge runs several loops, each
// serves the connections it is given from start to end: the loops share nothing but
// the server's accounts.
struct Lazo {
    explicit Lazo(int hilos) : io(hilos), compartido(hilos > 1) {}
    boost::asio::io_context io;
    // Keeps the loop running while it has nothing to do, until the server stops.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guardia{
        io.get_executor()};
    // Whether several threads run this loop: a connection then needs a strand of its
    // own to keep its handlers in order; alone on its thread it does not.
    bool compartido;
    // Its handlers and its closing run one at a time: on a strand when threads share
    // the loop; alone on its thread, on the loop itself, as a strand there would only
    // cost an allocation each time a handler's executor is copied.
    boost::asio::ip::tcp::acceptor acc{
        compartido ? boost::asio::any_io_executor(boost::asio::make_strand(io))
                   : boost::asio::any_io_executor(io.get_executor())};
    // The acceptor on [::1], on the same executor; closed where there is no IPv6 loopback.
    boost::asio::ip::tcp::acceptor acc6{acc.get_executor()};
    boost::asio::steady_timer latido{acc.get_executor()};
    // Sends the remote calls of this loop's connections without blocking it.
    std::unique_ptr<plataforma::MotorHTTP> motor = plataforma::crearMotorHTTP(io);
};

// The executor of a connection on `lazo`: on a strand when threads share the loop.
inline boost::asio::any_io_executor ejecutorDe(Lazo& lazo) {
    return lazo.compartido ? boost::asio::any_io_executor(boost::asio::make_strand(lazo.io))
                           : boost::asio::any_io_executor(lazo.io.get_executor());
}

// The event loops: their heartbeats, the hand-over of a connection from the first to
// another, and their end.
class Lazos {
public:
    Lazos(std::span<const std::unique_ptr<Lazo>> lazos, const std::atomic<bool>& cerrando)
        : cerrando_(cerrando) {
        for (const auto& l : lazos) lazos_.push_back(l.get());
    }

    std::size_t size() const { return lazos_.size(); }
    Lazo& operator[](std::size_t i) { return *lazos_[i]; }

    // Starts every loop's heartbeat.
    void latir() {
        for (Lazo* l : lazos_) latir(*l);
    }

    // Each loop's heartbeat stops on its own loop.
    void pararLatidos() {
        for (Lazo* l : lazos_)
            boost::asio::post(l->acc.get_executor(), [l] { l->latido.cancel(); });
    }

    // Hands a socket of the first loop over to loop `destino`: it leaves the first
    // loop's watch for the other's. The loop it is on afterwards: the first where
    // the hand-over failed.
    std::size_t entregar(boost::asio::ip::tcp::socket& s, std::size_t destino) {
        boost::beast::error_code ec;
        const auto protocolo = s.local_endpoint(ec).protocol();
        if (ec) return 0;
        const auto nativo = s.release(ec);
        if (ec) return 0;  // still open, and still the first loop's
        boost::asio::ip::tcp::socket otro(ejecutorDe(*lazos_[destino]));
        otro.assign(protocolo, nativo, ec);
        if (ec) {
            plataforma::cerrarSocket(static_cast<unsigned long long>(nativo));
            return 0;  // `s` is closed now: the session ends at its first read
        }
        s = std::move(otro);
        return destino;
    }

    // Stops every loop.
    void detener() {
        for (Lazo* l : lazos_) {
            l->guardia.reset();
            l->io.stop();
        }
    }

    // After the loops have stopped: ends the remote calls left, and makes the loops
    // ready to run the handlers left (agotar).
    void detenerMotores() {
        for (Lazo* l : lazos_) {
            l->motor->detener();
            l->io.restart();
        }
    }

    // Runs the handlers left out. A handler may post another, on its loop or another:
    // go round until none runs.
    void agotar() {
        std::size_t corridos = 0;
        do {
            corridos = 0;
            for (Lazo* l : lazos_) {
                l->io.restart();
                corridos += l->io.poll();
            }
        } while (corridos > 0);
    }

private:
    // Each loop keeps a timer due within a second. The connections' deadlines lie
    // further ahead, so arming or dropping one never moves the loop's kernel timer,
    // which would cost a system call on each connection. The beat also gives the
    // kept body blocks back once no body has taken or returned one for a while, so
    // that a bridge at rest holds none of them a second or two after its last body.
    void latir(Lazo& lazo) {
        lazo.latido.expires_after(std::chrono::seconds(1));
        lazo.latido.async_wait([this, &lazo](boost::beast::error_code ec) {
            if (ec || cerrando_) return;
            CuerpoEnBloques::reserva().soltarSiQuieta(std::chrono::steady_clock::now(),
                                                      kQuietudBloques);
            latir(lazo);
        });
    }

    // Kept body blocks are given back when none has been taken or returned for this long.
    static constexpr auto kQuietudBloques = std::chrono::milliseconds(500);

    std::vector<Lazo*> lazos_;
    const std::atomic<bool>& cerrando_;
};

}  // namespace norvek
