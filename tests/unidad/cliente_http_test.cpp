// The platform's HTTP client alone, against scripted peers: what goes out, how
// answers come back under their limits, proxies, and connections kept between requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plataforma/cliente_http.hpp"
#include "servidor_prueba.hpp"

namespace norvek {
namespace {

using namespace std::chrono_literals;
using plataforma::EleccionProxy;
using plataforma::RespuestaHTTP;
using plataforma::ResultadoHTTP;
using plataforma::SinRespuesta;
using plataforma::SolicitudHTTP;
using pruebas::Guion;
using pruebas::PeticionVista;
using pruebas::ServidorPrueba;

std::shared_ptr<plataforma::ClienteHTTP> cliente(EleccionProxy p = {"", true}) {
    auto c = plataforma::crearClienteHTTP(p);
    EXPECT_TRUE(c.has_value());
    return *c;
}

ResultadoHTTP enviar(plataforma::ClienteHTTP& c, const SolicitudHTTP& s,
                     std::size_t limite2xx = 1 << 20, std::size_t limiteOtros = 1 << 20) {
    return c.enviar(Contexto::fondo().conPlazo(20s), s, limite2xx, limiteOtros);
}

SolicitudHTTP get(std::string url, bool repetible = true) {
    SolicitudHTTP s;
    s.metodo = "GET";
    s.url = std::move(url);
    s.repetible = repetible;
    return s;
}

std::string respuesta(int estado, std::string_view cuerpo, std::string_view extra = "") {
    return ServidorPrueba::respuesta(estado, cuerpo, extra);
}

// An answer that keeps its connection open for the next request.
std::string abierta(std::string_view cuerpo) {
    return "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(cuerpo.size()) + "\r\n\r\n" +
           std::string(cuerpo);
}

TEST(ClienteHTTP, LoQueSaleEsLoQueElLlamadorPidio) {
    ServidorPrueba srv([](const PeticionVista&) {
        return Guion{respuesta(201, R"({"ok":true})", "X-Eco: uno\r\n")};
    });
    const std::string cuerpo = R"({"a":"ñ"})";
    SolicitudHTTP s;
    s.metodo = "POST";
    s.url = srv.url("/api/v1/x%2Fy?z=1#fragmento");
    s.cabeceras = {{"User-Agent", "NORVEK-OCR/1.0.4"},
                   {"Authorization", "Bearer token-0123456789abcdef"},
                   // The framing is the client's own: a stray length never reaches the peer.
                   {"Content-Length", "999"}};
    s.cuerpo = cuerpo;
    auto c = cliente();
    const auto r = enviar(*c, s);
    const auto* a = std::get_if<RespuestaHTTP>(&r);
    ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
    EXPECT_EQ(a->estado, 201);
    EXPECT_EQ(a->cuerpo, R"({"ok":true})");
    EXPECT_FALSE(a->cuerpoIncompleto);
    bool eco = false;
    for (const auto& [k, v] : a->cabeceras) eco = eco || (k == "X-Eco" && v == "uno");
    EXPECT_TRUE(eco);

    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    const auto& v = vistas[0];
    EXPECT_EQ(v.lineaInicial, "POST /api/v1/x%2Fy?z=1 HTTP/1.1");  // escapes untouched
    EXPECT_EQ(v.cabecera("User-Agent"), "NORVEK-OCR/1.0.4");
    EXPECT_EQ(v.cabecera("Authorization"), "Bearer token-0123456789abcdef");
    EXPECT_EQ(v.cabecera("Host"), "127.0.0.1:" + std::to_string(srv.puerto()));
    EXPECT_EQ(v.cabecera("Content-Length"), std::to_string(cuerpo.size()));
    EXPECT_EQ(v.cuerpo, cuerpo);
    for (const char* ausente : {"Expect", "Cookie", "Proxy-Authorization", "Transfer-Encoding"})
        EXPECT_FALSE(v.tiene(ausente)) << ausente;
}

struct CasoRespuesta {
    std::string nombre;
    std::vector<Guion> guiones;  // one per request, in order
    std::string metodo = "GET";
    std::size_t limite2xx = 1 << 20;
    std::size_t limiteOtros = 1 << 20;
    // The answer expected; none: no answer.
    std::optional<RespuestaHTTP> esperada;
};

class ClienteHTTPRespuestas : public testing::TestWithParam<CasoRespuesta> {};

TEST_P(ClienteHTTPRespuestas, CuerpoSegunSuLimiteYSuFin) {
    const auto& c = GetParam();
    std::atomic<std::size_t> n{0};
    ServidorPrueba srv([&](const PeticionVista&) {
        const std::size_t i = n++;
        return i < c.guiones.size() ? c.guiones[i] : Guion{"", {}, false, true};
    });
    SolicitudHTTP s = get(srv.url("/r"));
    s.metodo = c.metodo;
    auto cl = cliente();
    const auto r = enviar(*cl, s, c.limite2xx, c.limiteOtros);
    if (!c.esperada) {
        const auto* sin = std::get_if<SinRespuesta>(&r);
        ASSERT_NE(sin, nullptr) << std::get<RespuestaHTTP>(r).estado;
        EXPECT_FALSE(sin->cancelado);
    } else {
        const auto* a = std::get_if<RespuestaHTTP>(&r);
        ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
        EXPECT_EQ(a->estado, c.esperada->estado);
        EXPECT_EQ(a->cuerpo, c.esperada->cuerpo);
        EXPECT_EQ(a->cuerpoIncompleto, c.esperada->cuerpoIncompleto);
    }
    EXPECT_EQ(srv.peticiones().size(), 1u);  // never resent, never redirected
}

std::string repetir(std::string_view s, int veces) {
    std::string r;
    for (int i = 0; i < veces; ++i) r += s;
    return r;
}

RespuestaHTTP esperada(int estado, std::string cuerpo, bool incompleto = false) {
    RespuestaHTTP r;
    r.estado = estado;
    r.cuerpo = std::move(cuerpo);
    r.cuerpoIncompleto = incompleto;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ClienteHTTPRespuestas,
    testing::Values(
        CasoRespuesta{"justo_en_el_limite",
                      {{respuesta(200, "0123456789")}},
                      "GET",
                      10,
                      1 << 20,
                      esperada(200, "0123456789")},
        CasoRespuesta{"pasado_el_limite",
                      {{respuesta(200, "0123456789A")}},
                      "GET",
                      10,
                      1 << 20,
                      esperada(200, "0123456789")},
        CasoRespuesta{"limite_de_otros_estados",
                      {{respuesta(503, "0123456789")}},
                      "GET",
                      100,
                      4,
                      esperada(503, "0123")},
        CasoRespuesta{"redireccion_devuelta",
                      {{respuesta(302, "", "Location: http://127.0.0.1:1/robar\r\n")}},
                      "GET",
                      1 << 20,
                      1 << 20,
                      esperada(302, "")},
        CasoRespuesta{
            "cuerpo_cortado",
            {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"ok\":"}},
            "GET",
            1 << 20,
            1 << 20,
            esperada(200, "{\"ok\":", true)},
        CasoRespuesta{"cuerpo_hasta_el_cierre",
                      {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"ok\":true}"}},
                      "GET",
                      1 << 20,
                      1 << 20,
                      esperada(200, "{\"ok\":true}")},
        CasoRespuesta{"trozos",
                      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "4\r\n{\"ok\r\n7\r\n\":true}\r\n0\r\n\r\n"}},
                      "GET",
                      1 << 20,
                      1 << 20,
                      esperada(200, "{\"ok\":true}")},
        // The end of the body comes after a pause, on its own: what came with the
        // header is kept and the rest waited for, across a read's 16 KiB bite too.
        CasoRespuesta{"cuerpo_en_dos_partes",
                      {{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":",
                        {},
                        false,
                        false,
                        "true}",
                        50ms}},
                      "GET",
                      1 << 20,
                      1 << 20,
                      esperada(200, "{\"ok\":true}")},
        CasoRespuesta{"trozos_en_dos_partes",
                      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"ok\r\n",
                        {},
                        false,
                        false,
                        "7\r\n\":true}\r\n0\r\n\r\n",
                        50ms}},
                      "GET",
                      1 << 20,
                      1 << 20,
                      esperada(200, "{\"ok\":true}")},
        CasoRespuesta{
            "cuerpo_grande_en_dos_partes",
            {{"HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + std::string(10000, 'a'),
              {},
              false,
              false,
              std::string(30000, 'b'),
              50ms}},
            "GET",
            1 << 20,
            1 << 20,
            esperada(200, std::string(10000, 'a') + std::string(30000, 'b'))},
        CasoRespuesta{"respuesta_provisional_y_final",
                      {{"HTTP/1.1 100 Continue\r\n\r\n" + respuesta(200, R"({"final":1})")}},
                      "GET",
                      1 << 20,
                      1 << 20,
                      esperada(200, R"({"final":1})")},
        CasoRespuesta{"head_sin_cuerpo",
                      {{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"}},
                      "HEAD",
                      1 << 20,
                      1 << 20,
                      esperada(200, "")},
        CasoRespuesta{"solo_provisional", {{"HTTP/1.1 100 Continue\r\n\r\n", {}, false, false}}},
        // A few interim answers are normal; a peer that keeps sending them is not
        // answering: past a few, the last one is the answer, and no caller takes it.
        CasoRespuesta{
            "ocho_provisionales_y_final",
            {{repetir("HTTP/1.1 100 Continue\r\n\r\n", 7) +
              "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + respuesta(200, R"({"final":1})")}},
            "GET",
            1 << 20,
            1 << 20,
            esperada(200, R"({"final":1})")},
        CasoRespuesta{"provisionales_sin_fin",
                      {{repetir("HTTP/1.1 100 Continue\r\n\r\n", 5000)}},
                      "GET",
                      1 << 20,
                      1 << 20,
                      esperada(100, "")},
        CasoRespuesta{"cerrada_sin_responder", {{"", {}, false, true}}}),
    [](const auto& caso) { return caso.param.nombre; });

TEST(ClienteHTTP, CabecerasQuePartiriaLaSolicitudNoSalen) {
    ServidorPrueba srv([](const PeticionVista&) { return Guion{respuesta(200, "{}")}; });
    auto c = cliente();
    const std::vector<std::pair<std::string, std::string>> malas{
        {"X-Clave", "a\r\nX-Inyectada: 1"},
        {"X-Clave", "a\nb"},
        {"X Clave", "a"},
        {"X-Clave:", "a"},
        {"", "a"},
        {"X-Clave", std::string("a\0b", 3)}};
    for (const auto& cabecera : malas) {
        SolicitudHTTP s = get(srv.url("/x"));
        s.cabeceras = {cabecera};
        const auto r = enviar(*c, s);
        EXPECT_TRUE(std::holds_alternative<SinRespuesta>(r)) << cabecera.first;
    }
    SolicitudHTTP s = get(srv.url("/x"));
    s.metodo = "GET /y HTTP/1.1\r\nX:";
    EXPECT_TRUE(std::holds_alternative<SinRespuesta>(enviar(*c, s)));
    EXPECT_TRUE(srv.peticiones().empty());
}

// A proxy that asks for its credential (Basic) whenever a request comes without it.
Guion proxyQuePide(const PeticionVista& p, std::string_view esquemas = "Basic realm=\"norvek\"") {
    if (!p.tiene("Proxy-Authorization"))
        return Guion{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                     std::string(esquemas) + "\r\nContent-Length: 2\r\n\r\nno"};
    return Guion{abierta(R"({"via":"proxy"})")};
}

TEST(ClienteHTTP, ProxyConCredencialEnHTTPPlanoSoloCuandoLaPide) {
    ServidorPrueba proxy([](const PeticionVista& p) { return proxyQuePide(p); });
    const std::string destino = "http://destino.norvek.invalid:9/api/v1/x?y=1";
    auto c = cliente({"http://usuario:cl%40ve@127.0.0.1:" + std::to_string(proxy.puerto())});
    for (int i = 0; i < 2; ++i) {
        SolicitudHTTP s = get(destino, false);
        s.metodo = "POST";
        const std::string cuerpo = R"({"n":1})";
        s.cuerpo = cuerpo;
        const auto r = enviar(*c, s);
        const auto* a = std::get_if<RespuestaHTTP>(&r);
        ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
        EXPECT_EQ(a->estado, 200);
        EXPECT_EQ(a->cuerpo, R"({"via":"proxy"})");
    }
    // Each request first goes without the credential; the proxy's 407 brings it,
    // with the same request and body.
    const auto vistas = proxy.peticiones();
    ASSERT_EQ(vistas.size(), 4u);
    for (std::size_t i = 0; i < vistas.size(); ++i) {
        EXPECT_EQ(vistas[i].lineaInicial, "POST " + destino + " HTTP/1.1");
        EXPECT_EQ(vistas[i].cabecera("Host"), "destino.norvek.invalid:9");
        EXPECT_EQ(vistas[i].cuerpo, R"({"n":1})");
        EXPECT_EQ(vistas[i].cabecera("Proxy-Authorization"),
                  i % 2 == 0 ? "" : "Basic dXN1YXJpbzpjbEB2ZQ==");  // usuario:cl@ve
    }
}

TEST(ClienteHTTP, ProxyQueNoPideNoRecibeLaCredencial) {
    ServidorPrueba proxy([](const PeticionVista&) { return Guion{abierta(R"({"via":"proxy"})")}; });
    const std::string destino = "http://destino.norvek.invalid:9/api/v1/x";
    auto c = cliente({"http://usuario:clave@127.0.0.1:" + std::to_string(proxy.puerto())});
    for (int i = 0; i < 2; ++i) {
        const auto r = enviar(*c, get(destino));
        ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(r));
    }
    const auto vistas = proxy.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    for (const auto& v : vistas) EXPECT_FALSE(v.tiene("Proxy-Authorization"));
    // The second rode the connection to the proxy that the first left open.
    EXPECT_EQ(vistas[1].conexion, vistas[0].conexion);
}

TEST(ClienteHTTP, ProxyQueSoloOfreceOtrosEsquemasRecibeNada) {
    // This client answers Basic only: a 407 that offers none of it is the answer.
    ServidorPrueba proxy([](const PeticionVista& p) { return proxyQuePide(p, "Negotiate, NTLM"); });
    auto c = cliente({"http://usuario:clave@127.0.0.1:" + std::to_string(proxy.puerto())});
    const auto r = enviar(*c, get("http://destino.norvek.invalid/x"));
    const auto* a = std::get_if<RespuestaHTTP>(&r);
    ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
    EXPECT_EQ(a->estado, 407);
    const auto vistas = proxy.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_FALSE(vistas[0].tiene("Proxy-Authorization"));
}

TEST(ClienteHTTP, TunelRechazadoPorElProxyNoEsRespuesta) {
    // The proxy asks for its credential, gets it once on a new connection, and
    // refuses the tunnel again: that is no answer, and the credential went once.
    ServidorPrueba proxy([](const PeticionVista&) {
        return Guion{respuesta(407, "", "Proxy-Authenticate: Basic realm=\"norvek\"\r\n")};
    });
    auto c = cliente({"http://usuario:clave@127.0.0.1:" + std::to_string(proxy.puerto())});
    const auto r = enviar(*c, get("https://destino.norvek.invalid/api/v1/x"));
    const auto* sin = std::get_if<SinRespuesta>(&r);
    ASSERT_NE(sin, nullptr) << std::get<RespuestaHTTP>(r).estado;
    EXPECT_FALSE(sin->cancelado);
    const auto vistas = proxy.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    for (const auto& v : vistas) {
        EXPECT_EQ(v.lineaInicial, "CONNECT destino.norvek.invalid:443 HTTP/1.1");
        EXPECT_EQ(v.cabecera("Host"), "destino.norvek.invalid:443");
    }
    EXPECT_FALSE(vistas[0].tiene("Proxy-Authorization"));
    EXPECT_EQ(vistas[1].cabecera("Proxy-Authorization"), "Basic dXN1YXJpbzpjbGF2ZQ==");
}

TEST(ClienteHTTP, ProxyHTTPSNuncaEnClaro) {
    // A peer that speaks plain HTTP where an https proxy should be: the client
    // speaks TLS to it, the handshake fails, and no request (nor the credential)
    // crosses in the clear.
    ServidorPrueba proxy([](const PeticionVista&) { return Guion{abierta("{}")}; });
    auto c = cliente({"https://usuario:clave@127.0.0.1:" + std::to_string(proxy.puerto())});
    for (const char* destino :
         {"http://destino.norvek.invalid/x", "https://destino.norvek.invalid/x"}) {
        // The peer waits for a request that never comes: a short deadline ends it.
        const auto r = c->enviar(Contexto::fondo().conPlazo(1s), get(destino), 1 << 20, 1 << 20);
        EXPECT_TRUE(std::holds_alternative<SinRespuesta>(r)) << destino;
    }
    for (const auto& v : proxy.peticiones()) {
        EXPECT_FALSE(v.lineaInicial.starts_with("GET ")) << v.lineaInicial;
        EXPECT_FALSE(v.lineaInicial.starts_with("CONNECT ")) << v.lineaInicial;
        EXPECT_FALSE(v.tiene("Proxy-Authorization"));
    }
}

TEST(ClienteHTTP, PuertoConCerosALaIzquierda) {
    ServidorPrueba srv([](const PeticionVista&) { return Guion{respuesta(200, "{}")}; });
    auto c = cliente();
    const auto r = enviar(*c, get("http://127.0.0.1:000" + std::to_string(srv.puerto()) + "/x"));
    ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(r)) << std::get<SinRespuesta>(r).detalle;
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].lineaInicial, "GET /x HTTP/1.1");
    EXPECT_EQ(vistas[0].cabecera("Host"), "127.0.0.1:" + std::to_string(srv.puerto()));
}

TEST(ClienteHTTP, RespuestaNoPedidaEnConexionGuardadaNoLlegaALaSiguiente) {
    // After its answer the server writes another one nobody asked for on the same
    // connection: the next request must get its own answer, on a new connection.
    ServidorPrueba srv([&](const PeticionVista& p) {
        if (p.lineaInicial.starts_with("GET /primera")) {
            Guion g{abierta(R"({"ok":true,"n":1})")};
            g.resto = abierta(R"({"ok":true,"INJECTED":1})");
            g.pausa = 100ms;
            return g;
        }
        return Guion{abierta(R"({"ok":true,"n":2})")};
    });
    auto c = cliente();
    ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(enviar(*c, get(srv.url("/primera")))));
    std::this_thread::sleep_for(300ms);  // the unasked answer has arrived
    const auto r = enviar(*c, get(srv.url("/segunda")));
    const auto* a = std::get_if<RespuestaHTTP>(&r);
    ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
    EXPECT_EQ(a->cuerpo, R"({"ok":true,"n":2})");
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_NE(vistas[1].conexion, vistas[0].conexion);
}

TEST(ClienteHTTP, ConexionGuardadaQueElServidorCerroSeReemplazaUnaVez) {
    // The server answers the first request and drops the connection on the next
    // one without answering: a request that may go twice goes again on a new one.
    std::atomic<bool> segundaTambienCae{false};
    ServidorPrueba srv([&](const PeticionVista& p) {
        if (p.lineaInicial.starts_with("GET /primera")) return Guion{abierta(R"({"n":1})")};
        if (p.conexion == 1 || segundaTambienCae) return Guion{"", {}, false, true};
        return Guion{abierta(R"({"n":2})")};
    });
    auto c = cliente();
    ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(enviar(*c, get(srv.url("/primera")))));
    auto r = enviar(*c, get(srv.url("/segunda")));
    const auto* a = std::get_if<RespuestaHTTP>(&r);
    ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
    EXPECT_EQ(a->cuerpo, R"({"n":2})");
    auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 3u);
    EXPECT_EQ(vistas[1].conexion, 1);
    EXPECT_EQ(vistas[2].conexion, 2);

    // Only once: when the new connection fails too, that is the outcome.
    segundaTambienCae = true;
    r = enviar(*c, get(srv.url("/tercera")));
    EXPECT_TRUE(std::holds_alternative<SinRespuesta>(r));
    vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 5u);
    EXPECT_EQ(vistas[3].conexion, 2);
    EXPECT_EQ(vistas[4].conexion, 3);

    // One that must not go twice never rides a kept connection, and is never resent.
    segundaTambienCae = false;
    ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(enviar(*c, get(srv.url("/primera")))));
    r = enviar(*c, get(srv.url("/cuarta"), false));
    a = std::get_if<RespuestaHTTP>(&r);
    ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
    vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 7u);
    EXPECT_NE(vistas[6].conexion, vistas[5].conexion);
}

TEST(ClienteHTTP, UnaRespuestaPasadaDelLimiteNoDejaSuConexion) {
    // What was left unread of the first answer must not be taken for the second.
    ServidorPrueba srv([](const PeticionVista& p) {
        return Guion{abierta(p.lineaInicial.starts_with("GET /grande") ? std::string(100, 'x')
                                                                       : R"({"ok":true})")};
    });
    auto c = cliente();
    auto r = enviar(*c, get(srv.url("/grande")), 10);
    ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(r));
    EXPECT_EQ(std::get<RespuestaHTTP>(r).cuerpo, std::string(10, 'x'));
    r = enviar(*c, get(srv.url("/despues")));
    const auto* a = std::get_if<RespuestaHTTP>(&r);
    ASSERT_NE(a, nullptr) << std::get<SinRespuesta>(r).detalle;
    EXPECT_EQ(a->cuerpo, R"({"ok":true})");
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_NE(vistas[1].conexion, vistas[0].conexion);
}

TEST(ClienteHTTP, RespuestaAntesDelFinDelCuerpoEsLaRespuesta) {
    // The peer refuses a large upload as soon as it has read the header block, and
    // closes without reading the rest.
    const int escucha = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(escucha, reinterpret_cast<sockaddr*>(&a), n), 0);
    ASSERT_EQ(::listen(escucha, 4), 0);
    ASSERT_EQ(::getsockname(escucha, reinterpret_cast<sockaddr*>(&a), &n), 0);
    std::thread par([escucha] {
        const int c = ::accept(escucha, nullptr, nullptr);
        std::string visto;
        char b[4096];
        while (visto.find("\r\n\r\n") == std::string::npos) {
            const ssize_t r = ::recv(c, b, sizeof b, 0);
            if (r <= 0) break;
            visto.append(b, static_cast<std::size_t>(r));
        }
        const std::string no = respuesta(413, R"({"ok":false})", "Connection: close\r\n");
        (void)::send(c, no.data(), no.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        std::this_thread::sleep_for(200ms);
        ::close(c);
    });
    const std::string grande(32 << 20, 'x');
    SolicitudHTTP s;
    s.metodo = "POST";
    s.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/subir";
    s.cuerpo = grande;
    auto c = cliente();
    const auto r = enviar(*c, s);
    par.join();
    ::close(escucha);
    const auto* res = std::get_if<RespuestaHTTP>(&r);
    ASSERT_NE(res, nullptr) << std::get<SinRespuesta>(r).detalle;
    EXPECT_EQ(res->estado, 413);
    EXPECT_EQ(res->cuerpo, R"({"ok":false})");
}

TEST(ClienteHTTP, URLsQueNoSeEnvian) {
    ServidorPrueba srv([](const PeticionVista&) { return Guion{respuesta(200, "{}")}; });
    const std::string p = std::to_string(srv.puerto());
    auto c = cliente();
    for (const std::string& url :
         {std::string("ftp://127.0.0.1:21/x"), std::string("file:///etc/passwd"),
          std::string("gopher://127.0.0.1/x"), "http://usuario:clave@127.0.0.1:" + p + "/x",
          std::string("http:///x"), "http://127.0.0.1:" + p + "/x y",
          "http://127.0.0.1:" + p + "/x\r\nX-Inyectada: 1",
          "http://127.0.0.1\r\nX-Inyectada: 1:" + p + "/x", "http://127.0.0.1:" + p + "/\x7f"}) {
        const auto r = enviar(*c, get(url));
        EXPECT_TRUE(std::holds_alternative<SinRespuesta>(r)) << url;
    }
    EXPECT_TRUE(srv.peticiones().empty());
}

}  // namespace
}  // namespace norvek
