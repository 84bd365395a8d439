// One request of the Linux HTTP client on an event loop: a connection (a kept
// one, or a new one through the proxy and its tunnel), the request written while
// its answer is read, the proxy's credential given once when asked for, and its
// deadline and cancellation. It runs as a chain of completion handlers, each of
// which starts the next step: no coroutine frames, no extra trips through the loop.
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <limits>
#include <tuple>
#include <type_traits>

#include "plataforma/posix/conexion_http_posix.hpp"

namespace norvek::plataforma::posix {

namespace {

namespace bhttp = boost::beast::http;

// The most an answer's header block may take.
constexpr std::uint32_t kLimiteCabecera = 100 * 1024;
// What a read of an answer's body takes at a time.
constexpr std::size_t kTrozo = 16 * 1024;
// Interim answers (100 Continue, 103 Early Hints) taken before the final one: a
// few are normal; past these the peer is not answering, and the last one is
// handed back as the answer, which no caller can use.
constexpr int kProvisionalesMaximas = 8;

bool pideBasica(const bhttp::response_header<>& campos) {
    for (const auto& c : campos)
        if (beast::iequals(c.name_string(), "Proxy-Authenticate") &&
            ofreceBasica(std::string_view(c.value().data(), c.value().size())))
            return true;
    return false;
}

}  // namespace

Intercambio::Intercambio(asio::any_io_executor ex, Reserva& reserva, const SolicitudHTTP& s,
                         std::shared_ptr<const Rumbo> rumbo, const Contexto& ctx,
                         std::size_t limite2xx, std::size_t limiteOtros, AlTerminar fin)
    : ex_(std::move(ex)),
      reserva_(reserva),
      cuerpo_(s.cuerpo ? &*s.cuerpo : nullptr),
      head_(s.metodo == "HEAD"),
      repetible_(s.repetible),
      rumbo_(std::move(rumbo)),
      ctx_(ctx),
      limite2xx_(limite2xx),
      limiteOtros_(limiteOtros),
      fin_(std::move(fin)),
      reloj_(ex_) {}

void Intercambio::arrancar(std::string cabecera) {
    cabecera_ = std::move(cabecera);
    // A cancellation may come from any thread: it is carried out on the loop. The
    // subscription ends before the request does (in terminar, or with it), and none
    // of its calls runs after that: a plain pointer is enough, and the function then
    // holds it without an allocation.
    aviso_ = ctx_.alCancelar([yo = this] {
        asio::post(yo->ex_, [w = yo->weak_from_this()] {
            if (auto x = w.lock()) x->cortar(true);
        });
    });
    vida_ = Vida::arrancando;
    ronda_.vez = 0;
    ronda();
    vida_ = Vida::enCurso;
}

void Intercambio::abandonar() {
    cortar(true);
    terminar(SinRespuesta{true, "detenida"});
}

SSL* Intercambio::tlsDelServidor() const {
    if (!con_) return nullptr;
    if (con_->tunel) return con_->tunel->native_handle();
    if (con_->tls && !con_->tlsAlProxy) return con_->tls->native_handle();
    return nullptr;
}

template <class F>
auto Intercambio::enFlujo(F&& f) {
    if (con_->tunel) return f(*con_->tunel);
    if (con_->tls) return f(*con_->tls);
    return f(con_->sock);
}

// ---------------------------------------------------------------------------------
// Rounds.

void Intercambio::ronda() {
    lector_.reset();  // its fields lie in the arena of the connection about to go
    ronda_.reutilizable = false;
    ronda_.provisionales = 0;
    respuesta_ = RespuestaHTTP{};
    finRonda_ = http::Fin{};
    // A second try, after a kept connection failed, always takes a new one.
    con_ = repetible_ && ronda_.vez == 0 ? reserva_.tomar(rumbo_->clave) : nullptr;
    ronda_.guardada = con_ != nullptr;
    if (ronda_.guardada) return enviarYLeer();
    abrir();
}

void Intercambio::enviarYLeer() {
    armar(ctx_.plazo());
    ronda_.algo = false;
    // The answer is read while the request goes out: a server may answer before
    // it has read the whole body (refusing a large upload, say) and stop reading,
    // or close. Its answer is then the outcome, and the rest of the body is not sent.
    enFlujo([&](auto& f) { escribir(f); });
    enFlujo([&](auto& f) { leerCabecera(f); });
}

void Intercambio::alLeer() {
    if (escritura_ != Escritura::ninguna) {
        // The rest of the request is not sent: closing ends the write soon.
        ronda_.reutilizable = false;
        error_code cerrado;
        con_->sock.close(cerrado);
        escritura_ = Escritura::esperada;
        return;
    }
    trasEscritura();
}

void Intercambio::trasEscritura() {
    if (const error_code ec = errorEscritura_) {
        ronda_.reutilizable = false;  // the rest of the request is still owed
        if (!finRonda_.cabecerasCompletas) finRonda_.detalle = motivo(ec);
    }
    // A kept connection the server had closed: the request goes again on a new one.
    if (ronda_.guardada && !ronda_.algo && !finRonda_.cabecerasCompletas && !corte_.cortado() &&
        ronda_.vez == 0) {
        ronda_.vez = 1;
        return ronda();
    }
    finDeRonda();
}

void Intercambio::finDeRonda() {
    lector_.reset();  // before the connection, whose arena holds its fields
    if (SSL* h = tlsDelServidor(); finRonda_.cabecerasCompletas && !corte_.cortado() && h)
        reserva_.recordarSesion(rumbo_->clave, h);
    if (ronda_.reutilizable && !corte_.cortado() && con_) {
        con_->clave = rumbo_->clave;
        reserva_.guardar(std::move(con_));
    }
    con_.reset();
    cuerpoLimitado_.reset();
    // The proxy's credential goes only to a proxy that asks for it.
    if (finRonda_.cabecerasCompletas && !corte_.cortado() &&
        pideCredencial(respuesta_, rumbo_->proxy, rumbo_->destino.tls, credencialDada_)) {
        credencialDada_ = true;
        cabecera_.insert(cabecera_.size() - 2, autorizacionProxy(*rumbo_->proxy));
        ronda_.vez = 0;
        return ronda();
    }
    concluir();
}

void Intercambio::concluir() {
    finRonda_.cancelado = corte_.cancelado || ctx_.cancelado();
    if (corte_.vencido && finRonda_.detalle.empty()) finRonda_.detalle = "plazo vencido";
    reloj_.cancel();
    terminar(http::desenlace(std::move(respuesta_), finRonda_));
}

void Intercambio::armar(std::optional<Reloj::time_point> hasta) {
    if (!hasta) {
        reloj_.cancel();
        return;
    }
    reloj_.expires_at(*hasta);
    reloj_.async_wait([w = weak_from_this()](const error_code& ec) {
        if (auto x = w.lock(); x && !ec) {
            x->cortar(false);
        }
    });
}

std::string Intercambio::motivo(const error_code& ec) const {
    if (corte_.cortado()) return porQueCortada();
    return ec.message();
}

void Intercambio::cortar(bool cancelado) {
    (cancelado ? corte_.cancelado : corte_.vencido) = true;
    error_code ec;
    if (resolutor_) resolutor_->cancel();
    if (con_) con_->sock.close(ec);
}

void Intercambio::terminar(ResultadoHTTP r) {
    if (vida_ == Vida::terminada) return;
    if (vida_ == Vida::arrancando) {
        // The caller is told on the loop, never before arrancar has returned.
        asio::post(ex_, [yo = shared_from_this(), r = std::move(r)]() mutable {
            yo->terminar(std::move(r));
        });
        return;
    }
    vida_ = Vida::terminada;
    aviso_ = {};
    reloj_.cancel();
    auto fin = std::move(fin_);
    if (alAcabar) alAcabar();
    fin(std::move(r));
}

// ---------------------------------------------------------------------------------
// Opening a connection. A proxy that asks for its credential on opening the
// tunnel gets it on a new connection, once.

void Intercambio::abrir() {
    const auto limite = Reloj::now() + std::chrono::milliseconds(http::kLimiteConexionMs);
    const auto plazo = ctx_.plazo();
    armar(plazo && *plazo < limite ? *plazo : limite);
    abrirUna();
}

void Intercambio::abrirUna() {
    if (corte_.cortado()) return abierta("cancelada");
    con_ = std::make_unique<Conexion>(ex_);
    direcciones_ = {};
    siguiente_ = direcciones_.end();
    error_code ec;
    const auto ip = asio::ip::make_address(rumbo_->hostConexion, ec);
    if (!ec) return conectarA(tcp::endpoint(ip, rumbo_->numeroPuerto));
    // A name is looked up off the loop, and its addresses kept a while, so that
    // new connections to the same server skip the look-up.
    if (auto lista = reserva_.direcciones(rumbo_->nombreConexion)) return probarDirecciones(*lista);
    resolutor_.emplace(ex_);
    resolutor_->async_resolve(
        rumbo_->hostConexion, rumbo_->puertoConexion,
        [yo = shared_from_this()](error_code e, tcp::resolver::results_type lista) {
            yo->resolutor_.reset();
            if (yo->corte_.cortado()) return yo->abierta("cancelada");
            if (e)
                return yo->abierta("no se pudo resolver " + yo->rumbo_->hostConexion + ": " +
                                   e.message());
            yo->reserva_.recordarDirecciones(yo->rumbo_->nombreConexion, lista);
            yo->probarDirecciones(std::move(lista));
        });
}

void Intercambio::probarDirecciones(tcp::resolver::results_type lista) {
    direcciones_ = std::move(lista);
    siguiente_ = direcciones_.begin();
    if (siguiente_ == direcciones_.end()) return trasConectar(asio::error::not_found);
    conectarA((siguiente_++)->endpoint());
}

namespace {

// The outcome of a connection that was under way once its socket is writable.
error_code errorPendiente(int fd) {
    int e = 0;
    socklen_t n = sizeof e;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) != 0) e = errno;
    return {e, asio::error::get_system_category()};
}

}  // namespace

// The socket connects without blocking, and is taken at once when the connection is
// made by the time a look at it is taken (on loopback it always is): only one still
// on its way is waited for on the loop.
void Intercambio::conectarA(const tcp::endpoint& punto) {
    error_code ec;
    if (con_->sock.is_open()) con_->sock.close(ec);
    con_->sock.open(punto.protocol(), ec);
    if (!ec) con_->sock.non_blocking(true, ec);
    if (ec) return trasConectar(ec);
    const int fd = con_->sock.native_handle();
    if (::connect(fd, punto.data(), static_cast<socklen_t>(punto.size())) == 0)
        return trasConectar({});
    if (const int e = errno; e != EINPROGRESS && e != EINTR)
        return trasConectar({e, asio::error::get_system_category()});
    pollfd vista{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&vista, 1, 0) == 1) return trasConectar(errorPendiente(fd));
    con_->sock.async_wait(tcp::socket::wait_write, [yo = shared_from_this()](error_code e) {
        if (!e) e = errorPendiente(yo->con_->sock.native_handle());
        yo->trasConectar(e);
    });
}

void Intercambio::trasConectar(error_code ec) {
    if (ec && !corte_.cortado() && siguiente_ != direcciones_.end())
        return conectarA((siguiente_++)->endpoint());
    // None of the addresses of a name answered: the next connection looks it up again.
    if (ec && !corte_.cortado() && direcciones_.begin() != direcciones_.end())
        reserva_.olvidarDirecciones(rumbo_->nombreConexion);
    alConectar(ec);
}

void Intercambio::alConectar(error_code ec) {
    if (corte_.cortado()) return abierta(porQueCortada());
    if (ec) return abierta("no se pudo conectar: " + ec.message());
    con_->sock.set_option(tcp::no_delay(true), ec);
    if (!(rumbo_->proxy && rumbo_->proxy->tls)) return abrirTunel();
    // An https proxy is spoken to in TLS, verified like any server.
    con_->contexto = contextoTLS();
    con_->tls = std::make_unique<FlujoTLS>(con_->sock, *con_->contexto);
    con_->tlsAlProxy = true;
    // The host is the proxy's here.
    if (!nombrarPar(con_->tls->native_handle(), rumbo_->hostConexion))
        return abierta("TLS: el nombre del proxy no se puede verificar");
    con_->tls->async_handshake(ssl::stream_base::client, [yo = shared_from_this()](error_code e) {
        if (yo->corte_.cortado()) return yo->abierta(yo->porQueCortada());
        if (e) return yo->abierta("TLS con el proxy: " + e.message());
        yo->abrirTunel();
    });
}

// A tunnel through the proxy, for TLS end to end.
void Intercambio::abrirTunel() {
    if (!(rumbo_->proxy && rumbo_->destino.tls)) return abrirTLS();
    if (!apertura_) apertura_ = std::make_unique<Apertura>();
    apertura_->pedidoTunel = pedidoTunel(rumbo_->destino.servidor, *rumbo_->proxy, credencialDada_);
    enFlujo([&](auto& f) {
        asio::async_write(f, asio::buffer(apertura_->pedidoTunel),
                          [yo = shared_from_this()](error_code e, std::size_t) {
                              if (e) return yo->abierta("proxy: " + e.message());
                              yo->apertura_->lectorTunel.emplace();
                              yo->apertura_->lectorTunel->header_limit(kLimiteCabecera);
                              yo->apertura_->lectorTunel->skip(true);
                              yo->enFlujo([&](auto& g) {
                                  bhttp::async_read_header(
                                      g, yo->con_->buffer, *yo->apertura_->lectorTunel,
                                      [yo](error_code e2, std::size_t) { yo->alAbrirTunel(e2); });
                              });
                          });
    });
}

void Intercambio::alAbrirTunel(error_code ec) {
    if (ec) return abierta("proxy: " + ec.message());
    const int estado = apertura_->lectorTunel->get().result_int();
    if (estado == 407 && rumbo_->proxy->credencial && !credencialDada_ &&
        pideBasica(apertura_->lectorTunel->get())) {
        // Once more on a new connection, with the credential.
        credencialDada_ = true;
        con_.reset();
        return abrirUna();
    }
    if (!tunelAbierto(estado) || con_->buffer.size() != 0)
        return abierta("el proxy no abrió el túnel (" + std::to_string(estado) + ")");
    abrirTLS();
}

void Intercambio::abrirTLS() {
    if (!rumbo_->destino.tls) return abierta("");
    con_->contexto = contextoTLS();
    SSL* h = nullptr;
    if (con_->tls) {
        con_->tunel = std::make_unique<FlujoTunel>(*con_->tls, *con_->contexto);
        h = con_->tunel->native_handle();
    } else {
        con_->tls = std::make_unique<FlujoTLS>(con_->sock, *con_->contexto);
        h = con_->tls->native_handle();
    }
    if (!nombrarPar(h, rumbo_->destino.host))
        return abierta("TLS: el nombre del servidor no se puede verificar");
    // The connection takes a reference of its own to the copy.
    if (const auto previa = reserva_.sesion(rumbo_->clave)) SSL_set_session(h, previa.get());
    auto alFin = [yo = shared_from_this()](error_code e) {
        if (yo->corte_.cortado()) return yo->abierta(yo->porQueCortada());
        if (e) return yo->abierta("TLS: " + e.message());
        yo->abierta("");
    };
    if (con_->tunel)
        con_->tunel->async_handshake(ssl::stream_base::client, std::move(alFin));
    else
        con_->tls->async_handshake(ssl::stream_base::client, std::move(alFin));
}

void Intercambio::abierta(std::string e) {
    apertura_.reset();
    if (!e.empty()) {
        finRonda_.detalle = std::move(e);
        return finDeRonda();
    }
    enviarYLeer();
}

// ---------------------------------------------------------------------------------
// Sending the request and reading its answer.

// Starts writing the request: its header and its body's pieces in one gathered
// write, from the caller's memory. It runs beside the reading of the answer.
template <class Flujo>
void Intercambio::escribir(Flujo& f) {
    partes_.clear();
    partes_.reserve(1 + (cuerpo_ ? cuerpo_->trozos().size() : 0));
    partes_.push_back(asio::buffer(cabecera_));
    if (cuerpo_) {
        for (auto t : cuerpo_->trozos())
            if (!t.empty()) partes_.push_back(asio::buffer(t.data(), t.size()));
    }
    escritura_ = Escritura::enCurso;
    errorEscritura_ = {};
    if constexpr (std::is_same_v<Flujo, tcp::socket>) {
        // In plain HTTP a request usually fits the socket's buffer: written here and
        // now it needs no completion of its own on the loop. What does not fit (a
        // document, say) goes on asynchronously.
        error_code ec;
        if (!f.non_blocking()) f.non_blocking(true, ec);
        const std::size_t escrito = ec ? 0 : f.write_some(partes_, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            escritura_ = Escritura::ninguna;
            errorEscritura_ = ec;
            return;
        }
        std::size_t resto = escrito;
        auto it = partes_.begin();
        for (; it != partes_.end() && resto >= it->size(); ++it) resto -= it->size();
        if (it == partes_.end()) {
            escritura_ = Escritura::ninguna;
            return;
        }
        *it += resto;
        partes_.erase(partes_.begin(), it);
    }
    // All that is left at each write, not asio's default 64 KiB a write: a document's
    // blocks go out as fast as the socket's buffer takes them.
    const auto todoLoQueQueda = [](const error_code& ec, std::size_t) -> std::size_t {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
    };
    asio::async_write(f, partes_, todoLoQueQueda,
                      [yo = shared_from_this()](error_code ec, std::size_t) {
                          const bool esperada = yo->escritura_ == Escritura::esperada;
                          yo->escritura_ = Escritura::ninguna;
                          yo->errorEscritura_ = ec;
                          if (esperada) yo->trasEscritura();
                      });
}

template <class Flujo>
void Intercambio::leerCabecera(Flujo& f) {
    lector_.reset();
    con_->arena.reiniciar();
    lector_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(AsignadorArena<char>(con_->arena)));
    lector_->header_limit(kLimiteCabecera);
    // The limits are this client's own (none: Boost 1.74 then refuses every body
    // of a declared length).
    lector_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (head_) lector_->skip(true);
    bhttp::async_read_header(
        f, con_->buffer, *lector_,
        [yo = shared_from_this()](error_code ec, std::size_t) { yo->alCabecera(ec); });
}

void Intercambio::alCabecera(error_code ec) {
    auto& p = *lector_;
    if (p.got_some()) ronda_.algo = true;
    if (ec) {
        finRonda_.detalle = motivo(ec);
        return alLeer();
    }
    // An interim answer (100 Continue and the like); the final one follows, unless
    // the peer keeps sending them: then the last is the answer (and below, like a
    // 101, the end of the exchange and of the connection).
    const bool provisional = esProvisional(p.get().result_int());
    if (provisional && ++ronda_.provisionales <= kProvisionalesMaximas)
        return enFlujo([&](auto& f) { leerCabecera(f); });
    auto& r = respuesta_;
    r.estado = p.get().result_int();
    r.cabeceras.reserve(static_cast<std::size_t>(std::distance(p.get().begin(), p.get().end())));
    for (const auto& campo : p.get()) {
        const auto nombre = campo.name_string();
        const auto valor = campo.value();
        r.cabeceras.emplace_back(std::piecewise_construct,
                                 std::forward_as_tuple(nombre.data(), nombre.size()),
                                 std::forward_as_tuple(valor.data(), valor.size()));
    }
    finRonda_.cabecerasCompletas = true;
    if (provisional) {
        finRonda_.provisionalFinal = true;
        finRonda_.cuerpoCompleto = true;
        return alLeer();
    }
    if (r.estado < 200) return alLeer();  // 101: no answer this client can take

    cuerpoLimitado_.emplace(r.cuerpo,
                            r.estado >= 200 && r.estado <= 299 ? limite2xx_ : limiteOtros_);
    // A body of a known length smaller than a read's bite is read into a block of
    // its size: most answers are a few hundred bytes.
    bocado_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::min<std::uint64_t>(
                                           kTrozo, p.content_length().value_or(kTrozo))));
    trozo_.reset();
    if (p.is_done()) return alTrozo({});
    enFlujo([&](auto& f) { leerTrozo(f, true); });
}

template <class Flujo>
void Intercambio::leerTrozo(Flujo& f, bool primero) {
    if (!trozo_) trozo_ = std::make_unique_for_overwrite<char[]>(bocado_);
    lector_->get().body().data = trozo_.get();
    lector_->get().body().size = bocado_;
    if constexpr (std::is_same_v<Flujo, tcp::socket>) {
        // In plain HTTP the first bite usually came along with the header: read at
        // once (the socket does not block), it takes no trip through the loop. Only
        // what is still on its way is waited for.
        if (primero && f.non_blocking()) {
            error_code ec;
            bhttp::read(f, con_->buffer, *lector_, ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again) return alTrozo(ec);
        }
    }
    bhttp::async_read(f, con_->buffer, *lector_,
                      [yo = shared_from_this()](error_code ec, std::size_t) { yo->alTrozo(ec); });
}

// After a bite of the body (or, for one that needs none, straight after the header).
void Intercambio::alTrozo(error_code ec) {
    auto& p = *lector_;
    if (trozo_) {
        if (ec == bhttp::error::need_buffer) ec = {};
        const std::size_t n = bocado_ - p.get().body().size;
        if (!cuerpoLimitado_->agregar({trozo_.get(), n})) {
            finRonda_.cuerpoCompleto = true;  // read to the limit; the rest is dropped
            return alLeer();
        }
        if (ec == ssl::error::stream_truncated && p.need_eof()) {
            // A body that runs to the close, closed without TLS's own goodbye.
            ec = {};
            p.put_eof(ec);
            if (!ec) return alCuerpoEntero();
        }
        if (ec) {
            finRonda_.detalle = motivo(ec);
            return alLeer();
        }
    }
    if (!p.is_done()) return enFlujo([&](auto& f) { leerTrozo(f, false); });
    alCuerpoEntero();
}

void Intercambio::alCuerpoEntero() {
    finRonda_.cuerpoCompleto = true;
    ronda_.reutilizable = lector_->keep_alive() && !lector_->need_eof() && con_->buffer.size() == 0;
    alLeer();
}

}  // namespace norvek::plataforma::posix
