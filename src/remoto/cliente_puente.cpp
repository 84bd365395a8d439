/*
 * Sends one HTTP request to the bridge on the loopback interface and turns the reply into a status
 * plus a JSON object. The GET, POST and DELETE calls go through pedirAlPuente, which connects,
 * optionally checks who holds the server end, writes and then reads, in that order, so a refused
 * check ends the exchange before a byte is written. The functions at the end tell a refusal, whose
 * error carries a registro, from a plain transport failure.
 */
#include "remoto/cliente_puente.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <span>

#include "base/url.hpp"
#include "config/descubrimiento.hpp"

#include "base/caracteres.hpp"
#include "constantes/constantes.hpp"
#include "remoto/rutas.hpp"
#include "remoto/salida_json.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

plataforma::ExtremoTCP extremoDe(const tcp::endpoint& e) {
    plataforma::ExtremoTCP x;
    const auto a = e.address();
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        x.direccion[10] = x.direccion[11] = 0xFF;
        std::copy(b.begin(), b.end(), x.direccion.begin() + 12);
    } else {
        const auto b = a.to_v6().to_bytes();
        std::copy(b.begin(), b.end(), x.direccion.begin());
    }
    x.puerto = e.port();
    return x;
}

// Runs the operation started on `io` to its end.
void correr(asio::io_context& io) {
    // A run that finishes its work leaves the context stopped, and run returns at once on a
    // stopped context; without the restart, the write and the read after the connect would not
    // execute.
    io.restart();
    io.run();
}

// One request to the bridge on a connection of its own, made straight to the
// loopback address of the URL, under one deadline. With `comprobar`, the server
// end of that connection must be the service's (comprobarConexionPuente) before
// the first byte goes out; otherwise the connection is closed, nothing is sent
// and the refusal is the error.
Resultado<RespuestaPuente> pedirAlPuente(http::verb metodo, std::string_view url,
                                         std::optional<std::string_view> cuerpo,
                                         std::string_view tipo, std::chrono::milliseconds plazo,
                                         bool comprobar) {
    const auto partes = partirURL(url);
    const auto d = direccionDePuente(url);
    if (!partes || !d) return falla(errPuenteNoLocal(url));
    const std::string base = "http://" + partes->autoridad;
    asio::io_context io;
    beast::tcp_stream s(io);
    // Set once and not renewed, so connect, ownership check, write and read share the same plazo;
    // time the check spends waiting is taken from what the exchange has left.
    s.expires_after(plazo);
    // Only the family and the port come from the URL; the address itself is a loopback constant,
    // so no name is resolved here.
    const tcp::endpoint punto(d->ipv6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                      : asio::ip::address(asio::ip::address_v4::loopback()),
                              d->puerto);
    beast::error_code ec;
    s.async_connect(punto, [&ec](beast::error_code e) { ec = e; });
    correr(io);
    if (ec) return falla(Error::plataforma("sin conexión con " + base + ": " + ec.message()));
    if (comprobar) {
        beast::error_code el, er;
        const auto local = s.socket().local_endpoint(el);
        const auto remoto = s.socket().remote_endpoint(er);
        // The ends are passed as the server sees them: this socket's remote end is the servidor
        // and its local end the cliente. Failing to read either one counts as a failed check.
        Hecho c = (el || er) ? falla(errEntrada(formato(textos::kPuenteSinComprobar,
                                                        {base, (el ? el : er).message()})))
                             : comprobarConexionPuente(fuentesDelSistema(), base, extremoDe(remoto),
                                                       extremoDe(local));
        if (!c) {
            // Reusing el drops an error from the close, so the refusal stays the result.
            s.socket().close(el);
            return falla(c.error());
        }
    }
    // The span body only points at the caller's bytes, which is enough because the write has ended
    // before this function returns. An empty path becomes "/", and 11 means HTTP/1.1.
    http::request<http::span_body<const char>> req{
        metodo,
        partes->ruta.empty() ? beast::string_view("/")
                             : beast::string_view(partes->ruta.data(), partes->ruta.size()),
        11};
    const std::string anfitrion = partes->autoridadHTTP();
    req.set(http::field::host, beast::string_view(anfitrion.data(), anfitrion.size()));
    req.set(http::field::user_agent,
            beast::string_view(constantes::kUserAgent.data(), constantes::kUserAgent.size()));
    req.keep_alive(false);
    if (cuerpo) {
        req.set(http::field::content_type, beast::string_view(tipo.data(), tipo.size()));
        req.body() = std::span<const char>(cuerpo->data(), cuerpo->size());
    }
    // Derives Content-Length from the body, so it must come after the body is set.
    req.prepare_payload();
    beast::error_code envio;
    http::async_write(s, req, [&envio](beast::error_code e, std::size_t) { envio = e; });
    correr(io);
    // A time-out has used up the shared deadline, so nothing is left for a read. Other write
    // errors go on to the read below.
    if (envio == beast::error::timeout)
        return falla(Error::plataforma("envío al puente: " + envio.message()));

    // The bridge may answer before it has read the whole body (a refusal on the
    // header alone) and close: that answer, when it came, is the result.
    beast::flat_buffer bufer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(65536);
    parser.body_limit(kLimiteRespuesta);
    http::async_read(s, bufer, parser, [&ec](beast::error_code e, std::size_t) { ec = e; });
    correr(io);
    // A complete header is enough for a result even if the body then fails: a 413 followed by a
    // reset returns estado 413 and an empty object. Without a header, a write error is reported
    // ahead of the read error because it came first.
    if (ec && !parser.is_header_done())
        return falla(Error::plataforma((envio ? "envío al puente: " + envio.message()
                                              : "respuesta del puente: " + ec.message())));
    RespuestaPuente res;
    res.estado = static_cast<int>(parser.get().result_int());
    // A body that is cut, empty or not an object leaves the object empty.
    if (!ec) {
        if (auto v = json::leer(parser.get().body(), json::kProfundidadMaxima);
            v && v->is_object()) {
            res.objeto = std::move(*v);
            res.esObjeto = true;
        }
    }
    return res;
}

}  // namespace

Resultado<RespuestaPuente> consultarPuente(std::string_view baseURL, std::string_view ruta,
                                           std::chrono::milliseconds plazo) {
    return pedirAlPuente(http::verb::get, std::string(baseURL) + std::string(ruta), std::nullopt,
                         "", plazo, /*comprobar=*/false);
}

Resultado<RespuestaPuente> consultarPuenteComprobado(std::string_view baseURL,
                                                     std::string_view ruta,
                                                     std::chrono::milliseconds plazo) {
    return pedirAlPuente(http::verb::get, std::string(baseURL) + std::string(ruta), std::nullopt,
                         "", plazo, /*comprobar=*/true);
}

Resultado<RespuestaPuente> enviarPuente(std::string_view url, std::string_view cuerpo,
                                        std::string_view tipo, std::chrono::milliseconds plazo) {
    return pedirAlPuente(http::verb::post, url, cuerpo, tipo, plazo, /*comprobar=*/true);
}

Resultado<RespuestaPuente> borrarEnPuente(std::string_view url, std::chrono::milliseconds plazo) {
    return pedirAlPuente(http::verb::delete_, url, std::nullopt, "", plazo, /*comprobar=*/true);
}

Error errEnvioPuente(const Error& e, std::string_view urlPuente) {
    // Keeps the text of a refusal; for a transport failure the detail in e is dropped and only the
    // URL is reported.
    if (e.registro() != nullptr) return e;
    return errPuenteNoResponde(urlPuente);
}

Error errRespuestaPuente(const RespuestaPuente& r) {
    const auto e = r.objeto.find("error");
    std::string mensaje = (e != r.objeto.end() && e->is_string())
                              ? textoSeguro(e->get_ref<const std::string&>())
                              : std::string();
    // Reached when "error" is absent, is not a string or comes out empty from textoSeguro; a 503
    // with no JSON body then reads "El servicio local respondió HTTP 503."
    if (mensaje.empty())
        mensaje = formato(textos::kPuenteRespondioHTTP, {std::to_string(r.estado)});
    return errorNorvek{
        .mensaje = std::move(mensaje), .tipo = TipoError::respuestaFallida, .estadoHTTP = r.estado};
}

SondeoPuente sondearPuente(std::string_view urlPuente) {
    auto r = consultarPuenteComprobado(urlPuente, kLocalSalud, std::chrono::seconds(3));
    if (!r) {
        // Only a refusal is kept in rechazo. A transport failure, like a status other than 200,
        // yields just a false responde.
        if (r.error().registro() != nullptr) return {false, r.error()};
        return {false, std::nullopt};
    }
    return {r->estado == 200, std::nullopt};
}

bool puenteResponde(std::string_view urlPuente) {
    return sondearPuente(urlPuente).responde;
}

Resultado<json::Valor> estadoPorPuente(std::string_view urlPuente) {
    auto r =
        consultarPuenteComprobado(urlPuente, rutaFija("estado").local, std::chrono::seconds(30));
    if (!r) return falla(errEnvioPuente(r.error(), urlPuente));
    // Status 200 alone is not enough: an object that okVerdadero rejects takes the error path too,
    // with estadoHTTP 200.
    if (r->estado == 200 && okVerdadero(r->objeto)) return std::move(r->objeto);
    return falla(errRespuestaPuente(*r));
}

}  // namespace norvek
