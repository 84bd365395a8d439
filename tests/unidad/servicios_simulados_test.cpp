// The Linux stand-in's services folder: trusted only when it is root's and no
// one else may write in it; its files are written without following anything
// planted in their place.
#include "plataforma/posix/servicios_simulados.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "config_prueba.hpp"

namespace norvek::plataforma::simulacion {
namespace {

// Owner, group and mode given to the folder, and whether it must then be accepted.
struct CasoCarpeta {
    const char* nombre;
    uid_t dueno;
    gid_t grupo;
    mode_t modo;
    bool aceptada;
};

class CarpetaServicios : public testing::TestWithParam<CasoCarpeta> {};

TEST_P(CarpetaServicios, SoloDeRootYSinEscrituraAjena) {
    // Only root can give a folder to another account, so the table cannot be set up without it.
    if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para dar la carpeta a otra cuenta";
    const auto& c = GetParam();
    prueba::CarpetaTemporal base;
    const std::string carpeta = base / "servicios";
    ASSERT_EQ(::mkdir(carpeta.c_str(), 0755), 0);
    ASSERT_EQ(::chown(carpeta.c_str(), c.dueno, c.grupo), 0);
    // Set apart from mkdir because the umask may remove bits there, and cases such as 0777 need
    // them exactly.
    ASSERT_EQ(::chmod(carpeta.c_str(), c.modo), 0);
    prueba::VariableTemporal variable{std::string(kVariableCarpeta), carpeta};

    EXPECT_EQ(comprobarCarpetaServicios().has_value(), c.aceptada);
    // Creating a service's folder and writing a record must reach the same verdict as the check
    // itself, so a caller that skips the check is still refused.
    EXPECT_EQ(crearCarpeta(carpetaServicio("NorvekOCR")).has_value(), c.aceptada);
    const auto escrito = escribirRegistro("NorvekOCR", Registro{.pid = 42});
    EXPECT_EQ(escrito.has_value(), c.aceptada);
    if (!c.aceptada) {
        // A refusal is reported as access denied and names the folder, so that the user can tell
        // which one to correct.
        EXPECT_EQ(escrito.error().codigo, kErrorAccesoDenegado);
        EXPECT_NE(escrito.error().texto.find(carpeta), std::string::npos) << escrito.error().texto;
        EXPECT_FALSE(leerRegistro("NorvekOCR").has_value());
    } else {
        // Asserted first because the next line dereferences the result.
        ASSERT_TRUE(leerRegistro("NorvekOCR").has_value());
        EXPECT_EQ(leerRegistro("NorvekOCR")->pid, 42);
    }
}

// Group write is accepted when the group is root's and refused for group 65534 with the same mode
// 0775. The sticky bit does not rescue 0777: it limits deleting and renaming, but others can still
// create files.
INSTANTIATE_TEST_SUITE_P(Tabla, CarpetaServicios,
                         testing::Values(CasoCarpeta{"DeRoot", 0, 0, 0755, true},
                                         CasoCarpeta{"DeRootGrupoRoot", 0, 0, 0775, true},
                                         CasoCarpeta{"DeOtraCuenta", 65534, 65534, 0755, false},
                                         CasoCarpeta{"TodosEscriben", 0, 0, 0777, false},
                                         CasoCarpeta{"TodosEscribenConSticky", 0, 0, 01777, false},
                                         CasoCarpeta{"GrupoAjenoEscribe", 0, 65534, 0775, false}),
                         [](const testing::TestParamInfo<CasoCarpeta>& i) {
                             // The case name becomes part of the test's name, so it must be unique
                             // and hold only letters, digits or underscores.
                             return std::string(i.param.nombre);
                         });

TEST(CarpetaServiciosEnlace, UnEnlaceNoEsLaCarpeta) {
    prueba::CarpetaTemporal base;
    const std::string real = base / "real";
    // Run as root, this folder would be accepted by itself, so the refusal below comes from the
    // link.
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    const std::string enlace = base / "enlace";
    ASSERT_EQ(::symlink(real.c_str(), enlace.c_str()), 0);
    prueba::VariableTemporal variable{std::string(kVariableCarpeta), enlace};
    EXPECT_FALSE(comprobarCarpetaServicios().has_value());
}

// The temporary file is a new one with a name of its own: a link planted at
// any name, or the file itself replaced by a link, is not written through.
TEST(EscribirAtomico, NoSigueEnlacesYNoDejaTemporales) {
    prueba::CarpetaTemporal base;
    prueba::VariableTemporal variable{std::string(kVariableCarpeta), base.ruta().string()};
    const std::string victima = base / "victima";
    prueba::escribir(victima, "intacto", 0644);
    const std::string ruta = base / "estado.json";
    ASSERT_EQ(::symlink(victima.c_str(), ruta.c_str()), 0);
    // Names that could be guessed in advance, one with a fixed suffix and one with the process id.
    // Both are planted as links to the victim.
    const std::vector<std::string> previsibles = {"estado.json.tmp",
                                                  "estado.json.tmp" + std::to_string(::getpid())};
    for (const auto& nombre : previsibles)
        ASSERT_EQ(::symlink(victima.c_str(), (base / nombre).c_str()), 0);

    ASSERT_TRUE(escribirAtomico(ruta, "nuevo\n").has_value());
    // The victim keeps its text while the destination reads the new one, so the link was replaced
    // by a file and not followed.
    EXPECT_EQ(leerTexto(victima), "intacto");
    EXPECT_EQ(leerTexto(ruta), "nuevo\n");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(::lstat(ruta.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Counts only names with a dash after .tmp. The two planted links have none, so they are not
    // taken for leftovers.
    int temporales = 0;
    for (const auto& e : std::filesystem::directory_iterator(base.ruta()))
        if (e.path().filename().string().starts_with("estado.json.tmp-")) ++temporales;
    EXPECT_EQ(temporales, 0);
}

}  // namespace
}  // namespace norvek::plataforma::simulacion
