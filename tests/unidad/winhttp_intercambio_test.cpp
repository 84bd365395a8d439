// The asynchronous WinHTTP request driver against a layer that answers as
// WinHTTP's documentation says: one asynchronous call pending at a time, each
// completed later by its notification; a handle closed while a call is pending
// completes that call with ERROR_WINHTTP_OPERATION_CANCELLED, then sends
// HANDLE_CLOSING as its last notification; nothing may use the handle after it
// was closed.
#include "plataforma/winhttp_intercambio.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "plataforma/proxy_autenticacion.hpp"

namespace norvek::plataforma::winhttp {
namespace {

constexpr std::uint32_t kCancelada = 12017;  // ERROR_WINHTTP_OPERATION_CANCELLED
constexpr std::uint32_t kNegotiate = http::kEsquemaNegotiate;
constexpr std::uint32_t kNTLM = http::kEsquemaNTLM;
constexpr std::uint32_t kBasic = http::kEsquemaBasic;

// What the peer does with one send of the request.
struct Vuelta {
    int estado = 200;
    std::uint32_t esquemas = 0;  // offered in a 401 or 407
    Objetivo objetivo = Objetivo::servidor;
    std::string cuerpo;
    std::optional<std::uint64_t> declarado;
    std::optional<std::uint32_t> errorAlEnviar;   // REQUEST_ERROR for WinHttpSendRequest
    std::optional<std::uint32_t> errorAlRecibir;  // ... for WinHttpReceiveResponse
};

struct Credencial {
    Objetivo objetivo;
    std::uint32_t esquema;
    std::optional<std::pair<std::string, std::string>> usuarioYClave;
    bool operator==(const Credencial&) const = default;
};

class CapaFalsa final : public CapaWinHTTP {
public:
    std::deque<Vuelta> guion;
    std::size_t maxEscritura = 1 << 20;
    // Records.
    std::vector<std::string> enviados;  // the body of each send, whole
    std::vector<Credencial> credenciales;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> opciones;
    int cierres = 0;
    int llamadasTrasCierre = 0;
    int llamadasConOtraPendiente = 0;
    bool cerradaConLlamadaPendiente = false;
    IntercambioWinHTTP* x = nullptr;

    // Delivers the notifications due, one after another, as WinHTTP's threads would.
    void bombear() {
        while (!avisos_.empty()) {
            auto a = std::move(avisos_.front());
            avisos_.pop_front();
            a();
        }
    }
    void bombear1() {
        if (avisos_.empty()) return;
        auto a = std::move(avisos_.front());
        avisos_.pop_front();
        a();
    }
    // The asynchronous call that has started and not completed, if any.
    bool hayPendiente() const { return pendiente_.has_value(); }

    bool fijarOpcion(std::uint32_t opcion, std::uint32_t valor) override {
        usar();
        opciones.emplace_back(opcion, valor);
        return true;
    }
    bool fijarEsperas(const http::Esperas&) override {
        usar();
        return true;
    }
    bool agregarCabecera(std::string_view, bool) override {
        usar();
        return true;
    }
    bool enviar(std::string_view primero, std::uint32_t total) override {
        empezar(Llamada::enviar);
        if (guion.empty()) {
            error_ = 12029;
            pendiente_.reset();
            return false;
        }
        vuelta_ = guion.front();
        guion.pop_front();
        enviando_ = std::string(primero);
        total_ = total;
        leido_ = 0;
        if (vuelta_.errorAlEnviar)
            completar([this, e = *vuelta_.errorAlEnviar] { x->alFallar(Llamada::enviar, e); });
        else
            completar([this] { x->alEnviar(); });
        return true;
    }
    bool escribir(std::string_view datos) override {
        empezar(Llamada::escribir);
        const auto n = std::min(datos.size(), maxEscritura);
        enviando_.append(datos.substr(0, n));
        completar([this, n] { x->alEscribir(static_cast<std::uint32_t>(n)); });
        return true;
    }
    bool recibir() override {
        empezar(Llamada::recibir);
        enviados.push_back(enviando_);
        EXPECT_EQ(enviando_.size(), total_) << "WinHTTP waits for the whole announced body";
        if (vuelta_.errorAlRecibir)
            completar([this, e = *vuelta_.errorAlRecibir] { x->alFallar(Llamada::recibir, e); });
        else
            completar([this] { x->alRecibir(); });
        return true;
    }
    std::optional<int> estado() override {
        usar();
        return vuelta_.estado;
    }
    std::optional<EsquemasOfrecidos> esquemas() override {
        usar();
        if (vuelta_.esquemas == 0) return std::nullopt;
        return EsquemasOfrecidos{vuelta_.esquemas, vuelta_.esquemas, vuelta_.objetivo};
    }
    bool fijarCredenciales(
        Objetivo objetivo, std::uint32_t esquema,
        const std::optional<std::pair<std::string, std::string>>& usuarioYClave) override {
        usar();
        credenciales.push_back({objetivo, esquema, usuarioYClave});
        return true;
    }
    std::string cabeceras() override {
        usar();
        return "HTTP/1.1 " + std::to_string(vuelta_.estado) + " X\r\nX-Prueba: si\r\n\r\n";
    }
    std::optional<std::uint64_t> largoDeclarado() override {
        usar();
        return vuelta_.declarado;
    }
    bool leer(std::span<char> destino) override {
        empezar(Llamada::leer);
        const auto n = std::min<std::size_t>({destino.size(), vuelta_.cuerpo.size() - leido_, 7});
        std::copy_n(vuelta_.cuerpo.data() + leido_, n, destino.data());
        leido_ += n;
        completar([this, n] { x->alLeer(static_cast<std::uint32_t>(n)); });
        return true;
    }
    void cerrar() override {
        ++cierres;
        if (cerrada_) ++llamadasTrasCierre;
        cerrada_ = true;
        // The pending call ends as cancelled; HANDLE_CLOSING is the last notification.
        avisos_.clear();
        if (pendiente_) {
            cerradaConLlamadaPendiente = true;
            const Llamada l = *pendiente_;
            avisos_.push_back([this, l] { x->alFallar(l, kCancelada); });
        }
        avisos_.push_back([this] {
            pendiente_.reset();
            cerrandoAvisado = true;
            x->alCerrarse();
        });
    }
    std::uint32_t ultimoError() override { return error_; }

    bool cerrandoAvisado = false;

private:
    void usar() {
        if (cerrada_) ++llamadasTrasCierre;
    }
    void empezar(Llamada l) {
        usar();
        if (pendiente_) ++llamadasConOtraPendiente;
        pendiente_ = l;
    }
    void completar(std::function<void()> aviso) {
        avisos_.push_back([this, aviso = std::move(aviso)] {
            pendiente_.reset();
            aviso();
        });
    }

    std::deque<std::function<void()>> avisos_;
    std::optional<Llamada> pendiente_;
    bool cerrada_ = false;
    Vuelta vuelta_;
    std::string enviando_;
    std::uint32_t total_ = 0;
    std::size_t leido_ = 0;
    std::uint32_t error_ = 0;
};

// One request driven through the fake layer.
struct Banco {
    CapaFalsa capa;
    SolicitudHTTP s;
    std::optional<ResultadoHTTP> resultado;
    int fines = 0;
    std::unique_ptr<IntercambioWinHTTP> x;

    void arrancar(PedidoWinHTTP p) {
        p.solicitud = &s;
        if (p.limite2xx == 0) p.limite2xx = 1 << 20;
        if (p.limiteOtros == 0) p.limiteOtros = 1 << 20;
        x = std::make_unique<IntercambioWinHTTP>(capa, std::move(p), [this](ResultadoHTTP r) {
            ++fines;
            EXPECT_TRUE(capa.cerrandoAvisado) << "the end comes only after HANDLE_CLOSING";
            resultado = std::move(r);
        });
        capa.x = x.get();
        x->arrancar();
    }
    void correr() { capa.bombear(); }
    const RespuestaHTTP& respuesta() const { return std::get<RespuestaHTTP>(*resultado); }
    // What every request shares, whatever its outcome.
    void comprobarCierre() {
        EXPECT_EQ(fines, 1);
        EXPECT_EQ(capa.cierres, 1);
        EXPECT_EQ(capa.llamadasTrasCierre, 0);
        EXPECT_EQ(capa.llamadasConOtraPendiente, 0);
        for (const auto& [opcion, valor] : capa.opciones)
            EXPECT_NE(opcion, kOpcionPoliticaAutologon) << "the logon policy stays WinHTTP's own";
    }
};

// ---------------------------------------------------------------------------------
// The proxy's sign-in and WinHTTP's requests to send again.

struct CasoProxy {
    const char* nombre;
    std::optional<std::pair<std::string, std::string>> credencialURL;
    std::vector<Vuelta> guion;
    int estadoFinal;  // 0: no answer
    std::vector<Credencial> credenciales;
    friend void PrintTo(const CasoProxy& c, std::ostream* os) { *os << c.nombre; }
};

class WinHTTPProxy : public testing::TestWithParam<CasoProxy> {};

TEST_P(WinHTTPProxy, CredencialSoloAlProxyYReenvios) {
    const auto& c = GetParam();
    Banco b;
    b.s = SolicitudHTTP{"POST", "https://origen.example/x", {}, std::nullopt, false};
    static const std::string kCuerpo = "{\"a\":1}";
    b.s.cuerpo = CuerpoHTTP(kCuerpo);
    b.capa.guion.assign(c.guion.begin(), c.guion.end());
    b.arrancar(PedidoWinHTTP{.conProxy = true, .credencialProxy = c.credencialURL});
    b.correr();
    ASSERT_TRUE(b.resultado);
    if (c.estadoFinal == 0) {
        EXPECT_TRUE(std::holds_alternative<SinRespuesta>(*b.resultado));
    } else {
        ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(*b.resultado))
            << std::get<SinRespuesta>(*b.resultado).detalle;
        EXPECT_EQ(b.respuesta().estado, c.estadoFinal);
    }
    EXPECT_EQ(b.capa.credenciales, c.credenciales);
    for (const auto& cr : b.capa.credenciales) EXPECT_EQ(cr.objetivo, Objetivo::proxy);
    // Every send carried the whole body, from its first byte.
    for (const auto& e : b.capa.enviados) EXPECT_EQ(e, kCuerpo);
    b.comprobarCierre();
}

const Vuelta k407Negotiate{407, kNegotiate | kNTLM, Objetivo::proxy};
const Vuelta k407Basic{407, kBasic, Objetivo::proxy};
const Vuelta k200{200, 0, Objetivo::servidor, "{\"ok\":true}"};
Vuelta reenviarAlEnviar() {
    Vuelta v;
    v.errorAlEnviar = kErrorReenviar;
    return v;
}
Vuelta reenviarAlRecibir() {
    Vuelta v;
    v.errorAlRecibir = kErrorReenviar;
    return v;
}
const Credencial kProcesoNegotiate{Objetivo::proxy, kNegotiate, std::nullopt};
const std::pair<std::string, std::string> kUsuario{"ana", "s3creta"};

INSTANTIATE_TEST_SUITE_P(
    Tabla, WinHTTPProxy,
    testing::Values(
        // The documented flow: 407, the proxy credential, 12032, the same request again
        // with the proxy credential set again, the answer.
        CasoProxy{"desafio407Luego12032AlRecibir",
                  std::nullopt,
                  {k407Negotiate, reenviarAlRecibir(), k200},
                  200,
                  {kProcesoNegotiate, kProcesoNegotiate}},
        CasoProxy{"desafio407Luego12032AlEnviar",
                  std::nullopt,
                  {k407Negotiate, reenviarAlEnviar(), k200},
                  200,
                  {kProcesoNegotiate, kProcesoNegotiate}},
        CasoProxy{"desafioBasicConLaCredencialDeLaURL",
                  kUsuario,
                  {k407Basic, reenviarAlRecibir(), k200},
                  200,
                  {Credencial{Objetivo::proxy, kBasic, kUsuario},
                   Credencial{Objetivo::proxy, kBasic, kUsuario}}},
        CasoProxy{"sinDesafio12032SeReenvia", std::nullopt, {reenviarAlRecibir(), k200}, 200, {}},
        // The origin's own challenge after the tunnel is the answer: no credential for it.
        CasoProxy{"origen401NegotiateTrasElTunel",
                  std::nullopt,
                  {k407Negotiate, Vuelta{401, kNegotiate | kNTLM, Objetivo::servidor}},
                  401,
                  {kProcesoNegotiate}},
        CasoProxy{"origen401SinProxyDesafiado",
                  kUsuario,
                  {Vuelta{401, kNegotiate | kBasic, Objetivo::servidor}},
                  401,
                  {}},
        CasoProxy{"segundo407EsLaRespuesta",
                  std::nullopt,
                  {k407Negotiate, k407Negotiate},
                  407,
                  {kProcesoNegotiate}},
        // Basic needs a user and password the configuration did not give.
        CasoProxy{"basicSinCredencialEsLaRespuesta", std::nullopt, {k407Basic}, 407, {}},
        // Bounded: the first send and three more, then the error ends it.
        CasoProxy{"reenviosAcotados",
                  std::nullopt,
                  {reenviarAlEnviar(), reenviarAlEnviar(), reenviarAlEnviar(), reenviarAlEnviar(),
                   reenviarAlEnviar(), k200},
                  0,
                  {}}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(WinHTTPIntercambio, ReenviosAcotadosSonCuatroEnvios) {
    Banco b;
    b.s = SolicitudHTTP{"GET", "https://origen.example/x", {}, std::nullopt, true};
    for (int i = 0; i < 6; ++i) b.capa.guion.push_back(reenviarAlEnviar());
    b.arrancar(PedidoWinHTTP{});
    b.correr();
    ASSERT_TRUE(b.resultado);
    EXPECT_EQ(std::get<SinRespuesta>(*b.resultado).detalle, "WinHttpSendRequest: error 12032");
    EXPECT_EQ(b.capa.guion.size(), 6u - (1 + kReenviosMaximos));
    b.comprobarCierre();
}

TEST(WinHTTPIntercambio, Un407SinProxyEsLaRespuesta) {
    Banco b;
    b.s = SolicitudHTTP{"GET", "https://origen.example/x", {}, std::nullopt, true};
    b.capa.guion = {k407Negotiate};
    b.arrancar(PedidoWinHTTP{.conProxy = false});
    b.correr();
    EXPECT_EQ(b.respuesta().estado, 407);
    EXPECT_TRUE(b.capa.credenciales.empty());
    b.comprobarCierre();
}

// ---------------------------------------------------------------------------------
// The body in blocks, the limits per status, a body shorter than announced.

TEST(WinHTTPIntercambio, CuerpoEnTrozosEscritosHastaElFinAunTrasUnDesafio) {
    Banco b;
    const std::string a = "primero-", c = "tercero, el último";
    const std::vector<std::string_view> trozos{a, "", "segundo-", c};
    b.s = SolicitudHTTP{"POST", "https://origen.example/x", {}, CuerpoHTTP(trozos), false};
    b.capa.maxEscritura = 3;  // WinHTTP may write less than it was given
    b.capa.guion = {k407Negotiate, k200};
    b.arrancar(PedidoWinHTTP{.conProxy = true});
    b.correr();
    EXPECT_EQ(b.respuesta().estado, 200);
    EXPECT_EQ(b.capa.enviados, (std::vector<std::string>{"primero-segundo-tercero, el último",
                                                         "primero-segundo-tercero, el último"}));
    b.comprobarCierre();
}

struct CasoLimite {
    const char* nombre;
    int estado;
    std::string cuerpo;
    std::optional<std::uint64_t> declarado;
    std::string esperado;
    bool incompleto;
    friend void PrintTo(const CasoLimite& c, std::ostream* os) { *os << c.nombre; }
};

class WinHTTPLimites : public testing::TestWithParam<CasoLimite> {};

TEST_P(WinHTTPLimites, CuerpoSegunSuEstado) {
    const auto& c = GetParam();
    Banco b;
    b.s = SolicitudHTTP{"GET", "https://origen.example/x", {}, std::nullopt, true};
    b.capa.guion = {Vuelta{c.estado, 0, Objetivo::servidor, c.cuerpo, c.declarado}};
    b.arrancar(PedidoWinHTTP{.limite2xx = 10, .limiteOtros = 4});
    b.correr();
    ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(*b.resultado));
    EXPECT_EQ(b.respuesta().estado, c.estado);
    EXPECT_EQ(b.respuesta().cuerpo, c.esperado);
    EXPECT_EQ(b.respuesta().cuerpoIncompleto, c.incompleto);
    EXPECT_EQ(b.respuesta().cabeceras,
              (std::vector<std::pair<std::string, std::string>>{{"X-Prueba", "si"}}));
    b.comprobarCierre();
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, WinHTTPLimites,
    testing::Values(CasoLimite{"exitoBajoElLimite", 200, "0123456789", 10, "0123456789", false},
                    CasoLimite{"exitoSobreElLimite", 200, "0123456789abcdefghij", std::nullopt,
                               "0123456789", false},
                    CasoLimite{"errorSobreSuLimite", 503, "0123456789", std::nullopt, "0123",
                               false},
                    CasoLimite{"vacio", 204, "", 12, "", false},
                    CasoLimite{"masCortoQueSuLargo", 200, "01234", 9, "01234", true}),
    [](const auto& i) { return std::string(i.param.nombre); });

// ---------------------------------------------------------------------------------
// A handle closed while a call runs: only through WinHttpCloseHandle, and the end
// only after HANDLE_CLOSING.

enum class Fin { cancelar, vencer, abandonar };

struct CasoCierre {
    const char* nombre;
    Llamada pendiente;  // the call under way when the request is ended
    Fin como;
    bool conRespuesta;  // an answer, its body incomplete, is the outcome
    friend void PrintTo(const CasoCierre& c, std::ostream* os) { *os << c.nombre; }
};

class WinHTTPCierre : public testing::TestWithParam<CasoCierre> {};

TEST_P(WinHTTPCierre, CerrarConUnaLlamadaEnCurso) {
    const auto& c = GetParam();
    Banco b;
    static const std::string a = "abc", d = "def";
    static const std::vector<std::string_view> trozos{a, d};
    b.s = SolicitudHTTP{"POST", "https://origen.example/x", {}, CuerpoHTTP(trozos), false};
    b.capa.guion = {Vuelta{200, 0, Objetivo::servidor, std::string(100, 'x')}};
    b.arrancar(PedidoWinHTTP{});
    // Deliver notifications until the chosen call is the one under way.
    int pasos = 0;
    auto pendienteEs = [&] {
        switch (c.pendiente) {
            case Llamada::enviar:
                return pasos == 0;
            case Llamada::escribir:
                return pasos == 1;
            case Llamada::recibir:
                return pasos == 2;
            case Llamada::leer:
                return pasos == 3;
        }
        return false;
    };
    while (!pendienteEs()) {
        ASSERT_TRUE(b.capa.hayPendiente());
        // One notification at a time.
        b.capa.bombear1();
        ++pasos;
    }
    ASSERT_TRUE(b.capa.hayPendiente());
    switch (c.como) {
        case Fin::cancelar:
            b.x->cancelar();
            break;
        case Fin::vencer:
            b.x->vencer();
            break;
        case Fin::abandonar:
            b.x->abandonar();
            break;
    }
    EXPECT_EQ(b.capa.cierres, 1);
    EXPECT_TRUE(b.capa.cerradaConLlamadaPendiente);
    EXPECT_EQ(b.fines, 0) << "no end before HANDLE_CLOSING";
    // A second cancellation, or the deadline after it, closes nothing more.
    b.x->cancelar();
    b.x->vencer();
    b.x->abandonar();
    b.correr();
    ASSERT_TRUE(b.resultado);
    if (c.conRespuesta) {
        ASSERT_TRUE(std::holds_alternative<RespuestaHTTP>(*b.resultado));
        EXPECT_TRUE(b.respuesta().cuerpoIncompleto);
    } else {
        const auto& sin = std::get<SinRespuesta>(*b.resultado);
        EXPECT_EQ(sin.cancelado, c.como != Fin::vencer);
        EXPECT_EQ(sin.detalle, c.como == Fin::vencer ? "plazo vencido" : "cancelada");
    }
    b.comprobarCierre();
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, WinHTTPCierre,
    testing::Values(CasoCierre{"canceladaAlEnviar", Llamada::enviar, Fin::cancelar, false},
                    CasoCierre{"canceladaAlEscribir", Llamada::escribir, Fin::cancelar, false},
                    CasoCierre{"canceladaEsperandoLaRespuesta", Llamada::recibir, Fin::cancelar,
                               false},
                    CasoCierre{"vencidaEsperandoLaRespuesta", Llamada::recibir, Fin::vencer, false},
                    CasoCierre{"canceladaLeyendo", Llamada::leer, Fin::cancelar, true},
                    CasoCierre{"vencidaLeyendo", Llamada::leer, Fin::vencer, true},
                    // Stopping the engine: no answer, even with the header block in.
                    CasoCierre{"abandonadaLeyendo", Llamada::leer, Fin::abandonar, false}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(WinHTTPIntercambio, UnaRespuestaCompletaTambienCierraYEsperaAlCierre) {
    Banco b;
    b.s = SolicitudHTTP{"GET", "https://origen.example/x", {}, std::nullopt, true};
    b.capa.guion = {k200};
    b.arrancar(PedidoWinHTTP{});
    b.correr();
    EXPECT_EQ(b.respuesta().cuerpo, "{\"ok\":true}");
    EXPECT_FALSE(b.respuesta().cuerpoIncompleto);
    b.comprobarCierre();
}

TEST(WinHTTPIntercambio, PlazoVencidoAntesDeEmpezarNoEnvia) {
    Banco b;
    b.s = SolicitudHTTP{"GET", "https://origen.example/x", {}, std::nullopt, true};
    b.capa.guion = {k200};
    b.arrancar(PedidoWinHTTP{.plazo = Contexto::Reloj::now() - std::chrono::seconds(1)});
    b.correr();
    EXPECT_EQ(std::get<SinRespuesta>(*b.resultado).detalle, "plazo vencido");
    EXPECT_EQ(b.capa.guion.size(), 1u);
    b.comprobarCierre();
}

}  // namespace
}  // namespace norvek::plataforma::winhttp
