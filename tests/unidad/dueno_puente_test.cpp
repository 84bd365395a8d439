// Who may receive what the console sends on the bridge road: the decision
// over the platform's answers, and the bridge URLs the discovery file may hold.
#include <gtest/gtest.h>

#include "config/descubrimiento.hpp"
#include "remoto/dueno_puente.hpp"

#include <algorithm>
#include <chrono>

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

// One connection from 127.0.0.1:50000 to the bridge at 127.0.0.1:8585, as the
// server end's row shows it, and rows that only look like it.
plataforma::ExtremoTCP v4(std::uint16_t puerto) {
    plataforma::ExtremoTCP e;
    e.direccion[10] = e.direccion[11] = 0xFF;
    e.direccion[12] = 127;
    e.direccion[15] = 1;
    e.puerto = puerto;
    return e;
}
const plataforma::ExtremoTCP kPuente = v4(8585);
const plataforma::ExtremoTCP kCliente = v4(50000);

plataforma::FilaTCP filaDe(std::uint64_t dueno, bool aceptada = true, bool conocido = true) {
    return plataforma::FilaTCP{.local = kPuente,
                               .remoto = kCliente,
                               .establecida = true,
                               .duenoConocido = conocido,
                               .aceptada = aceptada,
                               .dueno = dueno};
}
// This socket's own end (the client's row): owned by the console's account.
const plataforma::FilaTCP kPropia{
    .local = kCliente, .remoto = kPuente, .establecida = true, .dueno = 1001};
// The listener: never an established row.
const plataforma::FilaTCP kEscucha{.local = kPuente, .establecida = false, .dueno = 4242};
// A connection of another client to the bridge.
const plataforma::FilaTCP kOtroCliente{
    .local = kPuente, .remoto = v4(50001), .establecida = true, .dueno = 777};
// An earlier connection on the same ends, now closing (TIME_WAIT: no owner).
const plataforma::FilaTCP kCerrandose{.local = kPuente, .remoto = kCliente, .dueno = 0};

using Filas = ResultadoSistema<std::vector<plataforma::FilaTCP>>;

struct CasoConexion {
    const char* nombre;
    Filas filas;
    Servicio servicio;
    DuenoPuente esperado;
};

class DecisionConexion : public testing::TestWithParam<CasoConexion> {};

TEST_P(DecisionConexion, Decision) {
    EXPECT_EQ(decidirDuenoConexion(GetParam().filas, kPuente, kCliente, GetParam().servicio),
              GetParam().esperado);
}

using V = std::vector<plataforma::FilaTCP>;
const Servicio kServicio = std::optional<std::uint64_t>(4242);
const Servicio kDetenido = std::optional<std::uint64_t>();

// Owners are process ids on Windows (the service's is 4242) and user ids on
// Linux (the service's account is root, 0).
INSTANTIATE_TEST_SUITE_P(
    Tabla, DecisionConexion,
    testing::Values(
        CasoConexion{"DelServicio", V{kEscucha, kPropia, filaDe(4242), kOtroCliente}, kServicio,
                     DuenoPuente::servicio},
        CasoConexion{"RootEnLinux", V{filaDe(0)}, std::optional<std::uint64_t>(0),
                     DuenoPuente::servicio},
        CasoConexion{"OtraCuenta", V{filaDe(65534)}, std::optional<std::uint64_t>(0),
                     DuenoPuente::ajeno},
        CasoConexion{"OtroProceso", V{kPropia, filaDe(777)}, kServicio, DuenoPuente::ajeno},
        // Even a row the service would own: the service does not run.
        CasoConexion{"ServicioDetenido", V{filaDe(4242)}, kDetenido, DuenoPuente::ajeno},
        // Only this socket's own row, the listener, other clients, a closing
        // connection: none is the server end of this connection.
        CasoConexion{"SinFila", V{kPropia, kEscucha, kOtroCliente, kCerrandose}, kServicio,
                     DuenoPuente::nadie},
        // Linux: still in the listener's queue, its table says root whoever listens.
        CasoConexion{"EnCola", V{filaDe(0, /*aceptada=*/false)}, std::optional<std::uint64_t>(0),
                     DuenoPuente::pendiente},
        CasoConexion{"EnColaServicioDetenido", V{filaDe(0, false)}, kDetenido, DuenoPuente::ajeno},
        // Wine 8: every row names process 0.
        CasoConexion{"SinDuenoEnTabla", V{filaDe(0, true, /*conocido=*/false)}, kServicio,
                     DuenoPuente::desconocido},
        CasoConexion{"TablaDenegada", Filas(kDenegado), kServicio, DuenoPuente::desconocido},
        // OpenServiceW without SERVICE_QUERY_STATUS for this logon.
        CasoConexion{"ServicioDenegado", V{filaDe(4242)}, Servicio(kDenegado),
                     DuenoPuente::desconocido}),
    [](const testing::TestParamInfo<CasoConexion>& i) { return std::string(i.param.nombre); });

// The check as the console makes it, over a fake system: the answers it gets
// one after another, and what it concludes.
struct CasoComprobacion {
    const char* nombre;
    Servicio servicio;
    std::vector<Filas> filas;  // one per look; the last repeats
    const char* error;         // the start of the refusal; null: it passes
    int miradas;               // how many times it looked at the table
};

class ComprobacionConexion : public testing::TestWithParam<CasoComprobacion> {};

TEST_P(ComprobacionConexion, DecideYDice) {
    const auto& c = GetParam();
    int miradas = 0;
    std::chrono::milliseconds esperado{0};
    FuentesDueno f{
        .servicio = [&] { return c.servicio; },
        .filas =
            [&] {
                const auto i =
                    std::min<std::size_t>(static_cast<std::size_t>(miradas), c.filas.size() - 1);
                ++miradas;
                return c.filas[i];
            },
        .esperar = [&](std::chrono::milliseconds t) { esperado += t; },
        .escuchas = {},
    };
    const auto r = comprobarConexionPuente(f, "http://127.0.0.1:8585", kPuente, kCliente);
    EXPECT_EQ(miradas, c.miradas);
    if (c.error == nullptr) {
        EXPECT_TRUE(r.has_value()) << r.error().mensaje();
        return;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().mensaje().starts_with(c.error)) << r.error().mensaje();
    EXPECT_NE(r.error().mensaje().find("no se le envió nada"), std::string::npos);
    EXPECT_EQ(codigoSalida(r.error()), 2);
    EXPECT_LE(esperado, kEsperaAceptada);
}

const char* const kAjeno =
    "En http://127.0.0.1:8585 escucha un programa que no es el servicio NorvekOCR; no se le envió "
    "nada.";
const char* const kSinComprobar =
    "No se pudo comprobar que el programa que escucha en http://127.0.0.1:8585 sea el servicio "
    "NorvekOCR (";
constexpr int kMiradasMaximas = static_cast<int>(kEsperaAceptada / kPausaAceptada) + 1;

INSTANTIATE_TEST_SUITE_P(
    Tabla, ComprobacionConexion,
    testing::Values(
        CasoComprobacion{"DelServicio", kServicio, {V{filaDe(4242)}}, nullptr, 1},
        CasoComprobacion{"Ajena", kServicio, {V{filaDe(777)}}, kAjeno, 1},
        // The bridge accepts a moment later: the check waits for it.
        CasoComprobacion{"AceptadaLuego",
                         std::optional<std::uint64_t>(0),
                         {V{}, V{filaDe(0, false)}, V{filaDe(0)}},
                         nullptr,
                         3},
        // An impostor that takes the connection only when bytes come: never sent any.
        CasoComprobacion{"NuncaAceptada",
                         std::optional<std::uint64_t>(0),
                         {V{filaDe(0, false)}},
                         "No se pudo comprobar que el programa que escucha en "
                         "http://127.0.0.1:8585 sea el servicio NorvekOCR (nadie aceptó la "
                         "conexión); no se le envió nada.",
                         kMiradasMaximas},
        CasoComprobacion{"AceptadaPorOtro",
                         std::optional<std::uint64_t>(0),
                         {V{filaDe(0, false)}, V{filaDe(65534)}},
                         kAjeno,
                         2},
        CasoComprobacion{"NuncaEnLaTabla", kServicio, {V{kPropia}}, kAjeno, kMiradasMaximas},
        CasoComprobacion{"SinDuenoEnTabla",
                         kServicio,
                         {V{filaDe(0, true, false)}},
                         "No se pudo comprobar que el programa que escucha en "
                         "http://127.0.0.1:8585 sea el servicio NorvekOCR (el sistema no indica "
                         "qué proceso escucha en el puerto); no se le envió nada.",
                         1},
        CasoComprobacion{"TablaDenegada", kServicio, {Filas(kDenegado)}, kSinComprobar, 1},
        // The service's status is asked first: refused, the table is not read.
        CasoComprobacion{"ServicioDenegado",
                         Servicio(kDenegado),
                         {V{filaDe(4242)}},
                         "No se pudo comprobar que el programa que escucha en "
                         "http://127.0.0.1:8585 sea el servicio NorvekOCR (denegado); no se le "
                         "envió nada.",
                         0},
        CasoComprobacion{"ServicioDetenido", kDetenido, {V{filaDe(4242)}}, kAjeno, 1}),
    [](const testing::TestParamInfo<CasoComprobacion>& i) { return std::string(i.param.nombre); });

// doctor: a listener on the bridge's port that is not the service's, on either
// loopback family (or a wildcard address), is reported; the service's, or none, is not.
struct CasoEscucha {
    const char* nombre;
    Escuchas ipv4, ipv6;
    Servicio servicio;
    bool ajena;
};

class EscuchaAjena : public testing::TestWithParam<CasoEscucha> {};

TEST_P(EscuchaAjena, SeInforma) {
    const auto& c = GetParam();
    std::vector<std::uint16_t> puertos;
    FuentesDueno f{
        .servicio = [&] { return c.servicio; },
        .filas = {},
        .esperar = {},
        .escuchas =
            [&](plataforma::Bucle b, std::uint16_t p) {
                puertos.push_back(p);
                return b == plataforma::Bucle::ipv4 ? c.ipv4 : c.ipv6;
            },
    };
    const auto e = escuchaAjena(f, "http://127.0.0.1:8585");
    EXPECT_EQ(e.has_value(), c.ajena);
    if (e) {
        EXPECT_TRUE(e->mensaje().starts_with(kAjeno)) << e->mensaje();
    }
    ASSERT_FALSE(puertos.empty());
    for (const auto p : puertos) EXPECT_EQ(p, 8585);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, EscuchaAjena,
    testing::Values(CasoEscucha{"DelServicio", std::vector<std::uint64_t>{4242},
                                std::vector<std::uint64_t>{4242}, kServicio, false},
                    CasoEscucha{"Nadie", std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{},
                                kServicio, false},
                    CasoEscucha{"AjenaEnIPv6", std::vector<std::uint64_t>{4242},
                                std::vector<std::uint64_t>{4242, 777}, kServicio, true},
                    CasoEscucha{"AjenaEnIPv4", std::vector<std::uint64_t>{777},
                                std::vector<std::uint64_t>{}, kServicio, true},
                    CasoEscucha{"ServicioDetenido", std::vector<std::uint64_t>{4242},
                                std::vector<std::uint64_t>{}, kDetenido, true},
                    // The table cannot tell (Wine): the connection check speaks for it.
                    CasoEscucha{"TablaIlegible", Escuchas(kDenegado), Escuchas(kDenegado),
                                kServicio, false}),
    [](const testing::TestParamInfo<CasoEscucha>& i) { return std::string(i.param.nombre); });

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
