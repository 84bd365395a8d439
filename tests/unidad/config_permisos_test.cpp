#include "config/permisos.hpp"
#include "plataforma/sddl.hpp"

#include <gtest/gtest.h>

namespace norvek {
namespace {

using plataforma::EntradaAcceso;
using plataforma::esCuentaAmplia;
using plataforma::EstadoListaAcceso;
using plataforma::ListaAcceso;

constexpr const char* kNoVerificados = "No se pudieron verificar los permisos de la configuración.";
constexpr const char* kSinRestringir =
    "La configuración no tiene permisos restringidos. Ejecute de nuevo el instalador como "
    "Administrador.";
constexpr const char* kAmplios =
    "La configuración contiene credenciales y otros usuarios pueden leerla. Ejecute de nuevo el "
    "instalador como Administrador.";
constexpr const char* kSinPermiso =
    "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola como "
    "Administrador.";

constexpr std::uint8_t kPermitida = 0;
constexpr std::uint8_t kDenegada = 1;
constexpr std::uint8_t kObjetoPermitida = 5;  // access-allowed object entry
constexpr std::uint8_t kAuditoria = 2;

EntradaAcceso permite(std::string sid) {
    return {.tipo = kPermitida, .sid = std::move(sid)};
}
EntradaAcceso deTipo(std::uint8_t tipo, std::string sid) {
    return {.tipo = tipo, .sid = std::move(sid)};
}

const EntradaAcceso kSistema = permite("S-1-5-18");
const EntradaAcceso kAdministradores = permite("S-1-5-32-544");
const EntradaAcceso kServicio =
    permite("S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631");

ListaAcceso lista(std::vector<EntradaAcceso> entradas) {
    return {.estado = EstadoListaAcceso::lista, .entradas = std::move(entradas)};
}

struct CasoLista {
    const char* nombre;
    ListaAcceso lista;
    std::string mensaje;  // "" when the list passes
    bool sinPermiso = false;
};

class ConfigListaAcceso : public testing::TestWithParam<CasoLista> {};

TEST_P(ConfigListaAcceso, Evalua) {
    const auto& c = GetParam();
    const auto r = evaluarListaAcceso(c.lista);
    ASSERT_EQ(r ? "" : r.error().mensaje(), c.mensaje);
    if (!r) {
        EXPECT_EQ(esSinPermiso(r.error()), c.sinPermiso);
        EXPECT_EQ(codigoSalida(r.error()), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ConfigListaAcceso,
    testing::Values(
        CasoLista{"vacia", lista({}), ""},
        CasoLista{"protegida", lista({kSistema, kAdministradores, kServicio}), ""},
        CasoLista{"usuariosAlFinal", lista({kSistema, kAdministradores, permite("S-1-5-32-545")}),
                  kAmplios},
        CasoLista{"todosDenegado", lista({deTipo(kDenegada, "S-1-1-0"), kSistema}), ""},
        CasoLista{"denegadoYLuegoPermitido",
                  lista({deTipo(kDenegada, "S-1-5-32-545"), permite("S-1-5-32-545")}), kAmplios},
        CasoLista{"objetoParaTodos", lista({deTipo(kObjetoPermitida, "S-1-1-0")}), ""},
        CasoLista{"auditoriaParaTodos", lista({deTipo(kAuditoria, "S-1-1-0")}), ""},
        CasoLista{"parecidos",
                  lista({permite("s-1-1-0"), permite("S-1-5-32-5450"), permite("S-1-5-1"),
                         permite("S-1-5-21-1004336348-1177238915-682003330-545"),
                         permite(" S-1-1-0"), permite("")}),
                  ""},
        CasoLista{"sinLista", {.estado = EstadoListaAcceso::sinLista}, kSinRestringir},
        CasoLista{"denegada", {.estado = EstadoListaAcceso::accesoDenegado}, kSinPermiso, true},
        CasoLista{"otraFalla", {.estado = EstadoListaAcceso::otraFalla}, kNoVerificados},
        CasoLista{"ilegibleTrasProtegidas",
                  {.estado = EstadoListaAcceso::entradaIlegible,
                   .entradas = {kSistema, kAdministradores},
                   .indiceIlegible = 2},
                  kNoVerificados},
        CasoLista{"ilegibleAlPrincipio",
                  {.estado = EstadoListaAcceso::entradaIlegible, .indiceIlegible = 0},
                  kNoVerificados},
        CasoLista{"ampliaAntesDeIlegible",
                  {.estado = EstadoListaAcceso::entradaIlegible,
                   .entradas = {kSistema, permite("S-1-5-11")},
                   .indiceIlegible = 2},
                  kAmplios}),
    [](const auto& caso) { return std::string(caso.param.nombre); });

// Every broad account fails alone, even as the last of several entries.
class ConfigCuentaAmplia : public testing::TestWithParam<const char*> {};

TEST_P(ConfigCuentaAmplia, PermitidaFalla) {
    EXPECT_TRUE(esCuentaAmplia(GetParam()));
    const auto r = evaluarListaAcceso(lista({kSistema, kAdministradores, permite(GetParam())}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), kAmplios);
    EXPECT_TRUE(evaluarListaAcceso(lista({deTipo(kDenegada, GetParam())})).has_value());
}

INSTANTIATE_TEST_SUITE_P(Tabla, ConfigCuentaAmplia,
                         testing::Values("S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-4",
                                         "S-1-5-7", "S-1-5-32-546", "S-1-5-2"));

TEST(ConfigCuentaAmplia, LasCuentasPrivilegiadasNoLoSon) {
    for (const char* sid : {"S-1-5-18", "S-1-5-32-544", "S-1-5-19", "S-1-5-20", "S-1-22-1-0",
                            "S-1-22-2-0", "S-1-5-80-0"}) {
        EXPECT_FALSE(esCuentaAmplia(sid)) << sid;
    }
}

}  // namespace
}  // namespace norvek
