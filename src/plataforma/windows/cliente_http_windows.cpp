// The HTTP client on Windows, for blocking callers: each request runs on the
// asynchronous WinHTTP engine (motor_http_windows.cpp) of an event loop the client
// starts on a thread of its own the first time it is used, and the caller waits
// for its end. So a cancellation from another thread never closes a handle
// under a call in progress: it reaches the request's strand, which closes the
// handle as WinHTTP's asynchronous mode documents, and the caller's wait ends
// only after WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING. The engine keeps one
// session per proxy for the client's later requests.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "plataforma/cliente_http.hpp"
#include "plataforma/windows/winhttp_windows.hpp"

namespace norvek::plataforma {

namespace {

namespace asio = boost::asio;

class ClienteWinHTTP final : public ClienteHTTP {
public:
    explicit ClienteWinHTTP(EleccionProxy proxy) : eleccion_(std::move(proxy)) {}
    ~ClienteWinHTTP() override {
        if (!hilo_.joinable()) return;
        guardia_.reset();
        hilo_.join();
        motor_->detener();
        motor_.reset();
    }
    ClienteWinHTTP(const ClienteWinHTTP&) = delete;
    ClienteWinHTTP& operator=(const ClienteWinHTTP&) = delete;

    ResultadoHTTP enviar(const Contexto& ctx, const SolicitudHTTP& s, std::size_t limite2xx,
                         std::size_t limiteOtros) override {
        std::call_once(arranque_, [this] {
            motor_ = crearMotorHTTP(io_);
            hilo_ = std::thread([this] { io_.run(); });
        });
        std::promise<ResultadoHTTP> promesa;
        auto futuro = promesa.get_future();
        // Not owned: the caller holds the client until its request has ended.
        std::shared_ptr<ClienteHTTP> yo(std::shared_ptr<void>(), this);
        asio::post(io_, [&, yo = std::move(yo)]() mutable {
            motor_->enviar(std::move(yo), ctx, s, limite2xx, limiteOtros,
                           [&promesa](ResultadoHTTP r) { promesa.set_value(std::move(r)); });
        });
        return futuro.get();
    }

    const EleccionProxy& eleccion() const { return eleccion_; }

private:
    EleccionProxy eleccion_;
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guardia_{io_.get_executor()};
    std::once_flag arranque_;
    std::unique_ptr<MotorHTTP> motor_;  // made before the loop's thread, ended after it
    std::thread hilo_;
};

}  // namespace

Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy& proxy) {
    return std::shared_ptr<ClienteHTTP>(std::make_shared<ClienteWinHTTP>(proxy));
}

namespace windows {

const EleccionProxy* eleccionDe(const ClienteHTTP& cliente) {
    const auto* propio = dynamic_cast<const ClienteWinHTTP*>(&cliente);
    return propio != nullptr ? &propio->eleccion() : nullptr;
}

}  // namespace windows

}  // namespace norvek::plataforma
