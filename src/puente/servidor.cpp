#include "puente/servidor.hpp"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/arena.hpp"
#include "plataforma/cliente_http.hpp"
#include "plataforma/escucha_bucle.hpp"
#include "plataforma/memoria.hpp"
#include "plataforma/red.hpp"
#include "puente/escucha.hpp"
#include "puente/lazos.hpp"
#include "puente/registro_conexiones.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLecturaCabecera = 10s;
// Calls still running this long before a stop's grace ends are cut, so that their
// clients get an answer before the connections are torn down.
constexpr auto kAntesDelFinDeGracia = 5s;
constexpr auto kMargenEscritura = 60s;
constexpr std::size_t kLimiteCabecera = 65536;
// How often the state of a connection whose client sent bytes during the remote call
// is looked at (Sesion::vigilarEstado).
constexpr auto kVigiliaEstado = 1s;

// Whether an operation on a non-blocking socket stopped only because the socket
// has, for now, nothing more to give or no more room: the rest is waited for.
bool hayQueEsperar(const beast::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

class Servidor;

// One connection: one request, one answer, then the connection is closed.
class Sesion : public std::enable_shared_from_this<Sesion> {
public:
    Sesion(tcp::socket s, Servidor& srv, plataforma::MotorHTTP& motor);
    ~Sesion();
    // Starts reading the request on the connection's executor.
    void arrancar();
    // Closes the connection at once, whatever it is doing.
    void abortar();
    // Closes the connection when it has not started a request yet.
    void cerrarSiInactiva();
    // Makes room for a new connection: closes this one when its request's header has
    // not come whole yet, or answers 503 when its body is still coming.
    void desalojar();
    // Ends the remote call under way now (a stop's grace is running out).
    void cortarLlamada();
    // Answers 503 at once and closes: the server holds all the connections it may.
    void rechazar();
    // Whether the request is still coming, header or body (read from any thread).
    bool enviandoSolicitud() const { return !iniciada_.load() || recibiendo_.load(); }
    // When the request last brought bytes (its start, for a header still awaited).
    Reloj::rep ultimoProgreso() const { return progreso_.load(); }

private:
    void iniciar();
    void alCabecera(beast::error_code ec);
    void leerCuerpo(PlanConCuerpo plan);
    void alCuerpo(beast::error_code ec);
    void leerResto();
    void alLeido(beast::error_code ec, std::size_t n);
    void plazoDelCuerpo();
    void progresar() { progreso_ = Reloj::now().time_since_epoch().count(); }
    void atender(PasoReenvio primero);
    void reenviar(PasoReenvio paso);
    void alLlamada(plataforma::ResultadoHTTP r);
    void vigilarCliente();
    void vigilarEstado();
    void escribir(RespuestaLocal r);
    void anotar(const RespuestaLocal& r);
    void soltar();
    void cerrar();
    void descartarYCerrar();

    tcp::socket socket_;
    beast::flat_buffer buffer_;
    // The request's header fields are carved from here; declared before the parser,
    // so that it outlives it.
    Arena arena_;
    // It reads the header only: the body is read straight into its blocks (leerResto).
    std::optional<http::request_parser<http::empty_body, AsignadorArena<char>>> parser_;
    Servidor& srv_;
    puente& puente_;
    plataforma::MotorHTTP& motor_;
    CuerpoEnBloques cuerpo_;     // the request's body, kept until the answer is handed over
    std::uint64_t falta_ = 0;    // the body's declared bytes not read yet
    bool cuerpoEntero_ = false;  // the whole body has been read
    // Ends when the local client goes away or the write time runs out.
    Contexto ctx_ = Contexto::fondo();
    Reloj::time_point inicio_;
    asio::steady_timer limiteEscritura_;
    // The time left for the request's header, then for its body (the whole request's
    // time, and sinProgreso from the body's last bytes): past it the read is
    // cancelled; a header that did not come closes the connection, a body that did
    // not gets 408. After the answer, the moment the client has to read it
    // before the connection is torn down (descartarYCerrar).
    asio::steady_timer limiteLectura_;
    Cupo lugar_;  // held by the remote call under way
    // The answer's bytes, counted in the bodies' budget until they are out.
    CargaPresupuesto cargaRespuesta_;
    PlanConCuerpo planCuerpo_{};
    std::shared_ptr<LlamadaPuente> llamada_;  // the remote call under way
    Reloj::time_point inicioLlamada_;
    std::size_t rutaMetrica_ = kMetricaNinguna;  // where the request is counted
    // For the request log: whether the request was forwarded, its body's size,
    // and how its last remote call ended.
    bool reenviada_ = false;
    std::uint64_t bytesEntrada_ = 0;
    std::optional<DesenlaceLlamada> desenlace_;
    std::string cabeceraRespuesta_;
    std::string cuerpoRespuesta_;
    // While the remote call runs the client has nothing to send: a look at the first
    // byte waiting tells whether it went away or sent more. Draining after the answer
    // takes larger bites, in a buffer made only then: most connections never need it.
    std::array<char, 1> vistazo_;
    std::unique_ptr<std::array<char, 4096>> descarte_;
    std::atomic<bool> iniciada_{false};
    std::atomic<bool> recibiendo_{false};  // the body is being read
    // From the accept on, so that a connection not yet started is not the stalest.
    std::atomic<Reloj::rep> progreso_{Reloj::now().time_since_epoch().count()};
    bool respondida_ = false;
    bool leyendoCuerpo_ = false;
    bool desalojada_ = false;  // its body's read was ended to make room
    bool leyendo_ = false;
    bool sobrante_ = false;  // the client sent bytes after its request
};

// The server: the listener, the registry of connections and the loops, put together,
// and its stop.
class Servidor {
public:
    Servidor(std::span<const std::unique_ptr<Lazo>> lazos, puente& p)
        : puente_(p),
          lazos_(lazos, cerrando_),
          escucha_(
              *lazos.front(), cerrando_, [this](tcp::socket s) { alAceptar(std::move(s)); },
              [this](const std::string& fallo) { fallar(fallo); }),
          registro_(lazos.size(), p.conexionesMaximas),
          control_(asio::make_strand(lazos.front()->io)),
          limiteCierre_(control_),
          limiteLlamadas_(control_) {}

    // Starts every loop's heartbeat, and the first accept on each listener.
    void arrancar() {
        lazos_.latir();
        escucha_.arrancar();
    }

    // A connection was accepted: it is served on the loop lazoParaConexion chooses,
    // when it is admitted (RegistroConexiones::admitir); otherwise it gets 503.
    void alAceptar(tcp::socket s) {
        const std::size_t destino = repartir(s);
        auto sesion = std::make_shared<Sesion>(std::move(s), *this, *lazos_[destino].motor);
        if (registrar(sesion.get(), sesion, destino))
            sesion->arrancar();
        else
            sesion->rechazar();
    }

    // The loop a new connection is served on; one other than the first gets the
    // socket handed over.
    std::size_t repartir(tcp::socket& s) {
        if (lazos_.size() == 1) return 0;
        const std::size_t menos = registro_.lazoNuevo();
        if (menos == 0) return 0;
        return lazos_.entregar(s, menos);
    }

    bool registrar(Sesion* s, const std::weak_ptr<Sesion>& w, std::size_t lazo) {
        auto admision = registro_.admitir(s, w, lazo);
        if (admision.desalojada || !admision.admitida)
            puente_.metricas.rechazo(CausaRechazo::conexiones);
        if (admision.desalojada) admision.desalojada->desalojar();
        return admision.admitida;
    }

    // A connection announced a large body: it weighs more on its loop from now on.
    void cuerpoGrande(Sesion* s) { registro_.cuerpoGrande(s); }

    void olvidar(Sesion* s) {
        const bool ninguna = registro_.olvidar(s);
        if (cerrando_ && ninguna) terminar();
    }

    // Stop accepting, close idle connections and wait for the others. The
    // start and the end of the shutdown run on one strand, so that the end
    // (which the last connection may bring about on another thread) never
    // runs in the middle of the start and leaves the grace timer behind.
    void iniciarCierre(Reloj::duration gracia) {
        asio::dispatch(control_, [this, gracia] {
            if (cerrando_.exchange(true) || terminado_) return;
            cerrarAceptador();
            bool ninguna = false;
            auto vivas = registro_.vivas(&ninguna);
            for (auto& s : vivas) s->cerrarSiInactiva();
            if (ninguna) return terminarEnControl();
            limiteCierre_.expires_after(gracia);
            limiteCierre_.async_wait([this](beast::error_code e) {
                if (!e) terminarEnControl();
            });
            // No remote call starts once stopping (Sesion::reenviar); those under way
            // are cut shortly before the grace ends, so that they end within it, with
            // an answer to their clients, whatever their own deadline.
            const auto antes = std::min<Reloj::duration>(kAntesDelFinDeGracia, gracia / 2);
            limiteLlamadas_.expires_after(gracia - antes);
            limiteLlamadas_.async_wait([this](beast::error_code e) {
                if (e) return;
                for (auto& s : registro_.vivas()) s->cortarLlamada();
            });
        });
    }

    void terminar() {
        asio::dispatch(control_, [this] { terminarEnControl(); });
    }

    void terminarEnControl() {
        if (terminado_.exchange(true)) return;
        cerrando_ = true;
        cerrarAceptador();
        limiteCierre_.cancel();
        limiteLlamadas_.cancel();
        lazos_.detener();
    }

    // After the loop has stopped: end the remote calls left, close every
    // connection left and run their handlers out, so that nothing outlives the server.
    void finalizar() {
        lazos_.detenerMotores();
        limiteCierre_.cancel();
        limiteLlamadas_.cancel();
        auto vivas = registro_.vivas();
        for (auto& s : vivas) s->abortar();
        vivas.clear();
        lazos_.agotar();
    }

    puente& elPuente() { return puente_; }
    // Whether a stop has begun: no new remote call starts then.
    bool cerrando() const { return cerrando_.load(); }
    std::string fallo() {
        std::lock_guard lock(mu_);
        return fallo_;
    }

private:
    // The listener failed for good: the server stops, and says why.
    void fallar(const std::string& fallo) {
        {
            std::lock_guard lock(mu_);
            if (fallo_.empty()) fallo_ = fallo;
        }
        terminar();
    }

    void cerrarAceptador() {
        escucha_.cerrar();
        lazos_.pararLatidos();
    }

    std::atomic<bool> cerrando_{false};
    std::atomic<bool> terminado_{false};
    puente& puente_;
    Lazos lazos_;
    Escucha escucha_;
    RegistroConexiones<Sesion> registro_;
    asio::strand<asio::io_context::executor_type> control_;
    asio::steady_timer limiteCierre_;
    asio::steady_timer limiteLlamadas_;  // cuts the calls left shortly before the grace ends
    std::mutex mu_;                      // over fallo_
    std::string fallo_;
};

Sesion::Sesion(tcp::socket s, Servidor& srv, plataforma::MotorHTTP& motor)
    : socket_(std::move(s)),
      srv_(srv),
      puente_(srv.elPuente()),
      motor_(motor),
      limiteEscritura_(socket_.get_executor()),
      limiteLectura_(socket_.get_executor()) {
    // Made before the session is registered: a server stopping on another thread
    // may look at it before it has started.
    parser_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(AsignadorArena<char>(arena_)));
    parser_->header_limit(kLimiteCabecera);
    // Limits depend on the route; they are checked once the header is known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    puente_.metricas.conexionAbierta();
}

Sesion::~Sesion() {
    puente_.metricas.conexionCerrada();
    srv_.olvidar(this);
}

void Sesion::arrancar() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->iniciar(); });
}

void Sesion::abortar() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        self->respondida_ = true;
        self->ctx_.cancelar();
        self->cerrar();
    });
}

void Sesion::iniciar() {
    inicio_ = Reloj::now();
    progreso_ = inicio_.time_since_epoch().count();
    // A write that cannot go out whole at once returns what it wrote instead of
    // waiting (see escribir). Asynchronous operations work the same either way.
    beast::error_code nb;
    socket_.non_blocking(true, nb);
    // A client usually sends its request along with the connection: what is already
    // here is read at once, and only a request still on its way is waited for.
    if (!nb) {
        beast::error_code ec;
        http::read_header(socket_, buffer_, *parser_, ec);
        if (!hayQueEsperar(ec)) return alCabecera(ec);
    }
    // Past its time the read is cancelled, and the connection closed (alCabecera).
    limiteLectura_.expires_after(kLecturaCabecera);
    limiteLectura_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (e || self->iniciada_) return;
        beast::error_code ignorado;
        self->socket_.cancel(ignorado);
    });
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->alCabecera(ec); });
}

void Sesion::desalojar() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->iniciada_) return self->cerrar();
        if (!self->leyendoCuerpo_) return;
        // The read ends, and alCuerpo answers.
        self->desalojada_ = true;
        beast::error_code ignorado;
        self->socket_.cancel(ignorado);
    });
}

void Sesion::cortarLlamada() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        if (self->llamada_) self->llamada_->llamada.ctx.cancelar();
    });
}

void Sesion::rechazar() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        self->inicio_ = Reloj::now();
        self->iniciada_ = true;
        beast::error_code nb;
        self->socket_.non_blocking(true, nb);
        self->escribir(sobreDeError(503, textos::kDemasiadasSolicitudes));
    });
}

void Sesion::cerrarSiInactiva() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->iniciada_ && self->buffer_.size() == 0 && !self->parser_->got_some())
            self->cerrar();
    });
}

void Sesion::alCabecera(beast::error_code ec) {
    iniciada_ = true;
    limiteLectura_.cancel();
    if (ec) {
        if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding) {
            escribir(sobreDeError(400, textos::kContentLength));
        } else if (ec == http::error::header_limit) {
            puente_.metricas.rechazo(CausaRechazo::limites);
            escribir(RespuestaLocal{431, ""});
        } else if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                   ec == asio::error::operation_aborted || ec == asio::error::eof ||
                   ec == asio::error::connection_reset) {
            cerrar();
        } else {
            escribir(RespuestaLocal{400, ""});
        }
        return;
    }
    const auto& req = parser_->get();
    const auto vista = [](auto v) { return std::string_view(v.data(), v.size()); };
    CabeceraLocal c;
    c.metodo = vista(req.method_string());
    c.destino = vista(req.target());
    c.campos.reserve(static_cast<std::size_t>(std::distance(req.begin(), req.end())));
    for (const auto& f : req) c.campos.emplace_back(vista(f.name_string()), vista(f.value()));

    // From the end of the header, the whole answer must be written within espera + 60 s.
    limiteEscritura_.expires_after(puente_.espera + kMargenEscritura);
    limiteEscritura_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (e) return;
        self->ctx_.cancelar();
        self->cerrar();
    });

    auto plan = puente_.ServeHTTP(c, &rutaMetrica_);
    if (auto* inmediato = std::get_if<PlanInmediato>(&plan)) {
        escribir(std::move(inmediato->respuesta));
    } else if (auto* consulta = std::get_if<PlanConsulta>(&plan)) {
        reenviada_ = true;
        lugar_ = std::move(consulta->lugar);
        atender(puente_.reenviarConsulta(ctx_, consulta->clave));
    } else {
        leerCuerpo(std::move(std::get<PlanConCuerpo>(plan)));
    }
}

void Sesion::leerCuerpo(PlanConCuerpo plan) {
    // A request for a forwarding route gets its line in the log, whatever its end.
    reenviada_ = true;
    planCuerpo_ = std::move(plan);
    if (planCuerpo_.largo >= kCuerpoGrande) srv_.cuerpoGrande(this);
    // The body's blocks count in the bridge's budget as they are taken.
    cuerpo_.limitarCon(&puente_.bytesCuerpos);
    falta_ = planCuerpo_.largo;
    leyendoCuerpo_ = true;
    recibiendo_ = true;
    progresar();
    plazoDelCuerpo();
    const auto expect = parser_->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
        // The client waits for this before it sends a large body.
        auto continuar = std::make_shared<http::response<http::empty_body>>(
            http::status::continue_, parser_->get().version());
        http::async_write(
            socket_, *continuar,
            [self = shared_from_this(), continuar](beast::error_code ec, std::size_t) {
                if (ec) return self->alCuerpo(ec);
                self->leerResto();
            });
        return;
    }
    leerResto();
}

// Past the whole request's time, or sinProgreso after the body's last bytes, the
// read is cancelled and the client gets 408 (alCuerpo). One wait covers both: when it
// ends early because bytes came meanwhile, it is set again from them.
void Sesion::plazoDelCuerpo() {
    const auto fin = [this] {
        const Reloj::time_point ultimo{Reloj::duration(progreso_.load())};
        return std::min(inicio_ + puente_.lecturaSolicitud, ultimo + puente_.sinProgreso);
    };
    limiteLectura_.expires_at(fin());
    limiteLectura_.async_wait([self = shared_from_this(), fin](beast::error_code e) {
        // Past its time, unless the body came meanwhile (the wait may end after it).
        if (e || !self->leyendoCuerpo_) return;
        if (Reloj::now() < fin()) return self->plazoDelCuerpo();
        beast::error_code ignorado;
        self->socket_.cancel(ignorado);
    });
}

// The body is read a piece at a time, so that each piece counts as progress, straight
// into its blocks: what came along with the header is the only part copied. Each read
// takes as much as has arrived and the block has room for, a new block being taken
// only once bytes are waiting for it, so that the memory still follows the bytes
// that came. Measured on fifteen cores against reads through the HTTP library's
// buffer (up to 256 KiB, then copied into the blocks): 16 documents of 50 MB, 8 at a
// time, took 622 reads instead of 15,117, a 1 MB document 10 instead of about 20,
// and no byte after the header is copied.
void Sesion::leerResto() {
    if (const std::size_t enBuffer = std::min<std::uint64_t>(falta_, buffer_.size());
        enBuffer > 0) {
        const auto n = static_cast<std::size_t>(falta_);
        const bool cupo = cuerpo_.agregar(
            {static_cast<const char*>(buffer_.data().data()), enBuffer}, n - enBuffer);
        buffer_.consume(enBuffer);
        falta_ -= enBuffer;
        progresar();
        // No room left for bodies: the session answers 503 (see alCuerpo).
        if (!cupo) return alCuerpo(http::error::buffer_overflow);
    }
    if (falta_ == 0) {
        cuerpoEntero_ = true;
        return alCuerpo({});
    }
    if (cuerpo_.lleno()) {
        socket_.async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return self->alCuerpo(ec);
                const auto e = self->cuerpo_.espacio(static_cast<std::size_t>(self->falta_));
                if (e.empty()) return self->alCuerpo(http::error::buffer_overflow);
                self->socket_.async_read_some(
                    asio::buffer(e.data(), e.size()),
                    [self](beast::error_code ec2, std::size_t n) { self->alLeido(ec2, n); });
            });
        return;
    }
    const auto e = cuerpo_.espacio(static_cast<std::size_t>(falta_));
    socket_.async_read_some(
        asio::buffer(e.data(), e.size()),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->alLeido(ec, n); });
}

void Sesion::alLeido(beast::error_code ec, std::size_t n) {
    if (n > 0) {
        cuerpo_.confirmar(n);
        falta_ -= n;
        progresar();
    }
    if (ec && falta_ > 0) return alCuerpo(ec);
    leerResto();
}

void Sesion::alCuerpo(beast::error_code ec) {
    leyendoCuerpo_ = false;
    recibiendo_ = false;
    limiteLectura_.cancel();
    bytesEntrada_ = cuerpo_.size();
    puente_.metricas.bytesDeClientes(bytesEntrada_);
    if (ec) {
        // Bodies already hold all the bridge keeps for them, or this one made room for a
        // new connection: the client may try again shortly. Otherwise it did not come.
        const bool sinLugar = desalojada_ || cuerpo_.sinPresupuesto();
        escribir(sinLugar ? sobreDeError(503, textos::kDemasiadasSolicitudes)
                          : sobreDeError(408, textos::kCargaAgotada));
        return;
    }
    const auto& req = parser_->get();
    if (planCuerpo_.tipo == TipoRuta::documento) {
        const auto tipo = req[http::field::content_type];
        const auto clave = req["Idempotency-Key"];
        atender(puente_.reenviarDocumento(ctx_, planCuerpo_.ruta, cuerpo_,
                                          std::string_view(tipo.data(), tipo.size()),
                                          std::string_view(clave.data(), clave.size())));
    } else {
        // A JSON body is never larger than its first block, so it lies in one piece.
        atender(puente_.reenviarJSON(ctx_, planCuerpo_.ruta, cuerpo_.unico()));
    }
}

// A forwarded request's remote calls begin: the connection has no read deadline
// meanwhile, and the client is watched for going away.
void Sesion::atender(PasoReenvio primero) {
    vigilarCliente();
    reenviar(std::move(primero));
}

// Makes the remote calls of a forwarded request one after another, each on the
// loop's HTTP engine, and writes the answer the last one leads to. The call
// holds the connection alive until it ends.
void Sesion::reenviar(PasoReenvio paso) {
    if (auto* r = std::get_if<RespuestaLocal>(&paso.paso)) return escribir(std::move(*r));
    // Once stopping, no remote call starts: a stop then ends within the grace it has.
    if (srv_.cerrando()) return escribir(sobreDeError(503, textos::kDemasiadasSolicitudes));
    // The slot is taken as the first remote call starts, and held by the next ones.
    if (!lugar_.tomado()) {
        auto lugar = puente_.ocupar();
        if (auto* r = std::get_if<RespuestaLocal>(&lugar)) return escribir(std::move(*r));
        lugar_ = std::move(std::get<Cupo>(lugar));
    }
    // The call is kept by the session until its outcome has been taken, so that the
    // callback holds no more than the session and its function needs no allocation.
    llamada_ = std::make_shared<LlamadaPuente>(std::move(std::get<LlamadaPuente>(paso.paso)));
    const auto& l = *llamada_;
    inicioLlamada_ = Reloj::now();
    if (l.llamada.solicitud.cuerpo)
        puente_.metricas.bytesAlRemoto(l.llamada.solicitud.cuerpo->size());
    motor_.enviar(l.cliente, l.llamada.ctx, l.llamada.solicitud, kLeer2xx, kLimiteDrenaje,
                  [self = shared_from_this()](plataforma::ResultadoHTTP r) mutable {
                      asio::dispatch(
                          self->socket_.get_executor(),
                          [self, r = std::move(r)]() mutable { self->alLlamada(std::move(r)); });
                  });
}

// The outcome of the remote call under way leads to the next step. The call is let go
// only once that step has been worked out from it.
void Sesion::alLlamada(plataforma::ResultadoHTTP r) {
    const auto l = std::move(llamada_);
    auto leida = clasificarRespuesta(std::move(r), l->llamada.clave, l->llamada.conObjeto);
    desenlace_ = desenlaceDe(leida.desenlace, leida.estado);
    puente_.metricas.llamada(l->rutaMetrica, *desenlace_, Reloj::now() - inicioLlamada_);
    reenviar(l->luego(std::move(leida)));
}

// While the remote call runs the client has nothing to send: the connection is
// watched for its hang-up (its end or a reset) without reading anything, so that
// bytes a client sends anyway stay in the socket and cost no work; once some are
// there, the connection's state is looked at now and then instead (vigilarEstado).
// After the answer, a read drains what the client still sends until it closes.
void Sesion::vigilarCliente() {
    leyendo_ = true;
    if (respondida_) {
        if (!descarte_) descarte_ = std::make_unique_for_overwrite<std::array<char, 4096>>();
        socket_.async_read_some(asio::buffer(*descarte_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->leyendo_ = false;
                                    if (ec) return self->cerrar();
                                    self->sobrante_ = true;
                                    self->vigilarCliente();
                                });
        return;
    }
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
        self->leyendo_ = false;
        if (self->respondida_) {
            // The answer went out meanwhile: drain, unless the connection is closed.
            if (!ec) self->vigilarCliente();
            return;
        }
        if (ec == asio::error::operation_aborted) return;
        beast::error_code e;
        const std::size_t n =
            ec ? 0
               : self->socket_.receive(asio::buffer(self->vistazo_), tcp::socket::message_peek, e);
        if (!ec && hayQueEsperar(e)) return self->vigilarCliente();
        if (ec || e || n == 0) {
            self->ctx_.cancelar();  // gone
            return;
        }
        self->sobrante_ = true;
        self->vigilarEstado();
    });
}

// The client sent bytes during the remote call, which are left unread: whether it
// hung up behind them is told by the connection's state, once a second.
void Sesion::vigilarEstado() {
    limiteLectura_.expires_after(kVigiliaEstado);
    limiteLectura_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->respondida_) return;
        switch (plataforma::estadoDelPar(
            static_cast<unsigned long long>(self->socket_.native_handle()))) {
            case plataforma::EstadoDelPar::abierto:
                return self->vigilarEstado();
            case plataforma::EstadoDelPar::cerrado:
                self->ctx_.cancelar();
                return;
            case plataforma::EstadoDelPar::desconocido:
                return;  // the call ends by its own deadline
        }
    });
}

void Sesion::escribir(RespuestaLocal r) {
    if (respondida_) return;
    respondida_ = true;
    puente_.metricas.solicitud(rutaMetrica_, r.estado);
    if (reenviada_ && puente_.bitacora) anotar(r);
    // The slot and the body go before the first byte of the answer: by the time the
    // client has read any of it, and can come back on a new connection (taken by any
    // of the loops' threads), the slot is free, whatever the answer's size.
    soltar();
    // The answer's header is built here by hand, for speed: the same bytes the HTTP
    // library's response and serializer would write, in about 70 ns per answer
    // against 650 to 690 (bench/cabecera_respuesta.cpp, fifteen cores, one core
    // used), about 1 % of the CPU a forwarded answer costs. It goes out with the body
    // in a single gathered write. The bytes are held by tests (RespuestasByteAByte).
    const bool conCabecera = parser_ && parser_->is_header_done();
    const unsigned version = conCabecera ? parser_->get().version() : 11;
    const auto razon = http::obsolete_reason(http::int_to_status(r.estado));
    auto& c = cabeceraRespuesta_;
    c.reserve(192);
    c.append("HTTP/")
        .append(1, static_cast<char>('0' + version / 10))
        .append(1, '.')
        .append(1, static_cast<char>('0' + version % 10))
        .append(1, ' ')
        .append(std::to_string(r.estado))
        .append(1, ' ')
        .append(razon.data(), razon.size())
        .append("\r\n");
    if (!r.cuerpo.empty()) {
        c.append("Content-Type: ")
            .append(r.tipo)
            .append(
                "\r\nCache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\n");
    }
    c.append("Content-Length: ")
        .append(std::to_string(r.cuerpo.size()))
        .append("\r\nConnection: close\r\n\r\n");
    // An answer to HEAD announces its length but carries no body.
    if (conCabecera && parser_->get().method() == http::verb::head) r.cuerpo.clear();
    cuerpoRespuesta_ = std::move(r.cuerpo);
    std::array<asio::const_buffer, 2> partes{asio::buffer(cabeceraRespuesta_),
                                             asio::buffer(cuerpoRespuesta_)};
    // Most answers fit in the socket's buffer and are written here and now; the rest
    // goes out as the client reads, its bytes counted in the bodies' budget meanwhile,
    // so that clients slow to read their answers cannot hold memory past it.
    beast::error_code ec;
    const std::size_t total = partes[0].size() + partes[1].size();
    cargaRespuesta_ = CargaPresupuesto(&puente_.bytesCuerpos, cuerpoRespuesta_.size());
    std::size_t escrito = 0;
    if (!socket_.non_blocking())
        ec = asio::error::would_block;
    else
        escrito = socket_.write_some(partes, ec);
    if ((!ec && escrito == total) || (ec && !hayQueEsperar(ec))) {
        cargaRespuesta_ = CargaPresupuesto();
        cuerpoRespuesta_ = std::string();
        return ec ? cerrar() : descartarYCerrar();
    }
    const std::size_t primera = std::min(escrito, partes[0].size());
    partes[0] += primera;
    partes[1] += escrito - primera;
    asio::async_write(socket_, partes,
                      [self = shared_from_this()](beast::error_code e, std::size_t) {
                          self->cargaRespuesta_ = CargaPresupuesto();
                          self->cuerpoRespuesta_ = std::string();
                          if (e) return self->cerrar();
                          self->descartarYCerrar();
                      });
}

// The request's line in the log: plain values, handed to the log's queue.
void Sesion::anotar(const RespuestaLocal& r) {
    LineaSolicitud l;
    l.hora = std::chrono::system_clock::now();
    l.ruta = static_cast<std::uint16_t>(rutaMetrica_);
    l.estado = static_cast<std::uint16_t>(r.estado);
    if (desenlace_) {
        l.llamada = true;
        l.resultado = desenlace_->resultado;
        l.estadoRemoto = static_cast<std::uint16_t>(desenlace_->estado);
    }
    l.duracionMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio_).count());
    l.bytesEntrada = bytesEntrada_;
    l.bytesSalida = r.cuerpo.size();
    const auto& req = parser_->get();
    const auto clave = req["Idempotency-Key"];
    if (!clave.empty()) {
        l.ponerClave(std::string_view(clave.data(), clave.size()));
    } else if (rutaMetrica_ == kMetricaOperaciones) {
        // The key the query names, as the target carries it.
        std::string_view destino(req.target().data(), req.target().size());
        destino = destino.substr(0, destino.find('?'));
        if (destino.starts_with(kLocalOperaciones))
            l.ponerClave(destino.substr(kLocalOperaciones.size()));
    }
    puente_.bitacora->anotar(l);
}

// Gives the slot back, and with it the request's body: a connection that lingers
// after its answer (see descartarYCerrar) holds neither.
void Sesion::soltar() {
    lugar_ = Cupo();
    cuerpo_ = CuerpoEnBloques();
}

// After the answer: when the client may still be sending (a body not read, bytes
// already here or waiting on the socket), stop sending and give the client a moment
// to read the answer before the connection is torn down, so that unread request
// bytes do not turn the close into a reset that loses the answer. A request read
// whole with nothing behind it is closed at once; so is one whose client said it
// closes too, as such a client sends nothing more.
void Sesion::descartarYCerrar() {
    beast::error_code ec;
    const bool completa =
        parser_ && (parser_->is_done() || cuerpoEntero_) && buffer_.size() == 0 && !sobrante_;
    // Closing also ends the read that watched the client during the remote call.
    if (completa && (!parser_->get().keep_alive() || (socket_.available(ec) == 0 && !ec)))
        return cerrar();
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    limiteLectura_.expires_after(500ms);
    limiteLectura_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->cerrar();
    });
    if (!leyendo_) vigilarCliente();
}

void Sesion::cerrar() {
    limiteEscritura_.cancel();
    limiteLectura_.cancel();
    beast::error_code ec;
    socket_.close(ec);
}

}  // namespace

Hecho servirPuente(const Contexto& parada, puente& p,
                   const std::function<void(const std::string&)>& alEscuchar) {
    const long long puerto = p.puerto.load();
    const std::string errorEscucha = "No se pudo escuchar en 127.0.0.1:" + std::to_string(puerto) +
                                     ": el puerto está en uso o no está permitido.";
    if (puerto < 0 || puerto > 65535) return falla(errConfig(errorEscucha));
    plataforma::devolverBloquesGrandes();

    // Event loops as the platform sets, each run by as many threads as it sets;
    // none ever blocks (each loop's HTTP engine sends its remote calls).
    const int hilos = plataforma::hilosDelPuente();
    std::vector<std::unique_ptr<Lazo>> lazos;
    lazos.push_back(std::make_unique<Lazo>(hilos));
    auto escucha = plataforma::escucharEnBucle(lazos.front()->acc, lazos.front()->acc6,
                                               static_cast<std::uint16_t>(puerto));
    if (!escucha) return falla(errConfig(errorEscucha));
    p.puerto = *escucha;
    p.escuchaIPv6 = lazos.front()->acc6.is_open();
    const int cuantos = p.lazos > 0 ? p.lazos : plataforma::lazosDelPuente();
    for (int i = 1; i < cuantos; ++i) lazos.push_back(std::make_unique<Lazo>(hilos));
    if (alEscuchar) alEscuchar("127.0.0.1:" + std::to_string(p.puerto.load()));

    std::string fallo;
    {
        Servidor srv(lazos, p);
        srv.arrancar();
        auto suscripcion = parada.alCancelar([&] { srv.iniciarCierre(p.espera + p.margenCierre); });
        std::vector<std::thread> otros;
        for (const auto& l : lazos) {
            const int propios = l == lazos.front() ? hilos - 1 : hilos;
            for (int i = 0; i < propios; ++i) otros.emplace_back([&io = l->io] { io.run(); });
        }
        lazos.front()->io.run();
        for (auto& h : otros) h.join();
        suscripcion = {};
        srv.finalizar();
        fallo = srv.fallo();
    }
    if (!fallo.empty())
        return falla(Error::plataforma("El puente dejó de aceptar conexiones: " + fallo));
    return {};
}

}  // namespace norvek
