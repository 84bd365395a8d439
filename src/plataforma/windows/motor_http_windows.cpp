// Requests sent from an event loop on Windows: each runs the blocking WinHTTP
// client on a worker thread, and its result is posted back to the loop.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "plataforma/cliente_http.hpp"

namespace norvek::plataforma {

namespace {

class MotorHilos final : public MotorHTTP {
public:
    explicit MotorHilos(boost::asio::io_context& io) : io_(io) {}
    ~MotorHilos() override { hilos_.join(); }
    MotorHilos(const MotorHilos&) = delete;
    MotorHilos& operator=(const MotorHilos&) = delete;

    void enviar(std::shared_ptr<ClienteHTTP> cliente, const Contexto& ctx, const SolicitudHTTP& s,
                std::size_t limite2xx, std::size_t limiteOtros, AlTerminar fin) override {
        if (detenido_) {
            // The workers are gone: the request ends here, on the loop.
            boost::asio::post(io_, [fin = std::move(fin)] {
                fin(SinRespuesta{true, "cancelada antes de empezar"});
            });
            return;
        }
        boost::asio::post(hilos_, [this, cliente = std::move(cliente), ctx, &s, limite2xx,
                                   limiteOtros, fin = std::move(fin)]() mutable {
            ResultadoHTTP r = cliente->enviar(ctx, s, limite2xx, limiteOtros);
            boost::asio::post(
                io_, [fin = std::move(fin), r = std::move(r)]() mutable { fin(std::move(r)); });
        });
    }

    // The calls under way end by their own deadlines or cancellations.
    void detener() override {
        hilos_.join();
        detenido_ = true;
    }

private:
    boost::asio::io_context& io_;
    // As many as the requests the bridge forwards at once.
    boost::asio::thread_pool hilos_{8};
    bool detenido_ = false;
};

}  // namespace

std::unique_ptr<MotorHTTP> crearMotorHTTP(boost::asio::io_context& io) {
    return std::make_unique<MotorHilos>(io);
}

}  // namespace norvek::plataforma
