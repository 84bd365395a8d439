#include "puente/servidor.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "plataforma/red.hpp"

namespace norvek {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLecturaCabecera = 10s;
constexpr auto kLecturaSolicitud = 120s;
constexpr auto kGraciaCierre = 30s;
constexpr auto kMargenEscritura = 60s;
constexpr std::size_t kLimiteCabecera = 65536;

class Servidor;

// One connection: one request, one answer, then the connection is closed.
class Sesion : public std::enable_shared_from_this<Sesion> {
public:
    Sesion(tcp::socket s, Servidor& srv);
    ~Sesion();
    // Starts reading the request on the connection's own strand.
    void arrancar();
    // Closes the connection at once, whatever it is doing.
    void abortar();
    // Closes the connection when it has not started a request yet.
    void cerrarSiInactiva();

private:
    void iniciar();
    void alCabecera(beast::error_code ec);
    void leerCuerpo(planConCuerpo plan);
    void alCuerpo(beast::error_code ec);
    void ejecutar(std::function<respuestaLocal()> trabajo);
    void vigilarCliente();
    void escribir(respuestaLocal r);
    void cerrar();
    void descartarYCerrar();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Servidor& srv_;
    puente& puente_;
    // Ends when the local client goes away or the write time runs out.
    Contexto ctx_ = Contexto::fondo().conCancelacion();
    Reloj::time_point inicio_;
    asio::steady_timer limiteEscritura_;
    asio::steady_timer cierre_;
    cupo lugar_;
    planConCuerpo planCuerpo_{};
    std::shared_ptr<http::response<http::string_body>> respuesta_;
    std::array<char, 4096> descarte_{};
    bool iniciada_ = false;
    bool respondida_ = false;
    bool leyendo_ = false;
};

class Servidor {
public:
    Servidor(asio::io_context& io, tcp::acceptor& acc, puente& p)
        : io_(io),
          acc_(acc),
          puente_(p),
          guardia_(asio::make_work_guard(io)),
          control_(asio::make_strand(io)),
          limiteCierre_(control_) {}

    void aceptar() {
        acc_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
            if (ec == asio::error::operation_aborted || cerrando_) return;
            if (ec) {
                // Out of descriptors and similar passing conditions: try again shortly.
                if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                    ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
                    auto t = std::make_shared<asio::steady_timer>(io_, 100ms);
                    t->async_wait([this, t](beast::error_code) { aceptar(); });
                    return;
                }
                fallo_ = ec.message();
                terminar();
                return;
            }
            auto sesion = std::make_shared<Sesion>(std::move(s), *this);
            registrar(sesion.get(), sesion);
            sesion->arrancar();
            aceptar();
        });
    }

    void registrar(Sesion* s, const std::weak_ptr<Sesion>& w) {
        std::lock_guard lock(mu_);
        sesiones_[s] = w;
    }

    void olvidar(Sesion* s) {
        bool ultima = false;
        {
            std::lock_guard lock(mu_);
            sesiones_.erase(s);
            ultima = cerrando_ && sesiones_.empty();
        }
        if (ultima) terminar();
    }

    // Stop accepting, close idle connections and wait for the others. The
    // start and the end of the shutdown run on one strand, so that the end
    // (which the last connection may bring about on another thread) never
    // runs in the middle of the start and leaves the grace timer behind.
    void iniciarCierre(Reloj::duration gracia) {
        asio::dispatch(control_, [this, gracia] {
            if (cerrando_.exchange(true) || terminado_) return;
            beast::error_code ec;
            acc_.close(ec);
            std::vector<std::shared_ptr<Sesion>> vivas;
            bool ninguna = false;
            {
                std::lock_guard lock(mu_);
                for (auto& [p, w] : sesiones_) {
                    if (auto s = w.lock()) vivas.push_back(std::move(s));
                }
                ninguna = sesiones_.empty();
            }
            for (auto& s : vivas) s->cerrarSiInactiva();
            if (ninguna) return terminarEnControl();
            limiteCierre_.expires_after(gracia);
            limiteCierre_.async_wait([this](beast::error_code e) {
                if (!e) terminarEnControl();
            });
        });
    }

    void terminar() {
        asio::dispatch(control_, [this] { terminarEnControl(); });
    }

    void terminarEnControl() {
        if (terminado_.exchange(true)) return;
        cerrando_ = true;
        beast::error_code ec;
        acc_.close(ec);
        limiteCierre_.cancel();
        guardia_.reset();
        io_.stop();
    }

    // After the loop has stopped: let remote calls end, then close every
    // connection left and run their handlers out, so that nothing outlives the server.
    void finalizar() {
        trabajadores_.join();
        io_.restart();
        limiteCierre_.cancel();
        std::vector<std::shared_ptr<Sesion>> vivas;
        {
            std::lock_guard lock(mu_);
            for (auto& [p, w] : sesiones_) {
                if (auto s = w.lock()) vivas.push_back(std::move(s));
            }
        }
        for (auto& s : vivas) s->abortar();
        vivas.clear();
        io_.run();
    }

    puente& elPuente() { return puente_; }
    asio::thread_pool& trabajadores() { return trabajadores_; }
    const std::string& fallo() const { return fallo_; }
    bool cerrando() const { return cerrando_; }

private:
    asio::io_context& io_;
    tcp::acceptor& acc_;
    puente& puente_;
    asio::executor_work_guard<asio::io_context::executor_type> guardia_;
    asio::strand<asio::io_context::executor_type> control_;
    asio::steady_timer limiteCierre_;
    // Remote calls block; they run here, never on the threads that serve sockets.
    asio::thread_pool trabajadores_{8};
    std::mutex mu_;
    std::unordered_map<Sesion*, std::weak_ptr<Sesion>> sesiones_;
    std::atomic<bool> cerrando_{false};
    std::atomic<bool> terminado_{false};
    std::string fallo_;

public:
    ~Servidor() { trabajadores_.join(); }
};

Sesion::Sesion(tcp::socket s, Servidor& srv)
    : stream_(std::move(s)),
      srv_(srv),
      puente_(srv.elPuente()),
      limiteEscritura_(stream_.get_executor()),
      cierre_(stream_.get_executor()) {}

Sesion::~Sesion() {
    srv_.olvidar(this);
}

void Sesion::arrancar() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->iniciar(); });
}

void Sesion::abortar() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        self->respondida_ = true;
        self->ctx_.cancelar();
        self->cerrar();
    });
}

void Sesion::iniciar() {
    inicio_ = Reloj::now();
    parser_.emplace();
    parser_->header_limit(kLimiteCabecera);
    // Limits depend on the route; they are checked once the header is known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(kLecturaCabecera);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->alCabecera(ec); });
}

void Sesion::cerrarSiInactiva() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        if (!self->iniciada_ && self->buffer_.size() == 0 && !self->parser_->got_some())
            self->cerrar();
    });
}

void Sesion::alCabecera(beast::error_code ec) {
    iniciada_ = true;
    if (ec) {
        if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding) {
            escribir(sobreDeError(400, textos::kContentLength));
        } else if (ec == http::error::header_limit) {
            escribir(respuestaLocal{431, ""});
        } else if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                   ec == asio::error::operation_aborted || ec == asio::error::eof ||
                   ec == asio::error::connection_reset) {
            cerrar();
        } else {
            escribir(respuestaLocal{400, ""});
        }
        return;
    }
    const auto& req = parser_->get();
    cabeceraLocal c;
    c.metodo = std::string(req.method_string());
    c.destino = std::string(req.target());
    for (const auto& f : req)
        c.campos.emplace_back(std::string(f.name_string()), std::string(f.value()));

    // From the end of the header, the whole answer must be written within espera + 60 s.
    limiteEscritura_.expires_after(puente_.espera + kMargenEscritura);
    limiteEscritura_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (e) return;
        self->ctx_.cancelar();
        self->cerrar();
    });

    auto plan = puente_.ServeHTTP(c);
    if (auto* inmediato = std::get_if<planInmediato>(&plan)) {
        escribir(std::move(inmediato->respuesta));
    } else if (auto* consulta = std::get_if<planConsulta>(&plan)) {
        lugar_ = std::move(consulta->lugar);
        ejecutar([p = &puente_, ctx = ctx_, clave = consulta->clave] {
            return p->reenviarConsulta(ctx, clave);
        });
    } else {
        leerCuerpo(std::move(std::get<planConCuerpo>(plan)));
    }
}

void Sesion::leerCuerpo(planConCuerpo plan) {
    lugar_ = std::move(plan.lugar);
    planCuerpo_ = std::move(plan);
    parser_->body_limit(planCuerpo_.largo);
    stream_.expires_at(inicio_ + kLecturaSolicitud);
    auto leer = [self = shared_from_this()] {
        self->stream_.expires_at(self->inicio_ + kLecturaSolicitud);
        http::async_read(self->stream_, self->buffer_, *self->parser_,
                         [self](beast::error_code ec, std::size_t) { self->alCuerpo(ec); });
    };
    const auto expect = parser_->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
        // The client waits for this before it sends a large body.
        auto continuar = std::make_shared<http::response<http::empty_body>>(
            http::status::continue_, parser_->get().version());
        http::async_write(
            stream_, *continuar,
            [self = shared_from_this(), continuar, leer](beast::error_code ec, std::size_t) {
                if (ec) return self->cerrar();
                leer();
            });
        return;
    }
    leer();
}

void Sesion::alCuerpo(beast::error_code ec) {
    if (ec) {
        escribir(sobreDeError(408, textos::kCargaAgotada));
        return;
    }
    stream_.expires_never();
    auto cuerpo = std::make_shared<std::string>(std::move(parser_->get().body()));
    const auto& req = parser_->get();
    if (planCuerpo_.tipo == tipoRuta::documento) {
        std::string tipo(req[http::field::content_type]);
        std::string clave(req["Idempotency-Key"]);
        ejecutar([p = &puente_, ctx = ctx_, ruta = planCuerpo_.ruta, cuerpo, tipo, clave] {
            return p->reenviarDocumento(ctx, ruta, *cuerpo, tipo, clave);
        });
    } else {
        ejecutar([p = &puente_, ctx = ctx_, ruta = planCuerpo_.ruta, tipo = planCuerpo_.tipo,
                  cuerpo] { return p->reenviarJSON(ctx, ruta, tipo, *cuerpo); });
    }
}

void Sesion::ejecutar(std::function<respuestaLocal()> trabajo) {
    stream_.expires_never();
    vigilarCliente();
    asio::post(srv_.trabajadores(), [self = shared_from_this(), trabajo = std::move(trabajo)] {
        respuestaLocal r = trabajo();
        asio::post(self->stream_.get_executor(),
                   [self, r = std::move(r)]() mutable { self->escribir(std::move(r)); });
    });
}

// While the remote call runs, a read that ends tells that the client went
// away; after the answer, the same read drains what the client still sends
// until it closes.
void Sesion::vigilarCliente() {
    leyendo_ = true;
    stream_.async_read_some(asio::buffer(descarte_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                self->leyendo_ = false;
                                if (ec) {
                                    if (self->respondida_) return self->cerrar();
                                    self->ctx_.cancelar();
                                    return;
                                }
                                self->vigilarCliente();
                            });
}

void Sesion::escribir(respuestaLocal r) {
    if (respondida_) return;
    respondida_ = true;
    respuesta_ = std::make_shared<http::response<http::string_body>>();
    auto& res = *respuesta_;
    res.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
    res.result(r.estado);
    if (!r.cuerpo.empty()) {
        res.set(http::field::content_type, "application/json; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
    }
    const auto largo = r.cuerpo.size();
    // An answer to HEAD announces its length but carries no body.
    if (parser_ && parser_->is_header_done() && parser_->get().method() == http::verb::head)
        r.cuerpo.clear();
    res.body() = std::move(r.cuerpo);
    res.content_length(largo);
    res.set(http::field::connection, "close");
    stream_.expires_never();
    http::async_write(stream_, res, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->lugar_ = cupo();  // the slot is free once the answer is out
        if (ec) return self->cerrar();
        self->descartarYCerrar();
    });
}

// After the answer: stop sending and give the client a moment to read it
// before the connection is torn down, so that unread request bytes do not
// turn the close into a reset that loses the answer.
void Sesion::descartarYCerrar() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    cierre_.expires_after(500ms);
    cierre_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->cerrar();
    });
    if (!leyendo_) vigilarCliente();
}

void Sesion::cerrar() {
    beast::error_code ec;
    limiteEscritura_.cancel();
    cierre_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
}

}  // namespace

Hecho servirPuente(const Contexto& parada, puente& p,
                   const std::function<void(const std::string&)>& alEscuchar) {
    const long long puerto = p.puerto.load();
    const std::string errorEscucha = "No se pudo escuchar en 127.0.0.1:" + std::to_string(puerto) +
                                     ": el puerto está en uso o no está permitido.";
    if (puerto < 0 || puerto > 65535) return falla(errConfig(errorEscucha));

    asio::io_context io;
    tcp::acceptor acc(io);
    beast::error_code ec;
    const tcp::endpoint punto(asio::ip::make_address_v4("127.0.0.1"),
                              static_cast<unsigned short>(puerto));
    acc.open(punto.protocol(), ec);
    if (!ec)
        plataforma::prepararSocketEscucha(static_cast<unsigned long long>(acc.native_handle()));
    if (!ec) acc.bind(punto, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return falla(errConfig(errorEscucha));
    if (puerto == 0) p.puerto = acc.local_endpoint().port();
    if (alEscuchar) alEscuchar("127.0.0.1:" + std::to_string(p.puerto.load()));

    std::string fallo;
    {
        Servidor srv(io, acc, p);
        srv.aceptar();
        auto suscripcion = parada.alCancelar([&] { srv.iniciarCierre(p.espera + kGraciaCierre); });
        std::thread otro([&] { io.run(); });
        io.run();
        otro.join();
        suscripcion = {};
        srv.finalizar();
        fallo = srv.fallo();
    }
    if (!fallo.empty())
        return falla(Error::plataforma("El puente dejó de aceptar conexiones: " + fallo));
    return {};
}

}  // namespace norvek
