// Registration of the service and the waits on it, against a service manager
// of the test's own that records what it is asked, and a clock that moves
// only when the code sleeps.
#include "servicio/control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "config_prueba.hpp"
#include "plataforma/registro_eventos.hpp"

namespace norvek {
namespace {

using plataforma::AccionesFallo;
using plataforma::ConfigServicio;
using plataforma::EstadoServicio;
using plataforma::FallaSistema;
using plataforma::HechoSistema;
using plataforma::ResultadoSistema;

// The path holds a space, so the expected command line below wraps it in quotes; without them
// "C:\Program" could be taken as the program.
constexpr const char* kPrograma = R"(C:\Program Files\NorvekOCR\norvek-ocr.exe)";
constexpr const char* kLinea8585 =
    R"("C:\Program Files\NorvekOCR\norvek-ocr.exe" servicio --puerto 8585)";

// The list a service gets from CreateServiceW ("Service Security and Access Rights").
const std::string kListaPredeterminada =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"
    "(A;;CCLCSWLOCRRC;;;SU)";

// What the manager holds, shared by the manager and its open services.
struct Mundo {
    // Empty means the service is not registered: `abrir` then answers 1060, and a successful
    // `crear` fills it in.
    std::optional<ConfigServicio> config;
    std::string descripcion;
    bool diferido = false;
    std::uint32_t tipoSID = 0;
    std::optional<AccionesFallo> acciones;
    bool sinCaida = false;
    std::uint32_t preapagadoMs = 0;
    // Optional so that a list never written differs from one written empty; the same holds for
    // `acciones`.
    std::optional<std::vector<std::string>> privilegios;
    // What Windows gives a new service.
    std::string lista = kListaPredeterminada;
    // Only records the deletion: `config` stays as it was, so a test can look at both.
    bool eliminado = false;
    // Holds calls in order, failed ones included. A call refused for lack of a right is left out,
    // and opening the service is not noted.
    std::vector<std::string> llamadas;
    std::map<std::string, FallaSistema> fallas;            // operation -> its failure
    // Must hold at least one state before the first query, since the query reads the front without
    // checking.
    std::deque<ResultadoSistema<EstadoServicio>> estados;  // the last one repeats
    std::deque<HechoSistema> respuestasDetener;            // before `fallas`, one per stop control

    // Notes the call before looking for a failure, so a failed attempt still appears in
    // `llamadas`. It changes nothing else: the caller applies its effect only on success, as a
    // manager that refuses leaves the service untouched.
    HechoSistema llamar(const std::string& operacion) {
        llamadas.push_back(operacion);
        const auto f = fallas.find(operacion);
        if (f != fallas.end()) return std::unexpected(f->second);
        return {};
    }
};

// An open handle on the shared `Mundo`. Writes pass through `llamar`, which checks the right,
// notes the call and returns any planned failure; only then does the new value reach `m_`, so a
// failed write leaves the old one.
class ServicioFalso : public plataforma::Servicio {
public:
    // Opened with the rights in `acceso`: as on Windows, an operation without
    // the right it needs is refused.
    ServicioFalso(Mundo& m, std::uint32_t acceso) : m_(m), acceso_(acceso) {}
    // Needs `config` to be set. `abrir` and `crear` see to that, but a handle built directly on an
    // empty `Mundo`, as in the waiting tests below, must not call it.
    ResultadoSistema<ConfigServicio> leerConfig() override {
        if (auto r = llamar(plataforma::kAccesoLeerConfig, "leerConfig"); !r)
            return std::unexpected(r.error());
        return *m_.config;
    }
    HechoSistema cambiarConfig(const ConfigServicio& c) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig, "cambiarConfig");
        if (r) m_.config = c;
        return r;
    }
    HechoSistema escribirDescripcion(std::string_view d) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig, "descripcion");
        if (r) m_.descripcion = d;
        return r;
    }
    HechoSistema escribirInicioDiferido(bool d) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig, "diferido");
        if (r) m_.diferido = d;
        return r;
    }
    HechoSistema escribirTipoSID(std::uint32_t t) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig, "tipoSID");
        if (r) m_.tipoSID = t;
        return r;
    }
    // Needs two rights at once, because the actions may restart the service: a handle opened
    // without the right to start it is refused even if it may change the configuration.
    HechoSistema escribirAccionesFallo(const AccionesFallo& a) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig | plataforma::kAccesoIniciar, "acciones");
        if (r) m_.acciones = a;
        return r;
    }
    HechoSistema escribirAccionesSinCaida(bool a) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig, "sinCaida");
        if (r) m_.sinCaida = a;
        return r;
    }
    HechoSistema escribirPreapagado(std::uint32_t ms) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig, "preapagado");
        if (r) m_.preapagadoMs = ms;
        return r;
    }
    HechoSistema escribirPrivilegiosRequeridos(const std::vector<std::string>& p) override {
        auto r = llamar(plataforma::kAccesoCambiarConfig, "privilegios");
        if (r) m_.privilegios = p;
        return r;
    }
    ResultadoSistema<std::string> leerListaAcceso() override {
        if (auto r = llamar(plataforma::kAccesoLeerLista, "leerLista"); !r)
            return std::unexpected(r.error());
        return m_.lista;
    }
    HechoSistema escribirListaAcceso(std::string_view sddl) override {
        auto r = llamar(plataforma::kAccesoEscribirLista, "escribirLista");
        if (r) m_.lista = sddl;
        return r;
    }
    // Takes its failures from `estados` and not from `fallas`, so a single query in the middle of
    // a wait can fail. The last state is never removed: with {4, 3} the first query gives 4 and
    // later ones give 3 for as long as the wait lasts.
    ResultadoSistema<EstadoServicio> consultarEstado() override {
        if (auto r = permitido(plataforma::kAccesoConsultarEstado); !r)
            return std::unexpected(r.error());
        m_.llamadas.push_back("consultar");
        auto e = m_.estados.front();
        if (m_.estados.size() > 1) m_.estados.pop_front();
        return e;
    }
    HechoSistema iniciar() override { return llamar(plataforma::kAccesoIniciar, "iniciar"); }
    // Answers come first from `respuestasDetener`, one per control, and from `fallas` once that
    // queue is empty. Either path notes "detener" exactly once, which the counts of controls rely
    // on.
    HechoSistema enviarDetener() override {
        if (auto r = permitido(plataforma::kAccesoDetener); !r) return r;
        if (m_.respuestasDetener.empty()) return llamar(plataforma::kAccesoDetener, "detener");
        m_.llamadas.push_back("detener");
        auto r = m_.respuestasDetener.front();
        m_.respuestasDetener.pop_front();
        return r;
    }
    HechoSistema eliminar() override {
        auto r = llamar(plataforma::kAccesoEliminar, "eliminar");
        if (r) m_.eliminado = true;
        return r;
    }

private:
    // Every bit of `derecho` must be present, not just one; this matters for the failure actions,
    // which ask for two rights together.
    HechoSistema permitido(std::uint32_t derecho) const {
        if ((acceso_ & derecho) != derecho)
            return std::unexpected(
                FallaSistema{plataforma::kErrorAccesoDenegado, "Acceso denegado."});
        return {};
    }
    // The right is checked before the call is noted, so an operation tried with too few rights
    // gives an access error and no entry in `llamadas`.
    HechoSistema llamar(std::uint32_t derecho, const std::string& operacion) {
        if (auto r = permitido(derecho); !r) return r;
        return m_.llamar(operacion);
    }

    // A reference, so handles opened one after another see the same state; the `Mundo` has to
    // outlive them.
    Mundo& m_;
    std::uint32_t acceso_;
};

// Opens and creates handles on one `Mundo`. Whether `config` is set decides if the code under test
// finds a service to update or has to create one.
class AdministradorFalso : public plataforma::AdministradorServicios {
public:
    explicit AdministradorFalso(Mundo& m) : m_(m) {}
    // Not noted in `llamadas`, which is why the expected lists begin with "crear" or "leerConfig".
    // The handle keeps exactly the rights asked for, so asking for too few makes a later operation
    // fail.
    ResultadoSistema<std::unique_ptr<plataforma::Servicio>> abrir(std::string_view nombre,
                                                                  std::uint32_t acceso) override {
        EXPECT_EQ(nombre, "NorvekOCR");
        if (!m_.config) return std::unexpected(FallaSistema{1060, "no existe"});
        return std::make_unique<ServicioFalso>(m_, acceso);
    }
    // A planned failure leaves `config` empty, as if the service had never existed.
    ResultadoSistema<std::unique_ptr<plataforma::Servicio>> crear(std::string_view nombre,
                                                                  const ConfigServicio& c,
                                                                  std::uint32_t acceso) override {
        EXPECT_EQ(nombre, "NorvekOCR");
        if (auto r = m_.llamar("crear"); !r) return std::unexpected(r.error());
        m_.config = c;
        return std::make_unique<ServicioFalso>(m_, acceso);
    }

private:
    Mundo& m_;
};

// The event source goes to a scratch folder of the simulated manager.
class ServicioRegistro : public testing::Test {
protected:
    // Declared before `servicios`, which reads its path when it is built; members are built in
    // this order and destroyed in reverse, so the variable goes before the folder does.
    prueba::CarpetaTemporal carpeta;
    // Points the simulated manager at the scratch folder for the length of one test, so event
    // sources from one test are not seen by the next.
    prueba::VariableTemporal servicios{"NORVEK_SERVICIOS_DIR", carpeta.ruta().string()};
    Mundo mundo;
    AdministradorFalso adm{mundo};
};

TEST_F(ServicioRegistro, CreaElServicioConTodosSusValores) {
    // `config` is empty here, so this run takes the path that creates the service and hands back
    // its open handle.
    auto s = registrarServicio(adm, kPrograma, 8585);
    ASSERT_TRUE(s) << s.error().mensaje();
    ASSERT_NE(*s, nullptr);
    const ConfigServicio esperada{.tipo = 0x10,
                                  .inicio = 2,
                                  .controlErrores = 1,
                                  .lineaComandos = kLinea8585,
                                  .cuenta = "NT SERVICE\\NorvekOCR",
                                  .nombreVisible = "NORVEK-OCR (puente local)"};
    EXPECT_EQ(mundo.config, esperada);
    EXPECT_EQ(mundo.descripcion,
              "Puente local de NORVEK-OCR en 127.0.0.1 para aplicaciones del servidor.");
    EXPECT_TRUE(mundo.diferido);
    EXPECT_EQ(mundo.tipoSID, 1u);
    // The counter of failures resets after 86400 seconds, one day; the three delays are in
    // milliseconds: 10, 30 and 60 seconds.
    const AccionesFallo acciones{.reinicioSegundos = 86400,
                                 .acciones = {{1, 10000}, {1, 30000}, {1, 60000}}};
    EXPECT_EQ(mundo.acciones, acciones);
    EXPECT_TRUE(mundo.sinCaida);
    // Windows waits for the bridge's longest graceful stop when it shuts down.
    EXPECT_EQ(mundo.preapagadoMs, 340000u);
    // The failure actions come after the registration itself.
    // Only the privilege the bridge uses; query rights for Authenticated Users
    // added to what Windows gave, nothing else changed.
    EXPECT_EQ(mundo.privilegios, std::vector<std::string>{"SeChangeNotifyPrivilege"});
    EXPECT_EQ(mundo.lista, kListaPredeterminada + "(A;;LC;;;AU)");
    // Comparing the whole list catches a missing, repeated or misplaced call. The access list is
    // read before it is written because the new entry is added to what was there. The last three
    // calls are the ones whose failure does not undo the registration, as the failure table below
    // checks.
    EXPECT_EQ(mundo.llamadas,
              (std::vector<std::string>{"crear", "tipoSID", "diferido", "descripcion",
                                        "privilegios", "leerLista", "escribirLista", "acciones",
                                        "sinCaida", "preapagado"}));
    EXPECT_TRUE(std::filesystem::exists(carpeta.ruta() / "origenes" / "NorvekOCR"));

    // Again, with the source and the entry in place: still a success, and the
    // list is not written twice.
    mundo.llamadas.clear();
    // With `config` now set this run updates instead of creating, and the event source already
    // being complete must not turn it into an error.
    EXPECT_TRUE(registrarServicio(adm, kPrograma, 8585));
    EXPECT_EQ(mundo.lista, kListaPredeterminada + "(A;;LC;;;AU)");
    EXPECT_EQ(std::count(mundo.llamadas.begin(), mundo.llamadas.end(), "escribirLista"), 0);
}

// An access list in its text form, and what it must become; the two are equal when nothing is to
// be added.
struct CasoLista {
    const char* nombre;
    std::string actual;
    std::string nueva;
};

class ServicioListaAcceso : public testing::TestWithParam<CasoLista> {};

TEST_P(ServicioListaAcceso, SoloAnadeLaConsultaDeAutenticados) {
    EXPECT_EQ(listaConConsultaAutenticados(GetParam().actual), GetParam().nueva);
}

// The new entry goes at the end of the D: part, which is not always the end of the text: with a
// system list, it lands before "S:". Entries already there keep their place. The case names become
// test names, so they use only letters and digits and must not repeat.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ServicioListaAcceso,
    testing::Values(CasoLista{"predeterminada", kListaPredeterminada,
                              kListaPredeterminada + "(A;;LC;;;AU)"},
                    CasoLista{"yaEsta", "D:(A;;LC;;;AU)(A;;GA;;;SY)", "D:(A;;LC;;;AU)(A;;GA;;;SY)"},
                    // Another allow entry for Authenticated Users that includes the right counts.
                    CasoLista{"masDerechos", "D:(A;;CCLCSWRPWPDTLOCRRC;;;S-1-5-11)",
                              "D:(A;;CCLCSWRPWPDTLOCRRC;;;S-1-5-11)"},
                    CasoLista{"sinElDerecho", "D:(A;;CC;;;AU)", "D:(A;;CC;;;AU)(A;;LC;;;AU)"},
                    // A deny entry grants nothing; it stays, and so does its order.
                    CasoLista{"denegado", "D:(D;;LC;;;AU)(A;;GA;;;SY)",
                              "D:(D;;LC;;;AU)(A;;GA;;;SY)(A;;LC;;;AU)"},
                    CasoLista{"conFlags", "D:P(A;;GA;;;SY)", "D:P(A;;GA;;;SY)(A;;LC;;;AU)"},
                    CasoLista{"conListaDeSistema", "D:(A;;GA;;;SY)S:(AU;FA;GA;;;WD)",
                              "D:(A;;GA;;;SY)(A;;LC;;;AU)S:(AU;FA;GA;;;WD)"},
                    CasoLista{"vacia", "D:", "D:(A;;LC;;;AU)"}),
    [](const auto& i) { return std::string(i.param.nombre); });

// A registration of the event source that was cut short is completed by
// the next installation; a complete one is left alone.
TEST_F(ServicioRegistro, OrigenDeEventosIncompletoSeRepara) {
    const auto ruta = carpeta.ruta() / "origenes" / "NorvekOCR";
    // Creates only the folder above the source; `ruta` itself is then written as a file holding
    // the first of its three values.
    std::filesystem::create_directories(ruta.parent_path());
    prueba::escribir(ruta.string(), "CustomSource=1\n", 0644);
    ASSERT_TRUE(registrarServicio(adm, kPrograma, 8585));
    const std::string completo =
        "CustomSource=1\n"
        "EventMessageFile=%SystemRoot%\\System32\\EventCreate.exe\n"
        "TypesSupported=7\n";
    // The whole file is compared, so a repair that repeated the value already there, or left one
    // out, would fail.
    std::ifstream f(ruta);
    std::string leido{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_EQ(leido, completo);
    // Called directly, a complete source is reported as an error with its own code;
    // `registrarServicio` is what accepts that as success.
    const auto r = plataforma::registrarOrigenEventos("NorvekOCR");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, plataforma::kErrorYaExiste);
}

// The values as read from the event source, in order: own source, message file and types; an
// absent one is `nullopt`.
struct CasoOrigen {
    const char* nombre;
    plataforma::ValoresOrigenEventos valores;
    bool completo;
};

class ServicioOrigenEventos : public testing::TestWithParam<CasoOrigen> {};

TEST_P(ServicioOrigenEventos, Completo) {
    EXPECT_EQ(plataforma::origenCompleto(GetParam().valores), GetParam().completo);
}

constexpr const char* kMensajes = "%SystemRoot%\\System32\\EventCreate.exe";

// Being present is not enough: the message file must be the expected one, and the types must cover
// what 7 covers. A source with types 1 lacks two of its three bits and counts as incomplete.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ServicioOrigenEventos,
    testing::Values(CasoOrigen{"completo", {1, kMensajes, 7}, true}, CasoOrigen{"vacio", {}, false},
                    CasoOrigen{"sinArchivo", {1, std::nullopt, 7}, false},
                    CasoOrigen{"sinTipos", {1, kMensajes, std::nullopt}, false},
                    CasoOrigen{"noPropio", {std::nullopt, kMensajes, 7}, false},
                    CasoOrigen{"otroArchivo", {1, "%SystemRoot%\\System32\\otro.dll", 7}, false},
                    CasoOrigen{"soloErrores", {1, kMensajes, 1}, false}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST_F(ServicioRegistro, ActualizaSinTocarTipoNiDependencias) {
    // The fields start with values a new registration would not use, so the test can tell those
    // kept from those replaced: 0x110 must survive although a new service gets 0x10, while start 3
    // must become 2.
    mundo.config = ConfigServicio{.tipo = 0x110,
                                  .inicio = 3,
                                  .controlErrores = 0,
                                  .lineaComandos = kLinea8585,
                                  .grupoCarga = "Grupo",
                                  .etiqueta = 7,
                                  .dependencias = {"Tcpip"},
                                  .cuenta = "LocalSystem",
                                  .nombreVisible = "viejo"};
    auto s = registrarServicio(adm, R"(D:\NorvekOCR\norvek-ocr.exe)", 9001);
    ASSERT_TRUE(s) << s.error().mensaje();
    // The new path has no space, so its command line carries no quotes, unlike `kLinea8585`.
    const ConfigServicio esperada{
        .tipo = 0x110,
        .inicio = 2,
        .controlErrores = 1,
        .lineaComandos = R"(D:\NorvekOCR\norvek-ocr.exe servicio --puerto 9001)",
        .grupoCarga = "Grupo",
        .etiqueta = 7,
        .dependencias = {"Tcpip"},
        .cuenta = "NT SERVICE\\NorvekOCR",
        .nombreVisible = "NORVEK-OCR (puente local)"};
    EXPECT_EQ(mundo.config, esperada);
    // Reading comes first because the type, load group, tag and dependencies written back are
    // taken from what was read.
    EXPECT_EQ(mundo.llamadas.front(), "leerConfig");
    EXPECT_TRUE(mundo.diferido);
    EXPECT_EQ(mundo.tipoSID, 1u);
    EXPECT_TRUE(mundo.acciones.has_value());
}

// One planned failure and its outcome. `registrado` chooses between updating and creating, and
// `eliminado` tells whether the service must have been removed again.
struct CasoFallaRegistro {
    const char* nombre;
    bool registrado;
    const char* operacion;  // the one that fails
    std::string mensaje;    // "" when the registration still succeeds
    bool eliminado = false;
};

// Adds only the parameter interface, because the fixture already derives from `testing::Test`;
// `TestWithParam` would bring in a second copy of that base.
class ServicioRegistroFalla : public ServicioRegistro,
                              public testing::WithParamInterface<CasoFallaRegistro> {};

TEST_P(ServicioRegistroFalla, Informa) {
    const auto& c = GetParam();
    if (c.registrado) mundo.config = ConfigServicio{.tipo = 0x10, .lineaComandos = kLinea8585};
    // The same system failure is used throughout, so differences in the message come from the step
    // that failed.
    mundo.fallas[c.operacion] = FallaSistema{5, "Acceso denegado."};
    auto s = registrarServicio(adm, kPrograma, 8585);
    EXPECT_EQ(s ? "" : s.error().mensaje(), c.mensaje);
    if (!s) {
        EXPECT_EQ(codigoSalida(s.error()), 2);
    }
    // Checked on success too: a failure that is tolerated must not remove the service.
    EXPECT_EQ(mundo.eliminado, c.eliminado);
}

// When "crear" itself fails there is nothing to undo; when "tipoSID" fails just after it, the
// half-made service is deleted. On an update the same failure leaves the service in place, since
// it was there before. A failure in "acciones" is reported but the service stays, and failures in
// "sinCaida" and "preapagado" still count as success.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ServicioRegistroFalla,
    testing::Values(
        CasoFallaRegistro{"lectura", true, "leerConfig",
                          "No se pudo leer la configuración del servicio existente."},
        CasoFallaRegistro{"actualizacion", true, "cambiarConfig",
                          "No se pudo actualizar el servicio NorvekOCR: Acceso denegado."},
        CasoFallaRegistro{"extendidaAlActualizar", true, "descripcion",
                          "No se pudo actualizar el servicio NorvekOCR: Acceso denegado."},
        CasoFallaRegistro{"creacion", false, "crear",
                          "No se pudo registrar el servicio NorvekOCR: Acceso denegado."},
        CasoFallaRegistro{"extendidaAlCrear", false, "tipoSID",
                          "No se pudo registrar el servicio NorvekOCR: Acceso denegado.", true},
        CasoFallaRegistro{"privilegiosAlActualizar", true, "privilegios",
                          "No se pudo actualizar el servicio NorvekOCR: Acceso denegado."},
        // A manager that does not know the setting (error 124, as Wine answers)
        // does not get a service that keeps every privilege of its account.
        CasoFallaRegistro{"privilegiosAlCrear", false, "privilegios",
                          "No se pudo registrar el servicio NorvekOCR: Acceso denegado.", true},
        CasoFallaRegistro{"leerListaAlCrear", false, "leerLista",
                          "No se pudo registrar el servicio NorvekOCR: Acceso denegado.", true},
        CasoFallaRegistro{"escribirListaAlActualizar", true, "escribirLista",
                          "No se pudo actualizar el servicio NorvekOCR: Acceso denegado."},
        CasoFallaRegistro{"acciones", false, "acciones",
                          "No se pudo configurar el reinicio automático del servicio."},
        CasoFallaRegistro{"sinCaida", false, "sinCaida", ""},
        CasoFallaRegistro{"preapagado", false, "preapagado", ""}),
    [](const auto& i) { return std::string(i.param.nombre); });

// A clock that moves only when the code sleeps.
struct RelojFalso {
    std::chrono::steady_clock::time_point t{};
    std::vector<std::chrono::milliseconds> pausas;
    // Both functions keep a pointer to this object, so it must stay alive and in place while the
    // wait runs. Each pause is noted and moves the time forward by its length, so a limit of 340
    // seconds passes without real waiting.
    RelojEspera reloj() {
        return {[this] { return t; },
                [this](std::chrono::milliseconds d) {
                    pausas.push_back(d);
                    t += d;
                }};
    }
};

// For waits where the process does not matter; `idProceso` keeps its default.
EstadoServicio en(std::uint32_t estado) {
    return {.estado = estado};
}

class ServicioEspera : public testing::Test {
protected:
    Mundo mundo;
    // Opened with the very rights the code uses for stopping, so the fake refuses any operation
    // that would need more. It refers to `mundo`, which is therefore declared first.
    ServicioFalso servicio{mundo, kAccesoDetencion};
    RelojFalso reloj;
    // Counts attempts, including those the manager refused, not just the controls that were
    // accepted.
    int controles() const {
        return static_cast<int>(
            std::count(mundo.llamadas.begin(), mundo.llamadas.end(), "detener"));
    }
};

TEST_F(ServicioEspera, DetenidoNoRecibeControl) {
    mundo.estados = {en(1)};
    EXPECT_TRUE(detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj()));
    EXPECT_EQ(controles(), 0);
    EXPECT_TRUE(reloj.pausas.empty());
}

TEST_F(ServicioEspera, DeteniendoSoloEspera) {
    // The first state, already stopping, rules out a control; the wait then asks again at once. It
    // finds 3, pauses, finds 3, pauses, and finds 1: four queries but two pauses.
    mundo.estados = {en(3), en(3), en(3), en(1)};
    EXPECT_TRUE(detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj()));
    EXPECT_EQ(controles(), 0);
    EXPECT_EQ(reloj.pausas,
              (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(500))));
}

TEST_F(ServicioEspera, NoActivoNoEsFalla) {
    mundo.estados = {en(4), en(4), en(1)};
    // The service ended between the query and the control. The refusal 1062 says there is nothing
    // left to stop, which is what the caller wanted.
    mundo.fallas["detener"] = FallaSistema{1062, "El servicio no se ha iniciado."};
    EXPECT_TRUE(detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj()));
    EXPECT_EQ(controles(), 1);
}

TEST_F(ServicioEspera, FallasDelSistemaPasanSinEnvolver) {
    mundo.estados = {en(4)};
    mundo.fallas["detener"] = FallaSistema{5, "Acceso denegado."};
    auto r = detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "Acceso denegado.");
    EXPECT_EQ(codigoSalida(r.error()), 2);

    // The planned refusal of the control is still in place; getting error 6 instead of 5 shows
    // that a failed query ends the stop before any control is sent.
    mundo.estados = {std::unexpected(FallaSistema{6, "Identificador no válido."})};
    r = detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "Identificador no válido.");
}

TEST_F(ServicioEspera, NoSeDetieneATiempo) {
    mundo.estados = {en(4), en(3)};
    const auto inicio = reloj.t;
    auto r = detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "El servicio NorvekOCR no se detuvo a tiempo.");
    // Time moves only in pauses of half a second, so the wait may not end early and may overrun by
    // less than a second.
    EXPECT_GE(reloj.t - inicio, std::chrono::seconds(340));
    EXPECT_LT(reloj.t - inicio, std::chrono::seconds(341));
}

// The one refusal that is worth trying again: the service exists but cannot take controls yet.
const FallaSistema kNoAcepta{1061, "El servicio no puede aceptar mensajes de control ahora."};

// Carries a process id, which lets the tests follow the wait for the process after the service
// reports stopped.
EstadoServicio conProceso(std::uint32_t estado, std::uint32_t id) {
    return {.estado = estado, .idProceso = id};
}

// `estados` and `respuestas` are consumed separately: a state for each query, an answer for each
// control. `respuestas` needs at least one element, because its last one is read without a check.
struct CasoDetenerPendiente {
    const char* nombre;
    std::vector<EstadoServicio> estados;
    std::vector<HechoSistema> respuestas;  // the last one repeats
    std::string mensaje;                   // "" on success
    int controles;
};

class ServicioDetenerPendiente : public ServicioEspera,
                                 public testing::WithParamInterface<CasoDetenerPendiente> {};

// A service that starts (delayed automatic start, a restart after a failure)
// cannot take the stop yet; it gets it once it can, within the same limit.
TEST_P(ServicioDetenerPendiente, EsperaHastaQueAcepta) {
    const auto& c = GetParam();
    mundo.estados.assign(c.estados.begin(), c.estados.end());
    // All answers but the last go in the queue, one use each. The last becomes the standing
    // answer: a failure is planted in `fallas`, while a success needs nothing there.
    mundo.respuestasDetener.assign(c.respuestas.begin(), c.respuestas.end() - 1);
    if (!c.respuestas.back()) mundo.fallas["detener"] = c.respuestas.back().error();
    const auto inicio = reloj.t;
    // The process is reported as gone at once, so the time measured belongs to the wait on the
    // service alone.
    const auto r = detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj(),
                                   [](std::uint32_t) { return false; });
    EXPECT_EQ(r ? "" : r.error().mensaje(), c.mensaje);
    EXPECT_EQ(controles(), c.controles);
    EXPECT_LE(reloj.t - inicio, std::chrono::seconds(340));
}

// In "iniciandoLuegoAcepta" the control is refused in both states 2 and accepted in state 4, hence
// three; states 3 and 1 need none. In "nuncaAcepta" there is one attempt at the start and one
// after each half second up to the limit: 340 / 0.5 = 680, plus the first, is 681.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ServicioDetenerPendiente,
    testing::Values(
        CasoDetenerPendiente{"iniciandoLuegoAcepta",
                             {en(2), en(2), en(4), en(3), en(1)},
                             {std::unexpected(kNoAcepta), std::unexpected(kNoAcepta), {}},
                             "",
                             3},
        CasoDetenerPendiente{
            "iniciandoYSeDetienePorSiMismo", {en(2), en(1)}, {std::unexpected(kNoAcepta)}, "", 1},
        // Someone else stopped it meanwhile: no control of ours is needed.
        CasoDetenerPendiente{"iniciandoLuegoDeteniendo",
                             {en(2), en(3), en(3), en(1)},
                             {std::unexpected(kNoAcepta)},
                             "",
                             1},
        CasoDetenerPendiente{"nuncaAcepta",
                             {en(2)},
                             {std::unexpected(kNoAcepta)},
                             "El servicio NorvekOCR no se detuvo a tiempo.",
                             681},
        // Any other refusal of the control ends the wait with its own text.
        CasoDetenerPendiente{
            "accesoDenegadoDespues",
            {en(2), en(4)},
            {std::unexpected(kNoAcepta), std::unexpected(FallaSistema{5, "Acceso denegado."})},
            "Acceso denegado.",
            2}),
    [](const auto& i) { return std::string(i.param.nombre); });

// After the manager reports stopped, the old process may still hold the
// program file for a moment: the stop returns once it has ended.
TEST_F(ServicioEspera, EsperaQueTermineElProceso) {
    // The stopped state reports process 0, so the id has to be remembered from an earlier query,
    // while the service still had it.
    mundo.estados = {conProceso(4, 77), conProceso(3, 77), conProceso(1, 0)};
    std::vector<std::uint32_t> consultados;
    // The check returns true while this is 3, 2 and 1, and false at 0: four questions about
    // process 77, with a pause after each of the first three.
    int vivoTodavia = 3;
    const auto r =
        detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj(), [&](std::uint32_t id) {
            consultados.push_back(id);
            return vivoTodavia-- > 0;
        });
    ASSERT_TRUE(r) << r.error().mensaje();
    EXPECT_EQ(consultados, (std::vector<std::uint32_t>(4, 77)));
    // One pause while stop pending, three while the process ended.
    EXPECT_EQ(reloj.pausas.size(), 4u);
}

TEST_F(ServicioEspera, ProcesoQueNoTerminaNoEsFalla) {
    // Goes from running to stopped with no pause between, so the time measured is just the wait
    // for the process.
    mundo.estados = {conProceso(4, 77), conProceso(1, 0)};
    const auto inicio = reloj.t;
    const auto r = detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj(),
                                   [](std::uint32_t) { return true; });
    ASSERT_TRUE(r) << r.error().mensaje();
    // Bounded: the copy or deletion that follows reports a file still in use.
    EXPECT_GE(reloj.t - inicio, std::chrono::seconds(30));
    // Allows one pause of half a second beyond the 30 seconds.
    EXPECT_LE(reloj.t - inicio, std::chrono::milliseconds(30500));
}

TEST_F(ServicioEspera, ProcesoQueNoTerminaRespetaElLimite) {
    const auto inicio = reloj.t;
    // The stop pending state uses most of the limit: the wait for the process keeps within it.
    mundo.estados = {conProceso(4, 77)};
    // Each of these 18 states costs a pause of 500 ms, so the service reports stopped at 9
    // seconds.
    for (int i = 0; i < 18; ++i) mundo.estados.push_back(conProceso(3, 77));
    mundo.estados.push_back(conProceso(1, 0));
    const auto r = detenerServicio(servicio, std::chrono::seconds(10), reloj.reloj(),
                                   [](std::uint32_t) { return true; });
    ASSERT_TRUE(r) << r.error().mensaje();
    // One second is left of the 10, and the wait for the process gets only that, not its usual 30.
    // Running out of it is still a success, because the service itself did stop.
    EXPECT_EQ(reloj.t - inicio, std::chrono::seconds(10));
}

TEST_F(ServicioEspera, DetenidoNoMiraProcesos) {
    mundo.estados = {conProceso(1, 0)};
    bool consultado = false;
    // The assignment also returns true, so a wrongly made check would both be noted and report the
    // process as alive.
    EXPECT_TRUE(detenerServicio(servicio, std::chrono::seconds(340), reloj.reloj(),
                                [&](std::uint32_t) { return consultado = true; }));
    EXPECT_FALSE(consultado);
}

// Shared by the two ways of not running, stopping early and reaching the limit, which give the
// user the same advice.
constexpr const char* kNoQuedo =
    "El servicio NorvekOCR no quedó en ejecución. Revise el Visor de eventos → Aplicación → "
    "origen NorvekOCR.";

TEST_F(ServicioEspera, EsperaHastaQueCorre) {
    // A failed query is not final here, unlike when stopping: it counts as not running yet. The
    // error and the two states 2 each cost a pause, three in all, before 4 ends the wait.
    mundo.estados = {std::unexpected(FallaSistema{5, "x"}), en(2), en(2), en(4)};
    EXPECT_TRUE(esperarEjecucion(servicio, std::chrono::seconds(30), reloj.reloj()));
    EXPECT_EQ(reloj.pausas.size(), 3u);
}

TEST_F(ServicioEspera, DetenidoMientrasEsperaFallaEnSeguida) {
    // Once the service has stopped, waiting longer is no use: it fails after the single pause that
    // followed state 2, not at the 30 second limit.
    mundo.estados = {en(2), en(1)};
    auto r = esperarEjecucion(servicio, std::chrono::seconds(30), reloj.reloj());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), kNoQuedo);
    EXPECT_EQ(reloj.pausas.size(), 1u);
}

TEST_F(ServicioEspera, SinEjecucionHastaElPlazo) {
    mundo.estados = {en(2)};
    auto r = esperarEjecucion(servicio, std::chrono::seconds(30), reloj.reloj());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), kNoQuedo);
    // Half a second per pause: 60 of them fill the 30 seconds exactly.
    EXPECT_EQ(reloj.pausas.size(), 60u);
}

}  // namespace
}  // namespace norvek
