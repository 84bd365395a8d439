// The WinHTTP client alone under Wine, through norvek-prueba-http, against
// scripted peers on Linux: what goes out, how answers come back under their
// body limits, proxies and their credential, deadlines.
#include <nlohmann/json.hpp>

#include "../unidad/servidor_prueba.hpp"
#include "wine_comun.hpp"

namespace norvek::pruebas::wine {
namespace {

using nlohmann::json;

class WineClienteHTTP : public PruebaWine {};

// Runs the helper; its one line of JSON.
json enviar(const std::vector<std::string>& args, const Opciones& o = {}) {
    const Salida s = correrAyudante("norvek-prueba-http", args, o);
    EXPECT_EQ(s.codigo, 0) << s.error;
    return json::parse(s.salida, nullptr, false);
}

Opciones sinProxyDelEntorno() {
    Opciones o;
    o.quitar = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
    return o;
}

std::string cabecera(const json& r, const std::string& nombre) {
    for (const auto& c : r["cabeceras"])
        if (c[0] == nombre) return c[1];
    return "";
}

TEST_F(WineClienteHTTP, LoQueSaleEsLoQueElLlamadorPidio) {
    ServidorPrueba srv([](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(201, R"({"ok":true})", "X-Eco: uno\r\n")};
    });
    const json r = enviar({"--metodo", "POST", "--cabecera", "User-Agent: NORVEK-OCR-WINDOWS/1.0.4",
                           "--cabecera", "Authorization: Bearer token-0123456789abcdef", "--cuerpo",
                           R"({"a":"ñ"})", srv.url("/api/v1/x%2Fy")},
                          sinProxyDelEntorno());
    EXPECT_EQ(r["estado"], 201) << r;
    EXPECT_EQ(r["cuerpo"], R"({"ok":true})");
    EXPECT_EQ(r["cuerpo_incompleto"], false);
    EXPECT_EQ(cabecera(r, "X-Eco"), "uno");
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    const auto& v = vistas[0];
    EXPECT_EQ(v.lineaInicial, "POST /api/v1/x%2Fy HTTP/1.1");  // escapes untouched
    EXPECT_EQ(v.cabecera("User-Agent"), "NORVEK-OCR-WINDOWS/1.0.4");
    EXPECT_EQ(v.cabecera("Authorization"), "Bearer token-0123456789abcdef");
    EXPECT_EQ(v.cabecera("Host"), "127.0.0.1:" + std::to_string(srv.puerto()));
    EXPECT_EQ(v.cabecera("Content-Length"), std::to_string(std::string(R"({"a":"ñ"})").size()));
    EXPECT_EQ(v.cuerpo, R"({"a":"ñ"})");
    for (const char* ausente : {"Expect", "Cookie", "Proxy-Authorization", "Accept-Encoding"})
        EXPECT_FALSE(v.tiene(ausente)) << ausente;
}

struct CasoRespuesta {
    std::string nombre;
    Guion guion;
    std::vector<std::string> limites;
    json esperado;  // estado, cuerpo, cuerpo_incompleto; or sin_respuesta
};

class WineClienteHTTPRespuestas : public WineClienteHTTP,
                                  public testing::WithParamInterface<CasoRespuesta> {};

TEST_P(WineClienteHTTPRespuestas, CuerpoSegunElLimiteDeSuEstado) {
    const auto& c = GetParam();
    ServidorPrueba srv([&c](const PeticionVista&) { return c.guion; });
    std::vector<std::string> args = c.limites;
    args.insert(args.end(), {"--plazo-ms", "20000", srv.url("/r")});
    const json r = enviar(args, sinProxyDelEntorno());
    for (const auto& [clave, valor] : c.esperado.items())
        EXPECT_EQ(r[clave], valor) << clave << " " << r;
    EXPECT_EQ(srv.peticiones().size(), 1u);  // never resent, never redirected
}

std::string respuesta(int estado, const std::string& cuerpo, const std::string& extra = "") {
    return ServidorPrueba::respuesta(estado, cuerpo, extra);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, WineClienteHTTPRespuestas,
    testing::Values(
        CasoRespuesta{"justo_en_el_limite",
                      {respuesta(200, "0123456789")},
                      {"--limite-2xx", "10"},
                      {{"estado", 200}, {"cuerpo", "0123456789"}, {"cuerpo_incompleto", false}}},
        CasoRespuesta{"pasado_el_limite",
                      {respuesta(200, "0123456789A")},
                      {"--limite-2xx", "10"},
                      {{"estado", 200}, {"cuerpo", "0123456789"}, {"cuerpo_incompleto", false}}},
        CasoRespuesta{"limite_de_otros_estados",
                      {respuesta(503, "0123456789")},
                      {"--limite-2xx", "100", "--limite-otros", "4"},
                      {{"estado", 503}, {"cuerpo", "0123"}, {"cuerpo_incompleto", false}}},
        CasoRespuesta{"redireccion_devuelta",
                      {respuesta(302, "", "Location: http://127.0.0.1:1/robar\r\n")},
                      {},
                      {{"estado", 302}, {"cuerpo", ""}, {"cuerpo_incompleto", false}}},
        CasoRespuesta{
            "cuerpo_cortado",
            {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"ok\":"},
            {},
            {{"estado", 200}, {"cuerpo_incompleto", true}}},
        CasoRespuesta{"cerrada_sin_responder",
                      {"", {}, false, true},
                      {},
                      {{"sin_respuesta", true}, {"cancelado", false}}}),
    [](const auto& caso) { return caso.param.nombre; });

TEST_F(WineClienteHTTP, RedireccionConservaLocation) {
    ServidorPrueba srv([](const PeticionVista&) {
        return Guion{respuesta(301, "", "Location: https://otro.example/x\r\n")};
    });
    const json r = enviar({srv.url("/r")}, sinProxyDelEntorno());
    EXPECT_EQ(r["estado"], 301);
    EXPECT_EQ(cabecera(r, "Location"), "https://otro.example/x");
}

TEST_F(WineClienteHTTP, ProxyFijoOElDelEntorno) {
    ServidorPrueba proxy(
        [](const PeticionVista&) { return Guion{respuesta(200, R"({"via":"proxy"})")}; });
    const std::string urlProxy = "http://127.0.0.1:" + std::to_string(proxy.puerto());
    // The destination does not exist: only the proxy can answer.
    const std::string destino = "http://destino.norvek.invalid:9/api/v1/norvek-ocr/estado";

    json r = enviar({"--proxy", urlProxy, destino}, sinProxyDelEntorno());
    EXPECT_EQ(r["cuerpo"], R"({"via":"proxy"})") << r;

    Opciones entorno = sinProxyDelEntorno();
    entorno.entorno = {"HTTP_PROXY=" + urlProxy};
    r = enviar({destino}, entorno);
    EXPECT_EQ(r["cuerpo"], R"({"via":"proxy"})") << r;

    const auto vistas = proxy.peticiones();
    ASSERT_EQ(vistas.size(), 2u);
    for (const auto& v : vistas) {
        EXPECT_EQ(v.lineaInicial, "GET " + destino + " HTTP/1.1");
        EXPECT_EQ(v.cabecera("Host"), "destino.norvek.invalid:9");
    }
}

TEST_F(WineClienteHTTP, CredencialDelProxyRespondeSuDesafio) {
    ServidorPrueba proxy([](const PeticionVista& p) {
        if (p.cabecera("Proxy-Authorization") == "Basic dXN1YXJpbzpjbEB2ZQ==")  // usuario:cl@ve
            return Guion{respuesta(200, R"({"ok":true})")};
        return Guion{respuesta(407, "", "Proxy-Authenticate: Basic realm=\"norvek\"\r\n")};
    });
    const std::string destino = "http://destino.norvek.invalid:9/x";
    const std::string hostPuerto = "127.0.0.1:" + std::to_string(proxy.puerto());

    json r =
        enviar({"--proxy", "http://usuario:cl%40ve@" + hostPuerto, "--plazo-ms", "20000", destino},
               sinProxyDelEntorno());
    EXPECT_EQ(r["estado"], 200) << r;
    // Nothing goes out before the challenge; then the credential of the URL. (Wine asks once
    // more without it before answering the challenge; Windows answers at once.)
    auto vistas = proxy.peticiones();
    ASSERT_GE(vistas.size(), 2u);
    EXPECT_FALSE(vistas.front().tiene("Proxy-Authorization"));
    EXPECT_EQ(vistas.back().cabecera("Proxy-Authorization"), "Basic dXN1YXJpbzpjbEB2ZQ==");

    // Without a credential, or with a wrong one, the 407 is the answer.
    for (const std::string& url : {"http://" + hostPuerto, "http://usuario:otra@" + hostPuerto}) {
        r = enviar({"--proxy", url, "--plazo-ms", "20000", destino}, sinProxyDelEntorno());
        EXPECT_EQ(r["estado"], 407) << url << " " << r;
    }
}

TEST_F(WineClienteHTTP, PuertoConCerosYProxyHTTPSNuncaEnClaro) {
    ServidorPrueba srv(
        [](const PeticionVista&) { return Guion{respuesta(200, R"({"ok":true})")}; });
    // Host, port and path as the rules read them: a port written with leading zeros.
    json r = enviar(
        {"--plazo-ms", "20000", "http://127.0.0.1:000" + std::to_string(srv.puerto()) + "/x"},
        sinProxyDelEntorno());
    EXPECT_EQ(r["estado"], 200) << r;
    auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].lineaInicial, "GET /x HTTP/1.1");

    // WinHTTP cannot speak TLS to a proxy: an https proxy ends the request with
    // nothing sent, never a request or credential in the clear.
    ServidorPrueba proxy([](const PeticionVista&) { return Guion{respuesta(200, "{}")}; });
    for (const std::string& destino : {std::string("http://destino.norvek.invalid/y"),
                                       std::string("https://destino.norvek.invalid/y")}) {
        r = enviar({"--proxy", "https://usuario:clave@127.0.0.1:" + std::to_string(proxy.puerto()),
                    "--plazo-ms", "20000", destino},
                   sinProxyDelEntorno());
        EXPECT_EQ(r["sin_respuesta"], true) << r;
    }
    EXPECT_TRUE(proxy.peticiones().empty());
    EXPECT_EQ(srv.peticiones().size(), 1u);
}

TEST_F(WineClienteHTTP, PlazoVencidoYConexionRechazadaSinRespuesta) {
    ServidorPrueba lento([](const PeticionVista&) {
        Guion g{respuesta(200, R"({"ok":true})")};
        g.retraso = std::chrono::seconds(20);
        return g;
    });
    json r = enviar({"--plazo-ms", "500", lento.url("/x")}, sinProxyDelEntorno());
    EXPECT_EQ(r["sin_respuesta"], true) << r;
    EXPECT_EQ(r["cancelado"], false);

    int cerrado = 0;
    {
        ServidorPrueba efimero([](const PeticionVista&) { return Guion{}; });
        cerrado = efimero.puerto();
    }
    r = enviar({"--plazo-ms", "20000", "http://127.0.0.1:" + std::to_string(cerrado) + "/x"},
               sinProxyDelEntorno());
    EXPECT_EQ(r["sin_respuesta"], true) << r;
    EXPECT_EQ(r["cancelado"], false);
}

// The machine's WinHTTP proxy of the prefix, as `netsh winhttp set proxy` sets
// it, while the object lives; a direct connection again after.
class ProxyDelEquipo {
public:
    ProxyDelEquipo(const std::string& proxy, const std::string& excepciones) {
        const Salida s =
            correrAyudante("norvek-prueba-proxy-maquina", {"fijar", proxy, excepciones});
        if (s.codigo != 0) throw std::runtime_error("norvek-prueba-proxy-maquina: " + s.error);
    }
    ~ProxyDelEquipo() { correrAyudante("norvek-prueba-proxy-maquina", {"quitar"}); }
    ProxyDelEquipo(const ProxyDelEquipo&) = delete;
    ProxyDelEquipo& operator=(const ProxyDelEquipo&) = delete;
};

TEST_F(WineClienteHTTP, ProxyDeWinHTTPDelEquipoConSusExcepciones) {
    ServidorPrueba proxy(
        [](const PeticionVista&) { return Guion{respuesta(200, R"({"via":"equipo"})")}; });
    ServidorPrueba otro(
        [](const PeticionVista&) { return Guion{respuesta(200, R"({"via":"otro"})")}; });
    ServidorPrueba local(
        [](const PeticionVista&) { return Guion{respuesta(200, R"({"via":"directo"})")}; });
    const std::string urlOtro = "http://127.0.0.1:" + std::to_string(otro.puerto());
    ProxyDelEquipo equipo("127.0.0.1:" + std::to_string(proxy.puerto()),
                          "<local>;*.hospital.invalid");
    // Neither configured nor in the environment: the machine's proxy. The
    // destinations do not exist: only a proxy can answer.
    const std::string destino = "http://destino.norvek.invalid:9/api/v1/norvek-ocr/estado";
    json r = enviar({"--plazo-ms", "20000", destino}, sinProxyDelEntorno());
    EXPECT_EQ(r["cuerpo"], R"({"via":"equipo"})") << r;
    ASSERT_EQ(proxy.peticiones().size(), 1u);
    EXPECT_EQ(proxy.peticiones()[0].lineaInicial, "GET " + destino + " HTTP/1.1");

    // The configured proxy and the environment's come before it.
    r = enviar({"--proxy", urlOtro, "--plazo-ms", "20000", destino}, sinProxyDelEntorno());
    EXPECT_EQ(r["cuerpo"], R"({"via":"otro"})") << r;
    Opciones entorno = sinProxyDelEntorno();
    entorno.entorno = {"HTTP_PROXY=" + urlOtro};
    r = enviar({"--plazo-ms", "20000", destino}, entorno);
    EXPECT_EQ(r["cuerpo"], R"({"via":"otro"})") << r;
    EXPECT_EQ(otro.peticiones().size(), 2u);

    // Its bypass list: a pattern, and <local> for a name without a period; those
    // go direct, and there is nothing there.
    for (const std::string exento : {"http://ocr.hospital.invalid:9/x", "http://interno:9/x"}) {
        r = enviar({"--plazo-ms", "20000", exento}, sinProxyDelEntorno());
        EXPECT_EQ(r["sin_respuesta"], true) << exento << " " << r;
    }
    // This machine is never reached through it, nor through a configured one.
    r = enviar({"--plazo-ms", "20000", local.url("/x")}, sinProxyDelEntorno());
    EXPECT_EQ(r["cuerpo"], R"({"via":"directo"})") << r;
    r = enviar({"--proxy", urlOtro, "--plazo-ms", "20000", local.url("/y")}, sinProxyDelEntorno());
    EXPECT_EQ(r["cuerpo"], R"({"via":"directo"})") << r;
    EXPECT_EQ(local.peticiones().size(), 2u);
    EXPECT_EQ(proxy.peticiones().size(), 1u);
    EXPECT_EQ(otro.peticiones().size(), 2u);
}

// serve says where its proxy comes from: here the machine's WinHTTP setting,
// read by the Windows executable itself.
TEST_F(WineClienteHTTP, ServeDiceQueUsaElProxyDelEquipo) {
    ProxyDelEquipo equipo("proxy.hospital.invalid:3128", "<local>");
    InstalacionWine w;
    w.escribirConfig({{"token", w.sandbox().token()}, {"base_url", "https://api.norvek.invalid"}});
    w.iniciarPuente();
    const std::string linea =
        w.puente()->esperarLinea("Conexión al servicio remoto: ", std::chrono::seconds(30));
    EXPECT_EQ(linea,
              "Conexión al servicio remoto: proxy de WinHTTP del equipo "
              "http://proxy.hospital.invalid:3128");
    EXPECT_EQ(w.detenerPuente(), 0);
}

}  // namespace
}  // namespace norvek::pruebas::wine
