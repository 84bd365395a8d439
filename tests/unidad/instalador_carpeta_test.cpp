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

#include "config/descubrimiento.hpp"
#include "config_prueba.hpp"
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
    bool tomarDenegado = false;
    bool aplicarDenegado = false;
};

// What the facility was asked to do, in order.
struct Mundo {
    std::map<std::string, Objeto> objetos;
    bool crearDenegado = false;
    std::vector<std::string> hechos;
};

class ObjetoFalso : public plataforma::ObjetoProtegible {
public:
    ObjetoFalso(Mundo& m, std::string ruta) : m_(m), ruta_(std::move(ruta)) {}
    ResultadoSistema<std::string> propietario() override { return o().propietario; }
    HechoSistema tomarPropiedad() override {
        if (o().tomarDenegado) return std::unexpected(kDenegado);
        o().propietario = "S-1-5-32-544";
        m_.hechos.push_back("propiedad " + ruta_);
        return {};
    }
    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        if (o().aplicarDenegado) return std::unexpected(kDenegado);
        m_.hechos.push_back("lista " + ruta_ + " " + std::string(sddl) +
                            (protegido ? " protegida" : ""));
        return {};
    }

private:
    Objeto& o() { return m_.objetos.at(ruta_); }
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
    ResultadoSistema<AperturaProtegible> abrirSinSeguir(const std::string& ruta,
                                                        bool carpeta) override {
        const auto o = m_.objetos.find(ruta);
        if (o == m_.objetos.end()) return std::unexpected(FallaSistema{2, "No existe."});
        if (o->second.enlace) return AperturaProtegible{.enlace = true};
        EXPECT_EQ(o->second.carpeta, carpeta);
        return AperturaProtegible{.objeto = std::make_unique<ObjetoFalso>(m_, ruta)};
    }
    std::string nombreCuenta(std::string_view sid) override {
        return sid == kAjeno ? "SERVIDOR\\mallory" : std::string(sid);
    }

private:
    Mundo& m_;
};

const std::string kListaCarpeta =
    std::string("D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;") + kSid + ")";

struct CasoCarpeta {
    const char* nombre;
    std::optional<Objeto> carpeta;  // none: absent
    std::optional<Objeto> config;   // none: absent
    bool crearDenegado = false;
    std::vector<std::string> hechos;
    std::string mensaje;  // "" on success
    std::vector<std::string> avisos = {};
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
    EXPECT_EQ(r ? "" : r.error().mensaje(), c.mensaje);
    if (!r) {
        EXPECT_EQ(codigoSalida(r.error()), 2);
    } else {
        EXPECT_EQ(r->avisos, c.avisos);
        EXPECT_EQ(r->carpetaCreada, !c.carpeta.has_value());
    }
    EXPECT_EQ(mundo.hechos, c.hechos);
}

const std::string kEnlaceCarpeta =
    "No se usa /datos/NorvekOCR: es un enlace (punto de reanálisis) que llevaría la "
    "configuración a otro lugar. Elimínelo e intente de nuevo.";

INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorCarpetaConfig,
    testing::Values(
        // Created with its list from the first moment: nothing is applied afterwards.
        CasoCarpeta{.nombre = "ausente", .hechos = {"crear /datos/NorvekOCR " + kListaCarpeta}},
        CasoCarpeta{.nombre = "deAdministradores",
                    .carpeta = Objeto{},
                    .hechos = {"lista /datos/NorvekOCR " + kListaCarpeta + " protegida"}},
        CasoCarpeta{.nombre = "deSystem",
                    .carpeta = Objeto{.propietario = "S-1-5-18"},
                    .hechos = {"lista /datos/NorvekOCR " + kListaCarpeta + " protegida"}},
        CasoCarpeta{.nombre = "deTrustedInstaller",
                    .carpeta = Objeto{.propietario = "S-1-5-80-956008885-3418522649-1831038044-"
                                                     "1853292631-2271478464"},
                    .hechos = {"lista /datos/NorvekOCR " + kListaCarpeta + " protegida"}},
        // A user created it before the installation: its owner could always
        // rewrite the list, so the Administrators take it first.
        CasoCarpeta{.nombre = "deOtraCuenta",
                    .carpeta = Objeto{.propietario = kAjeno},
                    .hechos = {"propiedad /datos/NorvekOCR",
                               "lista /datos/NorvekOCR " + kListaCarpeta + " protegida"},
                    .avisos = {"      /datos/NorvekOCR pertenecía a SERVIDOR\\mallory; ahora "
                               "pertenece a Administradores."}},
        CasoCarpeta{.nombre = "deOtraCuentaSinPropiedad",
                    .carpeta = Objeto{.propietario = kAjeno, .tomarDenegado = true},
                    .hechos = {},
                    .mensaje = "/datos/NorvekOCR pertenece a SERVIDOR\\mallory, que no es SYSTEM "
                               "ni Administradores, y no se pudo tomar su propiedad. Elimínelo o "
                               "asigne su propiedad a Administradores e intente de nuevo."},
        CasoCarpeta{.nombre = "enlace",
                    .carpeta = Objeto{.enlace = true},
                    .hechos = {},
                    .mensaje = kEnlaceCarpeta},
        CasoCarpeta{.nombre = "creacionDenegada",
                    .crearDenegado = true,
                    .hechos = {},
                    .mensaje = "No se puede crear /datos/NorvekOCR. Ejecute como Administrador."},
        CasoCarpeta{.nombre = "listaDenegada",
                    .carpeta = Objeto{.aplicarDenegado = true},
                    .hechos = {},
                    .mensaje = "No se pudieron aplicar los permisos de /datos/NorvekOCR. Ejecute "
                               "como Administrador."},
        CasoCarpeta{.nombre = "configDeAdministradores",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false},
                    .hechos = {"lista /datos/NorvekOCR " + kListaCarpeta + " protegida",
                               "lista /datos/NorvekOCR/config.json D:AI"}},
        CasoCarpeta{.nombre = "configDeOtraCuenta",
                    .carpeta = Objeto{.propietario = kAjeno},
                    .config = Objeto{.carpeta = false, .propietario = kAjeno},
                    .hechos = {"propiedad /datos/NorvekOCR",
                               "lista /datos/NorvekOCR " + kListaCarpeta + " protegida",
                               "propiedad /datos/NorvekOCR/config.json",
                               "lista /datos/NorvekOCR/config.json D:AI"},
                    .avisos = {"      /datos/NorvekOCR pertenecía a SERVIDOR\\mallory; ahora "
                               "pertenece a Administradores.",
                               "      /datos/NorvekOCR/config.json pertenecía a "
                               "SERVIDOR\\mallory; ahora pertenece a Administradores."}},
        CasoCarpeta{
            .nombre = "configDeOtraCuentaSinPropiedad",
            .carpeta = Objeto{},
            .config = Objeto{.carpeta = false, .propietario = kAjeno, .tomarDenegado = true},
            .hechos = {"lista /datos/NorvekOCR " + kListaCarpeta + " protegida"},
            .mensaje = "/datos/NorvekOCR/config.json pertenece a SERVIDOR\\mallory, que "
                       "no es SYSTEM ni Administradores, y no se pudo tomar su propiedad. "
                       "Elimínelo o asigne su propiedad a Administradores e intente de "
                       "nuevo."},
        CasoCarpeta{.nombre = "configEnlace",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .enlace = true},
                    .hechos = {"lista /datos/NorvekOCR " + kListaCarpeta + " protegida"},
                    .mensaje = "No se usa /datos/NorvekOCR/config.json: es un enlace (punto de "
                               "reanálisis) que llevaría la configuración a otro lugar. "
                               "Elimínelo e intente de nuevo."},
        CasoCarpeta{.nombre = "configListaDenegada",
                    .carpeta = Objeto{},
                    .config = Objeto{.carpeta = false, .aplicarDenegado = true},
                    .hechos = {"lista /datos/NorvekOCR " + kListaCarpeta + " protegida"},
                    .mensaje = "No se pudieron restablecer los permisos de "
                               "/datos/NorvekOCR/config.json."}),
    [](const auto& i) { return std::string(i.param.nombre); });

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

TEST_F(InstaladorCarpetaLinux, CarpetaDeOtroUsuarioPasaARoot) {
    fs::create_directories(carpeta);
    ASSERT_EQ(::chown(carpeta.c_str(), kOtro, kOtro), 0);
    ::chmod(carpeta.c_str(), 0777);
    const auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_TRUE(r) << r.error().mensaje();
    ASSERT_EQ(r->avisos.size(), 1u);
    EXPECT_TRUE(r->avisos[0].starts_with("      " + carpeta + " pertenecía a ")) << r->avisos[0];
    EXPECT_EQ(datos(carpeta).st_uid, 0u);
    EXPECT_EQ(datos(carpeta).st_mode & 0777, 0711u);
}

TEST_F(InstaladorCarpetaLinux, EnlaceEnLugarDeLaCarpetaSeRechaza) {
    const std::string destino = raiz / "otra";
    fs::create_directories(destino);
    ::chmod(destino.c_str(), 0777);
    fs::create_directory_symlink(destino, carpeta);
    const auto r = prepararDirectorioConfig(config, kSid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "No se usa " + carpeta +
                                       ": es un enlace (punto de reanálisis) que llevaría la "
                                       "configuración a otro lugar. Elimínelo e intente de nuevo.");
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
