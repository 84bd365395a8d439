// Access lists: SDDL strings read as data, the mode bits Linux gives an
// object for one, and the configuration folder prepared with them and then
// judged by the configuration's own permission check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "config/config.hpp"
#include "config_prueba.hpp"
#include "instalador/permisos.hpp"
#include "plataforma/sddl.hpp"
#include "plataforma/seguridad.hpp"

namespace norvek {
namespace {

using plataforma::DescriptorSDDL;
using plataforma::EntradaSDDL;
using plataforma::leerSDDL;
using plataforma::modoDeLista;

constexpr const char* kSid = "S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631";

TEST(InstaladorSDDL, LeeLaListaDeLaCarpetaDeConfiguracion) {
    const auto d = leerSDDL(sddlCarpetaConfig(kSid));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->tieneDACL);
    EXPECT_TRUE(d->protegida);
    EXPECT_TRUE(d->autoheredada);
    // Both inheritance flags of OICI, common to the three entries; con copies them and fills in
    // rights and account.
    const EntradaSDDL base{.heredaObjetos = true, .heredaCarpetas = true};
    auto con = [&](std::uint32_t derechos, std::string sid) {
        auto e = base;
        e.derechos = derechos;
        e.sid = std::move(sid);
        return e;
    };
    // Short names come out resolved: SY as S-1-5-18, BA as S-1-5-32-544 and FA as 0x1F01FF. The
    // entries are compared in the order of the text.
    EXPECT_EQ(d->dacl,
              (std::vector<EntradaSDDL>{con(0x1F01FF, "S-1-5-18"), con(0x1F01FF, "S-1-5-32-544"),
                                        con(0x1200a9, kSid)}));
}

TEST(InstaladorSDDL, SinDACLYMalFormadas) {
    // An owner and a group without a D: part still read well: a missing list is not an error to
    // the reader, and differs from the empty one of D:AI below, where tieneDACL is true with no
    // entries.
    const auto sinLista = leerSDDL("O:BAG:SY");
    ASSERT_TRUE(sinLista);
    EXPECT_FALSE(sinLista->tieneDACL);
    EXPECT_EQ(sinLista->propietario, "S-1-5-32-544");
    const auto vacia = leerSDDL("D:AI");
    ASSERT_TRUE(vacia);
    EXPECT_TRUE(vacia->tieneDACL);
    EXPECT_FALSE(vacia->protegida);
    EXPECT_TRUE(vacia->dacl.empty());
    // GR stays the generic bit 0x80000000; the reader does not widen it to specific file rights.
    const auto denegada = leerSDDL("D:(D;;GR;;;WD)");
    ASSERT_TRUE(denegada);
    EXPECT_FALSE(denegada->dacl.at(0).permitida);
    EXPECT_EQ(denegada->dacl.at(0).derechos, 0x80000000u);

    // One fault apiece, among them an unknown account, a field too few, an unknown entry type,
    // right or flag, a SID without its numbers, a missing parenthesis, a second D: and no digits
    // after 0x.
    for (const char* mala :
         {"", "D:(A;;FA;;;XX)", "D:(A;;FA;;SY)", "D:(X;;FA;;;SY)", "D:(A;;ZZ;;;SY)",
          "D:(A;;FA;;;S-1-)", "D:P(A;;FA;;;SY", "Q:P", "D:PD:P", "D:(A;OX;FA;;;SY)",
          "D:(A;;0x;;;SY)", "D:(A;;FA;x;;SY)", "(A;;FA;;;SY)"}) {
        EXPECT_FALSE(leerSDDL(mala)) << mala;
    }
}

// actual and padre carry the file type bits too (040 for a folder, 0100 for a regular file),
// esperado only the permission bits.
struct CasoModo {
    const char* nombre;
    std::string sddl;
    bool protegido;
    bool carpeta;
    std::uint32_t actual;
    std::uint32_t padre;
    std::uint32_t esperado;
};

class InstaladorModo : public testing::TestWithParam<CasoModo> {};

TEST_P(InstaladorModo, DeLaLista) {
    const auto& c = GetParam();
    const auto d = leerSDDL(c.sddl);
    ASSERT_TRUE(d);
    EXPECT_EQ(modoDeLista(*d, c.protegido, c.carpeta, c.actual, c.padre), c.esperado);
}

const std::string kDescubrimiento =
    "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;AU)(A;;0x1200a9;;;BU)";

INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorModo,
    testing::Values(
        // Only the system, the administrators and the service: nobody else reads;
        // a folder still lets everybody pass through.
        CasoModo{"carpetaConfig", sddlCarpetaConfig(kSid), true, true, 040755, 040755, 0711},
        CasoModo{"carpetaConfigSinSid", sddlCarpetaConfig(""), true, true, 040700, 040755, 0711},
        CasoModo{"descubrimiento", kDescubrimiento, true, false, 0100600, 040711, 0644},
        CasoModo{"descubrimientoEjecutable", kDescubrimiento, true, false, 0100700, 040711, 0755},
        // Inheriting: what the parent lets everybody read decides.
        CasoModo{"configEnCarpetaProtegida", "D:AI", false, false, 0100664, 040711, 0600},
        CasoModo{"configEnCarpetaAbierta", "D:AI", false, false, 0100600, 040755, 0644},
        CasoModo{"carpetaPrograma", sddlCarpetaPrograma(kSid), false, true, 040700, 040755, 0755},
        CasoModo{"carpetaProgramaProtegida", sddlCarpetaPrograma(kSid), true, true, 040755, 040755,
                 0711},
        CasoModo{"todosNegado", "D:P(A;;FR;;;WD)(D;;FR;;;WD)", true, false, 0100644, 040755, 0600},
        CasoModo{"negadoPeseAlPadre", "D:AI(D;;GR;;;BU)", false, false, 0100600, 040755, 0600},
        CasoModo{"sinDerechoDeLectura", "D:P(A;;0x2;;;BU)", true, false, 0100644, 040755, 0600},
        CasoModo{"soloParaHijos", "D:P(A;OICIIO;FR;;;BU)", true, true, 040755, 040755, 0711},
        CasoModo{"lecturaGenerica", "D:P(A;;GA;;;IU)", true, false, 0100600, 040711, 0644}),
    [](const auto& i) { return std::string(i.param.nombre); });

std::uint32_t modo(const std::string& ruta) {
    struct stat st {};
    // A path that cannot be read gives 0xFFFFFFFF, which no masked mode can equal, so a missing
    // file is not taken for mode 0.
    if (::stat(ruta.c_str(), &st) != 0) return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

TEST(InstaladorAplicarSDDL, ListaAusenteOMalFormadaNoCambiaNada) {
    prueba::CarpetaTemporal carpeta;
    const std::string archivo = carpeta / "archivo";
    prueba::escribir(archivo, "x", 0640);
    // 4312 for a text with no list, 87 (ERROR_INVALID_PARAMETER) for a malformed one. The mode is
    // compared after both, to show that neither refusal touched the file.
    auto r = plataforma::aplicarSDDL(archivo, "O:BAG:SY", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, 4312u);
    r = plataforma::aplicarSDDL(archivo, "D:(A;;FA;;;S-X)", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, 87u);
    EXPECT_EQ(modo(archivo), 0640u);
    r = plataforma::aplicarSDDL(carpeta / "no-existe", "D:P", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, 2u);
    // The same file takes a good list, so the refusals above came from the lists and not from the
    // file.
    EXPECT_TRUE(plataforma::aplicarSDDL(archivo, kDescubrimiento, true));
    EXPECT_EQ(modo(archivo), 0644u);
}

TEST(InstaladorSDDL, ListaDeLaCarpetaConYSinServicio) {
    EXPECT_EQ(sddlCarpetaConfig(""), "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(sddlCarpetaConfig(kSid),
              std::string("D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;") + kSid + ")");
    // No P here, unlike the configuration folder's list: the program folder keeps what its parent
    // passes down and only adds the service.
    EXPECT_EQ(sddlCarpetaPrograma(kSid), std::string("D:AI(A;OICI;0x1200a9;;;") + kSid + ")");
}

class InstaladorPrepararConfig : public testing::Test {
protected:
    // Members are initialised in order of declaration, and each path is built from the one before,
    // so raiz has to stay first. The folder itself is not made here, as the first test needs it
    // absent.
    prueba::CarpetaTemporal raiz;
    std::string carpeta = raiz / "NorvekOCR";
    std::string config = carpeta + "/config.json";
};

TEST_F(InstaladorPrepararConfig, CreaLaCarpetaSinCrearElArchivo) {
    ASSERT_TRUE(prepararDirectorioConfig(config, kSid));
    EXPECT_EQ(modo(carpeta), 0711u);
    EXPECT_EQ(modo(config), 0xFFFFFFFFu);
}

TEST_F(InstaladorPrepararConfig, ArchivoConPermisosAmpliosQuedaAceptado) {
    std::filesystem::create_directories(carpeta);
    prueba::escribir(config, R"({"token":"t"})", 0664);
    // Giving the file to root and group 100 needs the privilege to change owners; without it the
    // test stops here.
    ASSERT_EQ(::chown(config.c_str(), 0, 100), 0);
    // Makes sure that the check refuses the file beforehand; otherwise its acceptance below would
    // prove nothing about the preparation.
    ASSERT_FALSE(verificarPermisosConfig(config));
    ASSERT_TRUE(prepararDirectorioConfig(config, kSid));
    EXPECT_EQ(modo(config), 0600u);
    EXPECT_TRUE(verificarPermisosConfig(config));
    // Twice, without the service's SID this time: the same result.
    ASSERT_TRUE(prepararDirectorioConfig(config, ""));
    EXPECT_EQ(modo(carpeta), 0711u);
    EXPECT_EQ(modo(config), 0600u);
}

TEST_F(InstaladorPrepararConfig, CarpetaImposible) {
    // An ordinary file in the middle of the path: creating a folder below it fails with ENOTDIR
    // even for root, whom permissions would not stop.
    prueba::escribir(raiz / "archivo", "x");
    const std::string imposible = raiz / "archivo/NorvekOCR";
    auto r = prepararDirectorioConfig(imposible + "/config.json", kSid);
    ASSERT_FALSE(r);
    // The first line as ever, then the system's reason; the exit code stays 2.
    EXPECT_EQ(r.error().mensaje(), "No se puede crear " + imposible +
                                       ". Ejecute como Administrador.\n" + std::strerror(ENOTDIR));
    EXPECT_EQ(r.error().numeroSistema(), plataforma::kErrorRutaNoEncontrada);
    EXPECT_EQ(codigoSalida(r.error()), 2);
}

}  // namespace
}  // namespace norvek
