// The executable run as the service NorvekOCR by the Linux stand-in of the
// service manager, registered and started here through the same platform
// calls the installer uses.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <thread>

#include "instalador_entorno.hpp"
#include "plataforma/linea_comandos.hpp"
#include "plataforma/servicios.hpp"

namespace norvek::pruebas {
namespace {

// Sets environment variables of this process (inherited by the service) for one test.
class Variables {
public:
    // Copies the previous value before overwriting it, since the pointer from getenv may stop
    // being valid once setenv runs.
    explicit Variables(std::vector<std::pair<std::string, std::string>> v) {
        for (auto& [n, valor] : v) {
            const char* previo = std::getenv(n.c_str());
            previos_.emplace_back(n, previo ? std::optional<std::string>(previo) : std::nullopt);
            ::setenv(n.c_str(), valor.c_str(), 1);
        }
    }
    // Restores in insertion order, so the names must be distinct: a name listed twice would end
    // with the value its first entry had set.
    ~Variables() {
        for (auto& [n, previo] : previos_) {
            if (previo) {
                ::setenv(n.c_str(), previo->c_str(), 1);
            } else {
                ::unsetenv(n.c_str());
            }
        }
    }

private:
    // An empty optional means the variable did not exist, which the destructor undoes with
    // unsetenv; an existing empty value is restored as empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> previos_;
};

class ServicioE2E : public testing::Test {
protected:
    // The body runs after both members are built, so these removals come on top of what variables
    // has set. They are not recorded there and are not undone at the end of a test.
    explicit ServicioE2E(OpcionesEntorno o = {.conConfig = false}) : i(std::move(o)) {
        // The service inherits this process's environment.
        ::unsetenv("NORVEK_OCR_CONFIG");
        ::unsetenv("NORVEK_SERVICIO");
    }

    // Registers the executable under test with these arguments and starts it.
    std::unique_ptr<plataforma::Servicio> iniciar(std::vector<std::string> args) {
        auto adm = plataforma::conectarAdministradorServicios(plataforma::kAdministradorCrear);
        EXPECT_TRUE(adm);
        if (!adm) return nullptr;
        args.insert(args.begin(), std::getenv("NORVEK_EJECUTABLE"));
        auto s = (*adm)->crear(
            "NorvekOCR",
            {.tipo = 0x10, .inicio = 2, .lineaComandos = plataforma::unirLineaComandos(args)},
            plataforma::kAccesoIniciar | plataforma::kAccesoDetener |
                plataforma::kAccesoConsultarEstado);
        EXPECT_TRUE(s);
        if (!s) return nullptr;
        auto r = (*s)->iniciar();
        EXPECT_TRUE(r) << r.error().texto;
        return std::move(*s);
    }

    std::vector<std::string> entradas() const {
        std::vector<std::string> r;
        // Drops the first tab-separated field of each line. In a line without a tab, find gives
        // npos, adding 1 wraps to 0, and the whole line is kept.
        for (const auto& l : i.eventos()) r.push_back(l.substr(l.find('\t') + 1));
        return r;
    }

    EntornoInstalacion i;
    // Must stay declared after i, whose folders it reads. Being destroyed first, it also puts the
    // environment back before the installation goes away.
    Variables variables{
        {{"NORVEK_SERVICIOS_DIR", i.servicios()}, {"ProgramData", i.norvek().programData()}}};
};

TEST_F(ServicioE2E, SinConfiguracionEscuchaYSeDetiene) {
    const int puerto = puertoLibre();
    // The request log's folder, as the installer leaves it: its absence would be one more entry.
    std::filesystem::create_directories(i.norvek().programData() + "/NorvekOCR/registros");
    auto s = iniciar({"servicio", "--puerto", std::to_string(puerto)});
    ASSERT_TRUE(s);
    ASSERT_TRUE(i.esperarEstado(4, std::chrono::seconds(20))) << i.estadoServicio();
    // Stop, shutdown and preshutdown.
    EXPECT_EQ(i.estadoServicio()["controles"], 0x105);
    EXPECT_EQ(enviarHTTP(puerto, {.ruta = "/v1/health"}).estado, 503);

    // The stop control, and a second one while stopping.
    ASSERT_TRUE(s->enviarDetener());
    (void)s->enviarDetener();
    ASSERT_TRUE(i.esperarEstado(1, std::chrono::seconds(30)));
    const auto fin = i.estadoServicio();
    EXPECT_EQ(fin["salida"], 0);
    EXPECT_EQ(fin["especifico"], 0);
    const auto e = entradas();
    ASSERT_EQ(e.size(), 3u) << i.eventos().size();
    EXPECT_TRUE(
        e[0].starts_with("NorvekOCR\terror\t2\tLa configuración de NORVEK-OCR no está "
                         "disponible: "));
    EXPECT_EQ(e[1], "NorvekOCR\tinformacion\t1\tPuente NORVEK-OCR 1.0.4 activo en " +
                        direccionesActivo(puerto) + " (sin proxy)");
    EXPECT_EQ(e[2], "NorvekOCR\tinformacion\t1\tPuente NORVEK-OCR detenido.");
    // A stopped service accepts no stop.
    const auto otra = s->enviarDetener();
    ASSERT_FALSE(otra);
    EXPECT_EQ(otra.error().codigo, 1062u);
}

// A configuration another account owns is not used by the service, whatever
// its list says; once root owns a good one, the bridge uses it without a
// restart. `serve` run by root refuses it too; a console command does not look.
class ServicioConfigAjena : public ServicioE2E {
protected:
    ServicioConfigAjena() : ServicioE2E({}) {}
};

TEST_F(ServicioConfigAjena, DuenoQueNoEsRootNoSeUsa) {
    const std::string config = i.norvek().rutaConfig();
    ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0);
    const int puerto = puertoLibre();
    auto s = iniciar({"servicio", "--puerto", std::to_string(puerto)});
    ASSERT_TRUE(s);
    ASSERT_TRUE(i.esperarEstado(4, std::chrono::seconds(20))) << i.estadoServicio();
    EXPECT_EQ(enviarHTTP(puerto, {.ruta = "/v1/health"}).estado, 503);
    const auto e = entradas();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0],
              "NorvekOCR\terror\t2\tLa configuración de NORVEK-OCR no está disponible: La "
              "configuración pertenece a nobody, que no es SYSTEM, Administradores ni "
              "TrustedInstaller, y no se usa. Ejecute de nuevo el instalador como Administrador. "
              "El puente responderá 503 hasta que la configuración esté en su lugar.");

    // Written again by root: a new signature, read and accepted.
    i.norvek().escribirConfig(i.norvek().configBase());
    EXPECT_EQ(enviarHTTP(puerto, {.ruta = "/v1/health"}).estado, 200);
    ASSERT_TRUE(s->enviarDetener());
    ASSERT_TRUE(i.esperarEstado(1, std::chrono::seconds(30)));
}

TEST_F(ServicioConfigAjena, ServeDeOtraCuentaLaRechazaYLaConsolaLaLee) {
    const std::string config = i.norvek().rutaConfig();
    ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0);
    // Root's serve refuses it ...
    auto r = i.norvek().correr({"serve", "--puerto", std::to_string(puertoLibre())});
    EXPECT_EQ(r.codigo, 2);
    EXPECT_EQ(
        r.error,
        "La configuración pertenece a nobody, que no es SYSTEM, Administradores ni "
        "TrustedInstaller, y no se usa. Ejecute de nuevo el instalador como Administrador.\n");
    // ... and a console command reading it directly keeps looking at its list only.
    EXPECT_EQ(i.norvek().correr({"status", "--raw"}).codigo, 0);
}

TEST_F(ServicioE2E, PuertoOcupadoTerminaConCodigoUno) {
    const int puerto = puertoLibre();
    EntornoNorvek otro;
    // The foreground bridge of another installation holds the port.
    auto fondo = ProcesoFondo(std::getenv("NORVEK_EJECUTABLE"),
                              {"serve", "--puerto", std::to_string(puerto)}, otro.opcionesPara({}));
    // Waiting for this line makes sure the port is taken before the service tries it; otherwise
    // either process could win.
    ASSERT_NE(fondo.esperarLinea("NORVEK-OCR en http://", std::chrono::seconds(20)), "");
    auto s = iniciar({"servicio", "--puerto", std::to_string(puerto)});
    ASSERT_TRUE(s);
    ASSERT_TRUE(i.esperarEstado(1, std::chrono::seconds(20)));
    const auto fin = i.estadoServicio();
    // The value 1066 says that the program gave its own code, found in especifico; an orderly stop
    // leaves both at 0.
    EXPECT_EQ(fin["salida"], 1066);
    EXPECT_EQ(fin["especifico"], 1);
    const auto e = entradas();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back(),
              "NorvekOCR\terror\t2\tNo se pudo iniciar el puente: No se pudo escuchar en "
              "127.0.0.1:" +
                  std::to_string(puerto) + ": el puerto está en uso o no está permitido.");
    for (const auto& x : e) EXPECT_EQ(x.find("activo en"), std::string::npos) << x;
}

TEST_F(ServicioE2E, PuertoQueNoEsNumeroEligeUnoLibre) {
    auto s = iniciar({"servicio", "--puerto", "nueve"});
    ASSERT_TRUE(s);
    ASSERT_TRUE(i.esperarEstado(4, std::chrono::seconds(20)));
    std::string activo;
    for (const auto& x : entradas()) {
        const auto p = x.find("activo en http://127.0.0.1:");
        // The searched text is 27 characters long, so the rest of the entry is the port number.
        if (p != std::string::npos) activo = x.substr(p + 27);
    }
    ASSERT_FALSE(activo.empty());
    const int puerto = std::stoi(activo);
    EXPECT_GT(puerto, 0);
    EXPECT_EQ(enviarHTTP(puerto, {.ruta = "/v1/health"}).estado, 503);
    ASSERT_TRUE(s->enviarDetener());
    EXPECT_TRUE(i.esperarEstado(1, std::chrono::seconds(30)));
}

TEST_F(ServicioE2E, ProcesoMuertoCuentaComoDetenido) {
    auto s = iniciar({"servicio", "--puerto", std::to_string(puertoLibre())});
    ASSERT_TRUE(s);
    ASSERT_TRUE(i.esperarEstado(4, std::chrono::seconds(20)));
    ::kill(i.estadoServicio()["pid"].get<int>(), SIGKILL);
    plataforma::EstadoServicio e;
    // Polls for about ten seconds, 100 times 100 ms. The variable e lives outside the loop so that
    // the checks below see the last state read.
    for (int k = 0; k < 100; ++k) {
        auto q = s->consultarEstado();
        ASSERT_TRUE(q);
        e = *q;
        if (e.estado == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(e.estado, 1u);
    // A killed process reports no exit code of its own, so the manager supplies this one.
    EXPECT_EQ(e.codigoSalida, 1067u);
}

TEST_F(ServicioE2E, MarcaSinRegistroNoEsServicio) {
    // Marked like a service, but not started by the manager: an ordinary command.
    const auto s = i.correr({"--version"}, {.entorno = {"NORVEK_SERVICIO=NorvekOCR"}});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.salida, "NORVEK-OCR-WINDOWS 1.0.4\n");
    // The word servicio at a console is serve, with its checks.
    const auto t = i.correr({"servicio", "--puerto", std::to_string(puertoLibre())});
    // The fixture has no configuration, so serve refuses to start here, whereas the same word
    // under the manager listens without one.
    EXPECT_EQ(t.codigo, 2);
    EXPECT_EQ(t.error,
              "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.\n");
}

// serve says, on the line after its address, where the remote calls' proxy comes
// from, and never the proxy's credential.
TEST(ServeE2E, LineaDeArranqueDiceDeDondeVieneElProxy) {
    struct Caso {
        nlohmann::json cfg;
        std::vector<std::string> entorno;
        std::string linea;
    };
    const std::string token = "token-de-pruebas-0123456789abcdef";
    EntornoNorvek n;
    const std::vector<Caso> casos{
        {{{"token", token},
          {"base_url", "https://api.norvek.invalid"},
          {"proxy", "http://usuario:secreto@proxy.invalid:3128"}},
         {},
         "proxy configurado http://proxy.invalid:3128"},
        {{{"token", token}, {"base_url", "https://api.norvek.invalid"}},
         {"HTTPS_PROXY=http://usuario:secreto@entorno.invalid:8080"},
         "proxy del entorno http://entorno.invalid:8080"},
        {{{"token", token}, {"base_url", "https://api.norvek.invalid"}}, {}, "sin proxy"},
        // This machine is never reached through one.
        {{{"token", token}, {"base_url", n.sandbox().url()}, {"proxy", "http://proxy.invalid:1"}},
         {"HTTPS_PROXY=http://entorno.invalid:8080"},
         "sin proxy"},
    };
    for (const auto& c : casos) {
        n.escribirConfig(c.cfg);
        Opciones o;
        o.quitar = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                    "http_proxy",  "NO_PROXY",    "no_proxy"};
        o.entorno = c.entorno;
        ProcesoFondo fondo(std::getenv("NORVEK_EJECUTABLE"),
                           {"serve", "--puerto", std::to_string(puertoLibre())}, n.opcionesPara(o));
        const std::string primera =
            fondo.esperarLinea("NORVEK-OCR en http://", std::chrono::seconds(20));
        EXPECT_TRUE(primera.starts_with("NORVEK-OCR en http://127.0.0.1:")) << primera;
        const std::string linea =
            fondo.esperarLinea("Conexión al servicio remoto: ", std::chrono::seconds(20));
        EXPECT_EQ(linea, "Conexión al servicio remoto: " + c.linea) << c.cfg.dump();
        EXPECT_EQ(fondo.terminar(SIGINT), 0);
        EXPECT_EQ(fondo.error().find("secreto"), std::string::npos) << fondo.error();
    }
}

}  // namespace
}  // namespace norvek::pruebas
