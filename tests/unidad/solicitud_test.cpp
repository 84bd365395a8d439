// The remote JSON request against a scripted peer, through the real HTTP client.
#include "remoto/solicitud.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "servidor_prueba.hpp"

namespace norvek {
namespace {

using pruebas::Guion;
using pruebas::PeticionVista;
using pruebas::ServidorPrueba;

// Sends JSON requests to a local scripted server and checks both what arrives there and what
// result or error the caller gets. Most tests go through llamar, which starts a server, makes one
// request and returns the result with the requests seen. Those that need cancellation, several
// requests or two servers put the pieces together themselves, and the last test feeds answers
// straight to leerRespuesta. Failures are compared by exact message and often by exit code: 2 for
// a token or key refused before sending, 3 when no answer was obtained, 4 for an answer that is
// not acceptable.
const std::string kToken = "token-de-prueba-123456";
const std::string kClave = "clave-operacion-0001";

// `extra` takes whole header lines, each with its own \r\n, like the Location ones in the table
// below. The other Guion fields keep their defaults, so the answer goes out at once.
Guion responder(int estado, std::string cuerpo, std::string extra = "") {
    return Guion{ServidorPrueba::respuesta(estado, cuerpo, extra)};
}

// Keeping the requests beside the result lets a test tell a call refused before sending from one
// that failed afterwards.
struct Llamada {
    Resultado<RespuestaRemota> r;
    std::vector<PeticionVista> vistas;
};

// By default a GET with a valid token, no operation key and 20 seconds to finish, so a stuck call
// ends as a failure. A `cuerpo` of nullopt means no body at all, which is not the same as an empty
// one.
Llamada llamar(Guion g, std::string_view metodo = "GET",
               std::optional<std::string_view> cuerpo = std::nullopt,
               std::string_view token = kToken, std::string_view clave = "",
               Contexto ctx = Contexto::fondo().conPlazo(std::chrono::seconds(20))) {
    // The same script answers every request, so a retry would be served as well and show up as an
    // extra entry in `vistas`.
    ServidorPrueba srv([g](const PeticionVista&) { return g; });
    auto cliente = clienteHTTP("");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns Llamada.
    EXPECT_TRUE(cliente.has_value());
    auto r = solicitarJSON(ctx, **cliente, metodo, srv.url("/api/v1/norvek-ocr/estado"), cuerpo,
                           "application/json", token, clave);
    // peticiones() returns a copy, taken before `srv` is destroyed on leaving the function.
    return {std::move(r), srv.peticiones()};
}

TEST(SolicitarJSON, CabecerasDeUnaSolicitudConCuerpo) {
    const std::string cuerpo = R"({"a":1})";
    auto [r, vistas] =
        llamar(responder(200, R"({"ok":true,"x":"y"})"), "POST", cuerpo, kToken, kClave);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    // The body is kept byte for byte next to its decoded form.
    EXPECT_EQ(r->crudo, R"({"ok":true,"x":"y"})");
    EXPECT_EQ(r->objeto["x"], "y");
    ASSERT_EQ(vistas.size(), 1u);
    const auto& v = vistas[0];
    EXPECT_EQ(v.lineaInicial, "POST /api/v1/norvek-ocr/estado HTTP/1.1");
    EXPECT_EQ(v.cabecera("User-Agent"), "NORVEK-OCR-WINDOWS/1.0.4");
    EXPECT_EQ(v.cabecera("Accept"), "application/json");
    EXPECT_EQ(v.cabecera("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(v.cabecera("Content-Type"), "application/json");
    EXPECT_EQ(v.cabecera("Idempotency-Key"), kClave);
    // With "Expect: 100-continue" a client may hold the body back until the server agrees to take
    // it.
    EXPECT_FALSE(v.tiene("Expect"));
    EXPECT_EQ(v.cuerpo, cuerpo);
}

TEST(SolicitarJSON, SinCuerpoNiTokenNiClave) {
    // An empty token or key leaves its header out instead of sending it empty. Content-Type is
    // missing although llamar passes one, because there is no body for it to describe.
    auto [r, vistas] = llamar(responder(200, R"({"ok":false})"), "GET", std::nullopt, "", "");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->objeto["ok"], false);  // a refusal inside a 2xx is the caller's to judge
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_FALSE(vistas[0].tiene("Authorization"));
    EXPECT_FALSE(vistas[0].tiene("Content-Type"));
    EXPECT_FALSE(vistas[0].tiene("Idempotency-Key"));
}

TEST(SolicitarJSON, CuerpoVacioPresenteLlevaContentType) {
    // An empty view is a body of zero bytes, so unlike nullopt it brings both Content-Type and a
    // Content-Length of 0.
    auto [r, vistas] = llamar(responder(200, R"({"ok":true})"), "POST", std::string_view(""));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].cabecera("Content-Type"), "application/json");
    EXPECT_EQ(vistas[0].cabecera("Content-Length"), "0");
}

TEST(SolicitarJSON, TokenYClaveInvalidosNoEnvianNada) {
    const std::string credencial = "La credencial configurada no es válida.";
    const std::string clave =
        "La clave de operación debe tener entre 16 y 128 caracteres alfanuméricos, _, ., : o -.";
    struct Caso {
        std::string token, clave, mensaje;
    };
    // Each row breaks one rule. The tokens and keys with a bad character are long enough, so only
    // the character can be the cause; "ñ" is outside the allowed set. The \x7f literal is split
    // from the digits after it because a hex escape would swallow them as part of its own value.
    const std::vector<Caso> casos{
        {std::string(15, 'a'), "", credencial},
        {kToken + "\n", "", credencial},
        {"token con espacio123", "", credencial},
        {std::string("token\x7f") + "1234567890ab", "", credencial},
        {kToken, std::string(15, 'k'), clave},
        {kToken, std::string(129, 'k'), clave},
        {kToken, "clave/con/barra/123", clave},
        {kToken, "clave-con-ñ-123456789", clave},
    };
    for (const auto& c : casos) {
        auto [r, vistas] =
            llamar(responder(200, R"({"ok":true})"), "GET", std::nullopt, c.token, c.clave);
        ASSERT_FALSE(r.has_value()) << c.token << " " << c.clave;
        EXPECT_EQ(r.error().mensaje(), c.mensaje);
        EXPECT_EQ(codigoSalida(r.error()), 2);
        // The message must not repeat the token. This works as a check because no row has an empty
        // token, which find would report at position 0.
        EXPECT_EQ(r.error().mensaje().find(c.token), std::string::npos);
        // Nothing reached the server, so the refusal came before any request was sent.
        EXPECT_TRUE(vistas.empty());
    }
    // Both ends of the key's range, 16 and 128, and a key of 18 characters with each allowed
    // punctuation mark. The token here has 16 characters, one more than the 15 refused above.
    for (const std::string& valida :
         {std::string(16, 'k'), std::string(128, 'k'), std::string("A-z_0.9:abcdefghij")}) {
        auto [r, vistas] = llamar(responder(200, R"({"ok":true})"), "GET", std::nullopt,
                                  std::string(16, 't'), valida);
        EXPECT_TRUE(r.has_value()) << valida;
        ASSERT_EQ(vistas.size(), 1u);
        EXPECT_EQ(vistas[0].cabecera("Idempotency-Key"), valida);
    }
}

// `estadoHTTP` is 0 when the failure is not owed to the status: a 200 with an unusable body
// expects 0, not 200.
struct CasoRespuesta {
    Guion guion;
    std::string mensaje;
    int codigo;
    int estadoHTTP;
};

class RespuestasFallidas : public testing::TestWithParam<CasoRespuesta> {};

TEST_P(RespuestasFallidas, MensajeCodigoYEstado) {
    const auto& c = GetParam();
    auto [r, vistas] = llamar(c.guion);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), c.mensaje);
    EXPECT_EQ(codigoSalida(r.error()), c.codigo);
    EXPECT_EQ(estadoHTTPDe(r.error()), c.estadoHTTP);
    EXPECT_EQ(vistas.size(), 1u);  // never retried, never redirected
}

// Two ways for a 200 to fail. kNoJSON covers a body that does not parse, or an array; kSinOk
// covers an object without a boolean `ok`, so the string "true" is not enough. A bare null falls
// under kSinOk, not kNoJSON.
const std::string kSinOk = "Respuesta del servidor incompatible: falta el indicador ok.";
const std::string kNoJSON = "El servidor no devolvió JSON válido.";

// The 403 row checks that the server's own text stays out of the message. The row with a NUL
// passes its length, 32 = 11 of JSON + 1 + 20 of script; without it the string would end at the
// NUL and hold valid JSON. An answer that promises 100 bytes and brings 6 counts as no answer,
// code 3, not as bad JSON. The last row closes the connection without a word.
INSTANTIATE_TEST_SUITE_P(
    Tabla, RespuestasFallidas,
    testing::Values(
        CasoRespuesta{responder(302, R"({"ok":true})", "Location: http://127.0.0.1:1/robar\r\n"),
                      "HTTP 302: el servidor respondió con una redirección; no se envían "
                      "credenciales a otro destino.",
                      4, 302},
        CasoRespuesta{responder(301, "", "Location: https://otro.co/\r\n"),
                      "HTTP 301: el servidor respondió con una redirección; no se envían "
                      "credenciales a otro destino.",
                      4, 301},
        CasoRespuesta{
            responder(403, R"({"error":"secreto del servidor"})"),
            "HTTP 403: solicitud rechazada. Revise autenticación, campos o estado del servicio.", 4,
            403},
        CasoRespuesta{responder(503, std::string(1 << 20, 'x')),
                      "HTTP 503: el servicio NORVEK-OCR no está disponible en este momento.", 4,
                      503},
        CasoRespuesta{responder(200, R"({"resultado":1})"), kSinOk, 4, 0},
        CasoRespuesta{responder(200, R"({"ok":"true"})"), kSinOk, 4, 0},
        CasoRespuesta{responder(200, "null"), kSinOk, 4, 0},
        CasoRespuesta{responder(200, "[1,2]"), kNoJSON, 4, 0},
        CasoRespuesta{responder(200, ""), kNoJSON, 4, 0},
        CasoRespuesta{responder(200, R"({"ok":true} x)"), kNoJSON, 4, 0},
        CasoRespuesta{responder(200, "<html>"), kNoJSON, 4, 0},
        CasoRespuesta{responder(200, std::string("{\"ok\":true}\0<script>x()</script>", 32)),
                      kNoJSON, 4, 0},
        CasoRespuesta{responder(200, "\xEF\xBB\xBF{\"ok\":true}"), kNoJSON, 4, 0},
        CasoRespuesta{Guion{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":"},
                      "No se obtuvo respuesta del servidor.", 3, 0},
        CasoRespuesta{Guion{"", {}, false, true}, "No se obtuvo respuesta del servidor.", 3, 0}));

// Builds a valid answer of exactly `n` bytes: 22 of opening, the filler and 2 of closing, so n =
// 30 gives 6 letters. `n` must be at least 24, because the unsigned subtraction would wrap below
// that.
std::string cuerpoDeTamano(std::size_t n) {
    std::string s = R"({"ok":true,"relleno":")";
    s.append(n - s.size() - 2, 'a');
    s += "\"}";
    return s;
}

// The limit is inclusive: 8 x 1024 x 1024 = 8388608 bytes are accepted and one more is refused.
// Both bodies are valid JSON, so size alone decides.
TEST(SolicitarJSON, LimiteDeOchoMiB) {
    auto [justo, v1] = llamar(responder(200, cuerpoDeTamano(8388608)));
    ASSERT_TRUE(justo.has_value()) << justo.error().mensaje();
    EXPECT_EQ(justo->crudo.size(), 8388608u);
    auto [grande, v2] = llamar(responder(200, cuerpoDeTamano(8388609)));
    ASSERT_FALSE(grande.has_value());
    EXPECT_EQ(grande.error().mensaje(), "Respuesta del servidor demasiado grande.");
    EXPECT_EQ(codigoSalida(grande.error()), 4);
}

TEST(SolicitarJSON, PlazoVencidoConYSinClave) {
    Guion lento = responder(200, R"({"ok":true})");
    // Ten times the 300 ms deadline given below, so the call gives up well before the answer is
    // due.
    lento.retraso = std::chrono::milliseconds(3000);
    auto [r, v] = llamar(lento, "GET", std::nullopt, kToken, "",
                         Contexto::fondo().conPlazo(std::chrono::milliseconds(300)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
    EXPECT_EQ(codigoSalida(r.error()), 3);

    // With an operation key the server may have done the work although no answer came. The message
    // must then give the key and say to keep it, since a new one would make a repeat look like
    // another operation.
    auto [rc, vc] = llamar(lento, "POST", std::string_view("{}"), kToken, kClave,
                           Contexto::fondo().conPlazo(std::chrono::milliseconds(300)));
    ASSERT_FALSE(rc.has_value());
    EXPECT_EQ(rc.error().mensaje(),
              "No se obtuvo respuesta del servidor. El resultado puede estar pendiente. Conserve "
              "la clave de "
              "operación clave-operacion-0001 y los mismos archivos; no genere otra clave.");
    // The key is also available as data, so a caller need not pick it out of the text.
    EXPECT_EQ(rc.error().registro()->clave, kClave);
}

TEST(SolicitarJSON, CancelacionDelLlamador) {
    // The third field is nuncaResponder: the server stays silent, so only the cancellation can end
    // the call before its 60 seconds.
    ServidorPrueba srv([](const PeticionVista&) { return Guion{"", {}, true}; });
    auto cliente = clienteHTTP("");
    const Contexto ctx = Contexto::fondo().conPlazo(std::chrono::seconds(60)).conCancelacion();
    // The thread cancels its own copy of the context, so this also relies on copies sharing their
    // cancellation. The 200 ms give the request time to be under way.
    std::thread cancelador([ctx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ctx.cancelar();
    });
    auto r = solicitarJSON(ctx, **cliente, "GET", srv.url("/x"), std::nullopt, "", kToken, "");
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the whole program.
    cancelador.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), "Solicitud cancelada.");
    EXPECT_EQ(codigoSalida(r.error()), 3);
}

// The port comes from a server that is destroyed at the end of the inner block, so nothing is
// expected to be listening there when the request is made.
TEST(SolicitarJSON, ConexionRechazada) {
    int puerto = 0;
    {
        ServidorPrueba cerrado([](const PeticionVista&) { return Guion{}; });
        puerto = cerrado.puerto();
    }
    auto cliente = clienteHTTP("");
    auto r = solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(10)), **cliente, "GET",
                           "http://127.0.0.1:" + std::to_string(puerto) + "/x", std::nullopt, "",
                           kToken, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
    EXPECT_EQ(codigoSalida(r.error()), 3);
}

// The host is on a private network but is not this machine, so plain HTTP is refused. The context
// needs no deadline because the refusal does not wait for the network.
TEST(SolicitarJSON, URLInvalidaNoSeEnvia) {
    auto cliente = clienteHTTP("");
    auto r = solicitarJSON(Contexto::fondo(), **cliente, "GET", "http://10.0.0.1/x", std::nullopt,
                           "", kToken, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(),
              "Use HTTPS; HTTP solo está permitido en loopback, sin credenciales en la URL.");
}

TEST(SolicitarJSON, UnDestinoLocalNuncaPasaPorElProxyConfigurado) {
    // A proxy in the configuration and a base URL in plain HTTP to this machine:
    // the token must go straight to the service, never in the clear to the proxy.
    ServidorPrueba proxy(
        [](const PeticionVista&) { return responder(200, R"({"ok":true,"via":"proxy"})"); });
    ServidorPrueba destino(
        [](const PeticionVista&) { return responder(200, R"({"ok":true,"via":"directo"})"); });
    auto cliente = clienteHTTP("http://127.0.0.1:" + std::to_string(proxy.puerto()));
    ASSERT_TRUE(cliente.has_value());
    const std::string puerto = std::to_string(destino.puerto());
    // Loopback as an IPv4 literal, as a name and as an IPv4 address mapped into IPv6. Each
    // spelling must be recognised as local, or its request would go to the proxy.
    for (const std::string host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
        auto r = solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(10)), **cliente,
                               "GET", "http://" + host + ":" + puerto + "/api/v1/norvek-ocr/estado",
                               std::nullopt, "", kToken, "");
        ASSERT_TRUE(r.has_value()) << host << ": " << r.error().mensaje();
        EXPECT_EQ(r->objeto["via"], "directo") << host;
    }
    // Looking at the proxy itself also catches a request that reached it without its answer being
    // used; `via` alone would not show that.
    EXPECT_TRUE(proxy.peticiones().empty());
    const auto vistas = destino.peticiones();
    ASSERT_EQ(vistas.size(), 3u);
    for (const auto& v : vistas) {
        EXPECT_TRUE(v.lineaInicial.starts_with("GET /api/v1/norvek-ocr/estado ")) << v.lineaInicial;
        EXPECT_EQ(v.cabecera("Authorization"), std::string("Bearer ") + kToken);
    }
}

TEST(SolicitarJSON, NadaPasaDeUnaSolicitudALaSiguiente) {
    // One client serves many requests: what one of them set (method, body, token,
    // a fresh connection, a cancellation) must not reach the next.
    ServidorPrueba srv([](const PeticionVista& p) {
        // "/lenta" is never answered and has to be cancelled. The others get a Content-Length of
        // 11, the exact size of {"ok":true}, and no "Connection: close", so their connection can
        // be used again.
        if (p.lineaInicial.starts_with("GET /lenta")) return Guion{"", {}, true};
        // Kept open after the answer.
        return Guion{
            "HTTP/1.1 200 X\r\nContent-Type: application/json\r\nContent-Length: "
            "11\r\n\r\n{\"ok\":true}"};
    });
    auto cliente = clienteHTTP("");
    ASSERT_TRUE(cliente.has_value());
    // Builds a new context for each call, so every request has its full 10 seconds and none
    // inherits the cancellation of another.
    const auto plazo = [] { return Contexto::fondo().conPlazo(std::chrono::seconds(10)); };
    const auto pedir = [&](const Contexto& ctx, std::string_view metodo, std::string_view ruta,
                           std::optional<std::string_view> cuerpo, std::string_view token) {
        return solicitarJSON(ctx, **cliente, metodo, srv.url(ruta), cuerpo, "application/json",
                             token, "");
    };
    const std::string cuerpo = R"({"a":1})";
    ASSERT_TRUE(pedir(plazo(), "GET", "/cero", std::nullopt, "").has_value());
    // Not safe to send twice: a connection of its own.
    ASSERT_TRUE(pedir(plazo(), "POST", "/uno", cuerpo, kToken).has_value());
    // A context of its own for "/lenta"; cancelling it must not touch the client that the next
    // request uses.
    const Contexto cancelable = plazo().conCancelacion();
    std::thread cancelador([cancelable] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelable.cancelar();
    });
    // Sent with the token, while "/dos" goes without one, so a header left behind in the client
    // would show in the last request.
    EXPECT_FALSE(pedir(cancelable, "GET", "/lenta", std::nullopt, kToken).has_value());
    cancelador.join();
    // Five seconds is half of the deadline: a "/dos" stuck behind the unanswered request would go
    // past it even if it succeeded in the end.
    const auto antes = std::chrono::steady_clock::now();
    ASSERT_TRUE(pedir(plazo(), "GET", "/dos", std::nullopt, "").has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(5));

    const auto vistas = srv.peticiones();
    // In order of arrival: /cero, /uno, /lenta, /dos. The cancelled one is recorded as well,
    // because the server had already received it.
    ASSERT_EQ(vistas.size(), 4u);
    EXPECT_EQ(vistas[1].cuerpo, cuerpo);
    EXPECT_NE(vistas[1].conexion, vistas[0].conexion);
    // The later requests ride the connections already open.
    EXPECT_LE(vistas[2].conexion, 2);
    // No third connection was opened. "/lenta" never frees the one it took, so "/dos" has to use
    // the other.
    EXPECT_LE(vistas[3].conexion, 2);
    const auto& v = vistas[3];
    EXPECT_EQ(v.lineaInicial, "GET /dos HTTP/1.1");
    EXPECT_FALSE(v.tiene("Authorization"));
    EXPECT_FALSE(v.tiene("Content-Type"));
    // A leftover from the POST would show here as a length, a type or a body on a plain GET.
    EXPECT_FALSE(v.tiene("Content-Length"));
    EXPECT_EQ(v.cuerpo, "");
}

TEST(ConsultarEstado, UsaElEndpointYElToken) {
    ServidorPrueba srv(
        [](const PeticionVista&) { return responder(200, R"({"ok":true,"cliente":"H"})"); });
    // `endpoint_estado` is a full URL whose path differs from that of `base_url`, so the request
    // line shows which of the two was used.
    const MapaConfig cfg = std::make_shared<const json::Valor>(
        json::Valor{{"token", kToken},
                    {"base_url", srv.url("")},
                    {"endpoint_estado", srv.url("/otra/estado")}});
    auto cliente = clienteHTTP("");
    auto r = consultarEstado(Contexto::fondo(), **cliente, cfg);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ(r->objeto["cliente"], "H");
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].lineaInicial, "GET /otra/estado HTTP/1.1");
    EXPECT_EQ(vistas[0].cabecera("Authorization"), "Bearer " + kToken);
}

// An answer read without keeping its decoded body is accepted and refused exactly
// as one read with it, with the same error.
TEST(LeerRespuesta, SinObjetoComoConObjeto) {
    // Nesting counts the outer object: 1 + 63 arrays = 64 levels, the deepest accepted, while the
    // next string has 1 + 64 = 65 and is refused.
    const std::string hondo64 =
        "{\"ok\":true,\"a\":" + std::string(63, '[') + std::string(63, ']') + "}";
    const std::string hondo65 =
        "{\"ok\":true,\"a\":" + std::string(64, '[') + std::string(64, ']') + "}";
    // Picked to catch a reader that only searches for `ok`: one nested inside another value,
    // repeated keys, text after the end, a byte order mark before or after a space, broken escapes
    // and bytes, and brackets inside a string, which add no depth.
    const std::string cuerpos[] = {R"({"ok":true})",
                                   R"({"ok":false,"x":[1,{"ok":1}]})",
                                   " \xEF\xBB\xBF{\"ok\":true}",
                                   "\xEF\xBB\xBF {\"ok\":true}",
                                   R"({"ok":1})",
                                   R"({"ok":"true"})",
                                   R"({"ok":null})",
                                   R"({"ok":{}})",
                                   R"({"ok":[]})",
                                   R"({"a":{"ok":true}})",
                                   R"([{"ok":true}])",
                                   R"({"ok":true,"ok":1})",
                                   R"({"ok":1,"ok":false})",
                                   R"({"ok":true} x)",
                                   R"({"ok":true)",
                                   R"({"ok":tru})",
                                   "null",
                                   " null ",
                                   "",
                                   "true",
                                   "\"ok\"",
                                   "[]",
                                   "{}",
                                   R"({"ok":true,"n":1e400})",
                                   R"({"ok":true,"s":"\ud800"})",
                                   "{\"ok\":true,\"s\":\"\xFF\"}",
                                   R"({"ok":true,"n":-0})",
                                   R"({"ok":false,"n":123456789012345678901234567890})",
                                   hondo64,
                                   hondo65,
                                   R"({"ok":true,"s":"[[[[[[[["})"};
    for (const auto& c : cuerpos) {
        const auto leer = [&](bool conObjeto) {
            return leerRespuesta(plataforma::RespuestaHTTP{200, {}, c, false}, "", conObjeto);
        };
        const auto con = leer(true);
        const auto sin = leer(false);
        // Fatal, because the branches below read a value or an error from both results and need
        // them to agree on which one is there.
        ASSERT_EQ(con.has_value(), sin.has_value()) << c;
        if (con) {
            // Without the object the caller still gets the whole body, and `objeto` stays null.
            EXPECT_EQ(sin->crudo, c);
            EXPECT_TRUE(sin->objeto.is_null());
        } else {
            EXPECT_EQ(sin.error().mensaje(), con.error().mensaje()) << c;
        }
    }
    // The loop only proves that both ways agree. These fixed verdicts also catch the two being
    // wrong alike, on either side of the depth limit.
    EXPECT_TRUE(leerRespuesta(plataforma::RespuestaHTTP{200, {}, hondo64, false}, "", false));
    EXPECT_FALSE(leerRespuesta(plataforma::RespuestaHTTP{200, {}, hondo65, false}, "", false));
    // The last of two equal keys decides: `ok` ends up as 1, which is not a boolean, even though
    // the first one was true.
    EXPECT_EQ(
        leerRespuesta(plataforma::RespuestaHTTP{200, {}, R"({"ok":true,"ok":1})", false}, "", false)
            .error()
            .mensaje(),
        textos::kSinOk);
}

}  // namespace
}  // namespace norvek
