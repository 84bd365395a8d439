#include "remoto/urls.hpp"
#include "plataforma/entorno.hpp"
#include "remoto/json.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <vector>

namespace norvek {
namespace {

MapaConfig cfgDe(json::Valor v) {
    return std::make_shared<const json::Valor>(std::move(v));
}

const std::string kHTTPS =
    "Use HTTPS; HTTP solo está permitido en loopback, sin credenciales en la URL.";
const std::string kInvalida = "URL inválida.";

struct CasoURL {
    std::string url;
    std::string error;  // empty: accepted
    Origen esperado;
};

class ValidarURL : public testing::TestWithParam<CasoURL> {};

TEST_P(ValidarURL, Tabla) {
    const auto& c = GetParam();
    const auto r = validarURL(c.url);
    if (c.error.empty()) {
        ASSERT_TRUE(r.has_value()) << c.url << ": " << r.error().mensaje();
        EXPECT_EQ(*r, c.esperado);
    } else {
        ASSERT_FALSE(r.has_value()) << c.url;
        EXPECT_EQ(r.error().mensaje(), c.error) << c.url;
        EXPECT_EQ(codigoSalida(r.error()), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ValidarURL,
    testing::Values(
        CasoURL{"https://api.ejemplo.co", "", {"https", "api.ejemplo.co", 443}},
        CasoURL{"HTTPS://API.Ejemplo.CO:0443/x", "", {"https", "api.ejemplo.co", 443}},
        CasoURL{"https://api.ejemplo.co:8443/a/b", "", {"https", "api.ejemplo.co", 8443}},
        CasoURL{"http://localhost", "", {"http", "localhost", 80}},
        CasoURL{"http://127.0.0.1:9000/x", "", {"http", "127.0.0.1", 9000}},
        CasoURL{"http://127.255.255.255", "", {"http", "127.255.255.255", 80}},
        CasoURL{"http://[::1]:8080", "", {"http", "::1", 8080}},
        CasoURL{"http://[::1]", "", {"http", "::1", 80}},
        CasoURL{"http://[::ffff:127.0.0.1]/", "", {"http", "::ffff:127.0.0.1", 80}},
        CasoURL{"https://h:", "", {"https", "h", 443}}, CasoURL{"http://192.168.1.10", kHTTPS, {}},
        CasoURL{"http://10.0.0.1", kHTTPS, {}}, CasoURL{"http://servidor", kHTTPS, {}},
        CasoURL{"http://localhost.localdomain", kHTTPS, {}}, CasoURL{"http://0.0.0.0", kHTTPS, {}},
        CasoURL{"ftp://localhost", kHTTPS, {}}, CasoURL{"https://usuario@host", kHTTPS, {}},
        CasoURL{"https://u:clave@host", kHTTPS, {}}, CasoURL{"https://host/x?y=1", kHTTPS, {}},
        CasoURL{"https://host/#f", kHTTPS, {}}, CasoURL{"https://ho st", kHTTPS, {}},
        CasoURL{"https://host/\x7f", kHTTPS, {}}, CasoURL{" https://host", kHTTPS, {}},
        CasoURL{"https://:443", kHTTPS, {}}, CasoURL{"https://host:0", kInvalida, {}},
        CasoURL{"https://host:70000", kInvalida, {}}, CasoURL{"https://host:abc", kInvalida, {}},
        CasoURL{"https://", kInvalida, {}}, CasoURL{"https:host", kInvalida, {}},
        CasoURL{"host", kInvalida, {}}, CasoURL{"", kInvalida, {}},
        CasoURL{"https://[::1", kInvalida, {}},
        // Leading zeros in the port: the port is the number they write.
        CasoURL{"http://127.0.0.1:08080", "", {"http", "127.0.0.1", 8080}},
        CasoURL{"https://h:000000443/x", "", {"https", "h", 443}},
        CasoURL{"https://h:0000070000", kInvalida, {}},
        // The zone of a scoped IPv6 literal is part of its host.
        CasoURL{"https://[fe80::1%25eth0]:8443/x", "", {"https", "fe80::1%eth0", 8443}},
        CasoURL{"http://[::1%25lo]:8080/x", "", {"http", "::1%lo", 8080}},
        CasoURL{"http://[fe80::1%25lo]:8080/x", kHTTPS, {}},
        // A host escapes only bytes outside ASCII (and "%" itself): an escaped NUL,
        // control byte or letter does not parse, let alone reach a loopback name.
        CasoURL{"http://[::1%00evil.example]:80/", kInvalida, {}},
        CasoURL{"http://127.0.0.1%00.evil.example/", kInvalida, {}},
        CasoURL{"http://localhost%0A.evil.example/", kInvalida, {}},
        CasoURL{"https://%41pi.ejemplo.co/", kInvalida, {}},
        CasoURL{"https://evil.example%2F.a.co/", kInvalida, {}},
        CasoURL{"https://u%zz@h/", kInvalida, {}}));

TEST(EsLoopback, SoloLiteralesDeBucleYLocalhost) {
    for (const char* h : {"localhost", "127.0.0.1", "127.1.2.3", "127.255.255.255", "::1",
                          "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"})
        EXPECT_TRUE(esLoopback(h)) << h;
    for (const char* h :
         {"LOCALHOST",  "localhost.", "128.0.0.1",  "10.0.0.1",      "::2",
          "::",         "0.0.0.0",    "127.0.0.01", "ip6-localhost", "::ffff:10.0.0.1",
          "fe80::1%1",  "",           "127.0.0",    "127.0.0.1.",    "127.0.0.256",
          "0127.0.0.1", "127..0.1",   "127.0.0.1a", "1270.0.0.1",    "127.0.0.1000",
          ".127.0.0.1", "127.0x0.0.1"})
        EXPECT_FALSE(esLoopback(h)) << h;
    using namespace std::string_view_literals;
    for (const auto h : {"::1\0evil.example"sv, "127.0.0.1\0x"sv, "localhost\0"sv})
        EXPECT_FALSE(esLoopback(h)) << h;
}

TEST(DecodificarPorciento, EscapesYTramosEntreEllos) {
    using namespace std::string_literals;
    const std::pair<std::string_view, std::optional<std::string>> casos[] = {
        {"", ""},
        {"/v1/soat/validar-paciente", "/v1/soat/validar-paciente"},
        {"%41", "A"},
        {"/a%2Fb", "/a/b"},
        {"%2f%2F", "//"},
        {"a%20b%20c", "a b c"},
        {"%00x", "\0x"s},
        {"%C3%B1", "\xC3\xB1"},
        {"x%", std::nullopt},
        {"x%4", std::nullopt},
        {"%4g", std::nullopt},
        {"%%41", std::nullopt},
        {"/ok/%zz", std::nullopt},
        {"%41%", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos)
        EXPECT_EQ(decodificarPorciento(texto), esperado) << texto;
}

TEST(Endpoint, BasePredeterminadaYBarrasFinales) {
    const auto sinBase = endpoint(cfgDe({{"token", "x"}}), "estado");
    ASSERT_TRUE(sinBase);
    EXPECT_TRUE(sinBase->starts_with("https://"));
    EXPECT_TRUE(sinBase->ends_with("/api/v1/norvek-ocr/estado"));

    for (const char* base : {"https://api.ejemplo.co/pre", "https://api.ejemplo.co/pre/",
                             "https://api.ejemplo.co/pre///"}) {
        const auto r = endpoint(cfgDe({{"base_url", base}}), "chequeo-registrar");
        ASSERT_TRUE(r) << base;
        EXPECT_EQ(*r, "https://api.ejemplo.co/pre/api/v1/norvek-ocr/chequeo-general/registrar");
    }
    EXPECT_EQ(*endpoint(cfgDe({{"base_url", "https://a.co"}}), "agendar"),
              "https://a.co/api/v1/norvek-ocr/procesar-y-agendar");
    EXPECT_EQ(*endpoint(cfgDe({{"base_url", "https://a.co"}}), "soat-validar-paciente"),
              "https://a.co/api/v1/norvek-ocr/soat/validar-paciente");
    // A base that is not a string counts as absent.
    EXPECT_EQ(*endpoint(cfgDe({{"base_url", 5}}), "estado"), *sinBase);
}

TEST(Endpoint, SustitucionesMismoOrigen) {
    const json::Valor base = {{"base_url", "https://a.co"}};
    auto con = [&](const char* ruta, const char* url) {
        json::Valor v = base;
        v[std::string("endpoint_") + ruta] = url;
        return cfgDe(v);
    };
    EXPECT_EQ(*endpoint(con("estado", "https://a.co:443/otro/estado/"), "estado"),
              "https://a.co:443/otro/estado/");
    EXPECT_EQ(*endpoint(con("estado", "HTTPS://A.CO/x"), "estado"), "HTTPS://A.CO/x");
    EXPECT_EQ(endpoint(con("estado", "https://b.co/x"), "estado").error().mensaje(),
              "El endpoint no pertenece al servidor configurado.");
    EXPECT_EQ(endpoint(con("estado", "https://a.co:8443/x"), "estado").error().mensaje(),
              "El endpoint no pertenece al servidor configurado.");
    EXPECT_EQ(endpoint(con("estado", "http://a.co/x"), "estado").error().mensaje(), kHTTPS);
    EXPECT_EQ(endpoint(con("estado", "https://a.co/x?q"), "estado").error().mensaje(), kHTTPS);
    // An override changes only its own route.
    const auto cfg = con("procesar", "https://a.co/v2/ocr");
    EXPECT_EQ(*endpoint(cfg, "procesar"), "https://a.co/v2/ocr");
    EXPECT_EQ(*endpoint(cfg, "agendar"), "https://a.co/api/v1/norvek-ocr/procesar-y-agendar");
    // A bad base fails every route, a bad override only its own.
    const auto mala = cfgDe({{"base_url", "http://a.co"}, {"endpoint_estado", "https://a.co/e"}});
    EXPECT_EQ(endpoint(mala, "estado").error().mensaje(), kHTTPS);
    EXPECT_EQ(endpoint(mala, "procesar").error().mensaje(), kHTTPS);
    EXPECT_TRUE(endpoint(con("estado", "https://b.co/x"), "procesar").has_value());
}

TEST(URLConsulta, SoloCambiaLaRutaYNuncaElOrigen) {
    const std::string clave = "clave-de-prueba-0001";
    struct Caso {
        std::string base;
        std::optional<std::string> estado;  // endpoint_estado
        std::string esperada;
    };
    const std::vector<Caso> casos{
        {"https://api.ejemplo.co", std::nullopt,
         "https://api.ejemplo.co/api/v1/norvek-ocr/operaciones/" + clave},
        // An endpoint without a path: the query goes to the root of that origin, never
        // to a host named "operaciones".
        {"https://api.ejemplo.co", "https://api.ejemplo.co",
         "https://api.ejemplo.co/operaciones/" + clave},
        {"https://api.ejemplo.co:8443", "https://api.ejemplo.co:8443",
         "https://api.ejemplo.co:8443/operaciones/" + clave},
        {"https://api.ejemplo.co", "https://api.ejemplo.co/",
         "https://api.ejemplo.co/operaciones/" + clave},
        {"https://api.ejemplo.co", "https://API.ejemplo.co:443/v2/estado",
         "https://API.ejemplo.co:443/v2/operaciones/" + clave},
        {"https://api.ejemplo.co", "https://api.ejemplo.co/v2/estado/",
         "https://api.ejemplo.co/v2/estado/operaciones/" + clave},
        {"http://[::1]:8080", "http://[::1]:8080", "http://[::1]:8080/operaciones/" + clave},
        {"http://127.0.0.1:08080", std::nullopt,
         "http://127.0.0.1:08080/api/v1/norvek-ocr/operaciones/" + clave},
    };
    for (const auto& c : casos) {
        json::Valor v{{"base_url", c.base}};
        if (c.estado) v["endpoint_estado"] = *c.estado;
        const auto cfg = cfgDe(v);
        const auto r = urlConsulta(cfg, clave);
        ASSERT_TRUE(r.has_value()) << c.base << " " << r.error().mensaje();
        EXPECT_EQ(*r, c.esperada) << c.base;
        EXPECT_TRUE(exigirOrigen(cfg, *r).has_value()) << *r;
        // Without a key, the status endpoint itself.
        EXPECT_EQ(*urlConsulta(cfg, ""), *endpoint(cfg, "estado"));
    }
}

TEST(ExigirOrigen, SoloElOrigenConfigurado) {
    const auto cfg = cfgDe({{"base_url", "https://a.co"}});
    EXPECT_EQ(exigirOrigen(cfg, "https://A.co:443/x/y")->host, "a.co");
    for (const char* ajena : {"https://operaciones/x", "https://a.co:8443/x", "https://a.co.evil/",
                              "https://b.co/a.co"}) {
        const auto r = exigirOrigen(cfg, ajena);
        ASSERT_FALSE(r.has_value()) << ajena;
        EXPECT_EQ(r.error().mensaje(), "El endpoint no pertenece al servidor configurado.");
    }
    EXPECT_EQ(exigirOrigen(cfg, "http://a.co/x").error().mensaje(), kHTTPS);
    EXPECT_EQ(exigirOrigen(cfgDe({{"base_url", "http://a.co"}}), "https://a.co").error().mensaje(),
              kHTTPS);
}

TEST(ClienteHTTP, ProxyDebeSerHTTPConHost) {
    EXPECT_TRUE(clienteHTTP("").has_value());
    EXPECT_TRUE(clienteHTTP("http://proxy.hospital:3128").has_value());
    EXPECT_TRUE(clienteHTTP("http://proxy:03128").has_value());
    // An https proxy only where the client speaks TLS to it (never in the clear).
    EXPECT_EQ(clienteHTTP("https://usuario:clave@proxy:8443").has_value(),
              plataforma::proxyTLSAdmitido());
    EXPECT_TRUE(clienteHTTP("http://10.1.1.1").has_value());
    // Refused here, not later as a request that finds no answer: the transport
    // reads the proxy as this check does.
    for (const char* p : {"proxy:3128", "socks5://proxy:1080", "http://", "http:///x",
                          "::", "http://[::1", "http://host:99999", "http://u%zz@proxy:3128",
                          "http://proxy:0", "http://pro%0Axy:3128", "http://proxy:31a8"}) {
        const auto r = clienteHTTP(p);
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error().mensaje(), "Proxy inválido: use http://servidor:puerto.") << p;
        EXPECT_EQ(codigoSalida(r.error()), 2);
    }
}

// The rule as the HTTP backends apply it, to the process environment.
using plataforma::proxyDelEntorno;

class ProxyEntorno : public testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVariables) unsetenv(v);
    }
    void TearDown() override { SetUp(); }
    static constexpr const char* kVariables[] = {"HTTPS_PROXY",   "https_proxy", "HTTP_PROXY",
                                                 "http_proxy",    "NO_PROXY",    "no_proxy",
                                                 "REQUEST_METHOD"};
};

TEST_F(ProxyEntorno, MayusculasOMinusculasYExcepciones) {
    EXPECT_EQ(proxyDelEntorno("https://a.co/x"), "");
    setenv("https_proxy", "proxy:3128", 1);
    EXPECT_EQ(proxyDelEntorno("https://a.co/x"), "http://proxy:3128");
    setenv("HTTPS_PROXY", "http://grande:1", 1);
    EXPECT_EQ(proxyDelEntorno("https://a.co/x"), "http://grande:1");
    EXPECT_EQ(proxyDelEntorno("http://localhost:8/x"), "");
    EXPECT_EQ(proxyDelEntorno("https://127.0.0.1/x"), "");
    setenv("NO_PROXY", "otro.co, .a.co", 1);
    EXPECT_EQ(proxyDelEntorno("https://api.a.co/x"), "");
    EXPECT_EQ(proxyDelEntorno("https://a.co/x"), "http://grande:1");
    setenv("NO_PROXY", "a.co:8443", 1);
    EXPECT_EQ(proxyDelEntorno("https://a.co:8443/x"), "");
    EXPECT_EQ(proxyDelEntorno("https://a.co/x"), "http://grande:1");
    setenv("NO_PROXY", "10.0.0.0/8", 1);
    EXPECT_EQ(proxyDelEntorno("https://10.2.3.4/x"), "");
    setenv("no_proxy", "*", 1);
    unsetenv("NO_PROXY");
    EXPECT_EQ(proxyDelEntorno("https://a.co/x"), "");
}

TEST_F(ProxyEntorno, HTTPProxyIgnoradoBajoCGI) {
    setenv("HTTP_PROXY", "http://p:1", 1);
    EXPECT_EQ(proxyDelEntorno("http://sitio.co/x"), "http://p:1");
    setenv("REQUEST_METHOD", "GET", 1);
    EXPECT_EQ(proxyDelEntorno("http://sitio.co/x"), "");
}

TEST(EscaparSegmento, UnSoloSegmento) {
    EXPECT_EQ(escaparSegmento("ABC-123_x.y:z"), "ABC-123_x.y:z");
    EXPECT_EQ(escaparSegmento("../x/y?z#w"), "..%2Fx%2Fy%3Fz%23w");
    EXPECT_EQ(escaparSegmento("a b%ñ"), "a%20b%25%C3%B1");
    EXPECT_EQ(escaparSegmento(".."), "%2E%2E");
    EXPECT_EQ(escaparSegmento("."), "%2E");
}

}  // namespace
}  // namespace norvek
