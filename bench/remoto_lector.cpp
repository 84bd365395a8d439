// norvek-remoto-banco: the remote service of the benchmarks. It reads every byte of
// every request body before it answers a fixed JSON object that counts them, so that a
// proxy in front of it is measured on the whole upload, not only on the part sent before
// the answer came. It either keeps each connection for the next request or closes it
// after its answer (--cerrar), and speaks plain HTTP or TLS (--tls-cert, --tls-clave,
// with session resumption: tickets and a server-side cache; on SIGUSR1 it prints a line
// "SALUDOS ofrecidas:N version/group:handshakes:resumed ..." of the TLS handshakes so far, N
// being the client hellos that offered a session to resume).
//
// Several threads run one event loop; each connection is a coroutine. Bodies are read
// straight from the socket into a per-connection buffer that is reused, never kept.
// Listens on 127.0.0.1 only and prints "LISTO <port>" once it accepts.
//
// Usage: norvek-remoto-banco [--puerto N] [--hilos N] [--cerrar]
//                            [--tls-cert cert.pem --tls-clave key.pem]
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::size_t kBloqueLectura = 1 << 20;
constexpr std::size_t kLimiteEncabezado = 64 * 1024;

struct Opciones {
    unsigned short puerto = 0;
    unsigned hilos = 4;
    bool cerrar = false;
    std::string cert;
    std::string clave;
};

auto conError(boost::system::error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

std::string respuesta(std::uint64_t recibidos, bool mantener) {
    char cuerpo[96];
    const int n = std::snprintf(cuerpo, sizeof cuerpo,
                                "{\"ok\":true,\"recibidos\":%llu,\"paciente\":{\"vigente\":true}}",
                                static_cast<unsigned long long>(recibidos));
    std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
    r += std::to_string(n);
    r += mantener ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
    r.append(cuerpo, static_cast<std::size_t>(n));
    return r;
}

// One connection: header, the whole body read and dropped, the answer; again while the
// client and the mode keep the connection.
template <class Flujo>
asio::awaitable<void> atender(Flujo& flujo, bool cerrar) {
    beast::flat_buffer entrada;
    std::vector<char> bloque(kBloqueLectura);
    for (;;) {
        http::request_parser<http::empty_body> analizador;
        analizador.header_limit(kLimiteEncabezado);
        analizador.body_limit(std::numeric_limits<std::uint64_t>::max());  // read below
        boost::system::error_code ec;
        co_await http::async_read_header(flujo, entrada, analizador, conError(ec));
        if (ec) co_return;
        const auto& mensaje = analizador.get();
        if (analizador.chunked()) {
            static constexpr std::string_view kSinLongitud =
                "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            co_await asio::async_write(flujo, asio::buffer(kSinLongitud), conError(ec));
            co_return;
        }
        const std::uint64_t longitud = analizador.content_length().value_or(0);
        // Body bytes that came with the header are in the buffer already.
        const std::uint64_t yaLeidos = std::min<std::uint64_t>(entrada.size(), longitud);
        entrada.consume(static_cast<std::size_t>(yaLeidos));
        std::uint64_t faltan = longitud - yaLeidos;
        while (faltan > 0) {
            const std::size_t pedir =
                static_cast<std::size_t>(std::min<std::uint64_t>(faltan, bloque.size()));
            const std::size_t n =
                co_await flujo.async_read_some(asio::buffer(bloque.data(), pedir), conError(ec));
            if (ec) co_return;
            faltan -= n;
        }
        const bool mantener = !cerrar && mensaje.keep_alive();
        const std::string r = respuesta(longitud, mantener);
        co_await asio::async_write(flujo, asio::buffer(r), conError(ec));
        if (ec || !mantener) co_return;
    }
}

asio::awaitable<void> sesionPlana(tcp::socket s, bool cerrar) {
    s.set_option(tcp::no_delay(true));
    co_await atender(s, cerrar);
    boost::system::error_code ec;
    s.shutdown(tcp::socket::shutdown_send, ec);
    s.close(ec);
}

// The TLS handshakes so far, by version and key-exchange group and whether a session was
// resumed: printed on SIGUSR1, so that a benchmark can tell what each proxy negotiated.
std::mutex muSaludos;
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> saludos;  // all, resumed
std::atomic<std::uint64_t> ofrecidas{0};  // client hellos that offered a session to resume

int alSaludoCliente(SSL* h, int*, void*) {
    const unsigned char* datos = nullptr;
    std::size_t largo = 0;
    // pre_shared_key (TLS 1.3) or a session ticket that is not empty (TLS 1.2)
    if (SSL_client_hello_get0_ext(h, 41, &datos, &largo) == 1 ||
        (SSL_client_hello_get0_ext(h, 35, &datos, &largo) == 1 && largo > 0))
        ofrecidas.fetch_add(1);
    return SSL_CLIENT_HELLO_SUCCESS;
}

void contarSaludo(SSL* h) {
    const int grupo = static_cast<int>(SSL_get_negotiated_group(h));
    const char* nombre = grupo != 0 ? SSL_group_to_name(h, grupo) : nullptr;
    const std::lock_guard l(muSaludos);
    auto& [todos, reanudados] =
        saludos[std::string(SSL_get_version(h)) + "/" + (nombre ? nombre : "?")];
    ++todos;
    if (SSL_session_reused(h)) ++reanudados;
}

void informarSaludos() {
    std::string linea = "SALUDOS ofrecidas:" + std::to_string(ofrecidas.load());
    {
        const std::lock_guard l(muSaludos);
        for (const auto& [grupo, n] : saludos)
            linea += " " + grupo + ":" + std::to_string(n.first) + ":" + std::to_string(n.second);
    }
    linea += "\n";
    std::fputs(linea.c_str(), stdout);
    std::fflush(stdout);
}

asio::awaitable<void> sesionTLS(tcp::socket s, ssl::context& tls, bool cerrar) {
    s.set_option(tcp::no_delay(true));
    ssl::stream<tcp::socket> flujo(std::move(s), tls);
    boost::system::error_code ec;
    co_await flujo.async_handshake(ssl::stream_base::server, conError(ec));
    if (ec) co_return;
    contarSaludo(flujo.native_handle());
    co_await atender(flujo, cerrar);
    // close_notify, and the peer's for at most a second.
    asio::steady_timer limite(flujo.get_executor(), std::chrono::seconds(1));
    limite.async_wait([&flujo](const boost::system::error_code& e) {
        if (!e) flujo.next_layer().cancel();
    });
    co_await flujo.async_shutdown(conError(ec));
    limite.cancel();
    flujo.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    flujo.next_layer().close(ec);
}

asio::awaitable<void> aceptar(tcp::acceptor& aceptor, ssl::context* tls, bool cerrar) {
    auto ejecutor = co_await asio::this_coro::executor;
    for (;;) {
        boost::system::error_code ec;
        tcp::socket s = co_await aceptor.async_accept(conError(ec));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        if (tls)
            asio::co_spawn(ejecutor, sesionTLS(std::move(s), *tls, cerrar), asio::detached);
        else
            asio::co_spawn(ejecutor, sesionPlana(std::move(s), cerrar), asio::detached);
    }
}

std::optional<Opciones> leerOpciones(int argc, char** argv) {
    Opciones o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hayValor = i + 1 < argc;
        auto numero = [&](unsigned& destino) {
            const std::string_view v = argv[++i];
            return std::from_chars(v.data(), v.data() + v.size(), destino).ec == std::errc{};
        };
        if (a == "--cerrar") {
            o.cerrar = true;
        } else if (a == "--puerto" && hayValor) {
            unsigned p = 0;
            if (!numero(p) || p > 65535) return std::nullopt;
            o.puerto = static_cast<unsigned short>(p);
        } else if (a == "--hilos" && hayValor) {
            if (!numero(o.hilos) || o.hilos == 0) return std::nullopt;
        } else if (a == "--tls-cert" && hayValor) {
            o.cert = argv[++i];
        } else if (a == "--tls-clave" && hayValor) {
            o.clave = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    if (o.cert.empty() != o.clave.empty()) return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const auto opciones = leerOpciones(argc, argv);
    if (!opciones) {
        std::fputs(
            "uso: norvek-remoto-banco [--puerto N] [--hilos N] [--cerrar] "
            "[--tls-cert cert.pem --tls-clave clave.pem]\n",
            stderr);
        return 2;
    }
    asio::io_context io(static_cast<int>(opciones->hilos));
    std::unique_ptr<ssl::context> tls;
    if (!opciones->cert.empty()) {
        tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        boost::system::error_code ec;
        tls->use_certificate_chain_file(opciones->cert, ec);
        if (!ec) tls->use_private_key_file(opciones->clave, ssl::context::pem, ec);
        if (ec) {
            std::fprintf(stderr, "TLS: %s\n", ec.message().c_str());
            return 2;
        }
        static constexpr unsigned char kContexto[] = "norvek-remoto-banco";
        SSL_CTX_set_session_id_context(tls->native_handle(), kContexto, sizeof kContexto - 1);
        SSL_CTX_set_session_cache_mode(tls->native_handle(), SSL_SESS_CACHE_SERVER);
        SSL_CTX_set_client_hello_cb(tls->native_handle(), alSaludoCliente, nullptr);
    }
    tcp::acceptor aceptor(io);
    const tcp::endpoint punto(asio::ip::make_address_v4("127.0.0.1"), opciones->puerto);
    aceptor.open(punto.protocol());
    aceptor.set_option(tcp::acceptor::reuse_address(true));
    aceptor.bind(punto);
    aceptor.listen(asio::socket_base::max_listen_connections);
    asio::signal_set senales(io, SIGINT, SIGTERM);
    senales.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    asio::signal_set informe(io, SIGUSR1);
    std::function<void(const boost::system::error_code&, int)> alInforme =
        [&](const boost::system::error_code& e, int) {
            if (e) return;
            informarSaludos();
            informe.async_wait(alInforme);
        };
    informe.async_wait(alInforme);
    asio::co_spawn(io, aceptar(aceptor, tls.get(), opciones->cerrar), asio::detached);
    std::printf("LISTO %u\n", static_cast<unsigned>(aceptor.local_endpoint().port()));
    std::fflush(stdout);
    std::vector<std::jthread> hilos;
    for (unsigned i = 1; i < opciones->hilos; ++i) hilos.emplace_back([&] { io.run(); });
    io.run();
    return 0;
}
