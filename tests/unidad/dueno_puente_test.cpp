// Who may receive what the console sends on the bridge road: the decision
// over the platform's answers, and the bridge URLs the discovery file may hold.
#include <gtest/gtest.h>

#include "config/descubrimiento.hpp"
#include "remoto/dueno_puente.hpp"

namespace norvek {
namespace {

using plataforma::FallaSistema;
using plataforma::ResultadoSistema;
using Escuchas = ResultadoSistema<std::vector<std::uint64_t>>;
using Servicio = ResultadoSistema<std::optional<std::uint64_t>>;

const auto kDenegado = std::unexpected(FallaSistema{plataforma::kErrorAccesoDenegado, "denegado"});

struct CasoDueno {
    const char* nombre;
    Escuchas escuchas;
    Servicio servicio;
    DuenoPuente esperado;
};

class DecisionDueno : public testing::TestWithParam<CasoDueno> {};

TEST_P(DecisionDueno, Decision) {
    EXPECT_EQ(decidirDuenoPuente(GetParam().escuchas, GetParam().servicio), GetParam().esperado);
}

// Owners are process ids on Windows (the service's is 4242) and user ids on
// Linux (the service's account is root, 0).
INSTANTIATE_TEST_SUITE_P(
    Tabla, DecisionDueno,
    testing::Values(CasoDueno{"DelServicio", std::vector<std::uint64_t>{4242},
                              std::optional<std::uint64_t>(4242), DuenoPuente::servicio},
                    CasoDueno{"RootEnLinux", std::vector<std::uint64_t>{0, 0},
                              std::optional<std::uint64_t>(0), DuenoPuente::servicio},
                    CasoDueno{"OtraCuenta", std::vector<std::uint64_t>{1000},
                              std::optional<std::uint64_t>(0), DuenoPuente::ajeno},
                    CasoDueno{"OtroProceso", std::vector<std::uint64_t>{777},
                              std::optional<std::uint64_t>(4242), DuenoPuente::ajeno},
                    // A second listener on the wildcard address could take the connection.
                    CasoDueno{"UnoDeDosAjeno", std::vector<std::uint64_t>{4242, 777},
                              std::optional<std::uint64_t>(4242), DuenoPuente::ajeno},
                    CasoDueno{"ServicioDetenido", std::vector<std::uint64_t>{777},
                              std::optional<std::uint64_t>(), DuenoPuente::ajeno},
                    CasoDueno{"Nadie", std::vector<std::uint64_t>{},
                              std::optional<std::uint64_t>(4242), DuenoPuente::nadie},
                    CasoDueno{"NadieYServicioIlegible", std::vector<std::uint64_t>{},
                              Servicio(kDenegado), DuenoPuente::nadie},
                    CasoDueno{"TablaDenegada", Escuchas(kDenegado),
                              std::optional<std::uint64_t>(4242), DuenoPuente::desconocido},
                    CasoDueno{"ServicioDenegado", std::vector<std::uint64_t>{4242},
                              Servicio(kDenegado), DuenoPuente::desconocido}),
    [](const testing::TestParamInfo<CasoDueno>& i) { return std::string(i.param.nombre); });

struct CasoURL {
    const char* url;
    bool aceptada;
    bool ipv6 = false;
    std::uint16_t puerto = 0;
};

class URLPuente : public testing::TestWithParam<CasoURL> {};

TEST_P(URLPuente, SoloHTTPEnLaDireccionDeBucle) {
    const auto d = direccionDePuente(GetParam().url);
    ASSERT_EQ(d.has_value(), GetParam().aceptada) << GetParam().url;
    if (!d) return;
    EXPECT_EQ(d->ipv6, GetParam().ipv6);
    EXPECT_EQ(d->puerto, GetParam().puerto);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, URLPuente,
    testing::Values(CasoURL{"http://127.0.0.1:8585", true, false, 8585},
                    CasoURL{"http://127.0.0.1:8585/", true, false, 8585},
                    CasoURL{"http://127.0.0.1:8585/prefijo", true, false, 8585},
                    CasoURL{"http://127.0.0.1", true, false, 80},
                    CasoURL{"http://[::1]:9000", true, true, 9000},
                    CasoURL{"http://127.0.0.1:65535", true, false, 65535},
                    CasoURL{"https://127.0.0.1:8585", false},
                    CasoURL{"http://localhost:8585", false},
                    CasoURL{"http://127.0.0.10:8585", false},
                    CasoURL{"http://127.0.0.1.example:8585", false},
                    CasoURL{"http://127.0.0.1@evil.example:8585", false},
                    CasoURL{"http://127.0.0.1:8585@evil.example", false},
                    CasoURL{"http://10.0.0.5:8585", false}, CasoURL{"http://127.0.0.1:0", false},
                    CasoURL{"http://127.0.0.1:65536", false}, CasoURL{"http://127.0.0.1:", false},
                    CasoURL{"http://127.0.0.1:85a", false}, CasoURL{"HTTP://127.0.0.1:8585", false},
                    CasoURL{"", false}));

}  // namespace
}  // namespace norvek
