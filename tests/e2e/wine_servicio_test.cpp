// The Windows executable as a service of Wine's service manager, through the
// product's service-manager layer (norvek-prueba-servicio): created, started,
// answering, stopped with rising checkpoints while a request is in flight, and
// deleted. Also the deletion recorded for the next restart, carried out by
// `wineboot -r`.
#include <filesystem>
#include <fstream>
#include <thread>

#include "entorno_norvek.hpp"
#include "wine_comun.hpp"

namespace norvek::pruebas::wine {
namespace {

using nlohmann::json;

constexpr const char* kNombre = "NorvekOCR";

class WineServicio : public PruebaWine {
protected:
    void TearDown() override {
        // A test that failed half-way leaves no service behind for the next one.
        if (!disponible()) return;
        correrAyudante("norvek-prueba-servicio", {"detener", kNombre, "20"});
        correrAyudante("norvek-prueba-servicio", {"eliminar", kNombre});
    }
};

// The JSON lines a helper printed.
std::vector<json> lineas(const std::string& salida) {
    std::vector<json> r;
    std::size_t inicio = 0;
    while (inicio < salida.size()) {
        const auto fin = salida.find('\n', inicio);
        r.push_back(json::parse(salida.substr(inicio, fin - inicio)));
        if (fin == std::string::npos) break;
        inicio = fin + 1;
    }
    return r;
}

// Wine gives its services ProgramData=C:\users\Public (Windows gives them
// C:\ProgramData, as to every other program): the service's configuration is
// placed there too while this lives.
class ConfigDelServicio {
public:
    ConfigDelServicio() {
        std::filesystem::create_directories(carpeta_);
        std::filesystem::copy_file(unidadC() + "/ProgramData/NorvekOCR/config.json",
                                   carpeta_ + "/config.json",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(
            carpeta_ + "/config.json",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    ~ConfigDelServicio() {
        std::error_code ec;
        std::filesystem::remove_all(carpeta_, ec);
    }

private:
    std::string carpeta_ = unidadC() + "/users/Public/NorvekOCR";
};

Salida servicio(const std::vector<std::string>& args) {
    return correrAyudante("norvek-prueba-servicio", args);
}

TEST_F(WineServicio, CreadoIniciadoRespondeSeDetieneConPuntosDeControlYSeElimina) {
    InstalacionWine w;
    const ConfigDelServicio configServicio;
    const int puerto = puertoLibre();
    const std::string exe = rutaWindows(std::getenv("NORVEK_EJECUTABLE"));
    const std::string linea = "\"" + exe + "\" servicio --puerto " + std::to_string(puerto);

    auto s = servicio({"crear", kNombre, linea, "NORVEK-OCR", "Puente local de NORVEK-OCR."});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    s = servicio({"config", kNombre});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    const json config = lineas(s.salida).at(0);
    EXPECT_EQ(config["tipo"], 0x10);
    EXPECT_EQ(config["inicio"], 3);
    EXPECT_EQ(config["control_errores"], 1);
    EXPECT_EQ(config["linea"], linea);
    EXPECT_EQ(config["dependencias"], json::array());
    EXPECT_EQ(config["visible"], "NORVEK-OCR");

    // The service object's list through QueryServiceObjectSecurity and its
    // SDDL form, the entry for Authenticated Users added with
    // SetServiceObjectSecurity. Wine answers an empty list and keeps nothing
    // it is given, and it does not know the required-privileges level (124,
    // like the SID type): the registration's handling of both is a unit test.
    s = servicio({"descriptor", kNombre});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    const json descriptor = lineas(s.salida).at(0);
    EXPECT_EQ(descriptor["antes"], "D:") << descriptor;
    EXPECT_EQ(descriptor["nueva"], "D:(A;;LC;;;AU)") << descriptor;
    EXPECT_FALSE(descriptor.contains("error_escribir")) << descriptor;
    EXPECT_EQ(descriptor["despues"], "D:") << descriptor;
    EXPECT_EQ(descriptor["error_privilegios"], 124) << descriptor;

    // Started by the manager, the executable recognises it is a service and
    // reports start pending, then running with stop, shutdown and preshutdown accepted.
    s = servicio({"iniciar", kNombre});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    s = servicio({"esperar", kNombre, "4", "60"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    const json enMarcha = lineas(s.salida).back();
    EXPECT_EQ(enMarcha["estado"], 4);
    EXPECT_EQ(enMarcha["controles"], 0x1 | 0x4 | 0x100);

    // The service takes a configuration only from SYSTEM, the Administrators
    // or TrustedInstaller. Wine reports the Unix user as the owner of every
    // file, so under Wine the service finds its configuration unusable (the
    // owner read through GetSecurityInfo on the open file): 503, and nothing
    // reaches the sandbox. (On Windows the installer's file is the
    // Administrators'; the rule itself is a unit test.)
    const auto salud = enviarHTTP(puerto, {"GET", "/v1/health"});
    ASSERT_EQ(salud.estado, 503) << salud.fallo << salud.cuerpo;
    EXPECT_EQ(salud.json()["error"], "Configuración no disponible o insegura.") << salud.cuerpo;
    const auto estado = enviarHTTP(puerto, {"GET", "/v1/estado"});
    EXPECT_EQ(estado.estado, 503) << estado.cuerpo;
    EXPECT_TRUE(w.sandbox().solicitudes().empty()) << w.sandbox().solicitudes();

    // Before the console sends on a connection to the bridge it compares the
    // owning process of that connection's server end in the TCP table with the
    // process the manager names. Wine 8 names no owner (process 0 in every row),
    // so here the check cannot decide and nothing is sent: the report says so.
    // (On Windows both are the same process and the bridge is used.)
    std::ofstream(unidadC() + "/ProgramData/NorvekOCR/puente.json")
        << "{\"url\":\"http://127.0.0.1:" << puerto << "\"}";
    w.sandbox().limpiarSolicitudes();
    const auto doctor = w.correr({"doctor", "--raw"});
    EXPECT_EQ(doctor.codigo, 2) << doctor.salida << doctor.error;
    const json informe = json::parse(doctor.salida);
    EXPECT_EQ(informe["comprobaciones"]["puente_activo"], false) << doctor.salida;
    EXPECT_TRUE(informe["error"].get<std::string>().starts_with(
        "No se pudo comprobar que el programa que escucha en http://127.0.0.1:" +
        std::to_string(puerto) +
        " sea el servicio NorvekOCR (el sistema no indica qué proceso "
        "escucha en el puerto); no se le envió nada."))
        << doctor.salida;
    EXPECT_EQ(enviarHTTP(puerto, {"GET", "/v1/health"}).estado, 503);
    std::filesystem::remove(unidadC() + "/ProgramData/NorvekOCR/puente.json");

    // A stop while a request is in flight for longer than one report interval
    // (its body still arriving): stop pending with rising checkpoints, the
    // request answered once its body is whole, then stopped with exit code 0.
    ConexionTCP enCurso(puerto);
    enCurso.enviar(
        "POST /v1/chequeo-general/disponibilidad HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread resto([&enCurso] {
        std::this_thread::sleep_for(std::chrono::milliseconds(6500));
        enCurso.enviar("}");
    });

    s = servicio({"detener", kNombre, "60"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    const auto cambios = lineas(s.salida);
    std::vector<int> puntos;
    for (const auto& c : cambios) {
        if (c["estado"] == 3) {
            EXPECT_EQ(c["espera"], 10000) << c;
            EXPECT_EQ(c["controles"], 0) << c;
            puntos.push_back(c["punto"]);
        }
    }
    ASSERT_GE(puntos.size(), 2u) << s.salida;
    for (std::size_t i = 0; i < puntos.size(); ++i)
        EXPECT_EQ(puntos[i], static_cast<int>(i) + 1) << s.salida;
    const json fin = cambios.back();
    EXPECT_EQ(fin["estado"], 1);
    EXPECT_EQ(fin["salida"], 0);
    EXPECT_EQ(fin["especifico"], 0);
    resto.join();
    const std::string respuesta = enCurso.recibirTodo(std::chrono::seconds(30));
    EXPECT_TRUE(respuesta.starts_with("HTTP/1.1 503 ")) << respuesta;
    EXPECT_NE(enviarHTTP(puerto, {"GET", "/v1/health"}).fallo, "");  // no longer listening

    s = servicio({"eliminar", kNombre});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    s = servicio({"estado", kNombre});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(lineas(s.salida).at(0)["error"], 1060) << s.salida;  // does not exist
}

TEST_F(WineServicio, PuertoOcupadoTerminaConCodigoPropioDelServicio) {
    InstalacionWine w;
    // The bridge cannot listen: the service stops with its own exit code 1.
    Ocupante ocupante;
    const std::string exe = rutaWindows(std::getenv("NORVEK_EJECUTABLE"));
    auto s = servicio({"crear", kNombre,
                       "\"" + exe + "\" servicio --puerto " + std::to_string(ocupante.puerto()),
                       "NORVEK-OCR", "Puente local de NORVEK-OCR."});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    s = servicio({"iniciar", kNombre});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    s = servicio({"esperar", kNombre, "1", "60"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    const json fin = lineas(s.salida).back();
    EXPECT_EQ(fin["salida"], 1066);
    EXPECT_EQ(fin["especifico"], 1);
}

TEST_F(WineServicio, BorradoAlReiniciarLoCumpleWineboot) {
    const std::string carpeta = unidadC() + "/NorvekPrueba";
    std::filesystem::create_directories(carpeta);
    const std::string archivo = carpeta + "/norvek-ocr.exe";
    std::ofstream(archivo) << "x";

    auto s = servicio({"borrar-al-reiniciar", "C:\\NorvekPrueba\\norvek-ocr.exe"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    s = servicio({"borrar-al-reiniciar", "C:\\NorvekPrueba"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_TRUE(std::filesystem::exists(archivo));  // only recorded

    const Salida r =
        correrPrograma(std::getenv("NORVEK_ENVOLTORIO"), {"ejecutar", "wineboot", "-r"});
    ASSERT_EQ(r.codigo, 0) << r.error;
    EXPECT_FALSE(std::filesystem::exists(archivo));
    EXPECT_FALSE(std::filesystem::exists(carpeta));
}

// The key of the source as `reg query` prints it; empty when there is none.
std::string claveOrigen(const std::string& origen) {
    const Salida r = correrPrograma(
        std::getenv("NORVEK_ENVOLTORIO"),
        {"ejecutar", "reg", "query",
         "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\" + origen});
    return r.codigo == 0 ? r.salida : std::string();
}

TEST_F(WineServicio, OrigenDeEventosYBusquedaDeCuentas) {
    // Wine keeps the source's registry key (not the entries themselves).
    auto s = servicio({"origen-eventos", "NorvekPrueba", "Puente activo."});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    const std::string clave = claveOrigen("NorvekPrueba");
    EXPECT_NE(clave.find("EventMessageFile"), std::string::npos) << clave;
    EXPECT_NE(clave.find("TypesSupported    REG_DWORD    0x7"), std::string::npos) << clave;
    // A registration cut short (a value missing) is completed by the next one.
    const Salida borrado = correrPrograma(
        std::getenv("NORVEK_ENVOLTORIO"),
        {"ejecutar", "reg", "delete",
         "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\NorvekPrueba", "/v",
         "TypesSupported", "/f"});
    ASSERT_EQ(borrado.codigo, 0) << borrado.salida << borrado.error;
    ASSERT_EQ(claveOrigen("NorvekPrueba").find("TypesSupported"), std::string::npos);
    s = servicio({"origen-eventos", "NorvekPrueba", "reparado"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_NE(claveOrigen("NorvekPrueba").find("TypesSupported    REG_DWORD    0x7"),
              std::string::npos);
    // A second registration leaves the complete source as it is and says so.
    s = servicio({"origen-eventos", "NorvekPrueba", "otra"});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(lineas(s.salida).at(0)["error"], 183) << s.salida;
    s = servicio({"quitar-origen", "NorvekPrueba"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_EQ(claveOrigen("NorvekPrueba"), "");

    s = servicio({"cuenta", "SYSTEM"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(lineas(s.salida).at(0)["sid"], "S-1-5-18");
    // Wine has no virtual service accounts: the look-up fails and the caller
    // falls back to the SID it computes itself.
    s = servicio({"cuenta", "NT SERVICE\\NorvekOCR"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(lineas(s.salida).at(0)["sid"], nullptr);
}

// The Win32 path of the protected configuration folder and of a file created
// anew. Wine stores no lists and reports the Unix user as every object's
// owner, so an existing folder is another account's on each run and is set
// aside (renamed by its handle with SetFileInformationByHandle), and it does
// not show a Unix symbolic link as a reparse point: those decisions are unit
// tests.
TEST_F(WineServicio, CarpetaProtegidaYArchivoNuevo) {
    const std::string raiz = unidadC() + "/norvek-carpeta";
    std::error_code ec;
    std::filesystem::remove_all(raiz, ec);
    const std::string config = "C:\\norvek-carpeta\\NorvekOCR\\config.json";
    auto s = servicio({"preparar-config", config});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_EQ(lineas(s.salida).at(0)["creada"], true) << s.salida;
    EXPECT_TRUE(std::filesystem::is_directory(raiz + "/NorvekOCR"));

    std::ofstream(raiz + "/NorvekOCR/config.json") << "{}";
    s = servicio({"preparar-config", config});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    const json segunda = lineas(s.salida).at(0);
    EXPECT_EQ(segunda["creada"], true) << s.salida;
    ASSERT_EQ(segunda["avisos"].size(), 1u) << s.salida;
    const std::string aviso = segunda["avisos"][0];
    const std::string marca = " quedó apartada como C:\\norvek-carpeta\\";
    const auto donde = aviso.find(marca);
    ASSERT_NE(donde, std::string::npos) << aviso;
    ASSERT_TRUE(aviso.ends_with(".")) << aviso;
    // The folder set aside holds what was in it, untouched; the new one is empty.
    const std::string nombre =
        aviso.substr(donde + marca.size(), aviso.size() - donde - marca.size() - 1);
    EXPECT_TRUE(nombre.starts_with("NorvekOCR.apartado-")) << nombre;
    std::ifstream apartado(raiz + "/" + nombre + "/config.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(apartado), {}), "{}") << nombre;
    EXPECT_FALSE(std::filesystem::exists(raiz + "/NorvekOCR/config.json"));

    // Files written by their names in the held folder: created anew, moved
    // over the old one by the handle (SetFileInformationByHandle), each handle's
    // final path checked to lie in the folder.
    s = servicio({"escribir-en-carpeta", config, "{\"token\":\"x\"}", "http://127.0.0.1:8585"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    {
        std::ifstream f(raiz + "/NorvekOCR/config.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "{\"token\":\"x\"}");
        std::ifstream p(raiz + "/NorvekOCR/puente.json");
        EXPECT_NE(std::string(std::istreambuf_iterator<char>(p), {}).find("http://127.0.0.1:8585"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(raiz + "/NorvekOCR/config.json.nuevo"));
    }

    const std::string puente = "C:\\norvek-carpeta\\NorvekOCR\\puente.json";
    for (const char* texto : {"primero, y más largo", "segundo"}) {
        s = servicio({"archivo-nuevo", puente, texto});
        ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
        std::ifstream f(raiz + "/NorvekOCR/puente.json");
        const std::string leido{std::istreambuf_iterator<char>(f), {}};
        EXPECT_EQ(leido, texto);
    }
    std::filesystem::remove_all(raiz, ec);
}

}  // namespace
}  // namespace norvek::pruebas::wine
