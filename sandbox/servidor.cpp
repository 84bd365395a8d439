/*
 * Accepts connections on the loopback address and answers their requests with coroutines. The
 * accept loop gives each socket its own strand and a detached coroutine, which does the TLS
 * handshake when a context was given and then loops: read the header, ask Control whether a switch
 * applies to the path, read the body, get an answer from Control or from the service, write it. A
 * switch can cut the connection at several stages, delay the answer, replace it or deform it. The
 * coroutines hold references to the io_context, Servicio, Control and the acceptor inside
 * Servidor, so all of these must outlive them.
 */
#include "servidor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <type_traits>

namespace norvek::sandbox {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using FlujoTLS = beast::ssl_stream<beast::tcp_stream>;

constexpr std::size_t kLimiteEncabezado = 64 * 1024;
constexpr std::uint64_t kLimiteCuerpo = std::uint64_t{64} << 20;  // 64 MiB
constexpr auto kEsperaSaludo = 10s;
constexpr auto kEsperaEncabezado = 60s;  // also how long an idle connection is kept
constexpr auto kEsperaCuerpo = 300s;
constexpr auto kEsperaEscritura = 120s;
constexpr auto kEsperaCierre = 3s;

// Holds only references, a raw pointer and a flag, so each coroutine takes its own copy and owns
// nothing through it. A null `tls` selects plain HTTP.
struct Entorno {
    asio::io_context& io;
    Servicio& servicio;
    Control& control;
    ssl::context* tls;
    bool verboso;
};

// Completion token that puts a failure in `ec` instead of throwing. `ec` must stay alive until the
// awaited operation ends.
auto conError(boost::system::error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

// Tells errors of the HTTP parser from those of the transport by category. The two exclusions
// share that category but only mean that the client hung up, between requests or inside one, so
// nobody is left to read a 400.
bool esMalFormada(const boost::system::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

http::response<http::string_body> mensajeDe(Respuesta r, unsigned version, bool mantener) {
    http::response<http::string_body> m;
    m.version(version);
    m.result(r.estado);
    m.set(http::field::server, "norvek-sandbox");
    m.set(http::field::content_type, r.tipoContenido);
    // Set after the defaults, and `set` replaces, so an answer can override the server or content
    // type by naming the same field.
    for (const auto& [nombre, valor] : r.encabezados) m.set(nombre, valor);
    m.body() = std::move(r.cuerpo);
    m.keep_alive(mantener);
    // Derives Content-Length from the body, so it has to come after the body is in place.
    m.prepare_payload();
    return m;
}

template <class Flujo>
asio::awaitable<bool> responder(Flujo& flujo, Respuesta r, unsigned version, bool mantener) {
    // The write refers to the message until it completes, so it lives in the coroutine frame
    // across the await.
    auto m = mensajeDe(std::move(r), version, mantener);
    boost::system::error_code ec;
    beast::get_lowest_layer(flujo).expires_after(kEsperaEscritura);
    co_await http::async_write(flujo, m, conError(ec));
    co_return !ec;
}

// The header and the first half of the body, as a server that dies mid-answer leaves them.
template <class Flujo>
asio::awaitable<void> responderAMedias(Flujo& flujo, Respuesta r, unsigned version) {
    const auto m = mensajeDe(std::move(r), version, false);
    std::string texto =
        "HTTP/1.1 " + std::to_string(m.result_int()) + " " + std::string(m.reason()) + "\r\n";
    // The fields still carry the Content-Length of the whole body: with a body of 101 bytes the
    // header says 101 and only 50 follow, which is how the client can tell that the answer was
    // cut.
    for (const auto& campo : m)
        texto += std::string(campo.name_string()) + ": " + std::string(campo.value()) + "\r\n";
    texto += "\r\n";
    texto.append(m.body(), 0, m.body().size() / 2);
    boost::system::error_code ec;
    beast::get_lowest_layer(flujo).expires_after(kEsperaEscritura);
    co_await asio::async_write(flujo, asio::buffer(texto), conError(ec));
    // Closes the TCP layer directly; under TLS no closing alert is sent either.
    beast::get_lowest_layer(flujo).close();
}

template <class Flujo>
asio::awaitable<void> cerrar(Flujo& flujo) {
    boost::system::error_code ec;
    auto& capa = beast::get_lowest_layer(flujo);
    // Set once for the whole close, not per read, so a client that keeps sending cannot hold the
    // connection beyond this time.
    capa.expires_after(kEsperaCierre);
    if constexpr (std::is_same_v<Flujo, FlujoTLS>) {
        co_await flujo.async_shutdown(conError(ec));
    } else {
        // What the client still sends is read and dropped, so that closing does not
        // reset the connection before the client has read the answer.
        capa.socket().shutdown(tcp::socket::shutdown_send, ec);
        char resto[16384];
        while (!ec) co_await capa.async_read_some(asio::buffer(resto), conError(ec));
    }
    // Reached after a clean end, an error or the deadline alike; the results above are not
    // reported.
    capa.close();
}

// Turns an exception of the service into a 500, so that the connection goes on. The detail goes to
// stderr, whatever the verbose setting; the client gets only the generic text.
Respuesta atenderSinExcepciones(Servicio& servicio, const Peticion& p) {
    try {
        return servicio.atender(p);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "norvek-sandbox: %s %s: %s\n", std::string(p.method_string()).c_str(),
                     std::string(p.target()).c_str(), e.what());
        return respuestaError(500, "Error interno del servicio.");
    }
}

// The exact path or anything below it: "/_control/x" matches, "/_controlx" goes to the service.
bool esControl(std::string_view camino) {
    return camino == "/_control" || camino.starts_with("/_control/");
}

// The requests of one connection, one after the other.
template <class Flujo>
asio::awaitable<void> conversar(Flujo& flujo, Entorno e) {
    auto& capa = beast::get_lowest_layer(flujo);
    // Outlives the parser of each request: bytes read past the end of one request stay here and
    // begin the next, so a client may send several without waiting.
    beast::flat_buffer buffer;
    const long long conexion = e.control.nuevaConexion();
    for (;;) {
        boost::system::error_code ec;
        http::request_parser<http::string_body> lector;
        lector.header_limit(kLimiteEncabezado);
        lector.body_limit(kLimiteCuerpo);
        capa.expires_after(kEsperaEncabezado);
        co_await http::async_read_header(flujo, buffer, lector, conError(ec));
        // A declared body over the limit is refused before it is read.
        if (ec == http::error::body_limit) {
            // The unread body is still on its way, so the next request could not be found in the
            // stream; the connection ends after the answer. The same holds for the other refusals.
            // The 11 is HTTP/1.1, used here in place of the version from the request.
            co_await responder(flujo, respuestaError(413, "Solicitud demasiado grande."), 11,
                               false);
            co_await cerrar(flujo);
            co_return;
        }
        if (ec == http::error::header_limit) {
            co_await responder(flujo, respuestaError(431, "Encabezados demasiado grandes."), 11,
                               false);
            co_await cerrar(flujo);
            co_return;
        }
        if (ec) {
            if (esMalFormada(ec)) {
                co_await responder(flujo, respuestaError(400, "Solicitud HTTP mal formada."), 11,
                                   false);
                co_await cerrar(flujo);
            }
            // The client left or the deadline passed: closed without an answer when the stream is
            // destroyed.
            co_return;
        }
        const auto& cabecera = lector.get();
        const unsigned version = cabecera.version();
        // Copied, as is the version, because the message that `cabecera` refers to is moved out of
        // the parser further down.
        const std::string camino(caminoDe(cabecera.target()));
        const bool control = esControl(camino);
        // Control requests never take a switch, so the switches can still be managed while some
        // are set.
        const auto sw = control ? std::nullopt : e.control.tomar(camino);
        if (sw && sw->cortar == Corte::alRecibir) {
            // Recorded from the header alone, as the body has not been read at this point.
            e.control.anotar(cabecera, e.tls != nullptr, true, conexion);
            capa.close();
            co_return;
        }
        // A client that sent this expectation may hold its body back until it sees the interim
        // answer, so this goes out before the body is read and after the checks that can refuse
        // the request.
        if (beast::iequals(cabecera[http::field::expect], "100-continue")) {
            http::response<http::empty_body> sigue{http::status::continue_, version};
            capa.expires_after(kEsperaEscritura);
            co_await http::async_write(flujo, sigue, conError(ec));
            if (ec) co_return;
        }
        capa.expires_after(kEsperaCuerpo);
        co_await http::async_read(flujo, buffer, lector, conError(ec));
        // A chunked body declares no length up front, so its excess shows only while it is being
        // read.
        if (ec == http::error::body_limit) {
            co_await responder(flujo, respuestaError(413, "Solicitud demasiado grande."), version,
                               false);
            co_await cerrar(flujo);
            co_return;
        }
        if (ec) co_return;
        const Peticion peticion = lector.release();
        const bool mantener = peticion.keep_alive();

        Respuesta r;
        if (control) {
            r = e.control.atender(peticion);
        } else {
            e.control.anotar(peticion, e.tls != nullptr, false, conexion);
            if (sw && sw->retraso.count() > 0) {
                // The timer runs on the executor of this connection, so the wait holds up no other
                // connection.
                asio::steady_timer espera(co_await asio::this_coro::executor, sw->retraso);
                co_await espera.async_wait(conError(ec));
            }
            // With a substitute answer the service is not called at all, so the request has no
            // effect there.
            r = sw && sw->sustituyen() ? respuestaSustituta(*sw)
                                       : atenderSinExcepciones(e.servicio, peticion);
            if (sw) deformar(*sw, r);
        }
        if (e.verboso)
            std::fprintf(stderr, "norvek-sandbox: %s %s -> %u\n",
                         std::string(peticion.method_string()).c_str(),
                         std::string(peticion.target()).c_str(), r.estado);
        // The service may already have acted on the request; the client just never hears of it.
        // The verbose line above shows a status that was not sent.
        if (sw && sw->cortar == Corte::sinRespuesta) {
            capa.close();
            co_return;
        }
        if (sw && sw->cortar == Corte::aMedias) {
            co_await responderAMedias(flujo, std::move(r), version);
            co_return;
        }
        const bool escrito = co_await responder(flujo, std::move(r), version, mantener);
        if (!escrito) co_return;
        if (!mantener) {
            co_await cerrar(flujo);
            co_return;
        }
    }
}

asio::awaitable<void> atender(tcp::socket socket, Entorno e) {
    try {
        if (e.tls) {
            FlujoTLS flujo(std::move(socket), *e.tls);
            // Without a deadline here, a client that connects and sends nothing would hold the
            // coroutine forever.
            beast::get_lowest_layer(flujo).expires_after(kEsperaSaludo);
            boost::system::error_code ec;
            co_await flujo.async_handshake(ssl::stream_base::server, conError(ec));
            if (!ec) co_await conversar(flujo, e);
        } else {
            beast::tcp_stream flujo(std::move(socket));
            co_await conversar(flujo, e);
        }
    } catch (const std::exception& ex) {
        // The coroutine was started detached, which discards exceptions, so this is where one gets
        // reported.
        std::fprintf(stderr, "norvek-sandbox: conexión: %s\n", ex.what());
    }
}

asio::awaitable<void> aceptar(tcp::acceptor& aceptor, Entorno e) {
    for (;;) {
        // A strand per connection keeps the handlers of one stream, its deadline timer included,
        // from running at the same time if several threads run the io_context.
        tcp::socket socket(asio::make_strand(e.io));
        boost::system::error_code ec;
        co_await aceptor.async_accept(socket, conError(ec));
        if (!aceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        if (ec) {  // out of descriptors, say: try again a moment later
            // A lasting failure would otherwise make this loop spin without rest.
            asio::steady_timer pausa(e.io, 50ms);
            co_await pausa.async_wait(conError(ec));
            continue;
        }
        // Taken first, so as not to depend on the order in which the arguments of the call below
        // are evaluated, one of which moves the socket.
        const auto ejecutor = socket.get_executor();
        asio::co_spawn(ejecutor, atender(std::move(socket), e), asio::detached);
    }
}

}  // namespace

// The acceptor opens, binds and listens here, and throws if it cannot, for instance when the port
// is taken. Clients can connect from then on but wait in the queue until `iniciar`.
Servidor::Servidor(asio::io_context& io, Servicio& servicio, Control& control, ssl::context* tls,
                   unsigned short puerto, bool verboso)
    : io_(io),
      servicio_(servicio),
      control_(control),
      tls_(tls),
      aceptor_(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), puerto)),
      verboso_(verboso) {}

unsigned short Servidor::puerto() const {
    // Asked of the socket, so that a server built with port 0 reports the one the system chose.
    return aceptor_.local_endpoint().port();
}

std::string Servidor::origen() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(puerto());
}

// The coroutine keeps a reference to `aceptor_`, so this object must not be destroyed while it
// runs. Call it once; it advances only while the io_context is being run.
void Servidor::iniciar() {
    asio::co_spawn(io_, aceptar(aceptor_, {io_, servicio_, control_, tls_, verboso_}),
                   asio::detached);
}

}  // namespace norvek::sandbox
