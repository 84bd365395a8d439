// The socket side of the Linux HTTP client: TLS, a connection and those an
// event loop keeps, and one request under way.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/arena.hpp"
#include "plataforma/posix/cliente_http_posix.hpp"

namespace norvek::plataforma::posix {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using Reloj = Contexto::Reloj;

// ---------------------------------------------------------------------------------
// TLS: peers are verified against the system's authorities, or those that
// SSL_CERT_FILE and SSL_CERT_DIR name; TLS 1.2 at least, X25519 offered first.

std::shared_ptr<ssl::context> contextoTLS();

// Names the peer that `h` must prove to be: an address is checked against the
// certificate's addresses (the zone of a scoped IPv6 address is no part of it),
// a name against its names and sent as SNI. False when OpenSSL refuses any of
// it: the handshake then never starts, rather than checking the chain alone.
bool nombrarPar(SSL* h, const std::string& host);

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
    Arena arena;                // of the answer being read (Intercambio::leerCabecera)
};

// Whether a kept connection may carry the next request: the server has not
// closed it, nothing waits to be read (on the socket, in the buffer, or
// decrypted inside TLS), so no answer the next request did not ask for can
// reach it.
bool sigueAbierta(Conexion& c);

// The connections one loop keeps; used from that loop only.
class Reserva {
public:
    std::unique_ptr<Conexion> tomar(const std::string& clave);
    void guardar(std::unique_ptr<Conexion> c);
    void vaciar();

    // The addresses a name was resolved to, for a minute; none when not kept.
    std::optional<tcp::resolver::results_type> direcciones(const std::string& nombre);
    void recordarDirecciones(const std::string& nombre, tcp::resolver::results_type lista);
    void olvidarDirecciones(const std::string& nombre);

    struct LiberarSesion {
        void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
    };
    using SesionTLS = std::unique_ptr<SSL_SESSION, LiberarSesion>;

    // A copy of the TLS session last agreed with the server of `clave`, for a new
    // connection to resume (a shorter handshake); none when there is none. Each
    // connection gets a copy of its own: a connection freed without TLS's goodbye
    // marks its session as never to be resumed, and the kept one must not be it.
    SesionTLS sesion(const std::string& clave) const;
    // Keeps the session of `h`, once an answer has come through it (TLS 1.3
    // sends its tickets after the handshake).
    void recordarSesion(const std::string& clave, SSL* h);

private:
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

    Intercambio(asio::any_io_executor ex, Reserva& reserva, const SolicitudHTTP& s,
                std::shared_ptr<const Rumbo> rumbo, const Contexto& ctx, std::size_t limite2xx,
                std::size_t limiteOtros, AlTerminar fin);

    // Starts the request; `fin` runs later, on the loop.
    void arrancar(std::string cabecera);

    // Ends the request now with no answer (the loop is stopping).
    void abandonar();

    std::function<void()> alAcabar;     // the owner forgets the request
    std::shared_ptr<const void> dueno;  // kept alive until the request has ended

private:
    // The request is a chain of steps, each started by the completion of the one
    // before; every handler holds the request alive. Where it stands is named by the
    // states below; which step runs next follows from the one that ended.

    // The request as a whole:
    //   nueva --arrancar--> arrancando --arrancar returns--> enCurso --terminar--> terminada
    // An outcome reached while arrancando waits for the loop: the caller is never
    // told before arrancar has returned.
    enum class Vida { nueva, arrancando, enCurso, terminada };

    // The writing of the request, which runs beside the reading of its answer:
    //   ninguna --escribir--> enCurso --written, or failed--> ninguna
    //   enCurso --the answer's reading ended first (alLeer)--> esperada
    //   esperada --written, or failed--> ninguna, and the round goes on (trasEscritura)
    enum class Escritura { ninguna, enCurso, esperada };

    // Whether the steps under way were closed under them (cortar), and why: a
    // cancellation, the deadline, or one after the other. It never goes back.
    struct Corte {
        bool cancelado = false;
        bool vencido = false;
        bool cortado() const { return cancelado || vencido; }
    };

    // The round under way: one sending of the request and the reading of its answer.
    //   ronda: a kept connection (guardada) or a new one (abrir ... abierta)
    //   --enviarYLeer--> the answer read and the request written (trasEscritura)
    //   --finDeRonda--> another round, or the outcome (concluir).
    // Another round goes on a new connection when a kept one turns out closed before
    // any of its answer came (vez 1, once), or with the proxy's credential once the
    // proxy asked for it (vez 0 again).
    struct Ronda {
        int vez = 0;                // 1: the retry on a new connection
        int provisionales = 0;      // interim answers so far
        bool guardada = false;      // it rides a kept connection
        bool algo = false;          // some of the answer came
        bool reutilizable = false;  // its connection may carry the next request
    };

    // One sending of the request and the reading of its answer, on a kept
    // connection or a new one; a kept one the server had closed gets the request
    // again on a new one.
    void ronda();
    void enviarYLeer();
    // The answer's reading has ended (whole, in part, or not at all).
    void alLeer();
    void trasEscritura();
    void finDeRonda();
    // After the last round: the outcome.
    void concluir();
    // The TLS stream that leads to the server, if any.
    SSL* tlsDelServidor() const;
    // Runs `f` on the outermost stream of the connection.
    template <class F>
    auto enFlujo(F&& f);
    // Arms the deadline of the next steps; past it the connection is closed.
    void armar(std::optional<Reloj::time_point> hasta);
    std::string motivo(const error_code& ec) const;
    // Closes whatever is under way, for good: by a cancellation, or past the deadline.
    void cortar(bool cancelado);
    void terminar(ResultadoHTTP r);

    // A new connection to the server, or to the proxy (through which a tunnel is
    // opened for https); abierta("") when it is ready, abierta(why not) otherwise.
    void abrir();
    void abrirUna();
    // The addresses of a name, tried one after another until one takes the connection.
    void probarDirecciones(tcp::resolver::results_type lista);
    void conectarA(const tcp::endpoint& punto);
    void trasConectar(error_code ec);
    void alConectar(error_code ec);
    void abrirTunel();
    void alAbrirTunel(error_code ec);
    void abrirTLS();
    // `e` is "" for a connection that is ready; the last word of a failed attempt
    // otherwise.
    void abierta(std::string e);
    // The reason a step found the request closed under it.
    std::string porQueCortada() const { return corte_.vencido ? "plazo vencido" : "cancelada"; }

    // Starts writing the request, beside the reading of the answer.
    template <class Flujo>
    void escribir(Flujo& f);
    template <class Flujo>
    void leerCabecera(Flujo& f);
    void alCabecera(error_code ec);
    template <class Flujo>
    void leerTrozo(Flujo& f, bool primero);
    void alTrozo(error_code ec);
    void alCuerpoEntero();

    asio::any_io_executor ex_;
    Reserva& reserva_;
    // Of the request, only its body is read once it is under way (and only before
    // its end, which the caller waits for).
    const CuerpoHTTP* cuerpo_;
    bool head_;
    bool repetible_;
    std::shared_ptr<const Rumbo> rumbo_;  // where it goes: server, proxy, connection key
    Contexto ctx_;
    std::size_t limite2xx_;
    std::size_t limiteOtros_;
    AlTerminar fin_;
    asio::steady_timer reloj_;
    std::vector<asio::const_buffer> partes_;
    Escritura escritura_ = Escritura::ninguna;
    error_code errorEscritura_;
    std::string cabecera_;
    std::unique_ptr<Conexion> con_;
    std::optional<tcp::resolver> resolutor_;
    Contexto::Suscripcion aviso_;  // after ex_: it ends first, its calls use ex_
    Vida vida_ = Vida::nueva;
    Corte corte_;
    bool credencialDada_ = false;  // the proxy asked for its credential

    Ronda ronda_;
    RespuestaHTTP respuesta_;
    http::Fin finRonda_;
    // The answer's header fields are carved from the connection's arena: the parser
    // is let go before the connection is (see ronda and finDeRonda).
    std::optional<beast::http::response_parser<beast::http::buffer_body, AsignadorArena<char>>>
        lector_;
    std::optional<http::CuerpoLimitado> cuerpoLimitado_;
    std::size_t bocado_ = 0;
    std::unique_ptr<char[]> trozo_;

    // The addresses a new connection tries in turn.
    tcp::resolver::results_type direcciones_;  // of a name; none for an address
    tcp::resolver::results_type::const_iterator siguiente_;
    // What opening a tunnel through a proxy needs, made only then.
    struct Apertura {
        std::string pedidoTunel;
        std::optional<beast::http::response_parser<beast::http::empty_body>> lectorTunel;
    };
    std::unique_ptr<Apertura> apertura_;
};

}  // namespace norvek::plataforma::posix
