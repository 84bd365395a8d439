// instalar and desinstalar through the real executable, with the Linux
// stand-in of the service manager: the installed copy really runs as the
// service and the bridge really answers.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "instalador_entorno.hpp"
#include "pty.hpp"

namespace norvek::pruebas {
namespace {

namespace fs = std::filesystem;

// The entries of the event log without their time: "type\tid\tmessage".
std::vector<std::string> entradas(const EntornoInstalacion& i) {
    // An entry without the NorvekOCR origin is dropped. For the rest, the cut starts 11 characters
    // after the match, the length of the name and its two tabs, so a line ending in "NorvekOCR",
    // "error", "2" and a message comes back as "error\t2\t" plus the message.
    std::vector<std::string> r;
    for (const auto& l : i.eventos()) {
        const auto origen = l.find("\tNorvekOCR\t");
        if (origen != std::string::npos) r.push_back(l.substr(origen + 11));
    }
    return r;
}

// Entries are compared whole, type and id included, so a message with a different URL or a longer
// ending is not counted. Tests use the count to prove that something was logged exactly once.
long cuantas(const std::vector<std::string>& v, const std::string& e) {
    return std::count(v.begin(), v.end(), e);
}

// The complete standard output of a run that reaches step 4, with nothing after it. A successful
// run adds resumen(); a run that fails in step 4 prints just this, and its reason goes to standard
// error.
std::string cabecera(const EntornoInstalacion& i) {
    return "\nNORVEK-OCR 1.0.4 · instalación para Windows Server\n\n"
           "[1/4] Comprobando el servicio y el puerto local\n"
           "[2/4] Copiando el programa a " +
           i.carpetaPrograma() +
           "\n"
           "[3/4] Registrando el servicio NorvekOCR con inicio automático\n"
           "[4/4] Iniciando el puente local y verificando la conexión con Norvek\n";
}

// The text after the four steps, compared byte for byte. `actualizado` names the configuration
// member that the run rewrote, such as "base_url"; left empty, the whole "Actualizado" line
// disappears, which is how a test proves that nothing was rewritten.
std::string resumen(const EntornoInstalacion& i, const std::string& url,
                    const std::string& actualizado = "") {
    return "\n"
           "Listo. NORVEK-OCR quedó instalado y se iniciará automáticamente con Windows.\n"
           "\n"
           "  Servicio        NorvekOCR · inicio automático · se reinicia si falla\n"
           "  Puente local    " +
           url +
           " (solo accesible desde este servidor)\n"
           "  Programa        " +
           i.programa() +
           "\n"
           "  Configuración   " +
           i.norvek().rutaConfig() + " (solo SYSTEM, Administradores y el servicio)\n" +
           (actualizado.empty() ? std::string()
                                : "  Actualizado     " + actualizado +
                                      " (el token y los demás valores se conservaron)\n") +
           "\n"
           "Para usarlo desde Next.js, en la carpeta del proyecto:\n"
           "  npm install "
           "https://api.norvek-ocr.com/api/v1/norvek-ocr/install/next/norvek-ocr-next-1.2.0.tgz\n"
           "El conector encuentra este servicio por sí solo; la aplicación web no necesita "
           "credenciales propias.\n"
           "\n"
           "Diagnóstico (PowerShell o Símbolo del sistema):\n"
           "  cd \"" +
           i.carpetaPrograma() +
           "\"\n"
           "  .\\norvek-ocr.exe doctor\n";
}

// Asks the bridge directly, without the console, so the result depends on the listening service
// alone: 200 with a usable configuration, 503 while it runs without one.
int salud(int puerto) {
    return enviarHTTP(puerto, {.ruta = "/v1/health", .limite = std::chrono::seconds(10)}).estado;
}

// Checks nothing itself: each caller compares the exit code it expects, since some of these
// installations are meant to fail.
Salida instalar(EntornoInstalacion& i, int puerto, Opciones o = {}) {
    return i.correr({"instalar", "--puerto", std::to_string(puerto), "--silencioso"}, std::move(o));
}

TEST(InstaladorE2E, InstalacionCompletaYDesinstalacion) {
    EntornoInstalacion i;
    const int puerto = puertoLibre();
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto);
    const auto s = instalar(i, puerto);
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_EQ(s.salida, cabecera(i) + resumen(i, url));
    EXPECT_EQ(s.error, "");

    // The service runs the installed copy, and its bridge answers.
    EXPECT_EQ(i.estadoServicio()["estado"], 4);
    EXPECT_EQ(salud(puerto), 200);
    EXPECT_EQ(leerArchivo(i.programa()), leerArchivo(std::getenv("NORVEK_EJECUTABLE")));
    EXPECT_FALSE(fs::exists(i.programa() + ".nuevo"));
    const auto config = i.configServicio();
    EXPECT_EQ(config["linea_comandos"],
              "\"" + i.programa() + "\" servicio --puerto " + std::to_string(puerto));
    EXPECT_EQ(config["cuenta"], "NT SERVICE\\NorvekOCR");
    EXPECT_EQ(config["inicio"], 2);
    EXPECT_EQ(config["inicio_diferido"], true);
    EXPECT_EQ(config["tipo_sid"], 1);
    EXPECT_EQ(config["acciones_fallo"]["reinicio_segundos"], 86400);
    EXPECT_EQ(config["acciones_fallo"]["acciones"].size(), 3u);
    EXPECT_EQ(config["acciones_sin_caida"], true);
    EXPECT_EQ(config["privilegios"], nlohmann::json({"SeChangeNotifyPrivilege"}));
    EXPECT_TRUE(config["lista_acceso"].get<std::string>().ends_with("(A;;LC;;;AU)"))
        << config["lista_acceso"];
    EXPECT_EQ(cuantas(entradas(i), "informacion\t1\tPuente NORVEK-OCR 1.0.4 activo en " +
                                       direccionesActivo(puerto) + " (sin proxy)"),
              1);

    // The discovery file, readable by everybody; the configuration by root only.
    EXPECT_EQ(leerArchivo(i.norvek().rutaDescubrimiento()),
              "{\n  \"version\": 1,\n  \"url\": \"" + url +
                  "\",\n  \"instalado_por\": \"norvek-ocr-windows 1.0.4\"\n}\n");
    EXPECT_EQ(modoDe(i.norvek().rutaDescubrimiento()), 0644);
    EXPECT_EQ(modoDe(i.norvek().carpetaNorvek()), 0711);
    EXPECT_EQ(modoDe(i.norvek().rutaConfig()), 0600);
    // The request log's folder, where the service logged the installer's verification.
    const std::string registros = i.norvek().carpetaNorvek() + "/registros";
    EXPECT_EQ(modoDe(registros), 0750);
    std::string log;
    for (const auto& a : fs::directory_iterator(registros)) log += leerArchivo(a.path().string());
    EXPECT_NE(log.find(R"("ruta":"estado")"), std::string::npos) << log;
    const auto nadie = i.correr({"status", "--raw"}, {}, /*sinPrivilegios=*/true);
    EXPECT_EQ(nadie.codigo, 0) << nadie.error;
    EXPECT_EQ(i.correr({"doctor", "--raw"}).codigo, 0);

    // Uninstalling from another copy, keeping the configuration.
    auto d = i.correr({"desinstalar", "--silencioso"});
    EXPECT_EQ(d.codigo, 0) << d.error;
    EXPECT_EQ(d.salida,
              "\nNORVEK-OCR 1.0.4 · desinstalación\n\n"
              "Servicio NorvekOCR detenido y eliminado.\n"
              "Programa eliminado de " +
                  i.carpetaPrograma() +
                  ".\n"
                  "Se conservó la configuración en " +
                  i.norvek().rutaConfig() + "; una instalación posterior la usará de nuevo.\n");
    EXPECT_EQ(d.error, "");
    EXPECT_FALSE(i.registrado());
    EXPECT_NE(salud(puerto), 200);
    EXPECT_EQ(cuantas(entradas(i), "informacion\t1\tPuente NORVEK-OCR detenido."), 1);
    EXPECT_FALSE(fs::exists(i.carpetaPrograma()));
    EXPECT_FALSE(fs::exists(i.norvek().rutaDescubrimiento()));
    EXPECT_FALSE(fs::exists(i.servicios() + "/origenes/NorvekOCR"));
    EXPECT_EQ(modoDe(i.norvek().rutaConfig()), 0600);
    EXPECT_TRUE(fs::exists(registros));

    // Twice: nothing left to stop, the same lines otherwise.
    d = i.correr({"desinstalar", "--silencioso"});
    EXPECT_EQ(d.codigo, 0) << d.error;
    EXPECT_EQ(d.salida.find("Servicio NorvekOCR"), std::string::npos);
    EXPECT_NE(d.salida.find("Programa eliminado de " + i.carpetaPrograma() + ".\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(i.norvek().rutaConfig()));
}

// Uninstalling from the copy that is being removed. Windows does not delete the file of a running
// program, so the text promises the removal for the next restart in place of announcing it as
// done.
TEST(InstaladorE2E, DesinstalarDesdeElProgramaInstaladoBorrandoLaConfiguracion) {
    EntornoInstalacion i;
    const int puerto = puertoLibre();
    const auto s = instalar(i, puerto);
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    // Another file in the program's folder keeps the folder.
    const std::string otro = i.carpetaPrograma() + "/leame.txt";
    { std::ofstream(otro) << "x"; }

    // correrInstalado runs the copy that was just installed, where i.correr in the other tests
    // runs a separate executable. That difference alone changes the line about the program.
    auto d = i.correrInstalado({"desinstalar", "--borrar-config", "--silencioso"});
    EXPECT_EQ(d.codigo, 0) << d.error;
    EXPECT_EQ(d.salida,
              "\nNORVEK-OCR 1.0.4 · desinstalación\n\n"
              "Servicio NorvekOCR detenido y eliminado.\n"
              "El programa se eliminará al reiniciar Windows: " +
                  i.programa() +
                  "\n"
                  "Configuración eliminada.\n");
    EXPECT_EQ(d.error, "");
    // Linux lets the running program's file go at once; the folder still holds a file.
    EXPECT_FALSE(fs::exists(i.programa()));
    EXPECT_TRUE(fs::exists(otro));
    // Only the folder is queued for the restart: the program file is already gone, and leame.txt
    // keeps the folder from being removed now.
    EXPECT_EQ(leerArchivo(i.servicios() + "/al-reiniciar.txt"), i.carpetaPrograma() + "\n");
    EXPECT_FALSE(fs::exists(i.norvek().carpetaNorvek()));

    // From a separate copy and with no service left, the service line is missing and the program
    // line has its usual wording again.
    d = i.correr({"desinstalar", "--borrar-config", "--silencioso"});
    EXPECT_EQ(d.codigo, 0) << d.error;
    EXPECT_EQ(d.salida,
              "\nNORVEK-OCR 1.0.4 · desinstalación\n\n"
              "Programa eliminado de " +
                  i.carpetaPrograma() +
                  ".\n"
                  "Configuración eliminada.\n");
}

// The output may only announce what really happened. Both removals fail here, so neither has a
// line on standard output, and the second is still tried after the first has failed.
TEST(InstaladorE2E, DesinstalarNoAnunciaLoQueNoPudoBorrar) {
    EntornoInstalacion i;
    // Where the program and the configuration should be, folders that cannot go.
    fs::create_directories(i.programa() + "/dentro");
    // The environment starts with a configuration file, which must go before a folder can take its
    // name. The "dentro" folder inside makes it non-empty, so a plain removal fails.
    fs::remove(i.norvek().rutaConfig());
    fs::create_directories(i.norvek().rutaConfig() + "/dentro");
    const auto d = i.correr({"desinstalar", "--borrar-config", "--silencioso"});
    EXPECT_EQ(d.codigo, 2);
    EXPECT_EQ(d.salida, "\nNORVEK-OCR 1.0.4 · desinstalación\n\n");
    // Both failures arrive in a single message, in the order they were tried: program first,
    // configuration second.
    EXPECT_EQ(d.error, "\nNo se completó la operación: No se pudo eliminar " + i.programa() +
                           ": Is a directory No se pudo eliminar " + i.norvek().rutaConfig() +
                           ": Is a directory\n");
}

// With no token and nobody to ask for one, the installation ends with code 2 but is not undone.
// The service stays registered and running and the discovery file is written, so a configuration
// put in place later has a bridge waiting for it.
TEST(InstaladorE2E, SinConfiguracionQuedaRegistradoPeroNoResponde) {
    EntornoInstalacion i({.conConfig = false});
    const int puerto = puertoLibre();
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto);
    const auto s = instalar(i, puerto);
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.salida, cabecera(i));
    EXPECT_EQ(s.error, "\nNo se completó la operación: El puente no respondió en " + url +
                           ". Revise el Visor de eventos → Aplicación → origen NorvekOCR.\n");
    EXPECT_TRUE(i.registrado());
    EXPECT_EQ(i.estadoServicio()["estado"], 4);
    // 503 and not a refused connection: the bridge is listening and reports that it has no
    // credential.
    EXPECT_EQ(salud(puerto), 503);
    EXPECT_TRUE(fs::exists(i.norvek().rutaDescubrimiento()));
    const auto e = entradas(i);
    ASSERT_FALSE(e.empty());
    // The error must be the first entry, so somebody who follows the hint to the event log finds
    // the cause at the start.
    EXPECT_EQ(e[0],
              "error\t2\tLa configuración de NORVEK-OCR no está disponible: Esta instalación de "
              "NORVEK-OCR no tiene configurada una credencial de acceso. El puente responderá 503 "
              "hasta que la configuración esté en su lugar.");
}

TEST(InstaladorE2E, ReinstalarDetieneElAnteriorYLoReanudaSiFalla) {
    EntornoInstalacion i;
    const int puerto = puertoLibre();
    ASSERT_EQ(instalar(i, puerto).codigo, 0);
    const auto pidAnterior = i.estadoServicio()["pid"];

    // Over the running service: it is stopped first, so its port counts as free.
    const auto s = instalar(i, puerto);
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_NE(i.estadoServicio()["pid"], pidAnterior);
    EXPECT_EQ(cuantas(entradas(i), "informacion\t1\tPuente NORVEK-OCR detenido."), 1);

    // A later step fails: the earlier service is started again.
    const std::string archivo = i.programFiles() + "/un-archivo";
    { std::ofstream(archivo) << "x"; }
    const auto f = i.correr({"instalar", "--puerto", std::to_string(puerto), "--silencioso"},
                            {.entorno = {"ProgramFiles=" + archivo}});
    EXPECT_EQ(f.codigo, 2);
    EXPECT_EQ(f.error, "\nNo se completó la operación: No se puede crear " + archivo +
                           "/NorvekOCR.\n" + std::strerror(ENOTDIR) + "\n");
    EXPECT_TRUE(f.salida.ends_with("\n      Se reanudó el servicio NorvekOCR anterior.\n"))
        << f.salida;
    ASSERT_TRUE(i.esperarEstado(4, std::chrono::seconds(20)));
    EXPECT_EQ(salud(puerto), 200);

    // A service that was already stopped stays stopped.
    ::kill(i.estadoServicio()["pid"].get<int>(), SIGTERM);
    ASSERT_TRUE(i.esperarEstado(1, std::chrono::seconds(20)));
    const auto g = i.correr({"instalar", "--puerto", std::to_string(puerto), "--silencioso"},
                            {.entorno = {"ProgramFiles=" + archivo}});
    EXPECT_EQ(g.codigo, 2);
    EXPECT_EQ(g.salida.find("Se reanudó"), std::string::npos);
    EXPECT_EQ(i.estadoServicio()["estado"], 1);
}

nlohmann::json configEscrita(const EntornoInstalacion& i) {
    // Parsing without exceptions: a damaged file gives a discarded value, which fails the caller's
    // comparison, in place of an exception that would hide what was being checked.
    return nlohmann::json::parse(leerArchivo(i.norvek().rutaConfig()), nullptr, false);
}

// What another account leaves in ProgramData before the installation: the
// folder NorvekOCR and a config.json of its own, written by uid 65534 in a
// child process (ProgramData lets every user create folders).
constexpr uid_t kOtraCuenta = 65534;
const std::string kConfigAjena =
    "{\"token\":\"token-del-intruso-0123456789\",\"base_url\":\"http://127.0.0.1:9\"}";

void prepararComoOtraCuenta(EntornoInstalacion& i) {
    fs::remove_all(i.norvek().carpetaNorvek());
    ::chmod(i.norvek().programData().c_str(), 01777);
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtraCuenta) != 0 ||
            ::setuid(kOtraCuenta) != 0)
            ::_exit(10);
        if (::mkdir(i.norvek().carpetaNorvek().c_str(), 0777) != 0) ::_exit(11);
        ::chmod(i.norvek().carpetaNorvek().c_str(), 0777);
        std::ofstream(i.norvek().rutaConfig()) << kConfigAjena;
        ::_exit(std::ofstream(i.norvek().rutaConfig(), std::ios::app) ? 0 : 12);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
}

uid_t duenoDe(const std::string& ruta) {
    struct stat st {};
    EXPECT_EQ(::lstat(ruta.c_str(), &st), 0) << ruta;
    return st.st_uid;
}

// The folders beside NorvekOCR whose names start with "NorvekOCR.".
std::vector<std::string> apartadas(EntornoInstalacion& i) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(i.norvek().programData())) {
        const std::string nombre = e.path().filename().string();
        if (nombre.starts_with("NorvekOCR.")) r.push_back(e.path().string());
    }
    return r;
}

// The folder and its configuration came from another account: set aside
// whole, nothing in them read, and the installation made with a new folder
// and the token handed on standard input.
TEST(InstaladorE2E, CarpetaPreparadaPorOtraCuentaSeApartaSinUsarla) {
    EntornoInstalacion i;
    prepararComoOtraCuenta(i);
    const int puerto = puertoLibre();
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto);
    const std::string token = i.norvek().sandbox().token();
    const auto s = i.correr({"instalar", "--puerto", std::to_string(puerto), "--url",
                             i.norvek().sandbox().url(), "--silencioso"},
                            {.entrada = token + "\n"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;

    const auto aparte = apartadas(i);
    ASSERT_EQ(aparte.size(), 1u) << s.salida;
    // Said at once and in the summary, with the account that owned it.
    const std::string aviso = "      " + i.norvek().carpetaNorvek() +
                              " pertenecía a nobody, que no es SYSTEM, Administradores ni "
                              "TrustedInstaller; no se usó nada de su contenido y quedó apartada "
                              "como " +
                              aparte[0] + ".\n";
    EXPECT_NE(s.salida.find("[1/4] Comprobando el servicio y el puerto local\n" + aviso + "[2/4]"),
              std::string::npos)
        << s.salida;
    EXPECT_NE(s.salida.find("  Apartada        " + aparte[0] + " (pertenecía a nobody)\n"),
              std::string::npos)
        << s.salida;

    // What the other account wrote stays where it was put aside, untouched and its own.
    EXPECT_EQ(leerArchivo(aparte[0] + "/config.json"), kConfigAjena);
    EXPECT_EQ(duenoDe(aparte[0]), kOtraCuenta);
    EXPECT_EQ(duenoDe(aparte[0] + "/config.json"), kOtraCuenta);
    // The new folder and file are root's, and hold the token given now.
    EXPECT_EQ(duenoDe(i.norvek().carpetaNorvek()), 0u);
    EXPECT_EQ(modoDe(i.norvek().carpetaNorvek()), 0711);
    EXPECT_EQ(configEscrita(i),
              nlohmann::json({{"token", token}, {"base_url", i.norvek().sandbox().url()}}));
    EXPECT_EQ(salud(puerto), 200);
}

// Without a token to replace the one that was set aside, nothing is written
// and the output says why the bridge does not answer.
TEST(InstaladorE2E, CarpetaAjenaSinTokenLoDice) {
    EntornoInstalacion i;
    prepararComoOtraCuenta(i);
    const int puerto = puertoLibre();
    const auto s = i.correr({"instalar", "--puerto", std::to_string(puerto), "--silencioso"});
    EXPECT_EQ(s.codigo, 2) << s.salida << s.error;
    EXPECT_NE(s.salida.find("      No se recibió un token de acceso: la configuración no se "
                            "escribió y el puente responderá 503 hasta que " +
                            i.norvek().rutaConfig() + " exista.\n"),
              std::string::npos)
        << s.salida;
    EXPECT_FALSE(fs::exists(i.norvek().rutaConfig()));
    ASSERT_EQ(apartadas(i).size(), 1u);
    EXPECT_EQ(leerArchivo(apartadas(i)[0] + "/config.json"), kConfigAjena);
}

// The port is held by a socket of the test itself, which stays open until `otro` is destroyed at
// the end. The suggestion is simply the next number: for 8080 the message proposes 8081.
TEST(InstaladorE2E, PuertoDeOtroProgramaSugiereElSiguiente) {
    EntornoInstalacion i;
    Ocupante otro;
    const std::string p = std::to_string(otro.puerto());
    const std::string mensaje =
        "\nNo se completó la operación: El puerto " + p +
        " está en uso por otra aplicación. Use otro, por ejemplo: norvek-ocr-windows.exe instalar "
        "--puerto " +
        std::to_string(otro.puerto() + 1) + "\n";
    auto s = instalar(i, otro.puerto());
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error, mensaje);
    // Nothing after step 1: the port is checked before any file is copied, so the run leaves no
    // program and no registered service.
    EXPECT_EQ(s.salida,
              "\nNORVEK-OCR 1.0.4 · instalación para Windows Server\n\n"
              "[1/4] Comprobando el servicio y el puerto local\n");
    EXPECT_FALSE(i.registrado());

    // Without --silencioso and with input that is not a console: no prompt, no wait.
    s = i.correr({"instalar", "--puerto", p}, {.entrada = "\n"});
    // The same code and the same error as the silent run: the newline on standard input is not
    // taken as an answer to anything.
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error, mensaje);
}

// Without privileges there are two paths. --silencioso ends at once with a single line on standard
// error; without it the program announces that it will ask for permission, and reports on standard
// error that it was not given.
TEST(InstaladorE2E, SinPermisosDeAdministrador) {
    EntornoInstalacion i;
    auto s = i.correr({"instalar", "--silencioso"}, {}, /*sinPrivilegios=*/true);
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error, "Ejecute el comando desde PowerShell abierto como Administrador.\n");
    EXPECT_EQ(s.salida, "");

    // No terminal to ask on: the relaunch fails; nothing waits for Enter.
    for (const auto& args :
         {std::vector<std::string>{"desinstalar", "--borrar-config"}, std::vector<std::string>{}}) {
        // The second list is empty, which is what a double click passes: that way of starting
        // needs the same permissions as the explicit command.
        s = i.correr(args, {}, /*sinPrivilegios=*/true);
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(s.salida,
                  "Se necesitan permisos de administrador. Acepte el aviso de Windows para "
                  "continuar en una ventana nueva.\n");
        EXPECT_EQ(s.error,
                  "No se obtuvieron permisos de administrador; no se realizaron cambios.\n");
    }
    // The first list asked to delete the configuration, so its survival shows that the refusal
    // came before any removal. The missing services folder shows that the service manager was
    // never written to.
    EXPECT_TRUE(fs::exists(i.norvek().rutaConfig()));
    EXPECT_FALSE(fs::exists(i.servicios()));
}

// The installer on a terminal of its own, as the elevated window runs it.
TerminalPrueba terminal(EntornoInstalacion& i, const std::vector<std::string>& args) {
    // The options are layered: those of the installation are built first and then completed by the
    // Norvek environment, so the program sees both sets. The executable comes straight from
    // NORVEK_EJECUTABLE, which must be defined.
    return TerminalPrueba(std::getenv("NORVEK_EJECUTABLE"), args,
                          i.norvek().opcionesPara(i.opcionesPara({})));
}

// These texts are joined to match the terminal exactly, so the trailing space here and the newline
// at the end of kNoValido count. The line break that follows an answer is added by each test.
constexpr std::string_view kPregunta =
    "Token de acceso de NORVEK-OCR (no se muestra al escribir): ";
constexpr std::string_view kNoValido =
    "El token no es válido: debe tener al menos 16 caracteres, sin espacios ni caracteres de "
    "control. Intente de nuevo.\n";
constexpr std::string_view kEnter = "\nPresione Enter para cerrar esta ventana.";

// The whole dialogue of a first installation. Each answer is sent only after its question has
// appeared, so the test never types ahead of the program.
TEST(InstaladorConfigE2E, PrimeraInstalacionPideElTokenYQuedaVerificada) {
    EntornoInstalacion i({.conConfig = false});
    const int puerto = puertoLibre();
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto);
    const std::string token = i.norvek().sandbox().token();
    auto t = terminal(
        i, {"instalar", "--puerto", std::to_string(puerto), "--url", i.norvek().sandbox().url()});
    ASSERT_TRUE(t.esperar(kPregunta)) << t.mostrado();
    // Too short, then with a space inside: asked again each time.
    t.escribirLinea("corto");
    // The leading newline comes from the program: with echo off, the Enter that was typed is not
    // shown. "corto" fails for its 5 characters; the next answer has 27, so only its spaces can
    // make it fail.
    ASSERT_TRUE(t.esperar(std::string("\n") + std::string(kNoValido) + std::string(kPregunta)))
        << t.mostrado();
    t.escribirLinea("token de pruebas 0123456789");
    ASSERT_TRUE(t.esperar(std::string("\n") + std::string(kNoValido) + std::string(kPregunta)))
        << t.mostrado();
    t.escribirLinea(token);
    // The wait is long because it covers copying, registering, starting and verifying, not just
    // one answer. The program then stays open until Enter, so the summary can be read in a window
    // that closes by itself.
    ASSERT_TRUE(t.esperar(kEnter, std::chrono::seconds(90))) << t.mostrado();
    t.escribirLinea("");
    EXPECT_EQ(t.esperarFin(), 0) << t.mostrado();

    // Nothing typed was shown; the steps and the verified summary follow the answer.
    EXPECT_EQ(t.mostrado().find("corto"), std::string::npos) << t.mostrado();
    EXPECT_EQ(t.mostrado().find(token), std::string::npos) << t.mostrado();
    // The last question is followed directly by step 2, so the token is asked for within step 1,
    // before anything is copied or registered.
    const auto despues = t.mostrado().find(std::string(kPregunta) + "\n[2/4]");
    EXPECT_NE(despues, std::string::npos) << t.mostrado();
    EXPECT_NE(t.mostrado().find(resumen(i, url) + std::string(kEnter)), std::string::npos)
        << t.mostrado();

    // Written once, whole, for root only, with nothing left beside it.
    EXPECT_EQ(configEscrita(i),
              nlohmann::json({{"token", token}, {"base_url", i.norvek().sandbox().url()}}));
    EXPECT_EQ(modoDe(i.norvek().rutaConfig()), 0600);
    EXPECT_FALSE(fs::exists(i.norvek().rutaConfig() + ".nuevo"));
    EXPECT_EQ(salud(puerto), 200);
}

// Both ways of leaving the question are treated alike and end with 130, the shell's usual code for
// an interrupted command (128 plus SIGINT, which is 2).
TEST(InstaladorConfigE2E, PreguntaInterrumpidaNoDejaNada) {
    for (const bool ctrlC : {true, false}) {
        SCOPED_TRACE(ctrlC ? "Ctrl+C" : "Ctrl+D");
        // A new environment for each pass, so that something left by the first interruption cannot
        // pass or fail the second.
        EntornoInstalacion i({.conConfig = false});
        auto t = terminal(i, {"instalar", "--puerto", std::to_string(puertoLibre())});
        ASSERT_TRUE(t.esperar(kPregunta)) << t.mostrado();
        // A rejected answer first, so the interruption falls on a repeated question: what was
        // typed before must not be saved either.
        t.escribirLinea("a medias");
        ASSERT_TRUE(t.esperar(std::string("\n") + std::string(kNoValido) + std::string(kPregunta)))
            << t.mostrado();
        if (ctrlC) {
            t.interrumpir();
        } else {
            t.finDeEntrada();
        }
        EXPECT_EQ(t.esperarFin(), 130) << t.mostrado();
        // The message is the last text shown: after an interruption there is no request to press
        // Enter, which would hold the window open.
        EXPECT_TRUE(t.mostrado().ends_with(std::string(kPregunta) + "\nOperación interrumpida.\n"))
            << t.mostrado();
        EXPECT_FALSE(fs::exists(i.norvek().rutaConfig()));
        EXPECT_FALSE(fs::exists(i.norvek().rutaConfig() + ".nuevo"));
        EXPECT_FALSE(i.registrado());
    }
}

// Reaching the final pause with nothing typed already proves that no question was asked. The file
// is compared as raw text, so even rewriting the same values in another layout would fail.
TEST(InstaladorConfigE2E, ConfiguracionExistenteSeConservaSinPreguntar) {
    EntornoInstalacion i({.configExtra = {{"otro", 7}}});
    const std::string antes = leerArchivo(i.norvek().rutaConfig());
    const int puerto = puertoLibre();
    auto t = terminal(i, {"instalar", "--puerto", std::to_string(puerto)});
    ASSERT_TRUE(t.esperar(kEnter, std::chrono::seconds(90))) << t.mostrado();
    t.escribirLinea("");
    EXPECT_EQ(t.esperarFin(), 0) << t.mostrado();
    EXPECT_EQ(t.mostrado().find("Token de acceso"), std::string::npos) << t.mostrado();
    EXPECT_EQ(leerArchivo(i.norvek().rutaConfig()), antes);
}

// The stored URL leads nowhere and the one on the command line is the sandbox, so the run can only
// succeed if the change is written before the verification. The unknown member "otro" must survive
// the rewrite.
TEST(InstaladorConfigE2E, URLDistintaActualizaSoloEseMiembro) {
    EntornoInstalacion i({.configExtra = {{"base_url", "http://127.0.0.1:1"}, {"otro", 7}}});
    const int puerto = puertoLibre();
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto);
    const std::string sandbox = i.norvek().sandbox().url();
    // A token on standard input is not read over a usable configuration.
    auto s =
        i.correr({"instalar", "--puerto", std::to_string(puerto), "--url", sandbox, "--silencioso"},
                 {.entrada = "token-que-no-se-usa-0123456789\n"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    // The bridge already used the new URL to verify the installation.
    EXPECT_EQ(s.salida, cabecera(i) + resumen(i, url, "base_url"));
    // The token is still the stored one: the one sent on standard input, valid in form, was left
    // unused.
    EXPECT_EQ(configEscrita(i),
              nlohmann::json(
                  {{"token", i.norvek().sandbox().token()}, {"base_url", sandbox}, {"otro", 7}}));
    EXPECT_EQ(modoDe(i.norvek().rutaConfig()), 0600);

    // The same URL again changes nothing.
    const std::string antes = leerArchivo(i.norvek().rutaConfig());
    s = i.correr(
        {"instalar", "--puerto", std::to_string(puerto), "--url", sandbox, "--silencioso"});
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    // This summary has no "Actualizado" line: a value equal to the stored one is not an update,
    // and the file is not rewritten.
    EXPECT_EQ(s.salida, cabecera(i) + resumen(i, url));
    EXPECT_EQ(leerArchivo(i.norvek().rutaConfig()), antes);
}

TEST(InstaladorConfigE2E, TokenPorLaEntradaEstandarSinPreguntar) {
    EntornoInstalacion i({.conConfig = false});
    const int puerto = puertoLibre();
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto);
    const std::string token = i.norvek().sandbox().token();
    const auto s =
        i.correr({"instalar", "--puerto", std::to_string(puerto), "--url",
                  i.norvek().sandbox().url(), "--proxy", "http://127.0.0.1:1", "--silencioso"},
                 {.entrada = token + "\r\n"});
    // The proxy goes into the configuration too; the service on this machine is
    // reached without it (no loopback destination goes through a proxy, which
    // here leads nowhere), so the check passes.
    EXPECT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_EQ(s.salida, cabecera(i) + resumen(i, url));
    EXPECT_EQ(configEscrita(i), nlohmann::json({{"token", token},
                                                {"base_url", i.norvek().sandbox().url()},
                                                {"proxy", "http://127.0.0.1:1"}}));
    EXPECT_EQ(s.salida.find(token), std::string::npos);
    EXPECT_EQ(s.error.find(token), std::string::npos);

    // Without the proxy: verified.
    i.norvek().borrarConfig();
    const auto b = i.correr({"instalar", "--puerto", std::to_string(puerto), "--url",
                             i.norvek().sandbox().url(), "--silencioso"},
                            {.entrada = token + "\n"});
    ASSERT_EQ(b.codigo, 0) << b.salida << b.error;
    EXPECT_EQ(b.salida, cabecera(i) + resumen(i, url));
    EXPECT_EQ(configEscrita(i),
              nlohmann::json({{"token", token}, {"base_url", i.norvek().sandbox().url()}}));
}

// Every case fails before anything is written, so they can share one environment and one port:
// none leaves a configuration or a service for the next.
TEST(InstaladorConfigE2E, EntradasNoValidasNoCambianNada) {
    EntornoInstalacion i({.conConfig = false});
    const std::string p = std::to_string(puertoLibre());
    // `args` are added to the common ones, and `error` is only the reason, without the prefix that
    // the test puts before it.
    struct Caso {
        std::vector<std::string> args;
        std::string entrada;
        std::string error;
    };
    // The option cases carry a valid token, so only the option can fail. "token-de-pruebas" has
    // exactly 16 characters and would pass alone: its case shows that a second line is refused,
    // not ignored. The 5000 characters without a newline show that length has an upper bound as
    // well.
    const std::vector<Caso> casos = {
        {{"--url", "http://ejemplo.com"},
         "token-de-pruebas-0123456789abcdef\n",
         "Use HTTPS; HTTP solo está permitido en loopback, sin credenciales en la URL."},
        {{"--proxy", "socks5://proxy:1080"},
         "token-de-pruebas-0123456789abcdef\n",
         "Proxy inválido: use http://servidor:puerto."},
        {{},
         "corto\n",
         "El token recibido por la entrada estándar no es válido: debe tener al menos 16 "
         "caracteres, sin espacios ni caracteres de control."},
        {{},
         "token-de-pruebas\n0123456789abcdef\n",
         "El token recibido por la entrada estándar no es válido: debe tener al menos 16 "
         "caracteres, sin espacios ni caracteres de control."},
        {{},
         std::string(5000, 'x'),
         "El token recibido por la entrada estándar no es válido: debe tener al menos 16 "
         "caracteres, sin espacios ni caracteres de control."},
    };
    for (const auto& c : casos) {
        std::vector<std::string> args{"instalar", "--puerto", p, "--silencioso"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto s = i.correr(args, {.entrada = c.entrada});
        // The expected reason is the label of the failure, since the cases have no names of their
        // own.
        EXPECT_EQ(s.codigo, 2) << c.error;
        EXPECT_EQ(s.error, "\nNo se completó la operación: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(i.norvek().rutaConfig()));
        EXPECT_FALSE(i.registrado());
    }
}

}  // namespace
}  // namespace norvek::pruebas
