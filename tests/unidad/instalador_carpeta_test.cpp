// The configuration folder cannot be taken over: a table over the states in
// which the installer may find it, against a facility of the test's own that
// can answer "access denied", and the Linux stand-in itself for links, owners
// and a planted discovery file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "config/descubrimiento.hpp"
#include "config_prueba.hpp"
#include "instalador/configuracion.hpp"
#include "instalador/permisos.hpp"

namespace norvek {
namespace {

namespace fs = std::filesystem;
using plataforma::AperturaProtegible;
using plataforma::FallaSistema;
using plataforma::HechoSistema;
using plataforma::ResultadoSistema;

constexpr const char* kCarpeta = "/datos/NorvekOCR";
constexpr const char* kConfig = "/datos/NorvekOCR/config.json";
constexpr const char* kSid = "S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631";
constexpr const char* kAjeno = "S-1-5-21-1004336348-1177238915-682003330-1001";
const FallaSistema kDenegado{5, "Acceso denegado."};

std::string leerTodo(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// One object at a path, as the fake facility holds it.
struct Objeto {
    bool carpeta = true;
    bool enlace = false;
    std::string propietario = "S-1-5-32-544";
    std::uint32_t nombres = 1;
    bool aplicarDenegado = false;
    // Another program holds it without FILE_SHARE_DELETE: it cannot be
    // renamed, and a folder cannot be held either.
    bool compartido = false;
    std::string contenido = "{}";
};

// What the facility was asked to do, in order.
struct Mundo {
    std::map<std::string, Objeto> objetos;
    bool crearDenegado = false;
    std::vector<std::string> hechos;
};

// The random part of a name set aside, so that tables can name it.
std::string sinAzar(std::string s) {
    static const std::regex kAzar(R"(\.apartado-[0-9a-f]{12})");
    return std::regex_replace(s, kAzar, ".apartado-X");
}

const FallaSistema kCompartido{32, "El archivo está en uso."};

class ObjetoFalso : public plataforma::ObjetoProtegible {
public:
    ObjetoFalso(Mundo& m, std::string ruta) : m_(m), ruta_(std::move(ruta)) {}
    ResultadoSistema<std::string> propietario() override { return o().propietario; }
    ResultadoSistema<std::uint32_t> nombres() override { return o().nombres; }
    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        if (o().aplicarDenegado) return std::unexpected(kDenegado);
        m_.hechos.push_back("lista " + ruta_ + " " + std::string(sddl) +
                            (protegido ? " protegida" : ""));
        return {};
    }
    ResultadoSistema<std::string> leer(std::size_t) override {
        m_.hechos.push_back("leer " + ruta_);
        return o().contenido;
    }

protected:
    Objeto& o() { return m_.objetos.at(ruta_); }
    Mundo& m_;
    std::string ruta_;
};

// Moves the object at `de` (and what a folder holds) to `a`.
HechoSistema mover(Mundo& m, const std::string& de, const std::string& a, bool reemplazar) {
    if (!m.objetos.contains(de)) return std::unexpected(FallaSistema{2, "No existe."});
    if (m.objetos.at(de).compartido) return std::unexpected(kCompartido);
    if (!reemplazar && m.objetos.contains(a))
        return std::unexpected(FallaSistema{183, "Ya existe."});
    std::map<std::string, Objeto> nuevos;
    for (auto& [ruta, objeto] : m.objetos) {
        if (ruta == de) {
            nuevos[a] = objeto;
        } else if (ruta.starts_with(de + "/")) {
            nuevos[a + ruta.substr(de.size())] = objeto;
        } else if (ruta != a) {
            nuevos[ruta] = objeto;
        }
    }
    m.objetos = std::move(nuevos);
    m.hechos.push_back(sinAzar("mover " + de + " " + a));
    return {};
}

class CarpetaFalsa : public plataforma::CarpetaRetenida {
public:
    CarpetaFalsa(Mundo& m, std::string ruta) : objeto_(m, ruta), m_(m), ruta_(std::move(ruta)) {}
    ResultadoSistema<std::string> propietario() override { return objeto_.propietario(); }
    ResultadoSistema<std::uint32_t> nombres() override { return objeto_.nombres(); }
    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        return objeto_.aplicarSDDL(sddl, protegido);
    }
    ResultadoSistema<std::string> leer(std::size_t) override {
        return std::unexpected(FallaSistema{267, "Es una carpeta."});
    }
    ResultadoSistema<AperturaProtegible> abrir(std::string_view nombre) override {
        const std::string ruta = ruta_ + "/" + std::string(nombre);
        const auto o = m_.objetos.find(ruta);
        if (o == m_.objetos.end()) return std::unexpected(FallaSistema{2, "No existe."});
        if (o->second.enlace) return AperturaProtegible{.enlace = true};
        EXPECT_FALSE(o->second.carpeta);
        return AperturaProtegible{.objeto = std::make_unique<ObjetoFalso>(m_, ruta)};
    }
    ResultadoSistema<std::unique_ptr<plataforma::ArchivoEscritura>> crear(
        std::string_view, std::string_view) override {
        ADD_FAILURE() << "nothing is written while preparing";
        return std::unexpected(kDenegado);
    }
    HechoSistema renombrar(std::string_view origen, std::string_view destino,
                           bool reemplazar) override {
        return mover(m_, ruta_ + "/" + std::string(origen), ruta_ + "/" + std::string(destino),
                     reemplazar);
    }
    HechoSistema borrar(std::string_view) override { return std::unexpected(kDenegado); }

private:
    ObjetoFalso objeto_;
    Mundo& m_;
    std::string ruta_;
};

class SeguridadFalsa : public plataforma::SeguridadArchivos {
public:
    explicit SeguridadFalsa(Mundo& m) : m_(m) {}
    HechoSistema crearCarpetas(const std::string& ruta) override {
        EXPECT_EQ(ruta, "/datos");
        return {};
    }
    HechoSistema crearCarpetaProtegida(const std::string& ruta, std::string_view sddl) override {
        if (m_.objetos.contains(ruta)) return std::unexpected(FallaSistema{183, "Ya existe."});
        if (m_.crearDenegado) return std::unexpected(kDenegado);
        m_.objetos[ruta] = Objeto{};
        m_.hechos.push_back("crear " + ruta + " " + std::string(sddl));
        return {};
    }
    ResultadoSistema<plataforma::AperturaCarpeta> retenerCarpeta(const std::string& ruta) override {
        const auto o = m_.objetos.find(ruta);
        if (o == m_.objetos.end()) return std::unexpected(FallaSistema{2, "No existe."});
        if (o->second.compartido) return std::unexpected(kCompartido);
        if (o->second.enlace) return plataforma::AperturaCarpeta{.enlace = true};
        EXPECT_TRUE(o->second.carpeta);
        return plataforma::AperturaCarpeta{.carpeta = std::make_unique<CarpetaFalsa>(m_, ruta)};
    }
    HechoSistema apartar(const std::string& ruta, const std::string& destino) override {
        return mover(m_, ruta, destino, /*reemplazar=*/false);
    }
    std::string nombreCuenta(std::string_view sid) override {
        return sid == kAjeno ? "SERVIDOR\\mallory" : std::string(sid);
    }

private:
    Mundo& m_;
};

const std::string kListaCarpeta =
    std::string("D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;") + kSid + ")";
const std::string kCrear = "crear /datos/NorvekOCR " + kListaCarpeta;
const std::string kLista = "lista /datos/NorvekOCR " + kListaCarpeta + " protegida";
const std::string kAparteCarpeta = "mover /datos/NorvekOCR /datos/NorvekOCR.apartado-X";
const std::string kAparteConfig =
    "mover /datos/NorvekOCR/config.json /datos/NorvekOCR/config.json.apartado-X";
const std::string kCarpetaAjena =
    "      /datos/NorvekOCR pertenecía a SERVIDOR\\mallory, que no es SYSTEM, Administradores ni "
    "TrustedInstaller; no se usó nada de su contenido y quedó apartada como "
    "/datos/NorvekOCR.apartado-X.";

struct CasoCarpeta {
    const char* nombre;
    std::optional<Objeto> carpeta;  // none: absent
    std::optional<Objeto> config;   // none: absent
    bool crearDenegado = false;
    std::vector<std::string> hechos;
    std::string mensaje;      // "" on success; else the message's first line
    std::string motivo = "";  // the system's reason on the line after it, if any
    std::vector<std::string> avisos = {};
    std::optional<std::string> contenido = {};  // what may be kept of config.json
};

class InstaladorCarpetaConfig : public testing::TestWithParam<CasoCarpeta> {};

TEST_P(InstaladorCarpetaConfig, Estado) {
    const auto& c = GetParam();
    Mundo mundo;
    mundo.crearDenegado = c.crearDenegado;
    if (c.carpeta) mundo.objetos[kCarpeta] = *c.carpeta;
    if (c.config) mundo.objetos[kConfig] = *c.config;
    SeguridadFalsa seguridad(mundo);
    const auto r = prepararDirectorioConfig(kConfig, kSid, seguridad);
    if (!r) {
        // The first line as ever, then the system's reason; the exit code stays 2.
        const std::string m = r.error().mensaje();
        const auto salto = m.find('\n');
        EXPECT_EQ(m.substr(0, salto), c.mensaje);
        EXPECT_EQ(salto == std::string::npos ? "" : m.substr(salto + 1), c.motivo);
        if (!c.motivo.empty()) {
            EXPECT_EQ(r.error().numeroSistema(), kDenegado.codigo);
        }
        EXPECT_EQ(codigoSalida(r.error()), 2);
    } else {
        EXPECT_EQ(c.mensaje, "");
        std::vector<std::string> avisos;
        for (const auto& a : r->avisos) avisos.push_back(sinAzar(a));
        EXPECT_EQ(avisos, c.avisos);
        EXPECT_EQ(r->apartados.size(), c.avisos.size());
        EXPECT_EQ(r->contenidoConfig, c.contenido);
        EXPECT_EQ(r->nombreConfig, "config.json");
        ASSERT_NE(r->carpeta, nullptr);
        // The folder held is one of a trusted owner, at the path.
        EXPECT_TRUE(plataforma::propietarioDeConfianza(mundo.objetos.at(kCarpeta).propietario));
        EXPECT_FALSE(mundo.objetos.at(kCarpeta).enlace);
    }
    EXPECT_EQ(mundo.hechos, c.hechos);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorCarpetaConfig,
    testing::Values(
        // Created with its list from the first moment: nothing is applied afterwards.
        CasoCarpeta{.nombre = "ausente", .hechos = {kCrear}},
        CasoCarpeta{.nombre = "deAdministradores", .carpeta = Objeto{}, .hechos = {kLista}},
        CasoCarpeta{
            .nombre = "deSystem", .carpeta = Objeto{.propietario = "S-1-5-18"}, .hechos = {kLista}},
        CasoCarpeta{.nombre = "deTrustedInstaller",
                    .carpeta = Objeto{.propietario = "S-1-5-80-956008885-3418522649-1831038044-"
                                                     "1853292631-2271478464"},
                    .hechos = {kLista}},
        // A user created it before the installation: its owner keeps WRITE_DAC
        // and whatever handles it opened, so nothing in it is used.
        CasoCarpeta{.nombre = "deOtraCuenta",
                    .carpeta = Objeto{.propietario = kAjeno},
                    .hechos = {kAparteCarpeta, kCrear},
                    .avisos = {kCarpetaAjena}},
        // ... not even a configuration file of a trusted owner inside it.
        CasoCarpeta{.nombre = "deOtraCuentaConConfig",
                    .carpeta = Objeto{.propietario = kAjeno},
                    .config = Objeto{.carpeta = false, .contenido = R"({"token":"x"})"},
                    .hechos = {kAparteCarpeta, kCrear},
                    .avisos = {kCarpetaAjena}},
        CasoCarpeta{.nombre = "enlace",
                    .carpeta = Objeto{.enlace = true},
                    .hechos = {kAparteCarpeta, kCrear},
                    .avisos = {"      /datos/NorvekOCR era un enlace (punto de reanálisis); no se "
                               "siguió y quedó apartado como /datos/NorvekOCR.apartado-X."}},
        CasoCarpeta{.nombre = "retenidaPorOtroPrograma",
                    .carpeta = Objeto{.compartido = true},
                    .hechos = {},
                    .mensaje = "Otro programa tiene abierta /datos/NorvekOCR de un modo que le "
                               "permitiría moverla o borrarla. Ciérrelo e intente de nuevo."},
        CasoCarpeta{.nombre = "creacionDenegada",
                    .crearDenegado = true,
                    .hechos = {},
                    .mensaje = "No se puede crear /datos/NorvekOCR. Ejecute como Administrador.",
                    .motivo = "Acceso denegado."},
        CasoCarpeta{.nombre = "listaDenegada",
                    .carpeta = Objeto{.aplicarDenegado = true},
                    .hechos = {},
                    .mensaje = "No se pudieron aplicar los permisos de /datos/NorvekOCR. Ejecute "
                               "como Administrador.",
                    .motivo = "Acceso denegado."},
        CasoCarpeta{.nombre = "configDeAdministradores",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .contenido = R"({"token":"x"})"},
                    .hechos = {kLista, "lista /datos/NorvekOCR/config.json D:AI",
                               "leer /datos/NorvekOCR/config.json"},
                    .contenido = R"({"token":"x"})"},
        CasoCarpeta{.nombre = "configDeOtraCuenta",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .propietario = kAjeno},
                    .hechos = {kLista, kAparteConfig},
                    .avisos = {"      /datos/NorvekOCR/config.json pertenecía a SERVIDOR\\mallory, "
                               "que no es SYSTEM, Administradores ni TrustedInstaller; no se usó y "
                               "quedó apartado como /datos/NorvekOCR/config.json.apartado-X."}},
        CasoCarpeta{.nombre = "configDeOtraCuentaAbierta",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .propietario = kAjeno, .compartido = true},
                    .hechos = {kLista},
                    .mensaje = "No se pudo apartar /datos/NorvekOCR/config.json, que no es de "
                               "confianza (El archivo está en uso.). Cierre los programas que lo "
                               "tengan abierto, o elimínelo, e intente de nuevo."},
        CasoCarpeta{.nombre = "configEnlace",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .enlace = true},
                    .hechos = {kLista, kAparteConfig},
                    .avisos = {"      /datos/NorvekOCR/config.json era un enlace (punto de "
                               "reanálisis); no se siguió y quedó apartado como "
                               "/datos/NorvekOCR/config.json.apartado-X."}},
        // A second name elsewhere: its list would change with this one's.
        CasoCarpeta{.nombre = "configConOtroNombre",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .nombres = 2},
                    .hechos = {kLista},
                    .mensaje = "No se usa /datos/NorvekOCR/config.json: el archivo tiene más de un "
                               "nombre (vínculo físico), y cambiar sus permisos cambiaría los de "
                               "otro archivo. Elimínelo e intente de nuevo."},
        CasoCarpeta{.nombre = "configListaDenegada",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .aplicarDenegado = true},
                    .hechos = {kLista},
                    .mensaje = "No se pudieron restablecer los permisos de "
                               "/datos/NorvekOCR/config.json.",
                    .motivo = "Acceso denegado."}),
    [](const auto& i) { return std::string(i.param.nombre); });

// The lists again for another SID, on the held folder: a refusal says the
// system's reason after the message; an untrusted file has no such reason.
TEST(InstaladorCarpetaConfig, ReprotegerDiceElMotivoDelSistema) {
    struct Caso {
        const char* nombre;
        bool carpetaDenegada;
        Objeto config;
        std::string mensaje;
    };
    const Caso casos[] = {
        {"carpeta", true, Objeto{.carpeta = false},
         "No se pudieron aplicar los permisos de /datos/NorvekOCR. Ejecute como "
         "Administrador.\nAcceso denegado."},
        {"archivo", false, Objeto{.carpeta = false, .aplicarDenegado = true},
         "No se pudieron restablecer los permisos de /datos/NorvekOCR/config.json.\n"
         "Acceso denegado."},
        {"archivoAjeno", false, Objeto{.carpeta = false, .propietario = kAjeno},
         "No se pudieron restablecer los permisos de /datos/NorvekOCR/config.json."},
    };
    for (const auto& c : casos) {
        Mundo mundo;
        mundo.objetos[kCarpeta] = Objeto{};
        mundo.objetos[kConfig] = Objeto{.carpeta = false};
        SeguridadFalsa seguridad(mundo);
        auto p = prepararDirectorioConfig(kConfig, kSid, seguridad);
        ASSERT_TRUE(p) << c.nombre;
        mundo.objetos[kCarpeta].aplicarDenegado = c.carpetaDenegada;
        mundo.objetos[kConfig] = c.config;
        const auto r = reprotegerDirectorioConfig(*p, kConfig, "S-1-5-80-1");
        ASSERT_FALSE(r) << c.nombre;
        EXPECT_EQ(r.error().mensaje(), c.mensaje) << c.nombre;
        EXPECT_EQ(codigoSalida(r.error()), 2) << c.nombre;
    }
}

// A foreign folder that another program holds so that it cannot be renamed:
// the installation stops, naming it, and nothing was created in its place.
TEST(InstaladorCarpetaConfig, CarpetaAjenaQueNoSePuedeApartar) {
    Mundo mundo;
    mundo.objetos[kCarpeta] = Objeto{.propietario = kAjeno};
    SeguridadFalsa seguridad(mundo);
    // Held by the squatter without FILE_SHARE_DELETE from the moment it is let go.
    class Retenida : public SeguridadFalsa {
    public:
        using SeguridadFalsa::SeguridadFalsa;
        HechoSistema apartar(const std::string&, const std::string&) override {
            return std::unexpected(kCompartido);
        }
    } retenida(mundo);
    const auto r = prepararDirectorioConfig(kConfig, kSid, retenida);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(),
              "No se pudo apartar /datos/NorvekOCR, que no es de confianza (El archivo está en "
              "uso.). Cierre los programas que lo tengan abierto, o elimínelo, e intente de "
              "nuevo.");
    EXPECT_TRUE(mundo.hechos.empty());
}

// Someone puts a new folder of their own in place each time one is set aside:
// after a few rounds the installation gives up instead of looping.
TEST(InstaladorCarpetaConfig, CarpetaAjenaQueVuelveAAparecer) {
    Mundo mundo;
    mundo.objetos[kCarpeta] = Objeto{.propietario = kAjeno};
    class Insistente : public SeguridadFalsa {
    public:
        Insistente(Mundo& m) : SeguridadFalsa(m), m_(m) {}
        HechoSistema apartar(const std::string& ruta, const std::string& destino) override {
            auto r = SeguridadFalsa::apartar(ruta, destino);
            m_.objetos[kCarpeta] = Objeto{.propietario = kAjeno};
            return r;
        }
        Mundo& m_;
    } insistente(mundo);
    const auto r = prepararDirectorioConfig(kConfig, kSid, insistente);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(),
              "No se puede crear /datos/NorvekOCR. Ejecute como Administrador.");
    EXPECT_EQ(mundo.hechos, std::vector<std::string>(3, kAparteCarpeta));
}

// The Linux stand-in keeps the same rules: root stands for the system and
// the Administrators, another uid for another account.
class InstaladorCarpetaLinux : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    }
    prueba::CarpetaTemporal raiz;
    std::string carpeta = raiz / "NorvekOCR";
    std::string config = carpeta + "/config.json";
    static constexpr uid_t kOtro = 65534;

    static struct stat datos(const std::string& ruta) {
        struct stat st {};
        EXPECT_EQ(::lstat(ruta.c_str(), &st), 0) << ruta;
        return st;
    }
};

// The paths beside `ruta` whose names start with its name and the suffix of
// what is set aside.
std::vector<std::string> apartados(const std::string& ruta) {
    std::vector<std::string> r;
    const fs::path p(ruta);
    for (const auto& e : fs::directory_iterator(p.parent_path()))
        if (e.path().filename().string().starts_with(p.filename().string() + ".apartado-"))
            r.push_back(e.path().string());
    return r;
}

TEST_F(InstaladorCarpetaLinux, CarpetaDeOtroUsuarioSeAparta) {
    fs::create_directories(carpeta);
    prueba::escribir(config, R"({"token":"token-del-intruso-0123456789"})", 0644);
    ASSERT_EQ(::chown(carpeta.c_str(), kOtro, kOtro), 0);
    ::chmod(carpeta.c_str(), 0777);
    const auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_TRUE(r) << r.error().mensaje();
    const auto aparte = apartados(carpeta);
    ASSERT_EQ(aparte.size(), 1u);
    ASSERT_EQ(r->avisos.size(), 1u);
    EXPECT_TRUE(r->avisos[0].starts_with("      " + carpeta + " pertenecía a ")) << r->avisos[0];
    EXPECT_TRUE(r->avisos[0].ends_with(" quedó apartada como " + aparte[0] + ".")) << r->avisos[0];
    EXPECT_TRUE(r->carpetaCreada);
    EXPECT_FALSE(r->contenidoConfig);
    // A new folder of root's; the other account's one as it was.
    EXPECT_EQ(datos(carpeta).st_uid, 0u);
    EXPECT_EQ(datos(carpeta).st_mode & 0777, 0711u);
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(datos(aparte[0]).st_uid, kOtro);
    EXPECT_EQ(datos(aparte[0]).st_mode & 0777, 0777u);
    EXPECT_EQ(leerTodo(aparte[0] + "/config.json"), R"({"token":"token-del-intruso-0123456789"})");
}

TEST_F(InstaladorCarpetaLinux, ConfigDeOtroUsuarioSeAparta) {
    fs::create_directories(carpeta);
    prueba::escribir(config, "{}", 0666);
    ASSERT_EQ(::chown(config.c_str(), kOtro, kOtro), 0);
    const auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_TRUE(r) << r.error().mensaje();
    const auto aparte = apartados(config);
    ASSERT_EQ(aparte.size(), 1u);
    EXPECT_FALSE(r->contenidoConfig);
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(datos(aparte[0]).st_uid, kOtro);
    EXPECT_EQ(datos(aparte[0]).st_mode & 0777, 0666u);
}

// A second name of config.json elsewhere: neither name's mode changes.
TEST_F(InstaladorCarpetaLinux, ConfigConOtroNombreSeRechaza) {
    fs::create_directories(carpeta);
    const std::string otro = raiz / "otro-nombre";
    prueba::escribir(otro, "{}", 0644);
    ASSERT_EQ(::link(otro.c_str(), config.c_str()), 0);
    const auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(),
              "No se usa " + config +
                  ": el archivo tiene más de un nombre (vínculo físico), y cambiar sus permisos "
                  "cambiaría los de otro archivo. Elimínelo e intente de nuevo.");
    EXPECT_EQ(datos(otro).st_mode & 0777, 0644u);
}

TEST_F(InstaladorCarpetaLinux, EnlaceEnLugarDeLaCarpetaSeAparta) {
    const std::string destino = raiz / "otra";
    fs::create_directories(destino);
    ::chmod(destino.c_str(), 0777);
    fs::create_directory_symlink(destino, carpeta);
    const auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_TRUE(r) << r.error().mensaje();
    const auto aparte = apartados(carpeta);
    ASSERT_EQ(aparte.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(aparte[0]));
    EXPECT_FALSE(fs::is_symlink(carpeta));
    EXPECT_EQ(datos(carpeta).st_mode & 0777, 0711u);
    // The link's target kept its mode.
    EXPECT_EQ(datos(destino).st_mode & 0777, 0777u);
}

TEST_F(InstaladorCarpetaLinux, CarpetaNuevaNaceProtegida) {
    const auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_TRUE(r) << r.error().mensaje();
    EXPECT_TRUE(r->carpetaCreada);
    EXPECT_TRUE(r->avisos.empty());
    EXPECT_EQ(datos(carpeta).st_mode & 0777, 0711u);
}

// Every later file goes into the folder that was checked and held, even when
// its path is made to lead elsewhere afterwards.
TEST_F(InstaladorCarpetaLinux, ArchivosPorNombreEnLaCarpetaRetenida) {
    auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_TRUE(r) << r.error().mensaje();
    const std::string movida = raiz / "movida";
    const std::string otra = raiz / "otra";
    fs::rename(carpeta, movida);
    fs::create_directories(otra);
    fs::create_directory_symlink(otra, carpeta);
    ASSERT_TRUE(escribirArchivoConfig(*r->carpeta, r->nombreConfig, config, "{}", kSid));
    ASSERT_TRUE(escribirDescubrimiento("http://127.0.0.1:8585", kSid, *r->carpeta));
    EXPECT_EQ(leerTodo(movida + "/config.json"), "{}");
    EXPECT_EQ(datos(movida + "/config.json").st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(movida + "/config.json.nuevo"));
    EXPECT_TRUE(fs::exists(movida + "/puente.json"));
    EXPECT_TRUE(fs::is_empty(otra));
}

// A discovery file planted by another account before the installation is
// replaced by a new file, never written through: its owner and its list go.
TEST_F(InstaladorCarpetaLinux, DescubrimientoPlantadoSeCreaDeNuevo) {
    prueba::VariableTemporal programData("ProgramData", raiz.ruta().string());
    ASSERT_TRUE(prepararDirectorioConfig(config, kSid));
    const std::string puente = carpeta + "/puente.json";
    prueba::escribir(puente, "{\"url\":\"http://10.0.0.9:80\"}", 0666);
    ASSERT_EQ(::chown(puente.c_str(), kOtro, kOtro), 0);
    ::chmod(puente.c_str(), 0666);
    const int abierto = ::open(puente.c_str(), O_RDONLY);  // holds the planted inode
    ASSERT_GE(abierto, 0);
    const auto anterior = datos(puente).st_ino;

    ASSERT_TRUE(escribirDescubrimiento("http://127.0.0.1:8585", kSid));
    const auto st = datos(puente);
    EXPECT_NE(st.st_ino, anterior);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(leerURLPuente(), "http://127.0.0.1:8585");
    ::close(abierto);
}

TEST_F(InstaladorCarpetaLinux, EnlaceEnLugarDelDescubrimientoNoSeSigue) {
    prueba::VariableTemporal programData("ProgramData", raiz.ruta().string());
    ASSERT_TRUE(prepararDirectorioConfig(config, kSid));
    const std::string victima = raiz / "victima.txt";
    prueba::escribir(victima, "intacto", 0644);
    const std::string puente = carpeta + "/puente.json";
    fs::create_symlink(victima, puente);
    ASSERT_TRUE(escribirDescubrimiento("http://127.0.0.1:8585", ""));
    EXPECT_TRUE(S_ISREG(datos(puente).st_mode));
    EXPECT_EQ(leerTodo(victima), "intacto");
}

}  // namespace
}  // namespace norvek
