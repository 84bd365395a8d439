// The rules every HTTP backend follows (the WinHTTP one relies on them for its
// waits, proxy, body limit, header fields, outcome and cancellation).
#include "plataforma/http_reglas.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

namespace norvek::plataforma::http {
namespace {

using namespace std::chrono_literals;
using Reloj = Contexto::Reloj;

TEST(EsperasHasta, CadaFaseDuraLoQueFaltaParaElPlazo) {
    const Reloj::time_point t0{};
    EXPECT_EQ(esperasHasta(std::nullopt, t0), (Esperas{kSinLimite, 30000, kSinLimite, kSinLimite}));
    EXPECT_EQ(esperasHasta(t0 + 45s, t0), (Esperas{45000, 30000, 45000, 45000}));
    EXPECT_EQ(esperasHasta(t0 + 1500us, t0), (Esperas{2, 2, 2, 2}));  // rounded up
    EXPECT_EQ(esperasHasta(t0 + 3000h, t0), (Esperas{INT_MAX, 30000, INT_MAX, INT_MAX}));
    EXPECT_EQ(esperasHasta(t0, t0), std::nullopt);
    EXPECT_EQ(esperasHasta(t0, t0 + 1ms), std::nullopt);
}

struct CasoProxy {
    std::string url;
    std::optional<ProxyTransporte> esperado;
};

class ProxyParaTransporte : public testing::TestWithParam<CasoProxy> {};

TEST_P(ProxyParaTransporte, ServidorYCredencial) {
    EXPECT_EQ(proxyTransporte(GetParam().url), GetParam().esperado) << GetParam().url;
}

using Credencial = std::pair<std::string, std::string>;

INSTANTIATE_TEST_SUITE_P(
    Tabla, ProxyParaTransporte,
    testing::Values(
        CasoProxy{"http://proxy.hospital:3128", ProxyTransporte{"proxy.hospital:3128", {}}},
        CasoProxy{"HTTP://Proxy:8080/ruta?x", ProxyTransporte{"Proxy:8080", {}}},
        CasoProxy{"http://10.1.1.1", ProxyTransporte{"10.1.1.1:80", {}}},
        CasoProxy{"https://proxy", ProxyTransporte{"proxy:443", {}, true}},
        CasoProxy{"http://proxy:03128", ProxyTransporte{"proxy:3128", {}}},
        CasoProxy{"http://proxy:", ProxyTransporte{"proxy:80", {}}},
        CasoProxy{"http://[::1]:3128", ProxyTransporte{"[::1]:3128", {}}},
        CasoProxy{"http://[fe80::1]", ProxyTransporte{"[fe80::1]:80", {}}},
        CasoProxy{"https://usuario:clave@proxy:8443",
                  ProxyTransporte{"proxy:8443", Credencial{"usuario", "clave"}, true}},
        CasoProxy{"http://u%40x:p%3Aw%25:z@p:1",
                  ProxyTransporte{"p:1", Credencial{"u@x", "p:w%:z"}}},
        CasoProxy{"http://solo@p:1", ProxyTransporte{"p:1", Credencial{"solo", ""}}},
        CasoProxy{"socks5://p:1080", std::nullopt}, CasoProxy{"proxy:3128", std::nullopt},
        CasoProxy{"http://", std::nullopt}, CasoProxy{"http://:8080", std::nullopt},
        CasoProxy{"http://u:c@", std::nullopt}, CasoProxy{"http://p:0", std::nullopt},
        CasoProxy{"http://p:70000", std::nullopt}, CasoProxy{"http://p:80a", std::nullopt},
        CasoProxy{"http://u%zz:c@p:1", std::nullopt}, CasoProxy{"http://u:c%4@p:1", std::nullopt},
        CasoProxy{"http://[::1", std::nullopt}, CasoProxy{"http://[::1]x", std::nullopt},
        CasoProxy{"http://host:99999", std::nullopt},
        CasoProxy{"http://u%zz@proxy:3128", std::nullopt},
        CasoProxy{"http://pro%0D%0Axy:1", std::nullopt}));

struct CasoDestino {
    std::string url;
    std::optional<DestinoHTTP> esperado;
};

class DestinoParaTransporte : public testing::TestWithParam<CasoDestino> {};

TEST_P(DestinoParaTransporte, ComoLasReglasLaLeen) {
    EXPECT_EQ(destinoHTTP(GetParam().url), GetParam().esperado) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, DestinoParaTransporte,
    testing::Values(
        CasoDestino{"https://api.ejemplo.co",
                    DestinoHTTP{true, "https", "api.ejemplo.co", 443, "api.ejemplo.co:443",
                                "api.ejemplo.co", "/"}},
        CasoDestino{"HTTPS://Api.Ejemplo.co:0443/a%2Fb?c=1#f",
                    DestinoHTTP{true, "https", "Api.Ejemplo.co", 443, "Api.Ejemplo.co:443",
                                "Api.Ejemplo.co", "/a%2Fb?c=1"}},
        CasoDestino{"http://127.0.0.1:08080", DestinoHTTP{false, "http", "127.0.0.1", 8080,
                                                          "127.0.0.1:8080", "127.0.0.1:8080", "/"}},
        CasoDestino{"http://[::1]:80/x",
                    DestinoHTTP{false, "http", "::1", 80, "[::1]:80", "[::1]", "/x"}},
        CasoDestino{"https://[fe80::1%25eth0]:8443/",
                    DestinoHTTP{true, "https", "fe80::1%eth0", 8443, "[fe80::1%eth0]:8443",
                                "[fe80::1%eth0]:8443", "/"}},
        CasoDestino{"http://h?x", DestinoHTTP{false, "http", "h", 80, "h:80", "h", "/?x"}},
        CasoDestino{"http://u:c@h/", std::nullopt}, CasoDestino{"http://h:0/", std::nullopt},
        CasoDestino{"http://h:65536/", std::nullopt}, CasoDestino{"ftp://h/", std::nullopt},
        CasoDestino{"http:/h", std::nullopt}, CasoDestino{"http://h/a b", std::nullopt},
        CasoDestino{"http://h%0D%0AX:1/", std::nullopt}, CasoDestino{"http://:80/", std::nullopt}));

TEST(CuerpoLimitado, GuardaHastaElLimiteYDescartaElResto) {
    std::string cuerpo;
    CuerpoLimitado c(cuerpo, 5);
    EXPECT_TRUE(c.agregar("abc"));
    EXPECT_TRUE(c.agregar("de"));  // exactly the limit
    EXPECT_FALSE(c.excedido());
    EXPECT_TRUE(c.agregar(""));
    EXPECT_FALSE(c.agregar("fgh"));
    EXPECT_TRUE(c.excedido());
    EXPECT_EQ(cuerpo, "abcde");

    std::string parcial;
    CuerpoLimitado p(parcial, 4);
    EXPECT_FALSE(p.agregar("123456"));
    EXPECT_EQ(parcial, "1234");

    std::string nada;
    CuerpoLimitado cero(nada, 0);
    EXPECT_TRUE(cero.agregar(""));
    EXPECT_FALSE(cero.agregar("x"));
    EXPECT_EQ(nada, "");
}

TEST(CuerpoCorto, SoloCuandoElCuerpoDeclaradoNoLlegoEntero) {
    struct Caso {
        std::optional<std::uint64_t> declarado;
        std::uint64_t recibidos;
        std::string metodo;
        int estado;
        bool corto;
    };
    const std::vector<Caso> casos{
        {100, 6, "GET", 200, true},    {100, 99, "POST", 503, true},
        {100, 100, "GET", 200, false}, {std::nullopt, 6, "GET", 200, false},
        {100, 0, "HEAD", 200, false},  {100, 0, "GET", 204, false},
        {100, 0, "GET", 304, false},   {0, 0, "GET", 200, false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(cuerpoCorto(c.declarado, c.recibidos, c.metodo, c.estado), c.corto)
            << c.recibidos << " " << c.metodo << " " << c.estado;
}

TEST(CamposDeCabecera, NombresComoLlegaronYValoresSinBlancosIniciales) {
    const auto campos = camposDeCabecera(
        "HTTP/1.1 302 Found\r\n"
        "Location: http://127.0.0.1:1/otro\r\n"
        "x-vacio:\r\n"
        "X-Blancos: \t a b \r\n"
        "linea sin dos puntos\r\n"
        "Set-Cookie: a=1\r\n"
        "Set-Cookie: b=2\r\n"
        "\r\n"
        "Despues: del fin\r\n");
    const std::vector<std::pair<std::string, std::string>> esperado{
        {"Location", "http://127.0.0.1:1/otro"},
        {"x-vacio", ""},
        {"X-Blancos", "a b "},
        {"Set-Cookie", "a=1"},
        {"Set-Cookie", "b=2"}};
    EXPECT_EQ(campos, esperado);
    EXPECT_TRUE(camposDeCabecera("HTTP/1.1 200 OK\r\n\r\n").empty());
    EXPECT_EQ(camposDeCabecera("HTTP/1.1 200 OK\nA: 1\n"),
              (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
}

struct CasoDesenlace {
    std::string nombre;
    int estado;
    Fin fin;
    bool respuesta;   // an answer rather than none
    bool incompleto;  // its body is marked incomplete
    bool canceladoSinRespuesta;
};

class Desenlace : public testing::TestWithParam<CasoDesenlace> {};

TEST_P(Desenlace, RespuestaOSinRespuesta) {
    const auto& c = GetParam();
    RespuestaHTTP r;
    r.estado = c.estado;
    r.cuerpo = "parcial";
    r.cabeceras = {{"A", "1"}};
    const auto resultado = desenlace(r, c.fin);
    if (c.respuesta) {
        const auto* rr = std::get_if<RespuestaHTTP>(&resultado);
        ASSERT_NE(rr, nullptr) << c.nombre;
        EXPECT_EQ(rr->estado, c.estado);
        EXPECT_EQ(rr->cuerpo, "parcial");
        EXPECT_EQ(rr->cabeceras, r.cabeceras);
        EXPECT_EQ(rr->cuerpoIncompleto, c.incompleto) << c.nombre;
    } else {
        const auto* sin = std::get_if<SinRespuesta>(&resultado);
        ASSERT_NE(sin, nullptr) << c.nombre;
        EXPECT_EQ(sin->cancelado, c.canceladoSinRespuesta) << c.nombre;
        EXPECT_EQ(sin->detalle, c.fin.detalle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, Desenlace,
    testing::Values(
        CasoDesenlace{"completa", 200, Fin{true, true, false, ""}, true, false, false},
        CasoDesenlace{"redireccion", 302, Fin{true, true, false, ""}, true, false, false},
        CasoDesenlace{"cuerpo cortado", 200,
                      Fin{true, false, false, "WinHttpReadData: error 12030"}, true, true, false},
        // Headers already in: a cancellation while reading leaves an answer with a partial body.
        CasoDesenlace{"cancelada leyendo", 200, Fin{true, false, true, "cancelada"}, true, true,
                      false},
        CasoDesenlace{"cancelada esperando", 0, Fin{false, false, true, "cancelada"}, false, false,
                      true},
        CasoDesenlace{"plazo vencido", 0, Fin{false, false, false, "plazo vencido"}, false, false,
                      false},
        CasoDesenlace{"rechazada", 0, Fin{false, false, false, "WinHttpSendRequest: error 12029"},
                      false, false, false},
        CasoDesenlace{"solo provisional", 101, Fin{true, true, false, ""}, false, false, false},
        CasoDesenlace{"provisionales sin fin", 100, Fin{true, true, false, "", true}, true, false,
                      false}),
    [](const auto& caso) {
        std::string n = caso.param.nombre;
        for (auto& c : n)
            if (c == ' ') c = '_';
        return n;
    });

// The handle that a cancellation closes from another thread while its owner works.
struct Cierres {
    std::atomic<int> veces{0};
    std::atomic<int> ultimo{0};
};

struct CerrarContando {
    Cierres* c;
    void operator()(int h) const {
        c->veces.fetch_add(1);
        c->ultimo.store(h);
    }
};

TEST(CierreUnico, ElDuenoLoCierraUnaVezAlTerminar) {
    Cierres c;
    {
        CierreUnico<int, CerrarContando> h(7, CerrarContando{&c});
        EXPECT_EQ(h.abierto(), 7);
        EXPECT_EQ(c.veces.load(), 0);
    }
    EXPECT_EQ(c.veces.load(), 1);
    EXPECT_EQ(c.ultimo.load(), 7);
}

TEST(CierreUnico, LaCancelacionLoCierraDesdeOtroHiloYElDuenoYaNoLoUsa) {
    Cierres c;
    {
        CierreUnico<int, CerrarContando> h(9, CerrarContando{&c});
        const Contexto ctx = Contexto::fondo().conCancelacion();
        auto suscripcion = ctx.alCancelar([&h] { h.cerrar(); });
        std::thread cancelador([ctx] { ctx.cancelar(); });
        cancelador.join();
        EXPECT_EQ(c.veces.load(), 1);
        EXPECT_EQ(h.abierto(), std::nullopt);
        // Several closers at once still close once.
        std::vector<std::thread> otros;
        for (int i = 0; i < 4; ++i) otros.emplace_back([&h] { h.cerrar(); });
        for (auto& t : otros) t.join();
        EXPECT_EQ(c.veces.load(), 1);
    }
    EXPECT_EQ(c.veces.load(), 1);  // not again at the end
}

TEST(CierreUnico, UnContextoYaCanceladoLoCierraAlSuscribirse) {
    Cierres c;
    CierreUnico<int, CerrarContando> h(3, CerrarContando{&c});
    const Contexto ctx = Contexto::fondo().conCancelacion();
    ctx.cancelar();
    auto suscripcion = ctx.alCancelar([&h] { h.cerrar(); });
    EXPECT_EQ(h.abierto(), std::nullopt);
    EXPECT_EQ(c.veces.load(), 1);
}

}  // namespace
}  // namespace norvek::plataforma::http
