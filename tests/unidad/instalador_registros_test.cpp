// The request log's folder: its list, how the installer makes it or takes an
// existing one, and how the uninstaller removes it.
#include "instalador/registros.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "config_prueba.hpp"

namespace norvek {
namespace {

namespace fs = std::filesystem;
using plataforma::AperturaProtegible;
using plataforma::FallaSistema;
using plataforma::HechoSistema;
using plataforma::ResultadoSistema;

// A SID under S-1-5-80, the prefix Windows gives to service accounts. It is only carried as text
// here.
constexpr const char* kSid = "S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631";
// Code 5 is the system's ERROR_ACCESS_DENIED. The fakes below answer with it where they refuse,
// and its text must come out at the end of the installer's own message.
const FallaSistema kDenegado{5, "Acceso denegado."};

TEST(CarpetaRegistros, ListaDeLaCarpeta) {
    // The SID gets two entries with different rights: one without inheritance flags, for the
    // folder alone, and one marked OIIO, which skips the folder and reaches only the files made in
    // it. PAI at the front cuts off what the parent would pass down.
    EXPECT_EQ(sddlCarpetaRegistros(kSid),
              std::string("D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1000e3;;;") + kSid +
                  ")(A;OIIO;0x100084;;;" + kSid + ")");
    // An empty SID drops both of its entries rather than leaving them with a blank account.
    EXPECT_EQ(sddlCarpetaRegistros(""), "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

// A facility of the test's own, whose answers each case chooses.
struct Mundo {
    bool existe = false;
    bool enlace = false;
    bool crearDenegado = false;
    bool aplicarDenegado = false;
    // Successful changes, in order. A refused call adds nothing, so an empty list means that
    // nothing was changed.
    std::vector<std::string> hechos;
};

// Stands for a folder held open. Only aplicarSDDL can change anything; reading, opening, creating,
// renaming and deleting are refused, so an installer that came to need one of them would get an
// error here. It keeps a reference to the Mundo, which must outlive it.
class CarpetaFalsa : public plataforma::CarpetaRetenida {
public:
    explicit CarpetaFalsa(Mundo& m) : m_(m) {}
    ResultadoSistema<std::string> propietario() override { return std::string("S-1-5-32-544"); }
    ResultadoSistema<std::uint32_t> nombres() override { return 1u; }
    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        if (m_.aplicarDenegado) return std::unexpected(kDenegado);
        // The suffix records whether protection was asked for; without it the existente case would
        // fail.
        m_.hechos.push_back("lista " + std::string(sddl) + (protegido ? " protegida" : ""));
        return {};
    }
    ResultadoSistema<std::string> leer(std::size_t) override { return std::unexpected(kDenegado); }
    ResultadoSistema<AperturaProtegible> abrir(std::string_view) override {
        return std::unexpected(kDenegado);
    }
    ResultadoSistema<std::unique_ptr<plataforma::ArchivoEscritura>> crear(
        std::string_view, std::string_view) override {
        return std::unexpected(kDenegado);
    }
    HechoSistema renombrar(std::string_view, std::string_view, bool) override {
        return std::unexpected(kDenegado);
    }
    HechoSistema borrar(std::string_view) override { return std::unexpected(kDenegado); }

private:
    Mundo& m_;
};

class SeguridadFalsa : public plataforma::SeguridadArchivos {
public:
    SeguridadFalsa(Mundo& m, std::string carpeta) : m_(m), carpeta_(std::move(carpeta)) {}
    HechoSistema crearCarpetas(const std::string&) override { return {}; }
    HechoSistema crearCarpetaProtegida(const std::string& ruta, std::string_view sddl) override {
        EXPECT_EQ(ruta, carpeta_);
        // Existing wins over refused, and 183 is ERROR_ALREADY_EXISTS: the one failure here after
        // which the installer is expected to go on, to retenerCarpeta, instead of stopping.
        if (m_.existe) return std::unexpected(FallaSistema{183, "Ya existe."});
        if (m_.crearDenegado) return std::unexpected(kDenegado);
        // Made where the test's folder is, so that the mode can be set after it.
        fs::create_directory(ruta);
        m_.hechos.push_back("crear " + std::string(sddl));
        return {};
    }
    ResultadoSistema<plataforma::AperturaCarpeta> retenerCarpeta(const std::string& ruta) override {
        EXPECT_EQ(ruta, carpeta_);
        if (m_.enlace) return plataforma::AperturaCarpeta{.enlace = true};
        return plataforma::AperturaCarpeta{.carpeta = std::make_unique<CarpetaFalsa>(m_)};
    }
    HechoSistema apartar(const std::string&, const std::string&) override {
        return std::unexpected(kDenegado);
    }
    std::string nombreCuenta(std::string_view sid) override { return std::string(sid); }

private:
    Mundo& m_;
    std::string carpeta_;
};

TEST(CarpetaRegistros, ComoLaEncuentraElInstalador) {
    const std::string lista = sddlCarpetaRegistros(kSid);
    struct Caso {
        const char* nombre;
        Mundo mundo;
        std::vector<std::string> hechos;
        std::string error;  // "" on success
    };
    // Fields not named stay false. In listaDenegada creation answers 183, the folder is then held,
    // and the refusal comes from aplicarSDDL, so it ends with the same text as crearDenegado by
    // another route.
    const Caso casos[] = {
        {"nueva", {}, {"crear " + lista}, ""},
        {"existente", {.existe = true}, {"lista " + lista + " protegida"}, ""},
        {"enlace",
         {.existe = true, .enlace = true},
         {},
         "es un enlace (punto de reanálisis). Elimínelo e intente de nuevo."},
        {"crearDenegado", {.crearDenegado = true}, {}, "Acceso denegado."},
        {"listaDenegada", {.existe = true, .aplicarDenegado = true}, {}, "Acceso denegado."},
    };
    for (const auto& c : casos) {
        prueba::CarpetaTemporal raiz;
        const std::string config = raiz / "config.json";
        const std::string carpeta = raiz / "registros";
        // For enlace nothing is put on disk, since the link exists only as the fake's answer.
        if (c.mundo.existe && !c.mundo.enlace) fs::create_directory(carpeta);
        Mundo m = c.mundo;
        SeguridadFalsa s(m, carpeta);
        const auto r = prepararCarpetaRegistros(config, kSid, s);
        EXPECT_EQ(m.hechos, c.hechos) << c.nombre;
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.nombre << ": " << r.error().mensaje();
        } else {
            // Must be an ASSERT: the next lines read the error, which a successful result lacks.
            ASSERT_FALSE(r) << c.nombre;
            EXPECT_EQ(r.error().mensaje(),
                      "No se pudo preparar la carpeta de registros " + carpeta + ": " + c.error)
                << c.nombre;
            EXPECT_EQ(codigoSalida(r.error()), 2);
        }
    }
}

// lstat describes a link itself instead of its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits.
mode_t modo(const std::string& ruta) {
    struct stat st {};
    EXPECT_EQ(::lstat(ruta.c_str(), &st), 0) << ruta;
    return st.st_mode & 07777;
}

TEST(CarpetaRegistros, EnLinuxQuedaEn0750) {
    prueba::CarpetaTemporal raiz;
    const std::string carpeta = raiz / "registros";
    ASSERT_TRUE(prepararCarpetaRegistros(raiz / "config.json", kSid));
    EXPECT_EQ(modo(carpeta), 0750u);
    ::chmod(carpeta.c_str(), 0777);
    // The second call meets a folder opened to 0777 and has to bring it back, so an existing
    // folder is not taken as it is.
    ASSERT_TRUE(prepararCarpetaRegistros(raiz / "config.json", kSid));
    EXPECT_EQ(modo(carpeta), 0750u);
}

TEST(CarpetaRegistros, EnLinuxUnEnlaceNoSeSigue) {
    prueba::CarpetaTemporal raiz;
    const std::string destino = raiz / "otra";
    fs::create_directory(destino);
    ::chmod(destino.c_str(), 0777);
    fs::create_directory_symlink(destino, raiz / "registros");
    EXPECT_FALSE(prepararCarpetaRegistros(raiz / "config.json", kSid));
    // Following the link would have left 0750 here, as on a real folder.
    EXPECT_EQ(modo(destino), 0777u);
}

TEST(CarpetaRegistros, ElDesinstaladorLaBorraSinSeguirEnlaces) {
    prueba::CarpetaTemporal raiz;
    const std::string carpeta = raiz / "registros";
    fs::create_directory(carpeta);
    // The temporary streams are destroyed at the end of each statement, so both files are closed
    // before the removal.
    std::ofstream(carpeta + "/solicitudes-2027-01-01.jsonl") << "{}\n";
    std::ofstream(carpeta + "/solicitudes-2027-01-02.1.jsonl") << "{}\n";
    borrarCarpetaRegistros(raiz / "config.json");
    EXPECT_FALSE(fs::exists(carpeta));

    // A link in its place: neither it is followed nor what it leads to touched.
    const std::string destino = raiz / "otra";
    fs::create_directory(destino);
    std::ofstream(destino + "/ajeno.txt") << "x";
    fs::create_directory_symlink(destino, carpeta);
    borrarCarpetaRegistros(raiz / "config.json");
    EXPECT_TRUE(fs::exists(destino + "/ajeno.txt"));
}

}  // namespace
}  // namespace norvek
