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

// The order is fixed: address, proxy, port, then --borrar-config, each only when its option was
// set. `silencioso` and `raw` are never passed on, so setting just those two leaves the command
// alone. The port travels as text, 9000 as "9000".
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
            "silenciosoNoPasa", "desinstalar", {.silencioso = true, .raw = true}, {"desinstalar"}}),
    [](const auto& i) { return std::string(i.param.nombre); });

// A machine that records what `conAdministrador` did.
struct Maquina {
    // By default the process is already elevated; the tests for the relaunch turn this off first.
    bool administrador = true;
    bool relanzamientoAceptado = true;
    std::string salida, error;
    int esperas = 0;
    int operaciones = 0;
    // Without a value no relaunch was asked for, which is different from one asked for with no
    // arguments.
    std::optional<std::vector<std::string>> relanzado;

    // The callbacks hold `this`, so the Maquina must outlive the environment. Their order is: is
    // it elevated, relaunch, wait for Enter, write output, write error.
    EntornoElevacion entorno() {
        return {[this] { return administrador; },
                [this](const std::vector<std::string>& a) -> plataforma::HechoSistema {
                    // Recorded before the answer is decided, so a refused relaunch can still be
                    // checked for its arguments.
                    relanzado = a;
                    if (relanzamientoAceptado) return {};
                    return plataforma::fallaSistema(1223,
                                                    "La operación fue cancelada por el usuario.");
                },
                [this] { ++esperas; }, [this](std::string_view t) { salida += t; },
                [this](std::string_view t) { error += t; }};
    }
    // The result is captured by value and returned on every run. The options are ignored; only the
    // number of runs is recorded.
    OperacionAdministrada operacion(ResultadoComando r) {
        return [this, r](const opcionesComunes&) {
            ++operaciones;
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

}  // namespace
}  // namespace norvek
