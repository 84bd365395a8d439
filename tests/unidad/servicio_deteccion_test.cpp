// Whether the service control manager started this process, decided from the
// system's process list alone, and what a failed dispatcher means then.
#include <gtest/gtest.h>

#include "plataforma/procesos.hpp"
#include "servicio/ejecucion.hpp"

namespace norvek {
namespace {

using plataforma::FallaSistema;
using plataforma::OrigenProceso;
using plataforma::ProcesoListado;

constexpr std::uint32_t kPropio = 4000;
constexpr std::uint32_t kPadre = 640;

struct CasoOrigen {
    const char* nombre;
    // The list as read; `listaFalla` stands for a list that cannot be read.
    bool listaFalla = false;
    bool propioListado = true;
    bool padreListado = true;
    const char* imagenPadre = "services.exe";
    std::optional<std::uint64_t> creacionPadre = 100;
    std::optional<std::uint64_t> creacionPropia = 200;
    std::uint32_t sesion = 0;
    OrigenProceso esperado = OrigenProceso::servicio;
};

class OrigenDelProceso : public testing::TestWithParam<CasoOrigen> {};

TEST_P(OrigenDelProceso, Decide) {
    const auto& c = GetParam();
    plataforma::ResultadoSistema<std::vector<ProcesoListado>> lista;
    if (c.listaFalla) {
        lista = std::unexpected(FallaSistema{5, "Acceso denegado."});
    } else {
        lista = std::vector<ProcesoListado>{
            {.id = 4, .padre = 0, .nombre = "System", .creacion = 1, .sesion = 0},
            {.id = 7000, .padre = 1, .nombre = "services.exe", .creacion = 150, .sesion = 1},
        };
        if (c.padreListado)
            lista->push_back({.id = kPadre,
                              .padre = 500,
                              .nombre = c.imagenPadre,
                              .creacion = c.creacionPadre,
                              .sesion = c.sesion});
        if (c.propioListado)
            lista->push_back({.id = kPropio,
                              .padre = kPadre,
                              .nombre = "norvek-ocr.exe",
                              .creacion = c.creacionPropia,
                              .sesion = c.sesion});
    }
    EXPECT_EQ(plataforma::decidirOrigenProceso(lista, kPropio), c.esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, OrigenDelProceso,
    testing::Values(
        CasoOrigen{.nombre = "administradorSesion0"},
        // Inside a Windows container services run in session 1.
        CasoOrigen{.nombre = "administradorSesion1", .sesion = 1},
        CasoOrigen{.nombre = "nombreEnMayusculas", .imagenPadre = "SERVICES.EXE"},
        CasoOrigen{
            .nombre = "consolaDeCmd", .imagenPadre = "cmd.exe", .esperado = OrigenProceso::consola},
        CasoOrigen{.nombre = "consolaEnSesion0",
                   .imagenPadre = "powershell.exe",
                   .esperado = OrigenProceso::consola},
        CasoOrigen{.nombre = "nombreParecido",
                   .imagenPadre = "services.exe.exe",
                   .esperado = OrigenProceso::consola},
        // The parent ended (a shell, or Wine started from Linux): not the manager.
        CasoOrigen{
            .nombre = "padreTerminado", .padreListado = false, .esperado = OrigenProceso::consola},
        // The parent's id now belongs to a newer process that happens to carry the name.
        CasoOrigen{
            .nombre = "idReutilizado", .creacionPadre = 300, .esperado = OrigenProceso::consola},
        CasoOrigen{.nombre = "mismaCreacion", .creacionPadre = 200},
        // What the list cannot tell, the dispatcher answers.
        CasoOrigen{.nombre = "listaIlegible",
                   .listaFalla = true,
                   .esperado = OrigenProceso::preguntarDespachador},
        CasoOrigen{.nombre = "propioAusente",
                   .propioListado = false,
                   .esperado = OrigenProceso::preguntarDespachador},
        CasoOrigen{.nombre = "sinCreacionDelPadre",
                   .creacionPadre = std::nullopt,
                   .esperado = OrigenProceso::preguntarDespachador},
        CasoOrigen{.nombre = "sinCreacionPropia",
                   .creacionPropia = std::nullopt,
                   .esperado = OrigenProceso::preguntarDespachador},
        // Without creation times a parent of another name still decides.
        CasoOrigen{.nombre = "sinCreacionOtroPadre",
                   .imagenPadre = "explorer.exe",
                   .creacionPadre = std::nullopt,
                   .esperado = OrigenProceso::consola}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(OrigenDelProceso, ProcesoQueEsSuPropioPadreNoEsServicio) {
    const std::vector<ProcesoListado> lista{
        {.id = kPropio, .padre = kPropio, .nombre = "services.exe", .creacion = 1}};
    EXPECT_EQ(plataforma::decidirOrigenProceso(lista, kPropio), OrigenProceso::consola);
}

TEST(OrigenDelProceso, LaListaRealTieneEsteProceso) {
    // On Linux the list comes from /proc: this test runs from a shell, not a service.
    const auto lista = plataforma::listarProcesos();
    ASSERT_TRUE(lista) << lista.error().texto;
    EXPECT_TRUE(plataforma::procesoPresente(lista, plataforma::idProcesoActual()));
    EXPECT_EQ(plataforma::decidirOrigenProceso(lista, plataforma::idProcesoActual()),
              OrigenProceso::consola);
}

TEST(OrigenDelProceso, ProcesoPresente) {
    const std::vector<ProcesoListado> lista{{.id = 10}, {.id = 20}};
    EXPECT_TRUE(plataforma::procesoPresente(lista, 20));
    EXPECT_FALSE(plataforma::procesoPresente(lista, 30));
    // Unknown counts as present: waits stay on the safe side.
    EXPECT_TRUE(plataforma::procesoPresente(std::unexpected(FallaSistema{5, "x"}), 30));
}

struct CasoDespachador {
    const char* nombre;
    OrigenProceso origen;
    std::uint32_t codigo;
    bool consola;  // the process runs its command instead
};

class DespachadorFallido : public testing::TestWithParam<CasoDespachador> {};

TEST_P(DespachadorFallido, Decide) {
    const auto& c = GetParam();
    EXPECT_EQ(noIniciadoPorAdministrador(c.origen, FallaSistema{c.codigo, "x"}), c.consola);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, DespachadorFallido,
    testing::Values(
        // Asked because the list could not tell: 1063 says "not started by the manager".
        CasoDespachador{"indecisoSinControlador", OrigenProceso::preguntarDespachador, 1063, true},
        CasoDespachador{"indecisoOtraFalla", OrigenProceso::preguntarDespachador, 5, false},
        // The list said service: the failure is the service run's, exit code 1.
        CasoDespachador{"servicioSinControlador", OrigenProceso::servicio, 1063, false}),
    [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace
}  // namespace norvek
