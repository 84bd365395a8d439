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
#include "plataforma/servicios.hpp"

namespace norvek::plataforma::simulacion {
namespace {

// Checks on a real file system which services folder is accepted and how files get written into
// it. The table test builds a folder from each row's owner, group and mode, then asks for the same
// verdict from checking, creating, writing and reading. Later tests swap the folder or the target
// file for a link, and try each service operation with and without its right. All of them point
// kVariableCarpeta at a temporary folder first, because the calls find the services folder through
// it.
struct CasoCarpeta {
    const char* nombre;
    uid_t dueno;
    gid_t grupo;
    mode_t modo;
    bool aceptada;
};

class CarpetaServicios : public testing::TestWithParam<CasoCarpeta> {};

TEST_P(CarpetaServicios, SoloDeRootYSinEscrituraAjena) {
    // GTEST_SKIP returns from the test body, so without root no row is checked, not even those
    // owned by root.
    if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para dar la carpeta a otra cuenta";
    const auto& c = GetParam();
    prueba::CarpetaTemporal base;
    const std::string carpeta = base / "servicios";
    ASSERT_EQ(::mkdir(carpeta.c_str(), 0755), 0);
    ASSERT_EQ(::chown(carpeta.c_str(), c.dueno, c.grupo), 0);
    ASSERT_EQ(::chmod(carpeta.c_str(), c.modo), 0);
    prueba::VariableTemporal variable{std::string(kVariableCarpeta), carpeta};

    EXPECT_EQ(comprobarCarpetaServicios().has_value(), c.aceptada);
    EXPECT_EQ(crearCarpeta(carpetaServicio("NorvekOCR")).has_value(), c.aceptada);
    // Comes after crearCarpeta, so in the accepted rows the service's own folder is there to take
    // the record.
    const auto escrito = escribirRegistro("NorvekOCR", Registro{.pid = 42});
    EXPECT_EQ(escrito.has_value(), c.aceptada);
    if (!c.aceptada) {
        EXPECT_EQ(escrito.error().codigo, kErrorAccesoDenegado);
        EXPECT_NE(escrito.error().texto.find(carpeta), std::string::npos) << escrito.error().texto;
        EXPECT_FALSE(leerRegistro("NorvekOCR").has_value());
    } else {
        ASSERT_TRUE(leerRegistro("NorvekOCR").has_value());
        EXPECT_EQ(leerRegistro("NorvekOCR")->pid, 42);
    }
}

// Group write counts only when the group is not root's: 0775 passes with group 0 and fails with
// 65534. The sticky bit does not rescue 01777, since it limits deleting and renaming but still
// lets anyone create entries.
INSTANTIATE_TEST_SUITE_P(Tabla, CarpetaServicios,
                         testing::Values(CasoCarpeta{"DeRoot", 0, 0, 0755, true},
                                         CasoCarpeta{"DeRootGrupoRoot", 0, 0, 0775, true},
                                         CasoCarpeta{"DeOtraCuenta", 65534, 65534, 0755, false},
                                         CasoCarpeta{"TodosEscriben", 0, 0, 0777, false},
                                         CasoCarpeta{"TodosEscribenConSticky", 0, 0, 01777, false},
                                         CasoCarpeta{"GrupoAjenoEscribe", 0, 65534, 0775, false}),
                         [](const testing::TestParamInfo<CasoCarpeta>& i) {
                             // Becomes the last part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(i.param.nombre);
                         });

// Run as root, the target would pass by itself, like the DeRoot row, so the refusal is due to the
// link.
TEST(CarpetaServiciosEnlace, UnEnlaceNoEsLaCarpeta) {
    prueba::CarpetaTemporal base;
    const std::string real = base / "real";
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
    // Opening this path for writing would follow the link and change victima; replacing the
    // directory entry would not.
    ASSERT_EQ(::symlink(victima.c_str(), ruta.c_str()), 0);
    const std::vector<std::string> previsibles = {"estado.json.tmp",
                                                  "estado.json.tmp" + std::to_string(::getpid())};
    for (const auto& nombre : previsibles)
        ASSERT_EQ(::symlink(victima.c_str(), (base / nombre).c_str()), 0);

    ASSERT_TRUE(escribirAtomico(ruta, "nuevo\n").has_value());
    EXPECT_EQ(leerTexto(victima), "intacto");
    EXPECT_EQ(leerTexto(ruta), "nuevo\n");
    // lstat, because stat would follow a surviving link and report victima, which is also a
    // regular file with mode 0644.
    struct stat st {};
    ASSERT_EQ(::lstat(ruta.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The dash in the prefix leaves out the two links planted above, which have no dash after
    // "tmp".
    int temporales = 0;
    for (const auto& e : std::filesystem::directory_iterator(base.ruta()))
        if (e.path().filename().string().starts_with("estado.json.tmp-")) ++temporales;
    EXPECT_EQ(temporales, 0);
}

// The code of a failure; 0 for a success.
template <class R>
std::uint32_t codigo(const R& r) {
    return r ? 0 : r.error().codigo;
}

// As Windows does (Wine grants every right, so only here is it seen): each
// operation needs the right it was opened with, and the manager's connection
// the right to open or to create.
TEST(DerechosServicio, CadaOperacionPideElSuyo) {
    prueba::CarpetaTemporal base;
    prueba::VariableTemporal variable{std::string(kVariableCarpeta), base.ruta().string()};
    const ConfigServicio config{.tipo = kServicioProcesoPropio, .lineaComandos = "/bin/true"};

    auto conectar = conectarAdministradorServicios(kAdministradorConectar);
    ASSERT_TRUE(conectar);
    const auto sinCrear = (*conectar)->crear("NorvekOCR", config, kAccesoConsultarEstado);
    ASSERT_FALSE(sinCrear);
    EXPECT_EQ(sinCrear.error().codigo, kErrorAccesoDenegado);

    auto crear = conectarAdministradorServicios(kAdministradorCrear);
    ASSERT_TRUE(crear);
    // Creates the service that the rest of the test opens again, through a handle that may only
    // query its state.
    auto estado = (*crear)->crear("NorvekOCR", config, kAccesoConsultarEstado);
    ASSERT_TRUE(estado) << estado.error().texto;
    EXPECT_TRUE((*estado)->consultarEstado());
    EXPECT_FALSE((*crear)->abrir("NorvekOCR", kAccesoEliminar)) << "crear no basta para abrir";
    // All seven calls run before the loop starts. The last one, eliminar, must be refused too, or
    // the later abrir calls would find no service.
    for (const std::uint32_t c :
         {codigo((*estado)->leerConfig()), codigo((*estado)->iniciar()),
          codigo((*estado)->enviarDetener()), codigo((*estado)->escribirDescripcion("x")),
          codigo((*estado)->escribirListaAcceso("D:")), codigo((*estado)->leerListaAcceso()),
          codigo((*estado)->eliminar())})
        EXPECT_EQ(c, kErrorAccesoDenegado);
    // Failure actions that restart the service need the start right as well.
    auto cambiar = (*conectar)->abrir("NorvekOCR", kAccesoCambiarConfig);
    ASSERT_TRUE(cambiar);
    EXPECT_TRUE((*cambiar)->escribirDescripcion("x"));
    const AccionesFallo reiniciar{.acciones = {{kAccionReiniciar, 1000}}};
    EXPECT_EQ(codigo((*cambiar)->escribirAccionesFallo(reiniciar)), kErrorAccesoDenegado);
    auto cambiarEIniciar = (*conectar)->abrir("NorvekOCR", kAccesoCambiarConfig | kAccesoIniciar);
    ASSERT_TRUE(cambiarEIniciar);
    EXPECT_TRUE((*cambiarEIniciar)->escribirAccionesFallo(reiniciar));

    // Left for last because it removes the service the earlier steps rely on.
    auto eliminar = (*conectar)->abrir("NorvekOCR", kAccesoEliminar);
    ASSERT_TRUE(eliminar);
    EXPECT_TRUE((*eliminar)->eliminar());
}

}  // namespace
}  // namespace norvek::plataforma::simulacion
