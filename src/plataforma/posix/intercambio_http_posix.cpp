// The HTTP client on Linux: HTTP/1.1 on asio's sockets, OpenSSL for TLS, Beast to
// read the answers. A request runs as a coroutine on an event loop: the bridge's
// own loop (crearMotorHTTP), or for the blocking calls of the console a loop the
// client starts on a thread of its own the first time it is used.
//
// Each loop keeps the connections its requests leave open, for a later request
// to the same server through the same proxy. Only a request that may be sent
// twice rides one: a kept connection can turn out closed by the server, and the
// request is then sent again on a new one.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <utility>  // asio's coroutine support needs it before it

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/url.hpp"
#include "plataforma/cliente_http.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/http_reglas.hpp"
#include "remoto/urls.hpp"

namespace norvek::plataforma {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Reloj = Contexto::Reloj;

// Kept connections per loop, and how long one may wait for its next request.
constexpr std::size_t kConexionesGuardadas = 16;
constexpr auto kEdadMaxima = std::chrono::seconds(118);
// How long the addresses of a name are taken as they were found.
constexpr auto kVidaNombre = std::chrono::seconds(60);
// The most an answer's header block may take.
constexpr std::uint32_t kLimiteCabecera = 100 * 1024;
// What a read of an answer's body takes at a time.
constexpr std::size_t kTrozo = 16 * 1024;

// ---------------------------------------------------------------------------------
// Where a request goes: the URL as the rules read it (http::destinoHTTP).

using Destino = http::DestinoHTTP;

// Splits "host:port" (as proxyTransporte gives it) into host and port.
void partirServidor(const std::string& servidor, std::string& host, std::string& puerto) {
    const auto dp = servidor.rfind(':');
    host = servidor.substr(0, dp);
    puerto = servidor.substr(dp + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
}

bool esToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                            std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool valorLimpio(std::string_view v) {
    return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string base64(std::string_view s) {
    static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
        r += {t[(n >> 18) & 63], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
    }
    if (i + 1 == s.size()) {
        const auto n = static_cast<unsigned char>(s[i]) << 16;
        r += {t[(n >> 18) & 63], t[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
        const auto n =
            (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
        r += {t[(n >> 18) & 63], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
    }
    return r;
}

// Whether a Proxy-Authenticate value offers Basic, the one scheme this client answers.
bool ofreceBasica(std::string_view valor) {
    while (!valor.empty()) {
        const auto coma = valor.find(',');
        std::string_view reto = valor.substr(0, coma);
        valor = coma == std::string_view::npos ? std::string_view{} : valor.substr(coma + 1);
        while (!reto.empty() && (reto.front() == ' ' || reto.front() == '\t'))
            reto.remove_prefix(1);
        if (minusculas(reto.substr(0, reto.find(' '))) == "basic") return true;
    }
    return false;
}

bool pideBasica(const std::vector<std::pair<std::string, std::string>>& campos) {
    for (const auto& [nombre, valor] : campos)
        if (beast::iequals(nombre, "Proxy-Authenticate") && ofreceBasica(valor)) return true;
    return false;
}

bool pideBasica(const bhttp::response_header<>& campos) {
    for (const auto& c : campos)
        if (beast::iequals(c.name_string(), "Proxy-Authenticate") &&
            ofreceBasica(std::string_view(c.value().data(), c.value().size())))
            return true;
    return false;
}

std::string autorizacionProxy(const http::ProxyTransporte& p) {
    if (!p.credencial) return {};
    return "Proxy-Authorization: Basic " +
           base64(p.credencial->first + ":" + p.credencial->second) + "\r\n";
}

// ---------------------------------------------------------------------------------
// TLS: peers are verified against the system's authorities, or those that
// SSL_CERT_FILE and SSL_CERT_DIR name; TLS 1.2 at least.

std::shared_ptr<ssl::context> contextoTLS() {
    static std::mutex mu;
    static std::shared_ptr<ssl::context> ultimo;
    static std::pair<std::string, std::string> clave;
    const auto leer = [](const char* n) { return variableEntorno(n).value_or(""); };
    std::pair<std::string, std::string> ahora{leer("SSL_CERT_FILE"), leer("SSL_CERT_DIR")};
    const std::lock_guard l(mu);
    if (ultimo && ahora == clave) return ultimo;
    static std::once_flag una;
    std::call_once(una, [] {
        // OpenSSL's error texts would take over half a megabyte for good, and no
        // message here shows them. Its configuration (the system's policy) is read.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
    auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
    c->set_verify_mode(ssl::verify_peer);
    error_code ec;
    // The system's places, which SSL_CERT_FILE and SSL_CERT_DIR replace when set
    // (OpenSSL reads them itself here).
    c->set_default_verify_paths(ec);
    ultimo = std::move(c);
    clave = std::move(ahora);
    return ultimo;
}

// Names the peer that `h` must prove to be: an address is checked against the
// certificate's addresses (the zone of a scoped IPv6 address is no part of it),
// a name against its names and sent as SNI. False when OpenSSL refuses any of
// it: the handshake then never starts, rather than checking the chain alone.
bool nombrarPar(SSL* h, const std::string& host) {
    error_code noIP;
    (void)asio::ip::make_address(host, noIP);
    if (!noIP) {
        const std::string literal = host.substr(0, host.find('%'));
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(h), literal.c_str()) == 1;
    }
    if (SSL_ctrl(h, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str())) != 1)
        return false;
    return SSL_set1_host(h, host.c_str()) == 1;
}

// ---------------------------------------------------------------------------------
// A connection, and those a loop keeps.

using FlujoTLS = ssl::stream<tcp::socket&>;
using FlujoTunel = ssl::stream<FlujoTLS&>;

struct Conexion {
    explicit Conexion(const asio::any_io_executor& ex) : sock(ex) {}
    tcp::socket sock;
    std::shared_ptr<ssl::context> contexto;  // outlives the streams
    std::unique_ptr<FlujoTLS> tls;           // over `sock`: to the server, or to an https proxy
    std::unique_ptr<FlujoTunel> tunel;       // to the server, inside the TLS of an https proxy
    bool tlsAlProxy = false;                 // `tls` leads to the proxy
    std::string clave;                       // proxy and server it leads to
    Reloj::time_point guardada{};
    beast::flat_buffer buffer;  // bytes read past an answer never stay: reuse needs it empty
};

// Whether a kept connection still looks open: the server has not closed it and,
// in plain HTTP, sent nothing unasked. (TLS may carry records of its own.)
bool sigueAbierta(Conexion& c) {
    char b;
    const ssize_t n = ::recv(c.sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;
    if (n > 0) return c.tls != nullptr;
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// The connections one loop keeps; used from that loop only.
class Reserva {
public:
    std::unique_ptr<Conexion> tomar(const std::string& clave) {
        const auto ahora = Reloj::now();
        // Those kept too long go, whatever they lead to (a proxy no longer used, say).
        std::erase_if(libres_, [&](const auto& c) { return ahora - c->guardada >= kEdadMaxima; });
        for (std::size_t i = libres_.size(); i-- > 0;) {
            if (libres_[i]->clave != clave) continue;
            auto c = std::move(libres_[i]);
            libres_.erase(libres_.begin() + static_cast<std::ptrdiff_t>(i));
            if (sigueAbierta(*c)) return c;
        }
        return nullptr;
    }
    void guardar(std::unique_ptr<Conexion> c) {
        c->guardada = Reloj::now();
        if (libres_.size() >= kConexionesGuardadas) libres_.erase(libres_.begin());
        libres_.push_back(std::move(c));
    }
    void vaciar() {
        libres_.clear();
        sesiones_.clear();
        nombres_.clear();
    }

    // The addresses a name was resolved to, for a minute; none when not kept.
    std::optional<tcp::resolver::results_type> direcciones(const std::string& nombre) {
        const auto it = nombres_.find(nombre);
        if (it == nombres_.end()) return std::nullopt;
        if (Reloj::now() - it->second.first >= kVidaNombre) {
            nombres_.erase(it);
            return std::nullopt;
        }
        return it->second.second;
    }
    void recordarDirecciones(const std::string& nombre, tcp::resolver::results_type lista) {
        if (nombres_.size() >= kConexionesGuardadas && !nombres_.contains(nombre)) nombres_.clear();
        nombres_[nombre] = {Reloj::now(), std::move(lista)};
    }
    void olvidarDirecciones(const std::string& nombre) { nombres_.erase(nombre); }

    // The TLS session last agreed with the server of `clave`, for a new connection
    // to resume (a shorter handshake); none when there is none. Still this loop's.
    SSL_SESSION* sesion(const std::string& clave) const {
        const auto it = sesiones_.find(clave);
        return it == sesiones_.end() ? nullptr : it->second.get();
    }
    // Keeps the session of `h`, once an answer has come through it (TLS 1.3
    // sends its tickets after the handshake).
    void recordarSesion(const std::string& clave, SSL* h) {
        SesionTLS s(SSL_get1_session(h));
        if (!s || !SSL_SESSION_is_resumable(s.get())) return;
        if (sesiones_.size() >= kConexionesGuardadas && !sesiones_.contains(clave))
            sesiones_.clear();
        sesiones_[clave] = std::move(s);
    }

private:
    struct LiberarSesion {
        void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
    };
    using SesionTLS = std::unique_ptr<SSL_SESSION, LiberarSesion>;

    std::vector<std::unique_ptr<Conexion>> libres_;  // the last kept at the back
    std::unordered_map<std::string, SesionTLS> sesiones_;
    std::unordered_map<std::string, std::pair<Reloj::time_point, tcp::resolver::results_type>>
        nombres_;
};

// ---------------------------------------------------------------------------------
// One request.

class Intercambio : public std::enable_shared_from_this<Intercambio> {
public:
    using AlTerminar = std::function<void(ResultadoHTTP)>;

    Intercambio(asio::any_io_executor ex, Reserva& reserva, const SolicitudHTTP& s, Destino d,
                std::optional<http::ProxyTransporte> proxy, std::string clave, const Contexto& ctx,
                std::size_t limite2xx, std::size_t limiteOtros, AlTerminar fin)
        : ex_(std::move(ex)),
          reserva_(reserva),
          cuerpo_(s.cuerpo ? &*s.cuerpo : nullptr),
          head_(s.metodo == "HEAD"),
          repetible_(s.repetible),
          d_(std::move(d)),
          proxy_(std::move(proxy)),
          clave_(std::move(clave)),
          ctx_(ctx),
          limite2xx_(limite2xx),
          limiteOtros_(limiteOtros),
          fin_(std::move(fin)),
          reloj_(ex_),
          finEscritura_(ex_) {}

    // Starts the request; `fin` runs later, on the loop.
    void arrancar(std::string cabecera) {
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

    // Ends the request now with no answer (the loop is stopping).
    void abandonar() {
        cortar(true);
        terminar(SinRespuesta{true, "detenida"});
    }

    std::function<void()> alAcabar;  // the owner forgets the request

private:
    static asio::awaitable<void> correr(std::shared_ptr<Intercambio> yo) {
        ResultadoHTTP r = co_await yo->intentar();
        yo->terminar(std::move(r));
    }

    asio::awaitable<ResultadoHTTP> intentar() {
        RespuestaHTTP r;
        http::Fin fin;
        co_await ronda(r, fin);
        // The proxy's credential goes only to a proxy that asks for it.
        if (fin.cabecerasCompletas && !cortado_ && r.estado == 407 && proxy_ && !d_.tls &&
            proxy_->credencial && !credencialDada_ && pideBasica(r.cabeceras)) {
            credencialDada_ = true;
            cabecera_.insert(cabecera_.size() - 2, autorizacionProxy(*proxy_));
            co_await ronda(r, fin);
        }
        fin.cancelado = cancelado_ || ctx_.cancelado();
        if (vencido_ && fin.detalle.empty()) fin.detalle = "plazo vencido";
        reloj_.cancel();
        co_return http::desenlace(std::move(r), fin);
    }

    // The TLS stream that leads to the server, if any.
    SSL* tlsDelServidor() const {
        if (!con_) return nullptr;
        if (con_->tunel) return con_->tunel->native_handle();
        if (con_->tls && !con_->tlsAlProxy) return con_->tls->native_handle();
        return nullptr;
    }

    // Runs `f` on the outermost stream of the connection.
    template <class F>
    auto enFlujo(F&& f) {
        if (con_->tunel) return f(*con_->tunel);
        if (con_->tls) return f(*con_->tls);
        return f(con_->sock);
    }

    // One sending of the request and the reading of its answer.
    asio::awaitable<void> ronda(RespuestaHTTP& r, http::Fin& fin) {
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

    // Arms the deadline of the next steps; past it the connection is closed.
    void armar(std::optional<Reloj::time_point> hasta) {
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

    std::string motivo(const error_code& ec) const {
        if (cortado_) return vencido_ ? "plazo vencido" : "cancelada";
        return ec.message();
    }

    // Closes whatever is under way, for good.
    void cortar(bool cancelado) {
        if (cancelado) cancelado_ = true;
        cortado_ = true;
        error_code ec;
        if (resolutor_) resolutor_->cancel();
        if (con_) con_->sock.close(ec);
    }

    void terminar(ResultadoHTTP r) {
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
    asio::awaitable<std::string> abrir() {
        const auto limite = Reloj::now() + std::chrono::milliseconds(http::kLimiteConexionMs);
        const auto plazo = ctx_.plazo();
        armar(plazo && *plazo < limite ? *plazo : limite);
        for (;;) {
            bool otraVez = false;
            std::string e = co_await abrirUna(otraVez);
            if (!otraVez) co_return e;
        }
    }

    asio::awaitable<std::string> abrirUna(bool& otraVez) {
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
            const std::string pedido =
                "CONNECT " + d_.servidor + " HTTP/1.1\r\nHost: " + d_.servidor + "\r\n" +
                (credencialDada_ ? autorizacionProxy(*proxy_) : std::string()) + "\r\n";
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
            if (estado / 100 != 2 || con_->buffer.size() != 0)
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
            if (!nombrarPar(h, d_.host))
                co_return "TLS: el nombre del servidor no se puede verificar";
            if (SSL_SESSION* previa = reserva_.sesion(clave_)) SSL_set_session(h, previa);
            if (con_->tunel)
                co_await con_->tunel->async_handshake(
                    ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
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
    void escribir(Flujo& f) {
        partes_.clear();
        partes_.push_back(asio::buffer(cabecera_));
        if (cuerpo_) {
            for (auto t : cuerpo_->trozos())
                if (!t.empty()) partes_.push_back(asio::buffer(t.data(), t.size()));
        }
        escribiendo_ = true;
        errorEscritura_ = {};
        asio::async_write(f, partes_, [yo = shared_from_this()](error_code ec, std::size_t) {
            yo->escribiendo_ = false;
            yo->errorEscritura_ = ec;
            yo->finEscritura_.cancel();
        });
    }

    // Until the write under way has ended (the connection has been closed, so it ends soon).
    asio::awaitable<void> esperarEscritura() {
        while (escribiendo_) {
            finEscritura_.expires_at(Reloj::time_point::max());
            error_code e;
            co_await finEscritura_.async_wait(asio::redirect_error(asio::use_awaitable, e));
        }
    }

    template <class Flujo>
    asio::awaitable<void> leer(Flujo& f, RespuestaHTTP& r, http::Fin& fin, bool& algo) {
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
            if (estado >= 100 && estado < 200 && estado != 101) continue;
            break;
        }
        r.estado = p->get().result_int();
        for (const auto& campo : p->get())
            r.cabeceras.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
        fin.cabecerasCompletas = true;
        if (r.estado < 200) co_return;  // 101: no answer this client can take

        http::CuerpoLimitado cuerpo(r.cuerpo,
                                    r.estado >= 200 && r.estado <= 299 ? limite2xx_ : limiteOtros_);
        std::unique_ptr<char[]> trozo;
        while (!p->is_done()) {
            if (!trozo) trozo = std::make_unique_for_overwrite<char[]>(kTrozo);
            p->get().body().data = trozo.get();
            p->get().body().size = kTrozo;
            co_await bhttp::async_read(f, buf, *p, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == bhttp::error::need_buffer) ec = {};
            const std::size_t n = kTrozo - p->get().body().size;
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

    asio::any_io_executor ex_;
    Reserva& reserva_;
    // Of the request, only its body is read once it is under way (and only before
    // its end, which the caller waits for).
    const CuerpoHTTP* cuerpo_;
    bool head_;
    bool repetible_;
    Destino d_;
    std::optional<http::ProxyTransporte> proxy_;
    std::string clave_;
    Contexto ctx_;
    std::size_t limite2xx_;
    std::size_t limiteOtros_;
    AlTerminar fin_;
    asio::steady_timer reloj_;
    asio::steady_timer finEscritura_;  // wakes the request when its write ends
    std::vector<asio::const_buffer> partes_;
    bool escribiendo_ = false;
    error_code errorEscritura_;
    std::string cabecera_;
    std::unique_ptr<Conexion> con_;
    std::optional<tcp::resolver> resolutor_;
    Contexto::Suscripcion aviso_;
    bool cortado_ = false;    // closed by a cancellation or the deadline
    bool cancelado_ = false;  // by a cancellation
    bool vencido_ = false;    // by the deadline
    bool reutilizable_ = false;
    bool terminado_ = false;
    bool credencialDada_ = false;  // the proxy asked for its credential
};

// ---------------------------------------------------------------------------------
// The client: which proxy its requests take, and the loop of its blocking calls.

// The request's header block, and the key of the connections it may ride; or why not.
struct Preparado {
    std::string cabecera;
    std::string clave;
    Destino destino;
    std::optional<http::ProxyTransporte> proxy;
    std::string error;
};

Preparado preparar(const EleccionProxy& eleccion, const SolicitudHTTP& s) {
    Preparado p;
    auto d = http::destinoHTTP(s.url);
    if (!d) {
        p.error = "URL no admitida";
        return p;
    }
    // The proxy is always chosen here, by the same rules as everywhere else.
    const std::string proxy = eleccion.directo        ? std::string()
                              : eleccion.fijo.empty() ? proxyDelEntorno(s.url)
                                                      : eleccion.fijo;
    if (!proxy.empty()) {
        p.proxy = http::proxyTransporte(proxy);
        if (!p.proxy) {
            p.error = "proxy no admitido";
            return p;
        }
    }
    if (!esToken(s.metodo)) {
        p.error = "método no válido";
        return p;
    }
    std::string& c = p.cabecera;
    c.reserve(256);
    c += s.metodo;
    c += ' ';
    // Plain HTTP through a proxy names the whole URL; anything else the path.
    if (p.proxy && !d->tls) c += d->esquema + "://" + d->autoridad;
    c += d->ruta;
    c += " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [k, v] : s.cabeceras) host = host || beast::iequals(k, "Host");
    if (!host) c += "Host: " + d->autoridad + "\r\n";
    for (const auto& [k, v] : s.cabeceras) {
        if (!esToken(k) || !valorLimpio(v)) {
            p.error = "cabecera no válida";
            return p;
        }
        // The framing is this client's: it sends the body it was given, as it is.
        if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Transfer-Encoding")) continue;
        c += k;
        c += ": ";
        c += v;
        c += "\r\n";
    }
    if (s.cuerpo) c += "Content-Length: " + std::to_string(s.cuerpo->size()) + "\r\n";
    c += "\r\n";
    // A connection is kept for the same server through the same proxy and, in TLS,
    // verified against the same authorities.
    p.clave = proxy + "|" + d->esquema + "://" + d->servidor;
    if (d->tls || (p.proxy && p.proxy->tls))
        p.clave += "|" + variableEntorno("SSL_CERT_FILE").value_or("") + "|" +
                   variableEntorno("SSL_CERT_DIR").value_or("");
    p.destino = std::move(*d);
    return p;
}

// Requests of one loop: its kept connections, and the requests under way.
class Lazo {
public:
    explicit Lazo(asio::any_io_executor ex) : ex_(std::move(ex)) {}
    ~Lazo() { detener(); }

    // From the loop's thread. `fin` runs on the loop, never before this returns.
    void enviar(const EleccionProxy& eleccion, const Contexto& ctx, const SolicitudHTTP& s,
                std::size_t limite2xx, std::size_t limiteOtros, Intercambio::AlTerminar fin) {
        if (detenido_ || ctx.cancelado())
            return terminarLuego(std::move(fin), SinRespuesta{true, "cancelada antes de empezar"});
        if (const auto plazo = ctx.plazo(); plazo && *plazo <= Reloj::now())
            return terminarLuego(std::move(fin), SinRespuesta{false, "plazo vencido"});
        Preparado p = preparar(eleccion, s);
        if (!p.error.empty())
            return terminarLuego(std::move(fin), SinRespuesta{false, std::move(p.error)});
        auto x = std::make_shared<Intercambio>(ex_, reserva_, s, std::move(p.destino),
                                               std::move(p.proxy), std::move(p.clave), ctx,
                                               limite2xx, limiteOtros, std::move(fin));
        activos_.insert(x);
        x->alAcabar = [this, w = std::weak_ptr(x)] {
            if (auto y = w.lock()) activos_.erase(y);
        };
        x->arrancar(std::move(p.cabecera));
    }

    void detener() {
        detenido_ = true;
        auto activos = std::move(activos_);
        activos_.clear();
        for (const auto& x : activos) {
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
    Reserva reserva_;
    std::unordered_set<std::shared_ptr<Intercambio>> activos_;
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
        lazo_.enviar(propio->eleccion(), ctx, s, limite2xx, limiteOtros,
                     [cliente = std::move(cliente), fin = std::move(fin)](ResultadoHTTP r) {
                         fin(std::move(r));
                     });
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
