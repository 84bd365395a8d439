// The HTTP client on Linux: HTTP/1.1 on asio's sockets, OpenSSL for TLS, Beast to
// read the answers. A request runs as a chain of handlers on an event loop: the bridge's
// own loop (crearMotorHTTP), or for the blocking calls of the console a loop the
// client starts on a thread of its own the first time it is used.
//
// Each loop keeps the connections its requests leave open, for a later request
// to the same server through the same proxy. Only a request that may be sent
// twice rides one: a kept connection can turn out closed by the server, and the
// request is then sent again on a new one.
//
// The parts live apart: where a request goes and its header block
// (destino_http_posix.cpp), the bytes that need no connection
// (serializacion_http_posix.cpp), TLS (tls_http_posix.cpp), the kept connections
// (reserva_http_posix.cpp) and one request (intercambio_http_posix.cpp). Here:
// the loops, and the client and the engine the rest of the program sees.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "plataforma/posix/conexion_http_posix.hpp"

namespace norvek::plataforma {

namespace {

using posix::Intercambio;
using posix::Preparado;
using posix::Reloj;
using posix::Reserva;
namespace asio = boost::asio;

// ---------------------------------------------------------------------------------
// The client: which proxy its requests take, and the loop of its blocking calls.

// Requests of one loop: its kept connections, and the requests under way.
class Lazo {
public:
    explicit Lazo(asio::any_io_executor ex) : ex_(std::move(ex)) {}
    ~Lazo() { detener(); }

    // From the loop's thread. `fin` runs on the loop, never before this returns.
    // `dueno`, when given, is kept alive until `fin` has run (the client whose
    // proxy choice `eleccion` is).
    void enviar(const EleccionProxy& eleccion, const Contexto& ctx, const SolicitudHTTP& s,
                std::size_t limite2xx, std::size_t limiteOtros, Intercambio::AlTerminar fin,
                std::shared_ptr<const void> dueno = nullptr) {
        if (detenido_ || ctx.cancelado())
            return terminarLuego(std::move(fin), SinRespuesta{true, "cancelada antes de empezar"});
        if (const auto plazo = ctx.plazo(); plazo && *plazo <= Reloj::now())
            return terminarLuego(std::move(fin), SinRespuesta{false, "plazo vencido"});
        std::string error;
        auto rumbo = rumbos_.de(eleccion, s.url, error);
        Preparado p = rumbo ? posix::preparar(std::move(rumbo), s) : Preparado{.error = error};
        if (!p.error.empty())
            return terminarLuego(std::move(fin), SinRespuesta{false, std::move(p.error)});
        auto x = std::make_shared<Intercambio>(ex_, reserva_, s, std::move(p.rumbo), ctx, limite2xx,
                                               limiteOtros, std::move(fin));
        x->dueno = std::move(dueno);
        activos_.emplace(x.get(), x);
        // Whoever ends the request holds it meanwhile: forgetting it here never
        // destroys it under its own feet.
        x->alAcabar = [this, y = x.get()] { activos_.erase(y); };
        x->arrancar(std::move(p.cabecera));
    }

    void detener() {
        detenido_ = true;
        auto activos = std::move(activos_);
        activos_.clear();
        for (const auto& [_, x] : activos) {
            x->alAcabar = nullptr;
            x->abandonar();
        }
        reserva_.vaciar();
    }

private:
    void terminarLuego(Intercambio::AlTerminar fin, ResultadoHTTP r) {
        asio::post(ex_, [fin = std::move(fin), r = std::move(r)]() mutable { fin(std::move(r)); });
    }

    asio::any_io_executor ex_;
    posix::Rumbos rumbos_;
    Reserva reserva_;
    std::unordered_map<Intercambio*, std::shared_ptr<Intercambio>> activos_;
    bool detenido_ = false;
};

class ClienteAsio final : public ClienteHTTP {
public:
    explicit ClienteAsio(EleccionProxy p) : eleccion_(std::move(p)) {}
    ~ClienteAsio() override {
        if (!hilo_.joinable()) return;
        asio::post(io_, [this] { lazo_->detener(); });
        guardia_.reset();
        hilo_.join();
        lazo_.reset();
    }
    ClienteAsio(const ClienteAsio&) = delete;
    ClienteAsio& operator=(const ClienteAsio&) = delete;

    ResultadoHTTP enviar(const Contexto& ctx, const SolicitudHTTP& s, std::size_t limite2xx,
                         std::size_t limiteOtros) override {
        std::call_once(arranque_, [this] {
            lazo_ = std::make_unique<Lazo>(io_.get_executor());
            hilo_ = std::thread([this] { io_.run(); });
        });
        std::promise<ResultadoHTTP> promesa;
        auto futuro = promesa.get_future();
        asio::post(io_, [&] {
            lazo_->enviar(eleccion_, ctx, s, limite2xx, limiteOtros,
                          [&promesa](ResultadoHTTP r) { promesa.set_value(std::move(r)); });
        });
        return futuro.get();
    }

    const EleccionProxy& eleccion() const { return eleccion_; }

private:
    EleccionProxy eleccion_;
    // The loop of the blocking calls, started by the first of them.
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guardia_{io_.get_executor()};
    std::once_flag arranque_;
    std::unique_ptr<Lazo> lazo_;  // made and ended on the loop's side
    std::thread hilo_;
};

class MotorAsio final : public MotorHTTP {
public:
    explicit MotorAsio(asio::io_context& io) : io_(io), lazo_(io.get_executor()) {}

    void enviar(std::shared_ptr<ClienteHTTP> cliente, const Contexto& ctx, const SolicitudHTTP& s,
                std::size_t limite2xx, std::size_t limiteOtros, AlTerminar fin) override {
        auto* propio = dynamic_cast<ClienteAsio*>(cliente.get());
        if (propio == nullptr)
            return asio::post(io_, [fin = std::move(fin)] {
                fin(SinRespuesta{false, "cliente no admitido"});
            });
        // The client outlives its requests: it holds the proxy they were prepared with.
        lazo_.enviar(propio->eleccion(), ctx, s, limite2xx, limiteOtros, std::move(fin),
                     std::move(cliente));
    }

    void detener() override { lazo_.detener(); }

private:
    asio::io_context& io_;
    Lazo lazo_;
};

}  // namespace

Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy& proxy) {
    return std::shared_ptr<ClienteHTTP>(std::make_shared<ClienteAsio>(proxy));
}

std::unique_ptr<MotorHTTP> crearMotorHTTP(boost::asio::io_context& io) {
    return std::make_unique<MotorAsio>(io);
}

}  // namespace norvek::plataforma
