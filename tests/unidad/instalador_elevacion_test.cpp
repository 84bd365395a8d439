// Elevation: the relaunch's arguments and every way through `conAdministrador`,
// with the machine played by the test.
#include "instalador/elevacion.hpp"

#include <gtest/gtest.h>

namespace norvek {
namespace {

struct CasoRelanzar {
    const char* nombre;
    const char* comando;
    opcionesComunes opciones;
    // The whole argument list in order, with the command first and without the program's name.
    std::vector<std::string> esperados;
};

class InstaladorRelanzar : public testing::TestWithParam<CasoRelanzar> {};

TEST_P(InstaladorRelanzar, Argumentos) {
    const auto& c = GetParam();
    EXPECT_EQ(argumentosRelanzar(c.comando, c.opciones), c.esperados);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorRelanzar,
    testing::Values(
        CasoRelanzar{"instalarPredeterminado", "instalar", {}, {"instalar"}},
        CasoRelanzar{"desinstalarBorrando",
                     "desinstalar",
                     {.borrarConfig = true},
                     {"desinstalar", "--borrar-config"}},
        CasoRelanzar{"puertoYProxy",
                     "instalar",
                     {.proxy = "http://proxy.local:3128", .puerto = 9000},
                     {"instalar", "--proxy", "http://proxy.local:3128", "--puerto", "9000"}},
        CasoRelanzar{"todoEnOrden",
                     "instalar",
                     {.url = "https://n.example",
                      .proxy = "http://p:1",
                      .puerto = 9001,
                      .silencioso = true,
                      .borrarConfig = true,
                      .raw = true},
                     {"instalar", "--url", "https://n.example", "--proxy", "http://p:1", "--puerto",
                      "9001", "--borrar-config"}},
        CasoRelanzar{
            "silenciosoNoPasa", "desinstalar", {.silencioso = true, .raw = true}, {"desinstalar"}},
        // The proxy's password never goes on the command line; its user does.
        CasoRelanzar{"proxySinSuClave",
                     "instalar",
                     {.proxy = "http://usuario:s3cr%40to@proxy.local:3128"},
                     {"instalar", "--proxy", "http://usuario@proxy.local:3128"}},
        CasoRelanzar{"proxyConClaveVacia",
                     "instalar",
                     {.proxy = "http://usuario:@proxy.local:3128/"},
                     {"instalar", "--proxy", "http://usuario@proxy.local:3128/"}},
        CasoRelanzar{"proxySoloConUsuario",
                     "instalar",
                     {.proxy = "http://usuario@proxy.local:3128"},
                     {"instalar", "--proxy", "http://usuario@proxy.local:3128"}}),
    [](const auto& i) { return std::string(i.param.nombre); });

// A machine that records what `conAdministrador` did.
struct Maquina {
    bool administrador = true;
    bool relanzamientoAceptado = true;
    std::string salida, error;
    int esperas = 0;
    int operaciones = 0;
    std::optional<std::vector<std::string>> relanzado;
    // The console: absent when standard input is no console; what is typed there.
    bool consola = true;
    std::optional<std::string> tecleado;
    std::vector<std::string> preguntas;
    std::string proxyRecibido;  // the proxy the operation was given

    EntornoElevacion entorno() {
        return {[this] { return administrador; },
                [this](const std::vector<std::string>& a) -> plataforma::HechoSistema {
                    relanzado = a;
                    if (relanzamientoAceptado) return {};
                    return plataforma::fallaSistema(1223,
                                                    "La operación fue cancelada por el usuario.");
                },
                [this] { ++esperas; },
                [this](std::string_view t) { salida += t; },
                [this](std::string_view t) { error += t; },
                consola ? std::function<std::optional<std::string>(std::string_view)>(
                              [this](std::string_view p) {
                                  preguntas.emplace_back(p);
                                  return tecleado;
                              })
                        : nullptr};
    }
    OperacionAdministrada operacion(ResultadoComando r) {
        return [this, r](const opcionesComunes& o) {
            ++operaciones;
            proxyRecibido = o.proxy;
            return r;
        };
    }
};

// The operation returns number 0 together with an error, and the caller gets 3 with no error: it
// was already printed, so it must not be reported again. The silent option is what leaves out the
// wait.
TEST(InstaladorConAdministrador, ElevadoConFallaSilenciosa) {
    Maquina m;
    const auto r = conAdministrador(
        "instalar", {.silencioso = true},
        m.operacion({0, errDeTipo("No hubo respuesta.", TipoError::sinRespuesta)}), m.entorno());
    EXPECT_EQ(r.numero, 3);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(m.error, "\nNo se completó la operación: No hubo respuesta.\n");
    EXPECT_EQ(m.salida, "");
    EXPECT_EQ(m.esperas, 0);
    EXPECT_EQ(m.operaciones, 1);
}

// The interruption is recognized even after being wrapped with "x: ", and the prefix does not
// reach the output. It does not wait for Enter although the run is not silent.
TEST(InstaladorConAdministrador, ElevadoInterrumpidoTerminaSinEsperar) {
    Maquina m;
    const auto r = conAdministrador(
        "instalar", {}, m.operacion({0, Error::interrumpida().envolver("x: ")}), m.entorno());
    EXPECT_EQ(r.numero, 130);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(m.error, "Operación interrumpida.\n");
    EXPECT_EQ(m.esperas, 0);
}

// Success also waits for Enter once when the run is not silent, and an elevated process does not
// relaunch.
TEST(InstaladorConAdministrador, ElevadoSinFallaEsperaEnter) {
    Maquina m;
    const auto r = conAdministrador("desinstalar", {}, m.operacion({0, std::nullopt}), m.entorno());
    EXPECT_EQ(r.numero, 0);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.esperas, 1);
    EXPECT_FALSE(m.relanzado);
}

// A silent run may not bring up the elevation prompt, so it neither relaunches nor runs the
// operation. Unlike the elevated failures, the error is returned to the caller and nothing is
// printed here.
TEST(InstaladorConAdministrador, SinElevarYSilencioso) {
    Maquina m;
    m.administrador = false;
    const auto r = conAdministrador("instalar", {.silencioso = true}, m.operacion({}), m.entorno());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->mensaje(),
              "Ejecute el comando desde PowerShell abierto como Administrador.");
    EXPECT_EQ(codigoSalida(*r.error), 2);
    EXPECT_FALSE(m.relanzado);
    // Both counters only go up from zero, so a sum of zero proves that each is zero.
    EXPECT_EQ(m.esperas + m.operaciones, 0);
    EXPECT_EQ(m.salida + m.error, "");
}

// Once the relaunch is accepted this process ends with 0 without running the operation or waiting;
// the work belongs to the new process, which gets the same command and port.
TEST(InstaladorConAdministrador, SinElevarRelanza) {
    Maquina m;
    m.administrador = false;
    const auto r = conAdministrador("instalar", {.puerto = 9000}, m.operacion({}), m.entorno());
    EXPECT_EQ(r.numero, 0);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(
        m.salida,
        "Se necesitan permisos de administrador. Acepte el aviso de Windows para continuar en "
        "una ventana nueva.\n");
    EXPECT_EQ(m.relanzado, (std::vector<std::string>{"instalar", "--puerto", "9000"}));
    EXPECT_EQ(m.esperas + m.operaciones, 0);
    EXPECT_EQ(m.error, "");
}

// A refusal prints its own message, not the system's text or the number 1223. It waits once so the
// message can be read, and returns 2 with no error left to report.
TEST(InstaladorConAdministrador, SinElevarYRechazado) {
    Maquina m;
    m.administrador = false;
    m.relanzamientoAceptado = false;
    const auto r =
        conAdministrador("desinstalar", {.borrarConfig = true}, m.operacion({}), m.entorno());
    EXPECT_EQ(r.numero, 2);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(m.relanzado, (std::vector<std::string>{"desinstalar", "--borrar-config"}));
    EXPECT_EQ(m.error, "No se obtuvieron permisos de administrador; no se realizaron cambios.\n");
    EXPECT_EQ(m.esperas, 1);
    EXPECT_EQ(m.operaciones, 0);
}

TEST(InstaladorConAdministrador, SinElevarLaClaveDelProxyNoVaEnLaLineaDeOrdenes) {
    Maquina m;
    m.administrador = false;
    const auto r = conAdministrador("instalar", {.proxy = "http://usuario:secreto@proxy:3128"},
                                    m.operacion({}), m.entorno());
    EXPECT_EQ(r.numero, 0);
    ASSERT_TRUE(m.relanzado);
    EXPECT_EQ(*m.relanzado,
              (std::vector<std::string>{"instalar", "--proxy", "http://usuario@proxy:3128"}));
    for (const auto& a : *m.relanzado) EXPECT_EQ(a.find("secreto"), std::string::npos) << a;
    EXPECT_TRUE(m.preguntas.empty());
}

// The elevated window asks for the password the relaunch left out.
TEST(InstaladorConAdministrador, ElevadoPideLaClaveDelProxyQueFalta) {
    struct Caso {
        const char* nota;
        opcionesComunes opciones;
        bool consola;
        std::optional<std::string> tecleado;
        int preguntas;
        std::string proxy;  // what the operation gets
        int codigo;
    };
    const std::vector<Caso> casos{
        {"tecleada",
         {.proxy = "http://usuario@proxy:3128"},
         true,
         "cl@ve:1 ñ",
         1,
         "http://usuario:cl%40ve%3A1%20%C3%B1@proxy:3128",
         0},
        {"vacía: sin clave",
         {.proxy = "http://usuario@proxy:3128"},
         true,
         "",
         1,
         "http://usuario@proxy:3128",
         0},
        {"ya con clave",
         {.proxy = "http://usuario:dada@proxy:3128"},
         true,
         "otra",
         0,
         "http://usuario:dada@proxy:3128",
         0},
        {"sin usuario", {.proxy = "http://proxy:3128"}, true, "otra", 0, "http://proxy:3128", 0},
        {"sin consola",
         {.proxy = "http://usuario@proxy:3128"},
         false,
         "otra",
         0,
         "http://usuario@proxy:3128",
         0},
        {"silencioso",
         {.proxy = "http://usuario@proxy:3128", .silencioso = true},
         true,
         "otra",
         0,
         "http://usuario@proxy:3128",
         0},
        {"interrumpida", {.proxy = "http://usuario@proxy:3128"}, true, std::nullopt, 1, "", 130},
    };
    for (const auto& c : casos) {
        Maquina m;
        m.consola = c.consola;
        m.tecleado = c.tecleado;
        const auto r = conAdministrador("instalar", c.opciones, m.operacion({}), m.entorno());
        EXPECT_EQ(r.numero, c.codigo) << c.nota;
        EXPECT_EQ(static_cast<int>(m.preguntas.size()), c.preguntas) << c.nota;
        if (!m.preguntas.empty()) {
            EXPECT_EQ(m.preguntas[0], "Contraseña del proxy para el usuario usuario: ");
        }
        EXPECT_EQ(m.proxyRecibido, c.proxy) << c.nota;
        EXPECT_EQ(m.operaciones, c.codigo == 0 ? 1 : 0) << c.nota;
        if (c.codigo == 130) {
            EXPECT_EQ(m.error, "Operación interrumpida.\n");
        }
    }
}

}  // namespace
}  // namespace norvek
