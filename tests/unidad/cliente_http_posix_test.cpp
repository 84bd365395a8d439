// The parts of the Linux HTTP client that need no connection, as tables: the
// header block a request goes out with, the key of the connections it may ride,
// the proxy's credential and tunnel, and how answers and kept connections are read.
#include "plataforma/posix/cliente_http_posix.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include "config_prueba.hpp"

namespace norvek::plataforma::posix {
namespace {

using prueba::VariableTemporal;

struct CasoCabecera {
    std::string_view nombre;
    std::string proxy;  // "": none (directo)
    std::string metodo;
    std::string url;
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::optional<std::string_view> cuerpo;
    std::string esperada;
    friend void PrintTo(const CasoCabecera& c, std::ostream* os) { *os << c.nombre; }
};

class CabeceraSolicitud : public ::testing::TestWithParam<CasoCabecera> {};

TEST_P(CabeceraSolicitud, SaleExactamenteAsi) {
    const CasoCabecera& c = GetParam();
    SolicitudHTTP s;
    s.metodo = c.metodo;
    s.url = c.url;
    s.cabeceras = c.cabeceras;
    if (c.cuerpo) s.cuerpo = CuerpoHTTP(*c.cuerpo);
    const EleccionProxy eleccion{c.proxy, c.proxy.empty()};
    const Preparado p = preparar(eleccion, s);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.cabecera, c.esperada);
    ASSERT_TRUE(p.rumbo);
    EXPECT_EQ(p.rumbo->proxy.has_value(), !c.proxy.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, CabeceraSolicitud,
    ::testing::Values(
        CasoCabecera{"RutaYConsulta",
                     "",
                     "GET",
                     "http://ejemplo.com/a/b?c=1&d=%20",
                     {},
                     {},
                     "GET /a/b?c=1&d=%20 HTTP/1.1\r\nHost: ejemplo.com\r\n\r\n"},
        CasoCabecera{"SinRutaEsLaRaiz",
                     "",
                     "GET",
                     "http://ejemplo.com",
                     {},
                     {},
                     "GET / HTTP/1.1\r\nHost: ejemplo.com\r\n\r\n"},
        CasoCabecera{"PuertoPropioEnHost",
                     "",
                     "GET",
                     "http://ejemplo.com:8080/x",
                     {},
                     {},
                     "GET /x HTTP/1.1\r\nHost: ejemplo.com:8080\r\n\r\n"},
        CasoCabecera{"PuertoDelEsquemaNoVaEnHost",
                     "",
                     "GET",
                     "https://ejemplo.com:443/x",
                     {},
                     {},
                     "GET /x HTTP/1.1\r\nHost: ejemplo.com\r\n\r\n"},
        CasoCabecera{"IPv6EntreCorchetes",
                     "",
                     "GET",
                     "http://[::1]:9000/p",
                     {},
                     {},
                     "GET /p HTTP/1.1\r\nHost: [::1]:9000\r\n\r\n"},
        CasoCabecera{"AutorizacionTalCual",
                     "",
                     "GET",
                     "https://api.ejemplo.com/v1/estado",
                     {{"Authorization", "Bearer abc.def"}, {"Accept", "application/json"}},
                     {},
                     "GET /v1/estado HTTP/1.1\r\nHost: api.ejemplo.com\r\n"
                     "Authorization: Bearer abc.def\r\nAccept: application/json\r\n\r\n"},
        CasoCabecera{"HostDelLlamadorNoSeDuplica",
                     "",
                     "GET",
                     "http://ejemplo.com/",
                     {{"host", "otro.ejemplo"}},
                     {},
                     "GET / HTTP/1.1\r\nhost: otro.ejemplo\r\n\r\n"},
        CasoCabecera{"LargoPropioNoElDelLlamador",
                     "",
                     "POST",
                     "http://ejemplo.com/subir",
                     {{"Content-Length", "999"},
                      {"Transfer-Encoding", "chunked"},
                      {"Content-Type", "text/plain"}},
                     "hola",
                     "POST /subir HTTP/1.1\r\nHost: ejemplo.com\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 4\r\n\r\n"},
        CasoCabecera{"CuerpoVacioDeclaraCero",
                     "",
                     "POST",
                     "http://ejemplo.com/",
                     {},
                     "",
                     "POST / HTTP/1.1\r\nHost: ejemplo.com\r\nContent-Length: 0\r\n\r\n"},
        CasoCabecera{"ProxyEnHTTPPlanoNombraLaURLEntera",
                     "http://proxy.local:3128",
                     "GET",
                     "http://ejemplo.com:8080/a?b",
                     {},
                     {},
                     "GET http://ejemplo.com:8080/a?b HTTP/1.1\r\nHost: ejemplo.com:8080\r\n\r\n"},
        CasoCabecera{"ProxyEnHTTPSNombraSoloLaRuta",
                     "http://proxy.local:3128",
                     "GET",
                     "https://ejemplo.com/a",
                     {},
                     {},
                     "GET /a HTTP/1.1\r\nHost: ejemplo.com\r\n\r\n"},
        CasoCabecera{"LaCredencialDelProxyNoVaAlEmpezar",
                     "http://u:p@proxy.local:3128",
                     "GET",
                     "http://ejemplo.com/",
                     {},
                     {},
                     "GET http://ejemplo.com/ HTTP/1.1\r\nHost: ejemplo.com\r\n\r\n"}),
    [](const auto& i) { return std::string(i.param.nombre); });

struct CasoRechazo {
    std::string_view nombre;
    std::string proxy;
    std::string metodo;
    std::string url;
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::string error;
    friend void PrintTo(const CasoRechazo& c, std::ostream* os) { *os << c.nombre; }
};

class SolicitudRechazada : public ::testing::TestWithParam<CasoRechazo> {};

TEST_P(SolicitudRechazada, NoSaleYDicePorQue) {
    const CasoRechazo& c = GetParam();
    SolicitudHTTP s;
    s.metodo = c.metodo;
    s.url = c.url;
    s.cabeceras = c.cabeceras;
    const Preparado p = preparar(EleccionProxy{c.proxy, c.proxy.empty()}, s);
    EXPECT_EQ(p.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, SolicitudRechazada,
    ::testing::Values(
        CasoRechazo{
            "URLConCredencial", "", "GET", "http://u:p@ejemplo.com/", {}, "URL no admitida"},
        CasoRechazo{"EsquemaAjeno", "", "GET", "ftp://ejemplo.com/", {}, "URL no admitida"},
        CasoRechazo{"ProxyAjeno",
                    "socks5://proxy.local:1080",
                    "GET",
                    "http://ejemplo.com/",
                    {},
                    "proxy no admitido"},
        CasoRechazo{"MetodoConEspacio", "", "GE T", "http://ejemplo.com/", {}, "método no válido"},
        CasoRechazo{"MetodoVacio", "", "", "http://ejemplo.com/", {}, "método no válido"},
        CasoRechazo{"NombreConDosPuntos",
                    "",
                    "GET",
                    "http://ejemplo.com/",
                    {{"X:Y", "1"}},
                    "cabecera no válida"},
        CasoRechazo{"ValorConSaltoDeLinea",
                    "",
                    "GET",
                    "http://ejemplo.com/",
                    {{"X-A", "1\r\nAuthorization: robada"}},
                    "cabecera no válida"},
        CasoRechazo{"ValorConNulo",
                    "",
                    "GET",
                    "http://ejemplo.com/",
                    {{"X-A", std::string("a\0b", 3)}},
                    "cabecera no válida"}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(ClaveConexion, MismoServidorMismoProxyYEnTLSMismasAutoridades) {
    const VariableTemporal archivo("SSL_CERT_FILE", "/ca/a.pem");
    const VariableTemporal carpeta("SSL_CERT_DIR", std::nullopt);
    auto clave = [](std::string proxy, std::string url) {
        SolicitudHTTP s;
        s.metodo = "GET";
        s.url = std::move(url);
        const Preparado p = preparar(EleccionProxy{proxy, proxy.empty()}, s);
        EXPECT_EQ(p.error, "");
        return p.rumbo ? p.rumbo->clave : std::string();
    };
    EXPECT_EQ(clave("", "http://ejemplo.com/a"), "|http://ejemplo.com:80");
    EXPECT_EQ(clave("", "http://ejemplo.com:80/b?c"), "|http://ejemplo.com:80");
    EXPECT_EQ(clave("", "https://ejemplo.com/"), "|https://ejemplo.com:443|/ca/a.pem|");
    EXPECT_EQ(clave("http://p.local:3128", "http://ejemplo.com/"),
              "http://p.local:3128|http://ejemplo.com:80");
    // An https proxy is verified too, even for a plain request.
    EXPECT_EQ(clave("https://p.local", "http://ejemplo.com/"),
              "https://p.local|http://ejemplo.com:80|/ca/a.pem|");
    EXPECT_EQ(clave("", "http://[::1]:8080/"), "|http://[::1]:8080");

    // Other authorities: other connections.
    const VariableTemporal otra("SSL_CERT_DIR", "/ca/dir");
    EXPECT_EQ(clave("", "https://ejemplo.com/"), "|https://ejemplo.com:443|/ca/a.pem|/ca/dir");
    EXPECT_EQ(clave("", "http://ejemplo.com/"), "|http://ejemplo.com:80");
}

TEST(PartirServidor, HostYPuertoSinCorchetes) {
    struct Caso {
        std::string servidor, host, puerto;
    };
    for (const Caso& c :
         {Caso{"proxy.local:3128", "proxy.local", "3128"}, Caso{"10.0.0.1:80", "10.0.0.1", "80"},
          Caso{"[::1]:8080", "::1", "8080"}, Caso{"[fe80::1%eth0]:443", "fe80::1%eth0", "443"}}) {
        std::string host, puerto;
        partirServidor(c.servidor, host, puerto);
        EXPECT_EQ(host, c.host) << c.servidor;
        EXPECT_EQ(puerto, c.puerto) << c.servidor;
    }
}

TEST(TrazarRumbo, UnaConexionNuevaVaAlProxyOAlServidor) {
    // Whom a new connection is made to, and the key its name's addresses are kept
    // under: the proxy when the URL takes one, the server otherwise.
    struct Caso {
        std::string proxy, url, host, puerto, nombre;
        unsigned short numero;
    };
    for (const Caso& c : {
             Caso{"", "https://ejemplo.com/x", "ejemplo.com", "443", "ejemplo.com:443", 443},
             Caso{"", "http://ejemplo.com:8080/x", "ejemplo.com", "8080", "ejemplo.com:8080", 8080},
             Caso{"http://proxy.local:3128", "https://ejemplo.com/x", "proxy.local", "3128",
                  "proxy.local:3128", 3128},
             Caso{"https://[2001:db8::7]:8443", "http://ejemplo.com/x", "2001:db8::7", "8443",
                  "2001:db8::7:8443", 8443},
             // Loopback never takes a proxy.
             Caso{"http://proxy.local:3128", "http://[::1]:9000/x", "::1", "9000", "::1:9000",
                  9000},
         }) {
        std::string error;
        const auto r = trazarRumbo(EleccionProxy{c.proxy, c.proxy.empty()}, c.url, error);
        ASSERT_TRUE(r) << c.url << ": " << error;
        EXPECT_EQ(r->hostConexion, c.host) << c.url;
        EXPECT_EQ(r->puertoConexion, c.puerto) << c.url;
        EXPECT_EQ(r->numeroPuerto, c.numero) << c.url;
        EXPECT_EQ(r->nombreConexion, c.nombre) << c.url;
    }
}

TEST(ValorLimpio, NingunFinDeLineaNiNulEnNingunaPosicion) {
    // Every length up to three words, each forbidden byte at each position: the
    // word-wide check and the tail must both see it.
    for (std::size_t largo = 0; largo <= 24; ++largo) {
        const std::string limpio(largo, 'a');
        EXPECT_TRUE(valorLimpio(limpio)) << largo;
        for (std::size_t i = 0; i < largo; ++i) {
            for (const char malo : {'\r', '\n', '\0'}) {
                std::string v = limpio;
                v[i] = malo;
                EXPECT_FALSE(valorLimpio(v)) << largo << " " << i << " " << int(malo);
            }
        }
    }
    // Every other byte is allowed, the high ones too (0x8A and 0x8D share the low
    // bits of LF and CR), beside one another in a word.
    std::string todos;
    for (int c = 0; c < 256; ++c)
        if (c != '\r' && c != '\n' && c != '\0') todos.push_back(static_cast<char>(c));
    for (std::size_t desde = 0; desde < 8; ++desde)
        EXPECT_TRUE(valorLimpio(std::string_view(todos).substr(desde))) << desde;
    EXPECT_TRUE(valorLimpio("\x0e\x0c\x0b\x09\x01\x8a\x8d\x80"));
}

TEST(Base64, VectoresConocidos) {
    const std::pair<std::string_view, std::string_view> casos[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
        {"usuario:contraseña", "dXN1YXJpbzpjb250cmFzZcOxYQ=="},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(base64(texto), esperado) << texto;
}

TEST(CredencialDelProxy, SoloParaUnRetoBasic) {
    const std::pair<std::string_view, bool> casos[] = {
        {"Basic realm=\"x\"", true},
        {"basic", true},
        {"BASIC realm=x", true},
        {"Negotiate, Basic realm=\"a\"", true},
        {"Digest realm=\"a\", nonce=\"b\",\t Basic realm=\"c\"", true},
        {"NTLM", false},
        {"Basicx realm=a", false},
        {"Digest realm=\"Basic\"", false},
        {"", false},
    };
    for (const auto& [valor, esperado] : casos) EXPECT_EQ(ofreceBasica(valor), esperado) << valor;

    EXPECT_TRUE(pideBasica({{"Via", "1.1 p"}, {"proxy-authenticate", "Basic realm=p"}}));
    EXPECT_FALSE(pideBasica({{"WWW-Authenticate", "Basic realm=p"}}));
    EXPECT_FALSE(pideBasica({{"Proxy-Authenticate", "NTLM"}}));
}

TEST(CredencialDelProxy, SeDaUnaVezYSoloAUnProxyQueLaPideEnHTTPPlano) {
    const auto conCredencial = http::proxyTransporte("http://u:p@p.local:3128");
    const auto sinCredencial = http::proxyTransporte("http://p.local:3128");
    ASSERT_TRUE(conCredencial && sinCredencial);
    RespuestaHTTP reto;
    reto.estado = 407;
    reto.cabeceras = {{"Proxy-Authenticate", "Basic realm=\"p\""}};
    EXPECT_TRUE(pideCredencial(reto, conCredencial, false, false));
    EXPECT_FALSE(pideCredencial(reto, conCredencial, false, true)) << "given already";
    EXPECT_FALSE(pideCredencial(reto, conCredencial, true, false)) << "https: the tunnel asks";
    EXPECT_FALSE(pideCredencial(reto, sinCredencial, false, false)) << "nothing to give";
    EXPECT_FALSE(pideCredencial(reto, std::nullopt, false, false)) << "no proxy";

    RespuestaHTTP otroEsquema = reto;
    otroEsquema.cabeceras = {{"Proxy-Authenticate", "NTLM"}};
    EXPECT_FALSE(pideCredencial(otroEsquema, conCredencial, false, false));
    RespuestaHTTP delServidor = reto;
    delServidor.estado = 401;
    delServidor.cabeceras = {{"WWW-Authenticate", "Basic realm=\"s\""}};
    EXPECT_FALSE(pideCredencial(delServidor, conCredencial, false, false));
    RespuestaHTTP sinReto = reto;
    sinReto.cabeceras.clear();
    EXPECT_FALSE(pideCredencial(sinReto, conCredencial, false, false));
}

TEST(CredencialDelProxy, LineaYTunel) {
    const auto conCredencial = http::proxyTransporte("http://usuario:clave%40x@p.local:3128");
    const auto sinCredencial = http::proxyTransporte("http://p.local:3128");
    ASSERT_TRUE(conCredencial && sinCredencial);
    EXPECT_EQ(autorizacionProxy(*conCredencial),
              "Proxy-Authorization: Basic dXN1YXJpbzpjbGF2ZUB4\r\n");
    EXPECT_EQ(autorizacionProxy(*sinCredencial), "");

    EXPECT_EQ(pedidoTunel("ejemplo.com:443", *conCredencial, false),
              "CONNECT ejemplo.com:443 HTTP/1.1\r\nHost: ejemplo.com:443\r\n\r\n");
    EXPECT_EQ(pedidoTunel("[::1]:8443", *conCredencial, true),
              "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n"
              "Proxy-Authorization: Basic dXN1YXJpbzpjbGF2ZUB4\r\n\r\n");
    EXPECT_EQ(pedidoTunel("ejemplo.com:443", *sinCredencial, true),
              "CONNECT ejemplo.com:443 HTTP/1.1\r\nHost: ejemplo.com:443\r\n\r\n");
}

TEST(EstadoDeRespuesta, ProvisionalesYTunel) {
    const std::tuple<int, bool, bool> casos[] = {
        // estado, provisional, túnel abierto
        {99, false, false},  {100, true, false},  {101, false, false}, {102, true, false},
        {199, true, false},  {200, false, true},  {204, false, true},  {299, false, true},
        {300, false, false}, {407, false, false}, {502, false, false},
    };
    for (const auto& [estado, provisional, tunel] : casos) {
        EXPECT_EQ(esProvisional(estado), provisional) << estado;
        EXPECT_EQ(tunelAbierto(estado), tunel) << estado;
    }
}

TEST(ConexionGuardada, SeTomaSoloSiSigueAbierta) {
    struct Caso {
        long leidos;
        int error;
        bool abierta;
    };
    for (const Caso& c : {
             Caso{0, 0, false},            // the server closed it
             Caso{1, 0, false},            // bytes nobody asked for, in plain HTTP or in TLS
             Caso{-1, EAGAIN, true},       // nothing to read: still open
             Caso{-1, EWOULDBLOCK, true},  //
             Caso{-1, ECONNRESET, false},  // reset
             Caso{-1, EBADF, false},       //
         }) {
        EXPECT_EQ(pareceAbierta(c.leidos, c.error), c.abierta) << c.leidos << " " << c.error;
    }
}

}  // namespace
}  // namespace norvek::plataforma::posix
