// One request of the Linux HTTP client, as a coroutine on an event loop: a
// connection (a kept one, or a new one through the proxy and its tunnel), the
// request written while its answer is read, the proxy's credential given once
// when asked for, and its deadline and cancellation.
#include <utility>  // asio's coroutine support needs it before it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <limits>
#include <type_traits>

#include "plataforma/posix/conexion_http_posix.hpp"

namespace norvek::plataforma::posix {

namespace {

namespace bhttp = boost::beast::http;

// The most an answer's header block may take.
constexpr std::uint32_t kLimiteCabecera = 100 * 1024;
// What a read of an answer's body takes at a time.
constexpr std::size_t kTrozo = 16 * 1024;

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
      d_(rumbo_->destino),
      proxy_(rumbo_->proxy),
      clave_(rumbo_->clave),
      ctx_(ctx),
      limite2xx_(limite2xx),
      limiteOtros_(limiteOtros),
      fin_(std::move(fin)),
      reloj_(ex_) {}

void Intercambio::arrancar(std::string cabecera) {
    cabecera_ = std::move(cabecera);
    auto yo = shared_from_this();
    // A cancellation may come from any thread: it is carried out on the loop.
    aviso_ = ctx_.alCancelar([w = weak_from_this(), ex = ex_] {
        asio::post(ex, [w] {
            if (auto x = w.lock()) x->cortar(true);
        });
    });
    asio::co_spawn(ex_, correr(yo), asio::detached);
}

void Intercambio::abandonar() {
    cortar(true);
    terminar(SinRespuesta{true, "detenida"});
}

asio::awaitable<void> Intercambio::correr(std::shared_ptr<Intercambio> yo) {
    ResultadoHTTP r = co_await yo->intentar();
    yo->terminar(std::move(r));
}

asio::awaitable<ResultadoHTTP> Intercambio::intentar() {
    RespuestaHTTP r;
    http::Fin fin;
    co_await ronda(r, fin);
    // The proxy's credential goes only to a proxy that asks for it.
    if (fin.cabecerasCompletas && !cortado_ && pideCredencial(r, proxy_, d_.tls, credencialDada_)) {
        credencialDada_ = true;
        cabecera_.insert(cabecera_.size() - 2, autorizacionProxy(*proxy_));
        co_await ronda(r, fin);
    }
    fin.cancelado = cancelado_ || ctx_.cancelado();
    if (vencido_ && fin.detalle.empty()) fin.detalle = "plazo vencido";
    reloj_.cancel();
    co_return http::desenlace(std::move(r), fin);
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

asio::awaitable<void> Intercambio::ronda(RespuestaHTTP& r, http::Fin& fin) {
    reutilizable_ = false;
    for (int vez = 0; vez < 2; ++vez) {
        r = RespuestaHTTP{};
        fin = http::Fin{};
        // A second try, after a kept connection failed, always takes a new one.
        con_ = repetible_ && vez == 0 ? reserva_.tomar(clave_) : nullptr;
        const bool guardada = con_ != nullptr;
        if (!con_) {
            if (auto e = co_await abrir(); !e.empty()) {
                fin.detalle = std::move(e);
                break;
            }
        }
        armar(ctx_.plazo());
        bool algo = false;
        // The answer is read while the request goes out: a server may answer
        // before it has read the whole body (refusing a large upload, say) and
        // stop reading, or close. Its answer is then the outcome, and the rest
        // of the body is not sent.
        enFlujo([&](auto& f) { escribir(f); });
        co_await enFlujo([&](auto& f) { return leer(f, r, fin, algo); });
        if (escribiendo_) {
            reutilizable_ = false;
            error_code cerrado;
            con_->sock.close(cerrado);
            co_await esperarEscritura();
        }
        const error_code ec = errorEscritura_;
        if (ec) {
            reutilizable_ = false;  // the rest of the request is still owed
            if (!fin.cabecerasCompletas) fin.detalle = motivo(ec);
        }
        // A kept connection the server had closed: the request goes again on a new one.
        if (guardada && !algo && !fin.cabecerasCompletas && !cortado_) continue;
        break;
    }
    if (SSL* h = tlsDelServidor(); fin.cabecerasCompletas && !cortado_ && h)
        reserva_.recordarSesion(clave_, h);
    if (reutilizable_ && !cortado_ && con_) {
        con_->clave = clave_;
        reserva_.guardar(std::move(con_));
    }
    con_.reset();
}

void Intercambio::armar(std::optional<Reloj::time_point> hasta) {
    if (!hasta) {
        reloj_.cancel();
        return;
    }
    reloj_.expires_at(*hasta);
    reloj_.async_wait([w = weak_from_this()](const error_code& ec) {
        if (auto x = w.lock(); x && !ec) {
            x->vencido_ = true;
            x->cortar(false);
        }
    });
}

std::string Intercambio::motivo(const error_code& ec) const {
    if (cortado_) return vencido_ ? "plazo vencido" : "cancelada";
    return ec.message();
}

void Intercambio::cortar(bool cancelado) {
    if (cancelado) cancelado_ = true;
    cortado_ = true;
    error_code ec;
    if (resolutor_) resolutor_->cancel();
    if (con_) con_->sock.close(ec);
}

void Intercambio::terminar(ResultadoHTTP r) {
    if (terminado_) return;
    terminado_ = true;
    aviso_ = {};
    reloj_.cancel();
    auto fin = std::move(fin_);
    if (alAcabar) alAcabar();
    fin(std::move(r));
}

// A new connection to the server, or to the proxy (through which a tunnel
// is opened for https); "" when it is ready, why not otherwise. A proxy
// that asks for its credential on opening the tunnel gets it on a new
// connection, once.
asio::awaitable<std::string> Intercambio::abrir() {
    const auto limite = Reloj::now() + std::chrono::milliseconds(http::kLimiteConexionMs);
    const auto plazo = ctx_.plazo();
    armar(plazo && *plazo < limite ? *plazo : limite);
    for (;;) {
        bool otraVez = false;
        std::string e = co_await abrirUna(otraVez);
        if (!otraVez) co_return e;
    }
}

asio::awaitable<std::string> Intercambio::abrirUna(bool& otraVez) {
    if (cortado_) co_return "cancelada";
    std::string host = d_.host, puerto = std::to_string(d_.puerto);
    if (proxy_) partirServidor(proxy_->servidor, host, puerto);

    con_ = std::make_unique<Conexion>(ex_);
    error_code ec;
    const auto ip = asio::ip::make_address(host, ec);
    if (!ec) {
        const tcp::endpoint punto(ip, static_cast<unsigned short>(std::stoi(puerto)));
        co_await con_->sock.async_connect(punto, asio::redirect_error(asio::use_awaitable, ec));
    } else {
        // A name is looked up off the loop, and its addresses kept a while, so
        // that new connections to the same server skip the look-up.
        const std::string nombre = host + ":" + puerto;
        auto lista = reserva_.direcciones(nombre);
        if (!lista) {
            resolutor_.emplace(ex_);
            auto encontradas = co_await resolutor_->async_resolve(
                host, puerto, asio::redirect_error(asio::use_awaitable, ec));
            resolutor_.reset();
            if (cortado_) co_return "cancelada";
            if (ec) co_return "no se pudo resolver " + host + ": " + ec.message();
            reserva_.recordarDirecciones(nombre, encontradas);
            lista = std::move(encontradas);
        }
        co_await asio::async_connect(con_->sock, *lista,
                                     asio::redirect_error(asio::use_awaitable, ec));
        // None of them answered: the next connection looks the name up again.
        if (ec && !cortado_) reserva_.olvidarDirecciones(nombre);
    }
    if (cortado_) co_return vencido_ ? "plazo vencido" : "cancelada";
    if (ec) co_return "no se pudo conectar: " + ec.message();
    con_->sock.set_option(tcp::no_delay(true), ec);

    if (proxy_ && proxy_->tls) {
        // An https proxy is spoken to in TLS, verified like any server.
        con_->contexto = contextoTLS();
        con_->tls = std::make_unique<FlujoTLS>(con_->sock, *con_->contexto);
        con_->tlsAlProxy = true;
        // `host` is the proxy's here.
        if (!nombrarPar(con_->tls->native_handle(), host))
            co_return "TLS: el nombre del proxy no se puede verificar";
        co_await con_->tls->async_handshake(ssl::stream_base::client,
                                            asio::redirect_error(asio::use_awaitable, ec));
        if (cortado_) co_return vencido_ ? "plazo vencido" : "cancelada";
        if (ec) co_return "TLS con el proxy: " + ec.message();
    }
    if (proxy_ && d_.tls) {
        // A tunnel through the proxy, then TLS end to end.
        const std::string pedido = pedidoTunel(d_.servidor, *proxy_, credencialDada_);
        co_await enFlujo([&](auto& f) {
            return asio::async_write(f, asio::buffer(pedido),
                                     asio::redirect_error(asio::use_awaitable, ec));
        });
        if (ec) co_return "proxy: " + ec.message();
        bhttp::response_parser<bhttp::empty_body> p;
        p.header_limit(kLimiteCabecera);
        p.skip(true);
        co_await enFlujo([&](auto& f) {
            return bhttp::async_read_header(f, con_->buffer, p,
                                            asio::redirect_error(asio::use_awaitable, ec));
        });
        if (ec) co_return "proxy: " + ec.message();
        const int estado = p.get().result_int();
        if (estado == 407 && proxy_->credencial && !credencialDada_ && pideBasica(p.get())) {
            credencialDada_ = true;
            otraVez = true;
            con_.reset();
            co_return "el proxy pide su credencial";
        }
        if (!tunelAbierto(estado) || con_->buffer.size() != 0)
            co_return "el proxy no abrió el túnel (" + std::to_string(estado) + ")";
    }
    if (d_.tls) {
        con_->contexto = contextoTLS();
        SSL* h = nullptr;
        if (con_->tls) {
            con_->tunel = std::make_unique<FlujoTunel>(*con_->tls, *con_->contexto);
            h = con_->tunel->native_handle();
        } else {
            con_->tls = std::make_unique<FlujoTLS>(con_->sock, *con_->contexto);
            h = con_->tls->native_handle();
        }
        if (!nombrarPar(h, d_.host)) co_return "TLS: el nombre del servidor no se puede verificar";
        if (SSL_SESSION* previa = reserva_.sesion(clave_)) SSL_set_session(h, previa);
        if (con_->tunel)
            co_await con_->tunel->async_handshake(ssl::stream_base::client,
                                                  asio::redirect_error(asio::use_awaitable, ec));
        else
            co_await con_->tls->async_handshake(ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
        if (cortado_) co_return vencido_ ? "plazo vencido" : "cancelada";
        if (ec) co_return "TLS: " + ec.message();
    }
    co_return "";
}

// Starts writing the request: its header and its body's pieces in one gathered
// write, from the caller's memory. It runs beside the reading of the answer.
template <class Flujo>
void Intercambio::escribir(Flujo& f) {
    partes_.clear();
    partes_.push_back(asio::buffer(cabecera_));
    if (cuerpo_) {
        for (auto t : cuerpo_->trozos())
            if (!t.empty()) partes_.push_back(asio::buffer(t.data(), t.size()));
    }
    escribiendo_ = true;
    errorEscritura_ = {};
    if constexpr (std::is_same_v<Flujo, tcp::socket>) {
        // In plain HTTP a request usually fits the socket's buffer: written here and
        // now it needs no completion of its own on the loop. What does not fit (a
        // document, say) goes on asynchronously.
        error_code ec;
        if (!f.non_blocking()) f.non_blocking(true, ec);
        const std::size_t escrito = ec ? 0 : f.write_some(partes_, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            escribiendo_ = false;
            errorEscritura_ = ec;
            return;
        }
        std::size_t resto = escrito;
        auto it = partes_.begin();
        for (; it != partes_.end() && resto >= it->size(); ++it) resto -= it->size();
        if (it == partes_.end()) {
            escribiendo_ = false;
            return;
        }
        *it += resto;
        partes_.erase(partes_.begin(), it);
    }
    asio::async_write(f, partes_, [yo = shared_from_this()](error_code ec, std::size_t) {
        yo->escribiendo_ = false;
        yo->errorEscritura_ = ec;
        if (yo->finEscritura_) yo->finEscritura_->cancel();
    });
}

// Until the write under way has ended (the connection has been closed, so it ends soon).
asio::awaitable<void> Intercambio::esperarEscritura() {
    while (escribiendo_) {
        if (!finEscritura_) finEscritura_.emplace(ex_);
        finEscritura_->expires_at(Reloj::time_point::max());
        error_code e;
        co_await finEscritura_->async_wait(asio::redirect_error(asio::use_awaitable, e));
    }
}

template <class Flujo>
asio::awaitable<void> Intercambio::leer(Flujo& f, RespuestaHTTP& r, http::Fin& fin, bool& algo) {
    error_code ec;
    std::optional<bhttp::response_parser<bhttp::buffer_body>> p;
    beast::flat_buffer& buf = con_->buffer;
    for (;;) {
        p.emplace();
        p->header_limit(kLimiteCabecera);
        // The limits are this client's own (none: Boost 1.74 then refuses every
        // body of a declared length).
        p->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (head_) p->skip(true);
        co_await bhttp::async_read_header(f, buf, *p,
                                          asio::redirect_error(asio::use_awaitable, ec));
        if (p->got_some()) algo = true;
        if (ec) {
            fin.detalle = motivo(ec);
            co_return;
        }
        const int estado = p->get().result_int();
        // An interim answer (100 Continue and the like); the final one follows.
        if (esProvisional(estado)) continue;
        break;
    }
    r.estado = p->get().result_int();
    r.cabeceras.reserve(static_cast<std::size_t>(std::distance(p->get().begin(), p->get().end())));
    for (const auto& campo : p->get())
        r.cabeceras.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
    fin.cabecerasCompletas = true;
    if (r.estado < 200) co_return;  // 101: no answer this client can take

    http::CuerpoLimitado cuerpo(r.cuerpo,
                                r.estado >= 200 && r.estado <= 299 ? limite2xx_ : limiteOtros_);
    // A body of a known length smaller than a read's bite is read into a block
    // of its size: most answers are a few hundred bytes.
    const std::size_t bocado =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::min<std::uint64_t>(
                                     kTrozo, p->content_length().value_or(kTrozo))));
    std::unique_ptr<char[]> trozo;
    while (!p->is_done()) {
        if (!trozo) trozo = std::make_unique_for_overwrite<char[]>(bocado);
        p->get().body().data = trozo.get();
        p->get().body().size = bocado;
        co_await bhttp::async_read(f, buf, *p, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == bhttp::error::need_buffer) ec = {};
        const std::size_t n = bocado - p->get().body().size;
        if (!cuerpo.agregar({trozo.get(), n})) {
            fin.cuerpoCompleto = true;  // read to the limit; the rest is dropped
            co_return;
        }
        if (ec == ssl::error::stream_truncated && p->need_eof()) {
            // A body that runs to the close, closed without TLS's own goodbye.
            ec = {};
            p->put_eof(ec);
            if (!ec) break;
        }
        if (ec) {
            fin.detalle = motivo(ec);
            co_return;
        }
    }
    fin.cuerpoCompleto = true;
    reutilizable_ = p->keep_alive() && !p->need_eof() && buf.size() == 0;
}

}  // namespace norvek::plataforma::posix
