// The proxy a request takes: configured, environment, the machine's WinHTTP
// setting with its bypass list, or none; and never one for this machine.
#include <gtest/gtest.h>

#include <map>

#include "plataforma/eleccion_proxy.hpp"

namespace norvek {
namespace {

using plataforma::EleccionProxy;
using plataforma::OrigenProxy;
using plataforma::ProxyElegido;
using plataforma::ProxyMaquina;

struct Caso {
    std::string nota;
    std::string configurado;
    std::map<std::string, std::string> entorno;
    std::optional<ProxyMaquina> maquina;
    std::string url;
    ProxyElegido esperado;
};

const std::string kRemota = "https://api.norvek.example/api/v1/norvek-ocr/estado";
const ProxyMaquina kMaquina{"proxy.hospital.local:3128", "<local>;*.hospital.local"};

class EleccionProxyTabla : public testing::TestWithParam<Caso> {};

TEST_P(EleccionProxyTabla, OrdenYExcepciones) {
    const Caso& c = GetParam();
    int lecturasMaquina = 0;
    const auto elegido = plataforma::elegirProxy(
        EleccionProxy{c.configurado}, c.url,
        [&](std::string_view n) -> std::optional<std::string> {
            const auto it = c.entorno.find(std::string(n));
            if (it == c.entorno.end()) return std::nullopt;
            return it->second;
        },
        [&] {
            ++lecturasMaquina;
            return c.maquina;
        });
    EXPECT_EQ(elegido.url, c.esperado.url) << c.nota;
    EXPECT_EQ(elegido.origen, c.esperado.origen) << c.nota;
    // The machine's setting is read only when the choice comes to it.
    if (c.esperado.origen == OrigenProxy::configurado ||
        c.esperado.origen == OrigenProxy::entorno) {
        EXPECT_EQ(lecturasMaquina, 0) << c.nota;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, EleccionProxyTabla,
    testing::Values(
        // Configured × environment × machine: the first that names one decides.
        Caso{"todo",
             "http://conf:8080",
             {{"HTTPS_PROXY", "http://env:1"}},
             kMaquina,
             kRemota,
             {"http://conf:8080", OrigenProxy::configurado}},
        Caso{"configurado con credencial",
             "http://u:p@conf:8080",
             {},
             std::nullopt,
             kRemota,
             {"http://u:p@conf:8080", OrigenProxy::configurado}},
        Caso{"entorno antes que la máquina",
             "",
             {{"HTTPS_PROXY", "env:1"}},
             kMaquina,
             kRemota,
             {"http://env:1", OrigenProxy::entorno}},
        Caso{"entorno en minúsculas",
             "",
             {{"https_proxy", "http://env:2"}},
             kMaquina,
             kRemota,
             {"http://env:2", OrigenProxy::entorno}},
        Caso{"NO_PROXY del entorno: directo, no la máquina",
             "",
             {{"HTTPS_PROXY", "http://env:1"}, {"NO_PROXY", ".norvek.example"}},
             kMaquina,
             kRemota,
             {}},
        Caso{"HTTP_PROXY no vale para https",
             "",
             {{"HTTP_PROXY", "http://env:1"}},
             kMaquina,
             kRemota,
             {"http://proxy.hospital.local:3128", OrigenProxy::maquina}},
        Caso{"variable vacía: como ausente",
             "",
             {{"HTTPS_PROXY", ""}},
             kMaquina,
             kRemota,
             {"http://proxy.hospital.local:3128", OrigenProxy::maquina}},
        Caso{"solo la máquina",
             "",
             {},
             kMaquina,
             kRemota,
             {"http://proxy.hospital.local:3128", OrigenProxy::maquina}},
        Caso{"nada", "", {}, std::nullopt, kRemota, {}},
        // The machine's bypass list.
        Caso{"excepción por comodín",
             "",
             {},
             kMaquina,
             "https://ocr.hospital.local/api/v1/norvek-ocr/estado",
             {}},
        Caso{"<local>: un nombre sin punto", "", {}, kMaquina, "https://ocrinterno/api", {}},
        Caso{"<local> no exime un nombre con punto",
             "",
             {},
             ProxyMaquina{"p:3128", "<local>"},
             "https://ocr.interno/api",
             {"http://p:3128", OrigenProxy::maquina}},
        Caso{"<local> no exime una dirección IPv6",
             "",
             {},
             ProxyMaquina{"p:3128", "<local>"},
             "https://[2001:db8::1]/api",
             {"http://p:3128", OrigenProxy::maquina}},
        Caso{"excepción en mayúsculas y con espacios",
             "",
             {},
             ProxyMaquina{"p:3128", " *.NORVEK.example ; otro"},
             kRemota,
             {}},
        Caso{"excepción por dirección",
             "",
             {},
             ProxyMaquina{"p:3128", "10.*"},
             "https://10.1.2.3/api",
             {}},
        Caso{"excepción con puerto: solo ese puerto",
             "",
             {},
             ProxyMaquina{"p:3128", "api.norvek.example:8443"},
             kRemota,
             {"http://p:3128", OrigenProxy::maquina}},
        Caso{"excepción con puerto que coincide",
             "",
             {},
             ProxyMaquina{"p:3128", "api.norvek.example:443"},
             kRemota,
             {}},
        Caso{"la excepción no vale para el configurado",
             "http://conf:8080",
             {},
             ProxyMaquina{"p:3128", "*"},
             kRemota,
             {"http://conf:8080", OrigenProxy::configurado}},
        // The machine's proxy list, by scheme.
        Caso{"lista por esquema",
             "",
             {},
             ProxyMaquina{"http=p1:80;https=p2:3128", ""},
             kRemota,
             {"http://p2:3128", OrigenProxy::maquina}},
        Caso{"lista sin entrada para https", "", {}, ProxyMaquina{"http=p1:80", ""}, kRemota, {}},
        Caso{"lista con esquema en el servidor",
             "",
             {},
             ProxyMaquina{"https=http://p2:3128 socks=s:1080", ""},
             kRemota,
             {"http://p2:3128", OrigenProxy::maquina}},
        Caso{"socks no es un proxy HTTP", "", {}, ProxyMaquina{"socks=s:1080", ""}, kRemota, {}},
        // This machine never through a proxy, whoever names it.
        Caso{"loopback configurado",
             "http://conf:8080",
             {},
             kMaquina,
             "http://127.0.0.1:8080/api/v1/norvek-ocr/estado",
             {}},
        Caso{"localhost configurado", "http://conf:8080", {}, kMaquina, "http://localhost:9/x", {}},
        Caso{
            "IPv6 loopback configurado", "http://conf:8080", {}, kMaquina, "https://[::1]:9/x", {}},
        Caso{"IPv4 en IPv6 configurado",
             "http://conf:8080",
             {},
             kMaquina,
             "http://[::ffff:127.0.0.1]:9/x",
             {}},
        Caso{"127/8 configurado", "http://conf:8080", {}, kMaquina, "http://127.9.9.9/x", {}},
        Caso{"loopback con la máquina",
             "",
             {},
             ProxyMaquina{"p:3128", ""},
             "http://127.0.0.1/x",
             {}},
        Caso{"loopback con el entorno",
             "",
             {{"HTTP_PROXY", "http://env:1"}},
             std::nullopt,
             "http://localhost/x",
             {}}));

TEST(EleccionProxy, ElPuenteNuncaPorProxy) {
    const auto e = plataforma::elegirProxy(
        EleccionProxy{"", true}, kRemota,
        [](std::string_view) -> std::optional<std::string> { return "http://env:1"; },
        [] { return std::optional<ProxyMaquina>(kMaquina); });
    EXPECT_EQ(e, ProxyElegido{});
}

TEST(EleccionProxy, SuOrigenSinCredencial) {
    const std::pair<ProxyElegido, std::string> casos[] = {
        {{}, "sin proxy"},
        {{"http://usuario:secreto@proxy.hospital.local:3128", OrigenProxy::configurado},
         "proxy configurado http://proxy.hospital.local:3128"},
        {{"https://u:p@[2001:db8::5]", OrigenProxy::entorno},
         "proxy del entorno https://[2001:db8::5]:443"},
        {{"http://proxy.hospital.local:3128", OrigenProxy::maquina},
         "proxy de WinHTTP del equipo http://proxy.hospital.local:3128"},
        {{"socks5://x:1", OrigenProxy::configurado}, "proxy configurado (no válido)"},
    };
    for (const auto& [p, texto] : casos) {
        const std::string d = plataforma::describirProxy(p);
        EXPECT_EQ(d, texto);
        EXPECT_EQ(d.find("secreto"), std::string::npos);
    }
}

// Linux keeps no machine-wide proxy: the choice ends at the environment.
TEST(EleccionProxy, LinuxNoTieneProxyDeMaquina) {
    EXPECT_FALSE(plataforma::proxyDeMaquina().has_value());
}

}  // namespace
}  // namespace norvek
