// The bridge in-process: a real server on a loopback port, forwarding to a scripted remote peer.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "cliente_crudo.hpp"
#include "plataforma/escucha_bucle.hpp"
#include "puente/puente.hpp"
#include "puente/servidor.hpp"
#include "servidor_prueba.hpp"

namespace norvek {
namespace {

using namespace std::chrono_literals;
using pruebas::ConexionCruda;
using pruebas::Guion;
using pruebas::pedir;
using pruebas::PeticionVista;
using pruebas::RespuestaCruda;
using pruebas::ServidorPrueba;
using pruebas::solicitud;
using Reloj = std::chrono::steady_clock;

const std::string kToken = "token-de-prueba-123456";
// Compared byte for byte, so the order of the keys matters as much as their values. The remote
// service is reported as not verified, which agrees with the health route sending it nothing.
const std::string kSalud =
    R"({"estado":"PUENTE_ACTIVO","motor":"NORVEK-OCR","ok":true,"servidor_remoto_verificado":false,"version":"1.0.4"})";
const std::string kMultipart = "multipart/form-data; boundary=XYZ";
// The delimiter must match the boundary in kMultipart. The text is also compared with what the
// remote peer receives, so its CRLFs count.
const std::string kDocumento =
    "--XYZ\r\nContent-Disposition: form-data; name=\"archivo\"; "
    "filename=\"a.pdf\"\r\n\r\n%PDF\r\n--XYZ--\r\n";

std::string sobre(std::string_view mensaje) {
    return R"({"error":")" + std::string(mensaje) + R"(","ok":false})";
}

// Each case runs with the server on one event loop and on several: the first accepts
// and hands connections over under load, and all share the slots, the connection
// limit and the stop.
class Puente : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // The process id keeps apart test programs that run at the same time, and the counter
        // keeps apart the tests within one of them.
        dir_ = std::filesystem::temp_directory_path() /
               ("norvek-puente-" + std::to_string(::getpid()) + "-" + std::to_string(contador_++));
        std::filesystem::create_directories(dir_);
        escribirConfig(json::Valor{{"token", kToken}, {"base_url", remoto_.url("")}});
        arrancar();
    }

    // The bridge is stopped and its thread joined before its configuration directory goes away.
    void TearDown() override {
        detener();
        std::filesystem::remove_all(dir_);
    }

    void arrancar() {
        puente_ = nuevoPuente((dir_ / "config.json").string(), 0);
        puente_->lazos = GetParam();
        if (preparar_) preparar_(*puente_);
        parada_ = Contexto::fondo().conCancelacion();
        std::promise<void> listo;
        auto futuro = listo.get_future();
        hilo_ = std::thread([this, &listo] {
            resultado_ = servirPuente(parada_, *puente_, [&](const std::string& dir) {
                direccion_ = dir;
                listo.set_value();
            });
        });
        ASSERT_EQ(futuro.wait_for(10s), std::future_status::ready);
        puerto_ = static_cast<int>(puente_->puerto.load());
    }

    void detener() {
        // A test that has already joined the thread gets through here without a second join, which
        // would throw.
        if (!hilo_.joinable()) return;
        parada_.cancelar();
        hilo_.join();
    }

    // Replaces the whole file, so a key left out of v is gone. The bridge reads its configuration
    // again for later requests, which lets a test call this half-way and see the effect without a
    // restart.
    void escribirConfig(const json::Valor& v) {
        const auto ruta = dir_ / "config.json";
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the permissions are narrowed to the owner.
        std::ofstream(ruta) << v.dump();
        std::filesystem::permissions(
            ruta, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // Changes the remote's answers from here on. The lock is the one the peer's callback takes,
    // because that callback runs on the peer's threads.
    void guion(std::function<Guion(const PeticionVista&)> g) {
        std::lock_guard lock(mu_);
        guion_ = std::move(g);
    }

    RespuestaCruda get(std::string_view destino, std::vector<std::string> cab = {}) {
        return pedir(puerto_, solicitud("GET", destino, puerto_, std::move(cab)));
    }
    RespuestaCruda post(std::string_view destino, std::string_view cuerpo,
                        std::vector<std::string> cab) {
        return pedir(puerto_, solicitud("POST", destino, puerto_, std::move(cab), cuerpo));
    }

    static inline int contador_ = 0;
    std::function<void(puente&)> preparar_;  // before the bridge serves
    std::mutex mu_;
    std::function<Guion(const PeticionVista&)> guion_ = [](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(200, R"({"ok":true,"remoto":1})")};
    };
    ServidorPrueba remoto_{[this](const PeticionVista& p) {
        std::lock_guard lock(mu_);
        return guion_(p);
    }};
    std::filesystem::path dir_;
    std::unique_ptr<puente> puente_;
    Contexto parada_ = Contexto::fondo();
    std::thread hilo_;
    Hecho resultado_;
    std::string direccion_;
    int puerto_ = 0;
};

TEST_P(Puente, SaludConSusCabeceras) {
    EXPECT_EQ(direccion_, "127.0.0.1:" + std::to_string(puerto_));
    const auto r = get("/v1/health?x=1");
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.cuerpo, kSalud);
    EXPECT_EQ(r.cabecera("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.cabecera("Content-Length"), std::to_string(kSalud.size()));
    EXPECT_EQ(r.cabecera("Cache-Control"), "no-store");
    EXPECT_EQ(r.cabecera("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.cabecera("Connection"), "close");
    EXPECT_EQ(get("/").cuerpo, kSalud);
    EXPECT_TRUE(remoto_.peticiones().empty());
}

TEST_P(Puente, RespuestasByteAByte) {
    const std::string json =
        "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n";
    const std::string largo = "Content-Length: " + std::to_string(kSalud.size()) + "\r\n";
    const std::string largo404 =
        "Content-Length: " + std::to_string(sobre("Ruta no encontrada.").size()) + "\r\n";
    const std::string h = "Host: 127.0.0.1\r\n";
    struct Caso {
        std::string solicitud;
        std::string respuesta;
    };
    const std::vector<Caso> casos{
        {"GET /v1/health HTTP/1.1\r\n" + h + "\r\n",
         "HTTP/1.1 200 OK\r\n" + json + largo + "Connection: close\r\n\r\n" + kSalud},
        // The version of the request is echoed.
        {"GET /v1/health HTTP/1.0\r\n" + h + "\r\n",
         "HTTP/1.0 200 OK\r\n" + json + largo + "Connection: close\r\n\r\n" + kSalud},
        // HEAD: the length of the answer it would get, and no body.
        {"HEAD /nada HTTP/1.1\r\n" + h + "\r\n",
         "HTTP/1.1 404 Not Found\r\n" + json + largo404 + "Connection: close\r\n\r\n"},
        {"GET /nada HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 404 Not Found\r\n" + json + largo404 +
                                                    "Connection: close\r\n\r\n" +
                                                    sobre("Ruta no encontrada.")},
        // An answer without a body carries no content headers.
        {"GET /v1/health HTTP/1.1\r\n" + h + "X: " + std::string(70000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n"},
    };
    for (const auto& c : casos) EXPECT_EQ(pedir(puerto_, c.solicitud).todo, c.respuesta);
}

TEST_P(Puente, BytesTrasLaSolicitudNoCuestanLaRespuesta) {
    // A client that keeps sending after its request (pipelining, or junk) still gets
    // its whole answer, whether those bytes came with the request, arrive during the
    // remote call, or follow a request refused before its body.
    const std::string grande = R"({"ok":true,"x":")" + std::string(4 << 20, 'a') + R"("})";
    guion([&](const PeticionVista&) {
        Guion g{ServidorPrueba::respuesta(200, grande)};
        g.retraso = 300ms;
        return g;
    });
    const std::string resto(256 * 1024, 'x');
    struct Caso {
        const char* nombre;
        std::string solicitud;
        bool restoDespues;  // the extra bytes go out while the remote call runs
        int estado;
        std::string cuerpo;
    };
    const std::vector<Caso> casos{
        {"salud, todo junto", solicitud("GET", "/v1/health", puerto_), false, 200, kSalud},
        {"consulta remota, bytes durante la llamada", solicitud("GET", "/v1/estado", puerto_), true,
         200, grande},
        {"rechazo antes del cuerpo",
         solicitud("POST", "/v1/soat/solicitud", puerto_, {"Content-Type: text/plain"}, "{}"),
         false, 415, sobre("Se requiere Content-Type application/json.")},
    };
    for (const auto& c : casos) {
        ConexionCruda con(puerto_);
        if (c.restoDespues) {
            con.enviar(c.solicitud);
            std::this_thread::sleep_for(100ms);
            con.enviar(resto);
        } else {
            con.enviar(c.solicitud + resto);
        }
        // The answer waits, unread, while the bridge finishes with the connection.
        std::this_thread::sleep_for(c.restoDespues ? 600ms : 200ms);
        const auto r = pruebas::analizarRespuesta(con.leerHasta("}", 10s));
        EXPECT_EQ(r.estado, c.estado) << c.nombre;
        EXPECT_EQ(r.cuerpo.size(), c.cuerpo.size()) << c.nombre;
        EXPECT_TRUE(r.cuerpo == c.cuerpo) << c.nombre;
    }
}

TEST_P(Puente, GuardiaDeClientesLocales) {
    const std::string p = std::to_string(puerto_);
    struct Caso {
        std::vector<std::string> cabeceras;
        int estado;
    };
    const std::vector<Caso> casos{
        {{"Host: 127.0.0.1"}, 200},
        {{"Host: localhost"}, 200},
        {{"Host: localhost:" + p}, 200},
        {{"Host: LOCALHOST"}, 403},
        // Both loopback addresses are the bridge's.
        {{"Host: [::1]:" + p}, 200},
        {{"Host: [::1]"}, 200},
        {{"Host: [::1]:1"}, 403},
        {{"Host: ::1"}, 403},
        {{"Host: [0:0:0:0:0:0:0:1]:" + p}, 403},
        {{"Host: localhost:1"}, 403},
        {{"Host: 127.0.0.1:" + p + "0"}, 403},
        {{"Host: evil.example"}, 403},
        {{"Origin: null"}, 403},
        {{"Origin: http://127.0.0.1:" + p}, 403},
        {{"Origin: "}, 200},
        {{"Sec-Fetch-Site: cross-site"}, 403},
        {{"Sec-Fetch-Site: same-site"}, 403},
        {{"Sec-Fetch-Site: same-origin"}, 200},
        {{"Sec-Fetch-Site: none"}, 200},
        {{"Sec-Fetch-Site: Cross-Site"}, 200},
    };
    for (const auto& c : casos) {
        const auto r = get("/v1/health", c.cabeceras);
        EXPECT_EQ(r.estado, c.estado) << c.cabeceras[0];
        if (c.estado == 403) {
            EXPECT_EQ(r.cuerpo, sobre("El puente admite únicamente clientes backend locales."));
        }
    }
    // In absolute form, the host of the target counts, not the Host header.
    EXPECT_EQ(pedir(puerto_, solicitud("GET", "http://localhost:" + p + "/v1/health", puerto_,
                                       {"Host: evil"}))
                  .estado,
              200);
    EXPECT_EQ(pedir(puerto_, solicitud("GET", "http://evil/v1/health", puerto_)).estado, 403);
    EXPECT_EQ(pedir(puerto_,
                    solicitud("GET", "http://[::1]:" + p + "/v1/health", puerto_, {"Host: evil"}))
                  .estado,
              200);
    // Without a Host header at all.
    EXPECT_EQ(pedir(puerto_, "GET /v1/health HTTP/1.0\r\n\r\n").estado, 403);
}

TEST_P(Puente, RutasSinDestino) {
    const std::string noEncontrada = sobre("Ruta no encontrada.");
    for (auto [metodo, destino] :
         std::vector<std::pair<std::string, std::string>>{{"HEAD", "/v1/health"},
                                                          {"POST", "/v1/health"},
                                                          {"GET", "/v1/procesar"},
                                                          {"POST", "/v1/procesar/"},
                                                          {"DELETE", "/v1/soat/solicitud/abc"},
                                                          {"GET", "/v1/soat/solicitud"},
                                                          {"PUT", "/v1/ocr"},
                                                          {"get", "/v1/health"},
                                                          {"GET", "/v1/healthz"},
                                                          {"GET", "/V1/health"}}) {
        const auto r = pedir(
            puerto_, solicitud(metodo, destino, puerto_, {"Content-Type: application/json"}, "{}"));
        EXPECT_EQ(r.estado, 404) << metodo << " " << destino;
        if (metodo != "HEAD") {
            EXPECT_EQ(r.cuerpo, noEncontrada) << metodo << " " << destino;
        }
    }
    // Paths are compared after percent-decoding.
    EXPECT_EQ(get("/v1/%68ealth").estado, 200);
    const auto r = post("/v1/%70rocesar", kDocumento, {"Content-Type: " + kMultipart});
    EXPECT_EQ(r.estado, 200) << r.todo;
    EXPECT_TRUE(
        remoto_.peticiones().at(0).lineaInicial.starts_with("POST /api/v1/norvek-ocr/procesar "));
}

TEST_P(Puente, ClavesDeOperacion) {
    const std::string invalida = sobre("Clave de operación inválida.");
    for (const std::string& clave :
         {std::string(""), std::string(15, 'a'), std::string(129, 'a'),
          std::string("abcdefgh%2Fijklmnop"), std::string("abcdefghijklmnop/q"),
          std::string("abcdefghijklmnop%20")}) {
        const auto r = get("/v1/operaciones/" + clave);
        EXPECT_EQ(r.estado, 400) << clave;
        EXPECT_EQ(r.cuerpo, invalida);
    }
    EXPECT_TRUE(remoto_.peticiones().empty());
    for (const std::string& clave :
         {std::string(16, 'k'), std::string(128, 'k'), std::string("A-z_0.9:abcdefghij")}) {
        const auto r = get("/v1/operaciones/" + clave);
        EXPECT_EQ(r.estado, 200) << clave;
        EXPECT_EQ(r.cuerpo, R"({"ok":true,"remoto":1})");
    }
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 3u);
    EXPECT_EQ(vistas[0].lineaInicial,
              "GET /api/v1/norvek-ocr/operaciones/" + std::string(16, 'k') + " HTTP/1.1");
    EXPECT_EQ(vistas[0].cabecera("Authorization"), "Bearer " + kToken);
}

TEST_P(Puente, ConsultaDeEstadoSigueElEndpointConfigurado) {
    escribirConfig(json::Valor{{"token", kToken},
                               {"base_url", remoto_.url("")},
                               {"endpoint_estado", remoto_.url("/x/y/estado")}});
    EXPECT_EQ(get("/v1/estado").estado, 200);
    EXPECT_EQ(get("/v1/operaciones/" + std::string(20, 'c')).estado, 200);
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0].lineaInicial, "GET /x/y/estado HTTP/1.1");
    EXPECT_EQ(vistas[1].lineaInicial, "GET /x/y/operaciones/" + std::string(20, 'c') + " HTTP/1.1");
}

TEST_P(Puente, ConsultaDeOperacionSoloLlevaElTokenAlOrigenConfigurado) {
    // Each form of status endpoint and proxy against a recording peer: the remote
    // service (plain HTTP on loopback) or a proxy, which sees where an https
    // request would go (its CONNECT) and refuses it. No request reaches any other
    // host, and a refused form sends nothing at all.
    ServidorPrueba proxy([](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(403, "", "Connection: close\r\n")};
    });
    const std::string clave = "clave-de-prueba-0001";
    const std::string p = std::to_string(remoto_.puerto());
    const std::string base = "http://127.0.0.1:" + p;
    const std::string urlProxy = proxy.url("");
    struct Caso {
        json::Valor cfg;
        std::string alRemoto;  // request line the remote service sees; empty: none
        std::string alProxy;   // request line the proxy sees; empty: none
        int estado;            // the bridge's answer
    };
    const std::vector<Caso> casos{
        {{{"base_url", base}},
         "GET /api/v1/norvek-ocr/operaciones/" + clave + " HTTP/1.1",
         "",
         200},
        // An endpoint without a path, or with "/" alone: the root of the same origin.
        {{{"base_url", base}, {"endpoint_estado", base}},
         "GET /operaciones/" + clave + " HTTP/1.1",
         "",
         200},
        {{{"base_url", base}, {"endpoint_estado", base + "/"}},
         "GET /operaciones/" + clave + " HTTP/1.1",
         "",
         200},
        {{{"base_url", base}, {"endpoint_estado", base + "/v2/estado"}},
         "GET /v2/operaciones/" + clave + " HTTP/1.1",
         "",
         200},
        // A port written with leading zeros is that port.
        {{{"base_url", "http://127.0.0.1:000" + p}},
         "GET /api/v1/norvek-ocr/operaciones/" + clave + " HTTP/1.1",
         "",
         200},
        // HTTPS endpoints without a path, through the proxy: the tunnel goes to the
        // configured host and port, never to a host named "operaciones".
        {{{"base_url", "https://api.ejemplo.invalid"},
          {"endpoint_estado", "https://api.ejemplo.invalid"},
          {"proxy", urlProxy}},
         "",
         "CONNECT api.ejemplo.invalid:443 HTTP/1.1",
         504},
        {{{"base_url", "https://api.ejemplo.invalid:8443"},
          {"endpoint_estado", "https://api.ejemplo.invalid:8443"},
          {"proxy", urlProxy}},
         "",
         "CONNECT api.ejemplo.invalid:8443 HTTP/1.1",
         504},
        // A scoped link-local address is no loopback: refused, nothing sent.
        {{{"base_url", "http://[fe80::1%25lo]:" + p}}, "", "", 400},
        // So is a proxy the transport could not use.
        {{{"base_url", base}, {"proxy", "http://u%zz@127.0.0.1:" + p}}, "", "", 400},
        {{{"base_url", base}, {"proxy", "http://127.0.0.1:99999"}}, "", "", 400},
    };
    std::size_t remotas = 0, alProxy = 0;
    for (const auto& c : casos) {
        json::Valor cfg = c.cfg;
        cfg["token"] = kToken;
        escribirConfig(cfg);
        const auto r = get("/v1/operaciones/" + clave);
        EXPECT_EQ(r.estado, c.estado) << cfg.dump() << " " << r.cuerpo;
        const auto vistas = remoto_.peticiones();
        const auto vistasProxy = proxy.peticiones();
        if (c.alRemoto.empty()) {
            EXPECT_EQ(vistas.size(), remotas) << cfg.dump();
        } else {
            ASSERT_EQ(vistas.size(), remotas + 1) << cfg.dump();
            EXPECT_EQ(vistas.back().lineaInicial, c.alRemoto);
            EXPECT_EQ(vistas.back().cabecera("Host"), "127.0.0.1:" + p);
            EXPECT_EQ(vistas.back().cabecera("Authorization"), "Bearer " + kToken);
        }
        if (c.alProxy.empty()) {
            EXPECT_EQ(vistasProxy.size(), alProxy) << cfg.dump();
        } else {
            ASSERT_EQ(vistasProxy.size(), alProxy + 1) << cfg.dump();
            EXPECT_EQ(vistasProxy.back().lineaInicial, c.alProxy);
            // The token travels only inside the tunnel.
            EXPECT_FALSE(vistasProxy.back().tiene("Authorization"));
        }
        remotas = vistas.size();
        alProxy = vistasProxy.size();
    }
}

TEST_P(Puente, RechazosDeRutasJSON) {
    const std::string ruta = "/v1/chequeo-general/disponibilidad";
    const std::string json = "Content-Type: application/json";
    struct Caso {
        std::string bytes;
        int estado;
        std::string cuerpo;
    };
    const std::string p = std::to_string(puerto_);
    const std::vector<Caso> casos{
        {"POST " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json +
             "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400, sobre("Content-Length único y válido requerido.")},
        {"POST " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json + "\r\n\r\n", 400,
         sobre("Content-Length único y válido requerido.")},
        {"POST " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json +
             "\r\nContent-Length: -1\r\n\r\n",
         400, sobre("Content-Length único y válido requerido.")},
        {"POST " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json +
             "\r\nContent-Length: 16385\r\n\r\n",
         413, sobre("Tamaño de solicitud fuera del límite.")},
        {solicitud("POST", ruta, puerto_, {"Content-Type: text/plain"}, "{}"), 415,
         sobre("Se requiere Content-Type application/json.")},
        {solicitud("POST", ruta, puerto_, {}, "{}"), 415,
         sobre("Se requiere Content-Type application/json.")},
        {solicitud("POST", ruta, puerto_, {json}, "[1,2]"), 400,
         sobre("El cuerpo debe ser un objeto JSON.")},
        {solicitud("POST", ruta, puerto_, {json}, "\"x\""), 400,
         sobre("El cuerpo debe ser un objeto JSON.")},
        {solicitud("POST", ruta, puerto_, {json}, "3"), 400,
         sobre("El cuerpo debe ser un objeto JSON.")},
        {solicitud("POST", ruta, puerto_, {json}, "{\"a\":"), 400,
         sobre("El cuerpo debe ser un objeto JSON.")},
        {solicitud("POST", ruta, puerto_, {json}, std::string("{\"ok\":true}\0<script>", 20)), 400,
         sobre("El cuerpo debe ser un objeto JSON.")},
        {solicitud("POST", ruta, puerto_, {json}, "\xEF\xBB\xBF{\"ok\":true}"), 400,
         sobre("El cuerpo debe ser un objeto JSON.")},
    };
    for (const auto& c : casos) {
        const auto r = pedir(puerto_, c.bytes);
        EXPECT_EQ(r.estado, c.estado) << c.bytes;
        EXPECT_EQ(r.cuerpo, c.cuerpo) << c.bytes;
    }
    EXPECT_TRUE(remoto_.peticiones().empty());
    EXPECT_EQ(puente_->cupos.libres(), 8);
}

TEST_P(Puente, ReenvioJSON) {
    for (const std::string tipo :
         {"Application/JSON; charset=UTF-8", "application/json-patch+json"}) {
        EXPECT_EQ(
            post("/v1/soat/validar-paciente", R"( {"documento":"1"} )", {"Content-Type: " + tipo})
                .estado,
            200);
    }
    const auto vacio =
        post("/v1/chequeo-general/registrar", "", {"Content-Type: application/json"});
    EXPECT_EQ(vacio.estado, 200);
    EXPECT_EQ(vacio.cuerpo, R"({"ok":true,"remoto":1})");
    const std::string limite = "{\"a\":\"" + std::string(16384 - 8, 'x') + "\"}";
    ASSERT_EQ(limite.size(), 16384u);
    EXPECT_EQ(post("/v1/soat/solicitud", limite, {"Content-Type: application/json"}).estado, 200);
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 4u);
    EXPECT_EQ(vistas[0].lineaInicial, "POST /api/v1/norvek-ocr/soat/validar-paciente HTTP/1.1");
    EXPECT_EQ(vistas[0].cuerpo, R"( {"documento":"1"} )");
    EXPECT_EQ(vistas[0].cabecera("Content-Type"), "application/json");
    EXPECT_EQ(vistas[2].lineaInicial, "POST /api/v1/norvek-ocr/chequeo-general/registrar HTTP/1.1");
    EXPECT_EQ(vistas[2].cuerpo, "{}");
    EXPECT_EQ(vistas[3].cuerpo, limite);
}

TEST_P(Puente, ReenvioJSONSigueLaConfiguracionDeCadaSolicitud) {
    // Each request goes where the configuration of its moment says, with its
    // token: never to the former origin, never with the former token.
    ServidorPrueba otro([](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(200, R"({"ok":true,"otro":1})")};
    });
    const std::string tokenB = "token-del-otro-origen-0123456789";
    const std::string tokenC = "token-de-vuelta-al-primero-XYZ";
    const auto enviar = [&] {
        return post("/v1/soat/validar-paciente", R"({"documento":"1"})",
                    {"Content-Type: application/json"})
            .estado;
    };
    EXPECT_EQ(enviar(), 200);
    escribirConfig(json::Valor{{"token", tokenB}, {"base_url", otro.url("")}});
    EXPECT_EQ(enviar(), 200);
    escribirConfig(json::Valor{{"token", tokenC},
                               {"base_url", remoto_.url("")},
                               {"endpoint_soat-validar-paciente", remoto_.url("/otra/ruta")}});
    EXPECT_EQ(enviar(), 200);
    // An endpoint of another origin is refused, and nothing is sent.
    escribirConfig(json::Valor{{"token", tokenB},
                               {"base_url", remoto_.url("")},
                               {"endpoint_soat-validar-paciente", otro.url("/x")}});
    EXPECT_EQ(enviar(), 400);

    const auto alPrimero = remoto_.peticiones();
    const auto alOtro = otro.peticiones();
    ASSERT_EQ(alPrimero.size(), 2u);
    ASSERT_EQ(alOtro.size(), 1u);
    EXPECT_EQ(alPrimero[0].cabecera("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(alOtro[0].lineaInicial, "POST /api/v1/norvek-ocr/soat/validar-paciente HTTP/1.1");
    EXPECT_EQ(alOtro[0].cabecera("Authorization"), "Bearer " + tokenB);
    EXPECT_EQ(alPrimero[1].lineaInicial, "POST /otra/ruta HTTP/1.1");
    EXPECT_EQ(alPrimero[1].cabecera("Authorization"), "Bearer " + tokenC);
}

TEST_P(Puente, SolicitudQueLlegaPorPartes) {
    // What has not arrived yet is waited for: the rest of the header, then the body.
    const std::string cuerpo = R"({"documento":"1"})";
    ConexionCruda c(puerto_);
    c.enviar("POST /v1/soat/validar-paciente HT");
    std::this_thread::sleep_for(100ms);
    c.enviar("TP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo.substr(0, 6));
    std::this_thread::sleep_for(100ms);
    c.enviar(cuerpo.substr(6));
    EXPECT_EQ(c.leerHastaCierre().estado, 200);
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].cuerpo, cuerpo);
}

TEST_P(Puente, ConexionesQueCallan) {
    // One that says nothing for a while is still served once it speaks; one that
    // never speaks is dropped by the header time-out (10 s), without an answer.
    const auto inicio = std::chrono::steady_clock::now();
    ConexionCruda muda(puerto_);
    ConexionCruda tardia(puerto_);
    std::this_thread::sleep_for(1500ms);
    tardia.enviar(solicitud("GET", "/v1/health", puerto_));
    EXPECT_EQ(tardia.leerHastaCierre(5s).estado, 200);
    EXPECT_EQ(muda.leerHastaCierre(20s).todo, "");
    const auto cerrada = std::chrono::steady_clock::now() - inicio;
    EXPECT_GE(cerrada, 9s);
    EXPECT_LT(cerrada, 15s);
}

TEST_P(Puente, RespuestasRemotasSeTraducen) {
    struct Caso {
        Guion guion;
        int estado;
        std::string cuerpo;
    };
    const std::vector<Caso> casos{
        {Guion{ServidorPrueba::respuesta(200, R"({"ok":false,"z":1,"a":2})")}, 200,
         R"({"ok":false,"z":1,"a":2})"},
        {Guion{ServidorPrueba::respuesta(201, R"({"ok":true})")}, 200, R"({"ok":true})"},
        {Guion{ServidorPrueba::respuesta(429, R"({"detalle":"x"})")}, 429,
         sobre("HTTP 429: se superó la cuota de solicitudes por minuto; reintente en unos "
               "instantes.")},
        {Guion{ServidorPrueba::respuesta(302, "", "Location: http://otro/\r\n")}, 302,
         sobre("HTTP 302: el servidor respondió con una redirección; no se envían credenciales a "
               "otro destino.")},
        {Guion{ServidorPrueba::respuesta(200, "no json")}, 502,
         sobre("El servidor no devolvió JSON válido.")},
        // "100 Continue" without end: no usable answer, and said at once.
        {Guion{[] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
             return s;
         }()},
         502,
         sobre("HTTP 100: solicitud rechazada. Revise autenticación, campos o estado del "
               "servicio.")},
        {Guion{ServidorPrueba::respuesta(200, std::string("{\"ok\":true}\0<script>", 20))}, 502,
         sobre("El servidor no devolvió JSON válido.")},
        {Guion{ServidorPrueba::respuesta(200, "\xEF\xBB\xBF{\"ok\":true}")}, 502,
         sobre("El servidor no devolvió JSON válido.")},
        {Guion{ServidorPrueba::respuesta(200, R"({"a":1})")}, 502,
         sobre("Respuesta del servidor incompatible: falta el indicador ok.")},
        {Guion{"", {}, false, true}, 504, sobre("No se obtuvo respuesta del servidor.")},
        {Guion{ServidorPrueba::respuesta(304, "")}, 502,
         sobre("HTTP 304: el servidor respondió con una redirección; no se envían credenciales a "
               "otro destino.")},
        {Guion{ServidorPrueba::respuesta(407, "{}", "Proxy-Authenticate: Basic\r\n")}, 502,
         sobre("HTTP 407: solicitud rechazada. Revise autenticación, campos o estado del "
               "servicio.")},
    };
    for (const auto& c : casos) {
        guion([g = c.guion](const PeticionVista&) { return g; });
        const auto r =
            post("/v1/chequeo-general/consultar", "{}", {"Content-Type: application/json"});
        EXPECT_EQ(r.estado, c.estado) << c.cuerpo;
        EXPECT_EQ(r.cuerpo, c.cuerpo);
    }
    // A bad proxy in the configuration is the client's 400; a bad endpoint too.
    escribirConfig(
        json::Valor{{"token", kToken}, {"base_url", remoto_.url("")}, {"proxy", "socks5://p:1"}});
    auto r = post("/v1/chequeo-general/consultar", "{}", {"Content-Type: application/json"});
    EXPECT_EQ(r.estado, 400);
    EXPECT_EQ(r.cuerpo, sobre("Proxy inválido: use http://servidor:puerto."));
    escribirConfig(json::Valor{{"token", kToken}, {"base_url", "http://10.0.0.1"}});
    r = get("/v1/estado");
    EXPECT_EQ(r.estado, 400);
    EXPECT_EQ(
        r.cuerpo,
        sobre("Use HTTPS; HTTP solo está permitido en loopback, sin credenciales en la URL."));
}

TEST_P(Puente, ConexionesRemotasSeReutilizanHastaQueCambiaElProxy) {
    // Answers that keep their connection open, from the remote service and from a proxy.
    const auto abierta = [](std::string_view cuerpo) {
        return "HTTP/1.1 200 X\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(cuerpo.size()) + "\r\n\r\n" + std::string(cuerpo);
    };
    guion([&](const PeticionVista&) { return Guion{abierta(R"({"ok":true,"remoto":1})")}; });
    ServidorPrueba proxy([&](const PeticionVista&) { return Guion{abierta(R"({"ok":true})")}; });
    const auto consultar = [&] {
        return post("/v1/chequeo-general/consultar", "{}", {"Content-Type: application/json"})
            .estado;
    };

    for (int i = 0; i < 3; ++i) EXPECT_EQ(consultar(), 200);
    auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 3u);
    EXPECT_EQ(vistas[1].conexion, vistas[0].conexion);
    EXPECT_EQ(vistas[2].conexion, vistas[0].conexion);
    // A registration must not go out twice, so it never rides a kept connection (one that
    // died would make the client resend it); a document with its key may.
    EXPECT_EQ(
        post("/v1/chequeo-general/registrar", "{}", {"Content-Type: application/json"}).estado,
        200);
    const std::string ct = "multipart/form-data; boundary=XYZ";
    EXPECT_EQ(post("/v1/procesar", kDocumento, {"Content-Type: " + ct}).estado, 200);
    EXPECT_EQ(post("/v1/procesar", kDocumento,
                   {"Content-Type: " + ct, "Idempotency-Key: clave-de-prueba-0001"})
                  .estado,
              200);
    vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 6u);
    EXPECT_NE(vistas[3].conexion, vistas[0].conexion);
    EXPECT_NE(vistas[4].conexion, vistas[0].conexion);
    EXPECT_NE(vistas[4].conexion, vistas[3].conexion);
    EXPECT_EQ(vistas[5].cabecera("Idempotency-Key"), "clave-de-prueba-0001");
    // It rides one of the connections kept open, not a new one.
    EXPECT_LE(vistas[5].conexion, vistas[4].conexion);

    // A proxy named in the configuration applies to the very next request (to a
    // service elsewhere: this one does not open the tunnel, so no answer comes).
    escribirConfig(json::Valor{
        {"token", kToken}, {"base_url", "https://remoto.invalid"}, {"proxy", proxy.url("")}});
    EXPECT_EQ(consultar(), 504);
    ASSERT_EQ(proxy.peticiones().size(), 1u);
    EXPECT_EQ(proxy.peticiones()[0].lineaInicial, "CONNECT remoto.invalid:443 HTTP/1.1");
    EXPECT_EQ(remoto_.peticiones().size(), 6u);

    // And so does its removal: straight to the service again.
    escribirConfig(json::Valor{{"token", kToken}, {"base_url", remoto_.url("")}});
    EXPECT_EQ(consultar(), 200);
    EXPECT_EQ(proxy.peticiones().size(), 1u);
    EXPECT_EQ(remoto_.peticiones().size(), 7u);
}

TEST_P(Puente, UnServicioLocalNuncaSeAlcanzaPorElProxy) {
    // The proxy in the configuration and the service in plain HTTP on this
    // machine: the token goes to the service, never in the clear to the proxy.
    ServidorPrueba proxy([&](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(200, R"({"ok":true,"via":"proxy"})")};
    });
    for (const std::string& base :
         {remoto_.url(""), "http://localhost:" + std::to_string(remoto_.puerto())}) {
        escribirConfig(
            json::Valor{{"token", kToken}, {"base_url", base}, {"proxy", proxy.url("")}});
        const auto r =
            post("/v1/chequeo-general/consultar", "{}", {"Content-Type: application/json"});
        EXPECT_EQ(r.estado, 200) << base;
        EXPECT_EQ(r.cuerpo.find("proxy"), std::string::npos) << r.cuerpo;
    }
    EXPECT_TRUE(proxy.peticiones().empty());
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    for (const auto& v : vistas)
        EXPECT_EQ(v.cabecera("Authorization"), std::string("Bearer ") + kToken);
}

TEST_P(Puente, OchoConsultasALaVezConservanSusConexiones) {
    guion([](const PeticionVista&) {
        const std::string cuerpo = R"({"ok":true})";
        return Guion{"HTTP/1.1 200 X\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo,
                     200ms};
    });
    // Eight at once, as many as the bridge forwards; then eight more.
    const auto oleada = [&] {
        std::vector<std::thread> hilos;
        std::atomic<int> bien{0};
        for (int i = 0; i < 8; ++i)
            hilos.emplace_back([&] {
                if (post("/v1/chequeo-general/consultar", "{}", {"Content-Type: application/json"})
                        .estado == 200)
                    ++bien;
            });
        for (auto& h : hilos) h.join();
        return bien.load();
    };
    ASSERT_EQ(oleada(), 8);
    ASSERT_EQ(oleada(), 8);
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 16u);
    std::set<int> primeras, segundas;
    for (std::size_t i = 0; i < 8; ++i) primeras.insert(vistas[i].conexion);
    for (std::size_t i = 8; i < 16; ++i) segundas.insert(vistas[i].conexion);
    // The second wave finds every connection it needs kept from the first.
    for (int c : segundas) EXPECT_TRUE(primeras.contains(c)) << c;
}

TEST_P(Puente, SinConfiguracionResponde503) {
    std::filesystem::remove(dir_ / "config.json");
    const std::string no = sobre("Configuración no disponible o insegura.");
    for (const auto& r : {get("/v1/health"), get("/v1/estado"),
                          post("/v1/soat/solicitud", "{}", {"Content-Type: application/json"}),
                          post("/v1/ocr", kDocumento, {"Content-Type: " + kMultipart})}) {
        EXPECT_EQ(r.estado, 503);
        EXPECT_EQ(r.cuerpo, no);
    }
    // The file appears: the next request uses it without a restart.
    escribirConfig(json::Valor{{"token", kToken}, {"base_url", remoto_.url("")}});
    EXPECT_EQ(get("/v1/health").estado, 200);
}

TEST_P(Puente, RechazosDeDocumentos) {
    struct Caso {
        std::string bytes;
        int estado;
        std::string cuerpo;
    };
    const std::string ct = "Content-Type: " + kMultipart;
    const std::vector<Caso> casos{
        {solicitud("POST", "/v1/procesar", puerto_, {ct}, ""), 400,
         sobre("Content-Length único y válido requerido.")},
        {"POST /v1/procesar HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ct +
             "\r\nContent-Length: 62980097\r\n\r\n",
         413, sobre("Tamaño de solicitud fuera del límite.")},
        {solicitud("POST", "/v1/procesar", puerto_, {"Content-Type: multipart/form-data"}, "x"),
         415, sobre("Se requiere multipart/form-data con boundary.")},
        {solicitud("POST", "/v1/procesar", puerto_,
                   {"Content-Type: multipart/form-data; charset=x"}, "x"),
         415, sobre("Se requiere multipart/form-data con boundary.")},
        {solicitud("POST", "/v1/procesar", puerto_, {"Content-Type: multipart/form-databoundary=x"},
                   "x"),
         415, sobre("Se requiere multipart/form-data con boundary.")},
        {solicitud("POST", "/v1/procesar", puerto_, {"Content-Type: application/json"}, "{}"), 415,
         sobre("Se requiere multipart/form-data con boundary.")},
        {solicitud("POST", "/v1/procesar", puerto_,
                   {ct, "Idempotency-Key: " + std::string(15, 'k')}, kDocumento),
         400,
         sobre("La clave de operación debe tener entre 16 y 128 caracteres alfanuméricos, _, ., : "
               "o -.")},
    };
    for (const auto& c : casos) {
        const auto r = pedir(puerto_, c.bytes);
        EXPECT_EQ(r.estado, c.estado) << c.bytes;
        EXPECT_EQ(r.cuerpo, c.cuerpo) << c.bytes;
    }
    EXPECT_TRUE(remoto_.peticiones().empty());
}

TEST_P(Puente, DocumentosSeReenvianTalCual) {
    const std::string clave = "clave-documento-0001";
    const std::string ct = "Multipart/Form-Data; Boundary=XYZ";
    for (const char* ruta : {"/v1/ocr", "/v1/procesar", "/v1/subir-documento"}) {
        const auto r = post(ruta, kDocumento, {"Content-Type: " + ct, "Idempotency-Key: " + clave});
        EXPECT_EQ(r.estado, 200) << ruta;
    }
    EXPECT_EQ(post("/v1/ocr", kDocumento, {"Content-Type: " + ct}).estado, 200);
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 4u);  // no capability query for these routes
    EXPECT_EQ(vistas[0].lineaInicial, "POST /api/v1/norvek-ocr/procesar HTTP/1.1");
    EXPECT_EQ(vistas[1].lineaInicial, "POST /api/v1/norvek-ocr/procesar HTTP/1.1");
    EXPECT_EQ(vistas[2].lineaInicial, "POST /api/v1/norvek-ocr/subir-documento HTTP/1.1");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vistas[i].cuerpo, kDocumento);
        EXPECT_EQ(vistas[i].cabecera("Content-Type"), ct);
        EXPECT_EQ(vistas[i].cabecera("Idempotency-Key"), clave);
        EXPECT_EQ(vistas[i].cabecera("Authorization"), "Bearer " + kToken);
    }
    EXPECT_FALSE(vistas[3].tiene("Idempotency-Key"));
}

TEST_P(Puente, UnDocumentoGrandeLlegaEnteroYTalCual) {
    // Received in many blocks and sent as they are, with no two neighbouring pages alike.
    std::string contenido(40u << 20, '\0');
    for (std::size_t i = 0; i < contenido.size(); ++i)
        contenido[i] = static_cast<char>((i * 31 + i / 4093) % 251);
    const std::string cuerpo =
        "--XYZ\r\nContent-Disposition: form-data; name=\"archivo\"; filename=\"a.pdf\"\r\n\r\n" +
        contenido + "\r\n--XYZ--\r\n";
    const auto r = post("/v1/subir-documento", cuerpo, {"Content-Type: " + kMultipart});
    EXPECT_EQ(r.estado, 200) << r.cuerpo;
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    ASSERT_EQ(vistas[0].cuerpo.size(), cuerpo.size());
    EXPECT_TRUE(vistas[0].cuerpo == cuerpo) << "the body changed on its way";
}

TEST_P(Puente, LosBloquesDeUnCuerpoQuedanParaElSiguienteYSeSueltanEnReposo) {
    // The blocks of a body go back to be reused by the next one, and a bridge at rest
    // gives them all back shortly after its last body.
    auto& reserva = CuerpoEnBloques::reserva();
    const std::string cuerpo =
        "--XYZ\r\nContent-Disposition: form-data; name=\"archivo\"; filename=\"a.pdf\"\r\n\r\n" +
        std::string(1u << 20, 'd') + "\r\n--XYZ--\r\n";
    EXPECT_EQ(post("/v1/subir-documento", cuerpo, {"Content-Type: " + kMultipart}).estado, 200);
    EXPECT_GE(reserva.guardados(), 512u << 10);
    const auto fin = Reloj::now() + 5s;
    while (reserva.guardados() > 0 && Reloj::now() < fin) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reserva.guardados(), 0u);
}

TEST_P(Puente, AgendarConsultaLaCapacidadPrimero) {
    struct Caso {
        std::string estado;
        bool compatible;
    };
    const std::vector<Caso> casos{
        {R"({"ok":true,"protocolo_agendamiento":"validado-idempotente-v2","registro_operaciones_disponible":true})",
         true},
        {R"({"ok":true,"protocolo_agendamiento":"validado-idempotente-v2","registro_operaciones_disponible":"true"})",
         false},
        {R"({"ok":true,"protocolo_agendamiento":"v1","registro_operaciones_disponible":true})",
         false},
        {R"({"ok":true,"registro_operaciones_disponible":true})", false},
        {R"({"ok":true,"protocolo_agendamiento":"validado-idempotente-v2"})", false},
    };
    for (const auto& c : casos) {
        for (const char* ruta : {"/v1/agendar", "/v1/procesar-y-agendar"}) {
            guion([estado = c.estado](const PeticionVista& p) {
                const bool esEstado = p.lineaInicial.starts_with("GET ");
                return Guion{ServidorPrueba::respuesta(
                    200, esEstado ? estado : R"({"ok":true,"agendado":true})")};
            });
            const auto antes = remoto_.peticiones().size();
            const auto r = post(ruta, kDocumento, {"Content-Type: " + kMultipart});
            const auto vistas = remoto_.peticiones();
            ASSERT_GE(vistas.size(), antes + 1);
            EXPECT_EQ(vistas[antes].lineaInicial, "GET /api/v1/norvek-ocr/estado HTTP/1.1");
            if (c.compatible) {
                EXPECT_EQ(r.estado, 200);
                EXPECT_EQ(r.cuerpo, R"({"ok":true,"agendado":true})");
                ASSERT_EQ(vistas.size(), antes + 2);
                EXPECT_EQ(vistas[antes + 1].lineaInicial,
                          "POST /api/v1/norvek-ocr/procesar-y-agendar HTTP/1.1");
            } else {
                EXPECT_EQ(r.estado, 502) << c.estado;
                EXPECT_EQ(r.cuerpo,
                          sobre("El servidor requiere actualizar el protocolo de agendamiento."));
                EXPECT_EQ(vistas.size(), antes + 1);
            }
        }
    }
}

TEST_P(Puente, Continuar100SoloCuandoSeVaALeerElCuerpo) {
    ConexionCruda c(puerto_);
    c.enviar("POST /v1/procesar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kMultipart +
             "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(kDocumento.size()) +
             "\r\n\r\n");
    EXPECT_EQ(c.leerHasta("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    c.enviar(kDocumento);
    EXPECT_EQ(c.leerHastaCierre().estado, 200);

    ConexionCruda d(puerto_);
    d.enviar("POST /v1/procesar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kMultipart +
             "\r\nExpect: 100-continue\r\nContent-Length: 62980097\r\n\r\n");
    const auto r = d.leerHastaCierre();
    EXPECT_EQ(r.estado, 413);
    EXPECT_EQ(r.todo.find("100 Continue"), std::string::npos);
}

TEST_P(Puente, CuerpoIncompletoEs408) {
    ConexionCruda c(puerto_);
    c.enviar(
        "POST /v1/soat/solicitud HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/json\r\nContent-Length: 100\r\n\r\n{\"a\":");
    c.cerrarEscritura();
    const auto r = c.leerHastaCierre();
    EXPECT_EQ(r.estado, 408);
    EXPECT_EQ(r.cuerpo, sobre("Tiempo de carga agotado."));
    EXPECT_TRUE(remoto_.peticiones().empty());
    EXPECT_EQ(puente_->cupos.libres(), 8);
}

TEST_P(Puente, CuerpoQueNoLlegaATiempoRecibe408) {
    // The body's time runs out with the connection still open: the client gets the
    // answer, with or without waiting for 100 Continue first.
    puente_->lecturaSolicitud = 1s;
    for (const bool continuar : {false, true}) {
        ConexionCruda c(puerto_);
        c.enviar("POST /v1/procesar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kMultipart +
                 (continuar ? "\r\nExpect: 100-continue" : "") +
                 "\r\nContent-Length: 5000\r\n\r\n");
        if (continuar) {
            EXPECT_EQ(c.leerHasta("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
        }
        c.enviar(kDocumento);
        const auto r = c.leerHastaCierre(20s);
        EXPECT_EQ(r.estado, 408) << continuar << " " << r.todo;
        EXPECT_EQ(r.cuerpo, sobre("Tiempo de carga agotado.")) << continuar;
    }
    EXPECT_TRUE(remoto_.peticiones().empty());
    for (int i = 0; i < 200 && puente_->cupos.libres() < 8; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(puente_->cupos.libres(), 8);
}

TEST_P(Puente, RespuestaRemotaTempranaLlegaAunqueElCuerpoNoSeaLeido) {
    // The remote service answers right after the header and reads nothing of a body
    // far larger than the sockets' buffers: its answer is the outcome, at once, and
    // not "no answer" when the deadline ends the stalled upload.
    puente_->espera = 20s;
    std::string contenido(24u << 20, 'd');
    const std::string cuerpo =
        "--XYZ\r\nContent-Disposition: form-data; name=\"archivo\"; filename=\"a.pdf\"\r\n\r\n" +
        contenido + "\r\n--XYZ--\r\n";
    struct Caso {
        int remoto;
        std::string mensaje;
    };
    const std::vector<Caso> casos{
        {413, "HTTP 413: archivo o solicitud demasiado grande."},
        {401, "HTTP 401: " + textoEstadoHTTP(401)},
    };
    for (const auto& c : casos) {
        remoto_.responderAntesDelCuerpo(ServidorPrueba::respuesta(c.remoto, R"({"ok":false})"));
        const auto r = post("/v1/subir-documento", cuerpo, {"Content-Type: " + kMultipart});
        EXPECT_EQ(r.estado, c.remoto) << r.todo.substr(0, 200);
        EXPECT_EQ(r.cuerpo, sobre(c.mensaje));
    }
}

TEST_P(Puente, LimiteDeConexiones) {
    puente_->conexionesMaximas = 4;
    // At the limit, a new connection takes the place of the oldest one still sending
    // its header: a health check gets through a crowd of silent connections.
    std::vector<std::unique_ptr<ConexionCruda>> mudas;
    for (int i = 0; i < 4; ++i) {
        mudas.push_back(std::make_unique<ConexionCruda>(puerto_));
        mudas.back()->enviar("GET /v1/hea");
        std::this_thread::sleep_for(50ms);  // an order of arrival
    }
    EXPECT_EQ(get("/v1/health").estado, 200);
    const auto vieja = mudas[0]->leerHastaCierre(8s);
    EXPECT_TRUE(vieja.cerrada);
    EXPECT_EQ(vieja.todo, "");
    // The others are still there, and are served when they finish their request.
    mudas[3]->enviar("lth HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(mudas[3]->leerHastaCierre(5s).estado, 200);
    mudas.clear();

    // When every connection is a request in progress, a new one is refused with 503.
    guion([](const PeticionVista&) {
        Guion g{ServidorPrueba::respuesta(200, R"({"ok":true})")};
        g.retraso = 2s;
        return g;
    });
    std::vector<std::unique_ptr<ConexionCruda>> ocupadas;
    for (int i = 0; i < 4; ++i) {
        ocupadas.push_back(std::make_unique<ConexionCruda>(puerto_));
        ocupadas.back()->enviar(solicitud("GET", "/v1/estado", puerto_));
        // Each one is a request in progress before the next arrives.
        for (int j = 0; j < 300 && puente_->cupos.libres() > 7 - i; ++j)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(puente_->cupos.libres(), 7 - i);
    }
    const auto quinta = get("/v1/health");
    EXPECT_EQ(quinta.estado, 503);
    EXPECT_EQ(quinta.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
    for (auto& c : ocupadas) EXPECT_EQ(c->leerHastaCierre().estado, 200);
}

// The header of a document upload that announces the largest body allowed.
std::string subidaAnunciada(int puerto, std::size_t largo = 62980096) {
    return "POST /v1/procesar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
           "\r\nContent-Type: " + kMultipart + "\r\nContent-Length: " + std::to_string(largo) +
           "\r\n\r\n";
}

TEST_P(Puente, OchoSubidasQueGoteanNoDejanSinServicioALasDemasRutas) {
    // Eight uploads announce 60 MB each and send a byte at a time: they hold no slot
    // while their bodies come, so every other forwarded route is served meanwhile.
    // Once they stop sending, each gets 408 after sinProgreso, long before the whole
    // request's time.
    puente_->sinProgreso = 700ms;
    std::vector<std::unique_ptr<ConexionCruda>> goteo;
    for (int i = 0; i < 8; ++i) {
        goteo.push_back(std::make_unique<ConexionCruda>(puerto_));
        goteo.back()->enviar(subidaAnunciada(puerto_) + "-");
    }
    std::atomic<bool> seguir{true};
    std::thread gotero([&] {
        while (seguir) {
            for (auto& c : goteo) c->enviar("-");
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(puente_->cupos.libres(), 8);
    const auto json = post("/v1/soat/validar-paciente", "{}", {"Content-Type: application/json"});
    EXPECT_EQ(json.estado, 200) << json.cuerpo;
    EXPECT_EQ(get("/v1/estado").estado, 200);
    const auto documento = post("/v1/subir-documento", kDocumento, {"Content-Type: " + kMultipart});
    EXPECT_EQ(documento.estado, 200) << documento.cuerpo;
    // Past sinProgreso from the first bytes, the uploads that keep sending are still read.
    std::this_thread::sleep_for(puente_->sinProgreso);
    seguir = false;
    gotero.join();
    const auto callados = Reloj::now();
    for (auto& c : goteo) {
        const auto r = c->leerHastaCierre(10s);
        EXPECT_EQ(r.estado, 408) << r.todo;
        EXPECT_EQ(r.cuerpo, sobre("Tiempo de carga agotado."));
    }
    // The first answer came only once the uploads had gone quiet for a while.
    EXPECT_GE(Reloj::now() - callados, 500ms);
    EXPECT_EQ(remoto_.peticiones().size(), 3u);
    EXPECT_EQ(puente_->cupos.libres(), 8);
}

TEST_P(Puente, CuerposPasadoSuPresupuestoRecibenServicioNoDisponible) {
    // The bytes held for bodies have a ceiling: an upload that finds no room for its
    // next bytes gets 503, while a small body that fits is still forwarded, and the
    // upload that holds the room finishes normally.
    puente_->bytesCuerpos.fijarLimite(200u << 10);
    const std::string primero(150u << 10, 'a');
    ConexionCruda grande(puerto_);
    grande.enviar(subidaAnunciada(puerto_, primero.size()) +
                  primero.substr(0, primero.size() - 10));
    for (int i = 0; i < 200 && puente_->bytesCuerpos.usados() < primero.size(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(puente_->bytesCuerpos.usados(), primero.size());

    const auto otra =
        post("/v1/procesar", std::string(100u << 10, 'b'), {"Content-Type: " + kMultipart});
    EXPECT_EQ(otra.estado, 503);
    EXPECT_EQ(otra.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
    EXPECT_EQ(post("/v1/soat/validar-paciente", "{}", {"Content-Type: application/json"}).estado,
              200);

    grande.enviar(primero.substr(primero.size() - 10));
    EXPECT_EQ(grande.leerHastaCierre().estado, 200);
    for (int i = 0; i < 200 && puente_->bytesCuerpos.usados() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(puente_->bytesCuerpos.usados(), 0u);
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[1].cuerpo, primero);
}

TEST_P(Puente, RespuestaGrandeDejaSuCupoAntesDeSalir) {
    // An answer far larger than the sockets' buffers goes out as the client reads it.
    // Its slot is free before its first byte, so a client that comes back as soon as it
    // sees the answer, on whatever thread takes its new connection, finds it free; the
    // answer's bytes count in the bodies' budget until they are out.
    const std::string grande = R"({"ok":true,"x":")" + std::string(7u << 20, 'a') + R"("})";
    guion([&](const PeticionVista&) { return Guion{ServidorPrueba::respuesta(200, grande)}; });
    ConexionCruda c(puerto_, 64 << 10);
    c.enviar(solicitud("GET", "/v1/estado", puerto_));
    ASSERT_TRUE(c.leerHasta("HTTP/1.1 200").starts_with("HTTP/1.1 200"));
    EXPECT_EQ(puente_->cupos.libres(), 8);
    EXPECT_GT(puente_->bytesCuerpos.usados(), 0u);
    const std::string resto = c.leerHastaCierre().todo;
    const auto fin = resto.find("\r\n\r\n");
    ASSERT_NE(fin, std::string::npos);
    EXPECT_EQ(resto.size() - fin - 4, grande.size());
    for (int i = 0; i < 200 && puente_->bytesCuerpos.usados() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(puente_->bytesCuerpos.usados(), 0u);
}

TEST_P(Puente, ParadaNoEmpiezaLlamadasRemotas) {
    // A body still coming when the stop begins would start its remote call after it:
    // it gets 503, and nothing reaches the remote service.
    ConexionCruda c(puerto_);
    c.enviar(subidaAnunciada(puerto_, kDocumento.size()) + kDocumento.substr(0, 10));
    std::this_thread::sleep_for(200ms);
    parada_.cancelar();
    std::this_thread::sleep_for(200ms);
    c.enviar(kDocumento.substr(10));
    const auto r = c.leerHastaCierre(10s);
    EXPECT_EQ(r.estado, 503) << r.todo;
    EXPECT_EQ(r.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
    hilo_.join();
    EXPECT_TRUE(remoto_.peticiones().empty());
}

TEST_P(Puente, ParadaCortaLasLlamadasAntesDelFinDeSuGracia) {
    // A call whose own deadline lies past the stop's grace is cut within it, and its
    // client gets an answer instead of a connection torn down.
    puente_->espera = 1s;
    puente_->margenCierre = 1s;
    guion([](const PeticionVista&) {
        Guion g{ServidorPrueba::respuesta(200, R"({"ok":true})")};
        g.retraso = 10s;
        return g;
    });
    ConexionCruda c(puerto_);
    c.enviar(
        solicitud("POST", "/v1/soat/solicitud", puerto_, {"Content-Type: application/json"}, "{}"));
    for (int i = 0; i < 200 && puente_->cupos.libres() == 8; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(puente_->cupos.libres(), 7);
    const auto inicio = Reloj::now();
    parada_.cancelar();
    const auto r = c.leerHastaCierre(10s);
    EXPECT_EQ(r.estado, 504) << r.todo;
    EXPECT_NE(r.cuerpo.find(R"("ok":false)"), std::string::npos);
    hilo_.join();
    EXPECT_LT(Reloj::now() - inicio, 2s);
}

TEST_P(Puente, EnElLimiteDeConexionesCedeLaSubidaMasQuieta) {
    // Bodies that trickle hold no slot, but they hold connections: at the limit, the
    // one still sending its request that has gone longest without a byte makes room
    // (503), so trickling uploads cannot keep a health check or a real upload out.
    puente_->conexionesMaximas = 4;
    std::vector<std::unique_ptr<ConexionCruda>> goteo;
    for (int i = 0; i < 4; ++i) {
        goteo.push_back(std::make_unique<ConexionCruda>(puerto_));
        goteo.back()->enviar(subidaAnunciada(puerto_) + "-");
        std::this_thread::sleep_for(50ms);
    }
    // All but the first keep sending.
    for (std::size_t i = 1; i < goteo.size(); ++i) goteo[i]->enviar("-");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(get("/v1/health").estado, 200);
    const auto quieta = goteo[0]->leerHastaCierre(5s);
    EXPECT_EQ(quieta.estado, 503);
    EXPECT_EQ(quieta.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
    const auto subida = post("/v1/procesar", kDocumento, {"Content-Type: " + kMultipart});
    EXPECT_EQ(subida.estado, 200);
}

TEST(PresupuestoBytes, LosCuerposTomanSusBloquesYLosDevuelven) {
    PresupuestoBytes p(100u << 10);
    {
        CuerpoEnBloques a;
        a.limitarCon(&p);
        EXPECT_TRUE(a.agregar("x", 1u << 20));  // a first block of 64 KiB
        EXPECT_EQ(p.usados(), 64u << 10);
        CuerpoEnBloques b;
        b.limitarCon(&p);
        EXPECT_FALSE(b.agregar("y", 1u << 20));  // no room for its first block
        EXPECT_TRUE(b.sinPresupuesto());
        EXPECT_TRUE(b.empty());
        EXPECT_FALSE(b.agregar("y"));  // and it stays refused
        CuerpoEnBloques c;
        c.limitarCon(&p);
        EXPECT_TRUE(c.agregar("{}"));  // a small body still fits
        EXPECT_EQ(p.usados(), (64u << 10) + 2);
        // Moved, a body takes its bytes along; emptied, it gives them back.
        CuerpoEnBloques d(std::move(a));
        EXPECT_EQ(d.unico(), "x");
        EXPECT_EQ(p.usados(), (64u << 10) + 2);
        d = CuerpoEnBloques();
        EXPECT_EQ(p.usados(), 2u);
    }
    EXPECT_EQ(p.usados(), 0u);
    // An answer already here is counted even past the limit, and leaves less room.
    {
        CargaPresupuesto respuesta(&p, 150u << 10);
        EXPECT_FALSE(p.tomar(1));
    }
    EXPECT_TRUE(p.tomar(1));
    p.devolver(1);
    EXPECT_EQ(p.usados(), 0u);
}

// The second argument of agregar is how many bytes are still expected after this piece. It may
// shape the size of a block but must not be trusted for memory, or a client could reserve 60 MB by
// announcing it and sending one byte.
TEST(CuerpoEnBloques, CreceConLoQueLlegaYNoConLoAnunciado) {
    CuerpoEnBloques anunciado;
    anunciado.agregar("x", 62980095);  // one byte of a 60 MB body
    EXPECT_LE(anunciado.capacidad(), 64u * 1024);
    EXPECT_EQ(anunciado.unico(), "x");

    // A large body: the blocks it takes stay within one block of what came, and
    // read back in order as what was given, in whatever pieces it came.
    std::string datos(10u << 20, '\0');
    // The slowly shifting pattern makes blocks differ from one another, so joining them in the
    // wrong order would be noticed.
    for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 7 + i / 977);
    // 65537 is one more than 64 KiB, so its pieces keep drifting across multiples of that size,
    // while 1 MiB is a large even piece and 3 bytes a tiny one.
    for (const std::size_t pieza : {std::size_t{1} << 20, std::size_t{65537}, std::size_t{3}}) {
        // Shortened for the tiny pieces, which would otherwise take millions of calls; now they
        // take 100000. This must stay the last size in the list, since the data is cut for good.
        if (pieza == 3) datos.resize(300000);
        CuerpoEnBloques c;
        std::string_view resto = datos;
        while (!resto.empty()) {
            const auto n = std::min(pieza, resto.size());
            // What is left of a body of 62980096 bytes once this piece is in. The first 1 MiB
            // piece gives 62980096 - 0 - 1048576 = 61931520, far more than will really come.
            c.agregar(resto.substr(0, n), 62980096 - (datos.size() - resto.size()) - n);
            resto.remove_prefix(n);
            // The room taken may be at most twice what has arrived plus 64 KiB: with 3 bytes held,
            // 65542.
            EXPECT_LE(c.capacidad(), std::max<std::size_t>(64u << 10, 2 * c.size() + (64u << 10)));
        }
        EXPECT_EQ(c.size(), datos.size());
        // Makes sure that the comparison below really joins several blocks.
        EXPECT_GT(c.cantidadBloques(), 1u);
        std::string junto;
        for (auto t : c.trozos()) junto.append(t);
        EXPECT_TRUE(junto == datos) << pieza;
        EXPECT_TRUE(plataforma::CuerpoHTTP(c.trozos()).igualA(datos));
    }

    // A body that ends within its first block lies in one piece, never larger than it.
    CuerpoEnBloques json;
    // 5 bytes now and 4 expected give a first block of 9. The next two pieces add 2 and 1, 8 in
    // all, so they fit in it: the body can be read in one piece and the capacity stays at 9.
    json.agregar("{\"a\":", 4);
    json.agregar("1}");
    json.agregar(" ", 0);
    EXPECT_EQ(json.unico(), "{\"a\":1} ");
    EXPECT_EQ(json.capacidad(), 9u);
}

TEST_P(Puente, NovenaSolicitudRecibe503MientrasLaSaludResponde) {
    guion([](const PeticionVista&) {
        Guion g{ServidorPrueba::respuesta(200, R"({"ok":true})")};
        g.retraso = 3s;
        return g;
    });
    std::vector<std::unique_ptr<ConexionCruda>> ocupadas;
    for (int i = 0; i < 8; ++i) {
        ocupadas.push_back(std::make_unique<ConexionCruda>(puerto_));
        ocupadas.back()->enviar(solicitud("GET", "/v1/estado", puerto_));
    }
    for (int i = 0; i < 200 && puente_->cupos.libres() > 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(puente_->cupos.libres(), 0);
    const auto novena = post("/v1/soat/solicitud", "{}", {"Content-Type: application/json"});
    EXPECT_EQ(novena.estado, 503);
    EXPECT_EQ(novena.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
    // An upload hears it on its header alone, before any of its body is read.
    ConexionCruda subida(puerto_);
    subida.enviar("POST /v1/procesar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kMultipart +
                  "\r\nContent-Length: 62980096\r\n\r\n");
    const auto sinCuerpo = subida.leerHastaCierre(2s);
    EXPECT_EQ(sinCuerpo.estado, 503);
    EXPECT_EQ(sinCuerpo.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
    EXPECT_EQ(get("/v1/health").estado, 200);
    for (auto& c : ocupadas) EXPECT_EQ(c->leerHastaCierre().estado, 200);
    for (int i = 0; i < 200 && puente_->cupos.libres() < 8; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(puente_->cupos.libres(), 8);
}

TEST_P(Puente, OchoClientesQueVuelvenAlLeerSuRespuestaNoRecibenNunca503) {
    // Each of eight clients sends its next request as soon as it has read its answer,
    // without waiting for the bridge to close: its slot must already be free then,
    // whichever thread takes the new connection.
    std::atomic<int> rechazadas{0}, otras{0};
    std::vector<std::thread> hilos;
    for (int i = 0; i < 8; ++i)
        hilos.emplace_back([&] {
            const auto pedido =
                solicitud("POST", "/v1/soat/validar-paciente", puerto_,
                          {"Content-Type: application/json", "Connection: close"}, "{}");
            for (int vez = 0; vez < 300; ++vez) {
                ConexionCruda c(puerto_);
                c.enviar(pedido);
                const std::string r = c.leerHasta("}");
                if (r.starts_with("HTTP/1.1 503"))
                    ++rechazadas;
                else if (!r.starts_with("HTTP/1.1 200") || !r.ends_with(R"("remoto":1})"))
                    ++otras;
            }
        });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(rechazadas.load(), 0);
    EXPECT_EQ(otras.load(), 0);
}

TEST_P(Puente, ClienteQueSeVaCancelaConsultasPeroNoRegistros) {
    guion([](const PeticionVista&) {
        Guion g{ServidorPrueba::respuesta(200, R"({"ok":true})")};
        g.retraso = 1500ms;
        return g;
    });
    for (const char* ruta :
         {"/v1/chequeo-general/registrar", "/v1/chequeo-general/disponibilidad"}) {
        ConexionCruda c(puerto_);
        c.enviar(solicitud("POST", ruta, puerto_, {"Content-Type: application/json"}, "{}"));
        std::this_thread::sleep_for(300ms);
        c.cerrar();
    }
    ASSERT_TRUE(remoto_.esperarAtendidas(2));
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    for (const auto& v : vistas) {
        const bool registro = v.lineaInicial.find("registrar") != std::string::npos;
        EXPECT_EQ(v.abandonada, !registro) << v.lineaInicial;
    }
}

TEST_P(Puente, BytesDeMasDuranteLaLlamadaQuedanSinLeerYElCierreSeVe) {
    // During the remote call the bridge reads nothing of what a client sends: one that
    // floods it soon finds no room for more, and stays so. A client that sent a few
    // bytes and then hung up is still seen to go, and its query is abandoned. (One
    // that hangs up behind a full window cannot be told from one that stays: its call
    // ends by its own deadline, as it would if it stayed.)
    guion([](const PeticionVista&) {
        Guion g{ServidorPrueba::respuesta(200, R"({"ok":true})")};
        g.retraso = 3s;
        return g;
    });
    const auto consulta = solicitud("POST", "/v1/chequeo-general/disponibilidad", puerto_,
                                    {"Content-Type: application/json"}, "{}");
    ConexionCruda inunda(puerto_);
    inunda.enviar(consulta);
    ConexionCruda seVa(puerto_);
    seVa.enviar(consulta);
    for (int i = 0; i < 200 && puente_->cupos.libres() > 6; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(puente_->cupos.libres(), 6);
    seVa.enviar("GET / HTTP/1.1\r\n");
    std::this_thread::sleep_for(100ms);
    seVa.cerrar();

    const std::string bloque(64u << 10, 'z');
    const auto hasta = Reloj::now() + 2s;
    auto ultimoEnviado = Reloj::now();
    bool sinLugar = false;
    while (Reloj::now() < hasta && !sinLugar) {
        if (inunda.enviarSinEsperar(bloque) > 0)
            ultimoEnviado = Reloj::now();
        else
            std::this_thread::sleep_for(5ms);
        sinLugar = Reloj::now() - ultimoEnviado >= 300ms;
    }
    EXPECT_TRUE(sinLugar);
    ASSERT_TRUE(remoto_.esperarAtendidas(2));
    const auto vistas = remoto_.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    // The remote service saw the two queries on connections of their own; the one whose
    // client left was abandoned, the other was not.
    EXPECT_NE(vistas[0].abandonada, vistas[1].abandonada);
}

TEST_P(Puente, ParadaOrdenadaTerminaLoQueEstaEnCurso) {
    guion([](const PeticionVista&) {
        Guion g{ServidorPrueba::respuesta(200, R"({"ok":true,"tarde":true})")};
        g.retraso = 1s;
        return g;
    });
    ConexionCruda enCurso(puerto_);
    enCurso.enviar(
        solicitud("POST", "/v1/soat/solicitud", puerto_, {"Content-Type: application/json"}, "{}"));
    ConexionCruda ociosa(puerto_);
    for (int i = 0; i < 200 && puente_->cupos.libres() == 8; ++i) std::this_thread::sleep_for(10ms);
    parada_.cancelar();
    const auto r = enCurso.leerHastaCierre();
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.cuerpo, R"({"ok":true,"tarde":true})");
    // An idle connection is closed without an answer.
    EXPECT_EQ(ociosa.leerHastaCierre(5s).todo, "");
    hilo_.join();
    EXPECT_TRUE(resultado_.has_value());
    EXPECT_FALSE(ConexionCruda(puerto_).conectada());
}

// The exposition as a map from "name{labels}" to the value's text.
std::map<std::string, std::string> leerMetricas(const std::string& texto) {
    std::map<std::string, std::string> m;
    std::istringstream s(texto);
    for (std::string linea; std::getline(s, linea);) {
        if (linea.empty() || linea.starts_with("#")) continue;
        const auto esp = linea.rfind(' ');
        m[linea.substr(0, esp)] = linea.substr(esp + 1);
    }
    return m;
}

TEST_P(Puente, MetricasTrasUnaSecuenciaDeSolicitudes) {
    const std::string clave = "clave-de-prueba-0001";
    std::atomic<int> n{0};
    guion([&](const PeticionVista&) {
        switch (n++) {
            case 0:
                return Guion{ServidorPrueba::respuesta(200, R"({"ok":true})")};
            case 1:
                return Guion{ServidorPrueba::respuesta(200, R"({"ok":false})")};
            case 2:
                return Guion{ServidorPrueba::respuesta(500, R"({"ok":false})")};
            case 3: {
                Guion g;
                g.cerrarSinResponder = true;
                return g;
            }
            default:
                return Guion{ServidorPrueba::respuesta(200, R"({"ok":true,"estado":"x"})")};
        }
    });
    const std::vector<std::string> json{"Content-Type: application/json"};
    EXPECT_EQ(get("/v1/health").estado, 200);
    EXPECT_EQ(post("/v1/soat/validar-paciente", R"({"a":1})", json).estado, 200);
    EXPECT_EQ(post("/v1/soat/validar-paciente", R"({"b":22})", json).estado, 200);
    EXPECT_EQ(post("/v1/soat/validar-paciente", "{}", json).estado, 500);
    EXPECT_EQ(post("/v1/chequeo-general/registrar", R"({"c":3})", json).estado, 504);
    EXPECT_EQ(get("/v1/operaciones/" + clave).estado, 200);
    EXPECT_EQ(pedir(puerto_, "GET /v1/health HTTP/1.1\r\nHost: otro\r\n\r\n").estado, 403);
    EXPECT_EQ(pedir(puerto_, solicitud("POST", "/v1/soat/solicitud", puerto_,
                                       {"Content-Type: application/json", "Content-Length: 16385"},
                                       "", false))
                  .estado,
              413);
    EXPECT_EQ(get("/v1/nada").estado, 404);

    const auto r = get("/v1/metricas");
    ASSERT_EQ(r.estado, 200);
    EXPECT_EQ(r.cabecera("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(r.cuerpo.find(kToken), std::string::npos);
    EXPECT_EQ(r.cuerpo.find(clave), std::string::npos);
    const auto m = leerMetricas(r.cuerpo);
    const std::map<std::string, std::string> esperadas{
        {R"(norvek_solicitudes_total{ruta="salud",clase="2xx"})", "1"},
        {R"(norvek_solicitudes_total{ruta="soat-validar-paciente",clase="2xx"})", "2"},
        {R"(norvek_solicitudes_total{ruta="soat-validar-paciente",clase="5xx"})", "1"},
        {R"(norvek_solicitudes_total{ruta="chequeo-registrar",clase="5xx"})", "1"},
        {R"(norvek_solicitudes_total{ruta="operaciones",clase="2xx"})", "1"},
        {R"(norvek_solicitudes_total{ruta="ninguna",clase="4xx"})", "2"},
        {R"(norvek_solicitudes_total{ruta="soat-solicitud",clase="4xx"})", "1"},
        {R"(norvek_solicitudes_total{ruta="metricas",clase="2xx"})", "0"},
        {R"(norvek_llamadas_remotas_total{ruta="soat-validar-paciente",resultado="ok"})", "1"},
        {R"(norvek_llamadas_remotas_total{ruta="soat-validar-paciente",resultado="no_ok"})", "1"},
        {R"(norvek_llamadas_remotas_total{ruta="soat-validar-paciente",resultado="error_http"})",
         "1"},
        {R"(norvek_llamadas_remotas_total{ruta="chequeo-registrar",resultado="sin_respuesta"})",
         "1"},
        {R"(norvek_llamadas_remotas_total{ruta="operaciones",resultado="ok"})", "1"},
        {R"(norvek_llamadas_remotas_total{ruta="procesar",resultado="ok"})", "0"},
        {R"(norvek_llamadas_remotas_duracion_segundos_count{ruta="soat-validar-paciente"})", "3"},
        {R"(norvek_llamadas_remotas_duracion_segundos_bucket{ruta="soat-validar-paciente",le="+Inf"})",
         "3"},
        {R"(norvek_llamadas_remotas_duracion_segundos_bucket{ruta="chequeo-registrar",le="300"})",
         "1"},
        {"norvek_cupos_en_uso", "0"},
        {"norvek_cupos_maximo", "8"},
        {"norvek_conexiones_abiertas", "1"},
        {R"(norvek_rechazos_total{causa="guardia"})", "1"},
        {R"(norvek_rechazos_total{causa="limites"})", "1"},
        {R"(norvek_rechazos_total{causa="cupos"})", "0"},
        {R"(norvek_rechazos_total{causa="conexiones"})", "0"},
        {"norvek_bytes_recibidos_total", "24"},
        {"norvek_bytes_enviados_remoto_total", "24"},
        {"norvek_config_recargas_total", "1"},
        {"norvek_config_utilizable", "1"},
        {R"(norvek_build_info{version="1.0.4"})", "1"},
    };
    for (const auto& [k, v] : esperadas) {
        const auto it = m.find(k);
        ASSERT_NE(it, m.end()) << k;
        EXPECT_EQ(it->second, v) << k;
    }
    EXPECT_TRUE(m.contains("norvek_segundos_desde_inicio"));
    // The scrape itself is counted once its answer is out.
    EXPECT_EQ(leerMetricas(get("/v1/metricas").cuerpo)
                  .at(R"(norvek_solicitudes_total{ruta="metricas",clase="2xx"})"),
              "1");
    // Without a usable configuration the scrape still answers, and says so.
    std::filesystem::remove(dir_ / "config.json");
    EXPECT_EQ(leerMetricas(get("/v1/metricas").cuerpo).at("norvek_config_utilizable"), "0");
    // The guard covers it like every route.
    EXPECT_EQ(
        pedir(puerto_, "GET /v1/metricas HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: x\r\n\r\n").estado,
        403);
}

TEST_P(Puente, RegistroDeSolicitudes) {
    detener();
    const auto carpeta = dir_ / "registros";
    std::filesystem::create_directories(carpeta);
    preparar_ = [&](puente& p) {
        OpcionesBitacora o;
        o.carpeta = carpeta.string();
        o.metricas = &p.metricas;
        p.bitacora = std::make_unique<BitacoraSolicitudes>(std::move(o));
    };
    arrancar();
    std::atomic<int> n{0};
    guion([&](const PeticionVista&) {
        if (n++ == 1) return Guion{ServidorPrueba::respuesta(503, R"({"ok":false})")};
        return Guion{ServidorPrueba::respuesta(200, R"({"ok":true,"nombre":"Ana"})")};
    });
    const std::string clave = "clave-de-prueba-0001";
    const std::string cuerpo = R"({"documento":"1020304050"})";
    EXPECT_EQ(post("/v1/soat/validar-paciente?documento=99887766", cuerpo,
                   {"Content-Type: application/json", "Idempotency-Key: " + clave})
                  .estado,
              200);
    EXPECT_EQ(post("/v1/procesar", kDocumento, {"Content-Type: " + kMultipart}).estado, 503);
    EXPECT_EQ(get("/v1/operaciones/" + clave).estado, 200);
    EXPECT_EQ(post("/v1/soat/solicitud", "[1]", {"Content-Type: application/json"}).estado, 400);
    // Not forwarded: no line.
    EXPECT_EQ(get("/v1/health").estado, 200);
    EXPECT_EQ(get("/v1/metricas").estado, 200);
    ASSERT_TRUE(puente_->bitacora->esperarVacia(10s));

    std::string todo;
    for (const auto& a : std::filesystem::directory_iterator(carpeta)) {
        std::ifstream f(a.path());
        std::stringstream s;
        s << f.rdbuf();
        todo += s.str();
    }
    std::vector<json::Valor> lineas;
    std::istringstream s(todo);
    for (std::string l; std::getline(s, l);) {
        auto v = json::leer(l);
        ASSERT_TRUE(v && v->is_object()) << l;
        lineas.push_back(*v);
    }
    ASSERT_EQ(lineas.size(), 4u) << todo;
    // In the order of the answers: each line is queued before its answer goes out.
    EXPECT_EQ(lineas[0]["ruta"], "soat-validar-paciente");
    EXPECT_EQ(lineas[0]["estado"], 200);
    EXPECT_EQ(lineas[0]["remoto"], 200);
    EXPECT_EQ(lineas[0]["resultado"], "ok");
    EXPECT_EQ(lineas[0]["bytes_entrada"], cuerpo.size());
    EXPECT_EQ(lineas[0]["bytes_salida"], std::string(R"({"ok":true,"nombre":"Ana"})").size());
    EXPECT_EQ(lineas[0]["clave"], clave);
    EXPECT_TRUE(lineas[0]["duracion_ms"].is_number_unsigned());
    EXPECT_TRUE(lineas[0]["hora"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(lineas[1]["ruta"], "procesar");
    EXPECT_EQ(lineas[1]["estado"], 503);
    EXPECT_EQ(lineas[1]["remoto"], 503);
    EXPECT_EQ(lineas[1]["resultado"], "error_http");
    EXPECT_FALSE(lineas[1].contains("clave"));
    EXPECT_EQ(lineas[2]["ruta"], "operaciones");
    EXPECT_EQ(lineas[2]["clave"], clave);
    EXPECT_EQ(lineas[3]["ruta"], "soat-solicitud");
    EXPECT_EQ(lineas[3]["estado"], 400);
    EXPECT_EQ(lineas[3]["resultado"], "sin_llamada");
    EXPECT_FALSE(lineas[3].contains("remoto"));
    // No body, answer, query value or token.
    for (std::string_view secreto :
         {std::string_view(kToken), std::string_view("1020304050"), std::string_view("99887766"),
          std::string_view("Ana"), std::string_view("%PDF"), std::string_view("a.pdf")})
        EXPECT_EQ(todo.find(secreto), std::string::npos) << secreto;
    preparar_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Lazos, Puente, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == 1 ? std::string("UnLazo")
                                                 : "Lazos" + std::to_string(i.param);
                         });

// A port another server holds is refused, however many loops either runs: the loops
// of one server share its one socket, and no other may join them.
class ServirPuente : public testing::TestWithParam<int> {};

TEST_P(ServirPuente, PuertoOcupado) {
    auto primero = nuevoPuente("/nonexistent/config.json", 0);
    primero->lazos = GetParam();
    const Contexto parada = Contexto::fondo().conCancelacion();
    std::promise<void> listo;
    Hecho r1;
    std::thread t([&] {
        r1 = servirPuente(parada, *primero, [&](const std::string&) { listo.set_value(); });
    });
    listo.get_future().wait();
    auto segundo = nuevoPuente("/nonexistent/config.json", primero->puerto.load());
    segundo->lazos = GetParam();
    const auto r = servirPuente(Contexto::fondo(), *segundo, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(),
              "No se pudo escuchar en 127.0.0.1:" + std::to_string(primero->puerto.load()) +
                  ": el puerto está en uso o no está permitido.");
    EXPECT_EQ(codigoSalida(r.error()), 2);
    parada.cancelar();
    t.join();
}

// One request on a new connection to `direccion`:`puerto`; the whole answer, or
// the error of the connection.
std::string pedirEn(const char* direccion, int puerto, const std::string& solicitud) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address(direccion), static_cast<unsigned short>(puerto)}, ec);
    if (ec) return "sin conexión: " + ec.message();
    asio::write(s, asio::buffer(solicitud), ec);
    std::string r;
    asio::read(s, asio::dynamic_buffer(r), ec);
    return r;
}

// The bridge listens on both loopback addresses, and a client that names
// [::1] passes the guard.
TEST_P(ServirPuente, EscuchaEnAmbasDireccionesDeBucle) {
    auto p = nuevoPuente("/nonexistent/config.json", 0);
    p->lazos = GetParam();
    const Contexto parada = Contexto::fondo().conCancelacion();
    std::promise<void> listo;
    Hecho r;
    std::thread t(
        [&] { r = servirPuente(parada, *p, [&](const std::string&) { listo.set_value(); }); });
    listo.get_future().wait();
    const int puerto = static_cast<int>(p->puerto.load());
    EXPECT_TRUE(p->escuchaIPv6.load());
    const std::string noDisponible =
        "{\"error\":\"Configuración no disponible o insegura.\",\"ok\":false}";
    for (const char* host : {"127.0.0.1", "::1"}) {
        const std::string nombre = std::string(host) == "::1" ? "[::1]" : host;
        for (const std::string& h : {nombre, nombre + ":" + std::to_string(puerto)}) {
            const auto a =
                pedirEn(host, puerto, "GET /v1/health HTTP/1.1\r\nHost: " + h + "\r\n\r\n");
            EXPECT_TRUE(a.starts_with("HTTP/1.1 503")) << host << " " << h << ": " << a;
            EXPECT_TRUE(a.ends_with(noDisponible)) << a;
        }
    }
    parada.cancelar();
    t.join();
    EXPECT_TRUE(r.has_value());
}

// Both or neither: the port taken on either loopback address is in use, and the
// other address is not left listening.
TEST_P(ServirPuente, PuertoOcupadoEnCualquieraDeLasDos) {
    namespace asio = boost::asio;
    for (const char* ocupada : {"127.0.0.1", "::1"}) {
        asio::io_context io;
        asio::ip::tcp::acceptor otro(io);
        const asio::ip::tcp::endpoint punto(asio::ip::make_address(ocupada), 0);
        otro.open(punto.protocol());
        if (punto.address().is_v6()) otro.set_option(asio::ip::v6_only(true));
        otro.bind(punto);
        otro.listen();
        const int puerto = otro.local_endpoint().port();
        auto p = nuevoPuente("/nonexistent/config.json", puerto);
        p->lazos = GetParam();
        // Should it listen after all, it stops at once (and the test fails).
        const Contexto parada = Contexto::fondo().conCancelacion();
        const auto r = servirPuente(parada, *p, [&](const std::string&) { parada.cancelar(); });
        ASSERT_FALSE(r.has_value()) << ocupada;
        EXPECT_EQ(r.error().mensaje(),
                  "No se pudo escuchar en 127.0.0.1:" + std::to_string(puerto) +
                      ": el puerto está en uso o no está permitido.");
        EXPECT_EQ(codigoSalida(r.error()), 2);
        const char* laOtra = std::string(ocupada) == "::1" ? "127.0.0.1" : "::1";
        EXPECT_TRUE(pedirEn(laOtra, puerto, "GET / HTTP/1.1\r\n\r\n").starts_with("sin conexión"))
            << ocupada;
    }
}

INSTANTIATE_TEST_SUITE_P(Lazos, ServirPuente, testing::Values(1, 3));

// A machine without IPv6 loopback (a network namespace of its own whose lo has
// IPv6 turned off): 127.0.0.1 alone listens, and the bridge says so.
TEST(ServirPuenteSinIPv6, SoloEn127) {
    if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para un espacio de red propio";
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(20);
        if (std::system("ip link set lo up") != 0) ::_exit(21);
        std::ofstream("/proc/sys/net/ipv6/conf/lo/disable_ipv6") << "1\n";
        auto p = nuevoPuente("/nonexistent/config.json", 0);
        const Contexto parada = Contexto::fondo().conCancelacion();
        bool soloV4 = false;
        std::string salud;
        const auto r = servirPuente(parada, *p, [&](const std::string&) {
            soloV4 = !p->escuchaIPv6.load();
            std::thread([&, puerto = static_cast<int>(p->puerto.load())] {
                salud = pedirEn("127.0.0.1", puerto, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                parada.cancelar();
            }).detach();
        });
        if (!r) ::_exit(22);
        if (!soloV4) ::_exit(23);
        if (!salud.starts_with("HTTP/1.1 503")) ::_exit(24);
        // The installer's port check agrees.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor v4(io), v6(io);
        const auto e = plataforma::escucharEnBucle(v4, v6, 0);
        if (!e || !v4.is_open() || v6.is_open()) ::_exit(25);
        ::_exit(0);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    if (WEXITSTATUS(estado) == 20 || WEXITSTATUS(estado) == 21)
        GTEST_SKIP() << "sin espacio de red propio (" << WEXITSTATUS(estado) << ")";
    EXPECT_EQ(WEXITSTATUS(estado), 0);
}

TEST(LazoParaConexion, QuedaEnElPrimeroHastaQueOtroLleveDosMenos) {
    struct Caso {
        std::vector<std::size_t> servidas;
        std::vector<std::size_t> grandes;  // of them, with a large body
        std::size_t lazo;
    };
    const std::vector<Caso> casos = {
        {{0}, {}, 0},
        {{7}, {}, 0},
        {{0, 0}, {}, 0},
        {{1, 0}, {}, 0},
        {{2, 0}, {}, 1},
        {{2, 1}, {}, 0},
        {{0, 3}, {}, 0},
        {{3, 1, 1}, {}, 1},
        // Without a large body on the first two, the loops beyond them take nothing,
        // however idle they are.
        {{3, 2, 0}, {}, 0},
        {{4, 3, 0, 0}, {0, 0, 0, 0}, 0},
        {{4, 2, 0, 0}, {0, 0, 0, 0}, 1},
        {{2, 0, 1, 0}, {0, 0, 1, 0}, 1},  // the documents are on the third: not counted
        // A large body on one of the first two opens all of them; it weighs three.
        {{1, 0, 0, 0}, {1, 0, 0, 0}, 1},
        {{1, 1, 0, 0}, {1, 1, 0, 0}, 2},
        {{1, 1, 1, 0}, {1, 1, 1, 0}, 3},
        {{1, 1, 1, 1}, {1, 1, 1, 1}, 0},
        {{2, 1, 1, 1}, {1, 1, 1, 1}, 0},
        {{0, 1, 0}, {0, 1, 0}, 0},  // the first is the least loaded
        {{4, 2, 2, 2}, {0, 1, 0, 0}, 2},
        {{3, 2, 2, 2}, {0, 1, 0, 0}, 0},
    };
    for (const auto& c : casos) {
        std::string nombre;
        for (auto n : c.servidas) nombre += std::to_string(n) + " ";
        nombre += "/";
        for (auto n : c.grandes) nombre += " " + std::to_string(n);
        EXPECT_EQ(lazoParaConexion(c.servidas, c.grandes), c.lazo) << nombre;
    }
}

TEST(LazoParaConexion, OchoDocumentosSeRepartenEnTodosYOchoConsultasEnDos) {
    // Eight connections arrive one after the other on four loops, each announcing its
    // body as soon as it is served (a document) or never (a small request).
    for (const bool documentos : {true, false}) {
        std::vector<std::size_t> servidas(4, 0), grandes(4, 0);
        for (int i = 0; i < 8; ++i) {
            const std::size_t lazo = lazoParaConexion(servidas, grandes);
            ++servidas[lazo];
            if (documentos) ++grandes[lazo];
        }
        const std::vector<std::size_t> esperado = documentos ? std::vector<std::size_t>{2, 2, 2, 2}
                                                             : std::vector<std::size_t>{5, 3, 0, 0};
        EXPECT_EQ(servidas, esperado) << (documentos ? "documentos" : "consultas");
    }
}

// Errors of local input or platform give 400, no answer from the network 504, and an answer that
// cannot be used 502. A remote HTTP status is kept from 400 upwards and for redirects, with the
// exceptions in the table; 599 is the last one kept and 600 already becomes 502.
TEST(ResponderError, EstadoSegunElRegistro) {
    EXPECT_EQ(responderError(Error::plataforma("x")).estado, 400u);
    EXPECT_EQ(responderError(errRed("y", "")).estado, 504u);
    EXPECT_EQ(responderError(errRespuesta("z")).estado, 502u);
    EXPECT_EQ(responderError(errHTTP(429, "")).estado, 429u);
    // The remote service's own refusals keep their status; statuses that mean something
    // to HTTP itself are an unusable answer, like any other.
    const std::vector<std::pair<int, unsigned>> remotos{
        {401, 401u}, {413, 413u}, {302, 302u}, {599, 599u}, {100, 502u}, {101, 502u},
        {199, 502u}, {304, 502u}, {407, 502u}, {600, 502u}, {99, 502u},
    };
    for (const auto& [remoto, local] : remotos) {
        const auto r = responderError(errHTTP(remoto, ""));
        EXPECT_EQ(r.estado, local) << remoto;
        // The message goes on naming the status that the remote sent, even where the bridge
        // answers with 502.
        EXPECT_TRUE(r.cuerpo.starts_with(R"({"error":"HTTP )" + std::to_string(remoto) + ": "))
            << r.cuerpo;
    }
    EXPECT_EQ(responderError(errDeTipo("w", TipoError::resultadoNoOk)).estado, 502u);
    EXPECT_EQ(responderError(errEntrada("<&>")).cuerpo,
              R"({"error":"\u003c\u0026\u003e","ok":false})");
}

}  // namespace
}  // namespace norvek
