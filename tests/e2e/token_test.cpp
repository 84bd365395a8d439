// The access token never leaves the configuration: every command, on the direct road and
// through the bridge, and every bridge route, succeeding or failing in every way the remote
// service can make it fail, and the token is in no output, no bridge answer and no file
// the program writes. (The sandbox receives it, as the remote service must.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "instalador_entorno.hpp"
#include "pty.hpp"
#include "subir_prueba.hpp"

namespace norvek::pruebas {
namespace {

using json = nlohmann::json;

// Distinctive enough that no other text holds it, or either of its halves.
constexpr std::string_view kToken = "tK7q9ZxV2mLpW4rJ8nBy3cHs";

std::string_view fragmentoDelToken(std::string_view texto) {
    for (std::string_view f : {kToken, kToken.substr(0, 12), kToken.substr(12)})
        if (texto.find(f) != std::string_view::npos) return f;
    return {};
}

void sinToken(std::string_view texto, const std::string& donde) {
    const std::string_view f = fragmentoDelToken(texto);
    if (!f.empty()) ADD_FAILURE() << "\"" << f << "\" of the token in " << donde << ":\n" << texto;
}

// The remote service's ways of failing, and its normal answer.
struct Falla {
    std::string nombre;
    json interruptores;
};
const std::vector<Falla> kFallas = {
    {"normal", json::object()},
    {"http401", {{"estado", 401}}},
    {"http500", {{"estado", 500}}},
    {"cortada", {{"cortar", "sin_respuesta"}}},
    {"cortada_a_medias", {{"cortar", "a_medias"}}},
    {"no_json", {{"no_json", true}}},
};

OpcionesEntorno entornoConToken() {
    return {.sandbox = {.token = std::string(kToken), .argumentos = {"--hoy", "2025-03-10"}}};
}

// Every regular file under `raiz` except `salvo` holds no part of the token.
void revisarArchivos(const std::string& raiz, const std::string& salvo) {
    for (const auto& a : std::filesystem::recursive_directory_iterator(raiz)) {
        if (!a.is_regular_file() || a.path() == salvo) continue;
        std::ifstream f(a.path(), std::ios::binary);
        std::stringstream contenido;
        contenido << f.rdbuf();
        sinToken(contenido.str(), a.path().string());
    }
}

enum class Camino { directo, puente };

class TokenComandos : public testing::TestWithParam<std::tuple<Camino, Falla>> {
protected:
    TokenComandos() : e_(entornoConToken()), docs_(e_), hogar_(e_.programData() + "/hogar") {
        // HOME and the temporary folder of the commands, where they might leave files.
        std::filesystem::create_directories(hogar_);
        std::filesystem::permissions(
            hogar_, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        if (puente()) e_.iniciarPuente();
    }
    bool puente() const { return std::get<0>(GetParam()) == Camino::puente; }
    const Falla& falla() const { return std::get<1>(GetParam()); }

    void correrYRevisar(const std::vector<std::string>& args) {
        if (!falla().interruptores.empty()) e_.sandbox().control(falla().interruptores);
        const auto s =
            e_.correr(args, {.entorno = {"HOME=" + hogar_, "TMPDIR=" + hogar_}}, puente());
        e_.sandbox().reiniciarControl();
        std::string orden;
        for (const auto& a : args) orden += a + " ";
        sinToken(s.salida, "the output of " + orden);
        sinToken(s.error, "the error output of " + orden);
        ++corridas_;
        if (s.codigo == 0) ++exitos_;
    }

    EntornoNorvek e_;
    Documentos docs_;
    std::string hogar_;
    int corridas_ = 0, exitos_ = 0;
};

TEST_P(TokenComandos, NingunComandoLoMuestraNiLoEscribe) {
    const std::string orden = docs_.escribir("orden.txt", "Orden médica. CUPS 873312.");
    const std::string pdf = docs_.escribir("autorizacion.pdf", "%PDF-1.4 autorizacion");
    const std::vector<std::vector<std::string>> comandos = {
        {"status"},
        {"status", "--raw"},
        {"doctor"},
        {"doctor", "--json"},
        {"chequeo-general", "dias"},
        {"chequeo-general", "horas", "--fecha", "2025-03-11", "--json"},
        {"chequeo-general", "consultar", "--documento", "1020304050"},
        {"chequeo-general", "registrar", "--documento", "1020304050", "--fecha", "2025-03-11",
         "--hora", "08:00"},
        {"chequeo-general"},
        {"soat", "validar-paciente", "--documento", "1020304050"},
        {"soat", "registrar", "--documento", "1020304050", "--orden-url",
         "https://docs.example/orden-873312.pdf", "--autorizacion-url", "https://d/a.pdf",
         "--soat-url", "https://d/s.pdf", "--json"},
        {"soat", "registrar", "--documento", "1020304050", "--orden", orden, "--autorizacion", pdf,
         "--soat", pdf},
        {"soat", "borrar", "1"},
        {"soat"},
        {"subir", pdf, "--tipo", "autorizacion"},
        {"subir", orden, "--json"},
    };
    for (const auto& c : comandos) correrYRevisar(c);
    // The runs did reach their goal when nothing failed (so the texts checked are the real ones).
    if (falla().nombre == "normal") {
        EXPECT_GE(exitos_, corridas_ - 3);
    } else {
        EXPECT_LE(exitos_, 1);
    }

    if (puente()) {
        EXPECT_EQ(e_.detenerPuente(), 0);
        sinToken(e_.puente()->error(), "the bridge's error output");
    }
    revisarArchivos(e_.programData(), e_.rutaConfig());
    // The token was on the wire to the sandbox, which checks it.
    bool conCredencial = false;
    for (const auto& s : e_.sandbox().solicitudes())
        conCredencial = conCredencial || s["encabezados"].value("authorization", "") ==
                                             "Bearer " + std::string(kToken);
    EXPECT_TRUE(conCredencial);
}

INSTANTIATE_TEST_SUITE_P(
    Caminos, TokenComandos,
    testing::Combine(testing::Values(Camino::directo, Camino::puente), testing::ValuesIn(kFallas)),
    [](const auto& caso) {
        return std::string(std::get<0>(caso.param) == Camino::directo ? "Directo_" : "Puente_") +
               std::get<1>(caso.param).nombre;
    });

// Every route of the bridge, under every failure of the remote service: the answers, the
// bridge's own output and its files hold no part of the token.
TEST(TokenPuente, NingunaRespuestaLoContiene) {
    EntornoNorvek e(entornoConToken());
    // The request log's folder, where the foreground bridge writes when it may.
    const auto registros = std::filesystem::path(e.rutaConfig()).parent_path() / "registros";
    std::filesystem::create_directories(registros);
    e.iniciarPuente();
    const int puerto = std::stoi(e.urlPuente().substr(e.urlPuente().rfind(':') + 1));
    const auto [documento, tipo] =
        multipart({{"tipo", "general"}, {"archivo", "Orden médica. CUPS 891010.", "orden.txt"}});
    const std::vector<SolicitudHTTP> rutas = {
        {"GET", "/"},
        {"GET", "/v1/health"},
        {"GET", "/v1/estado"},
        {"GET", "/v1/operaciones/clave-de-prueba-0001"},
        {"POST",
         "/v1/chequeo-general/disponibilidad",
         {{"Content-Type", "application/json"}},
         "{}"},
        {"POST",
         "/v1/chequeo-general/registrar",
         {{"Content-Type", "application/json"}},
         R"({"documento":"1020304050","fecha":"2025-03-11","hora":"08:10"})"},
        {"POST", "/v1/chequeo-general/consultar", {{"Content-Type", "application/json"}}, "{}"},
        {"POST",
         "/v1/soat/validar-paciente",
         {{"Content-Type", "application/json"}},
         R"({"documento":"1020304050"})"},
        {"POST",
         "/v1/soat/solicitud",
         {{"Content-Type", "application/json"}},
         R"({"documento":"1020304050","url_orden":"https://d/orden-873312.pdf",)"
         R"("url_autorizacion":"https://d/a.pdf","url_soat":"https://d/s.pdf"})"},
        {"POST", "/v1/ocr", {{"Content-Type", tipo}}, documento},
        {"POST", "/v1/procesar", {{"Content-Type", tipo}}, documento},
        {"POST", "/v1/agendar", {{"Content-Type", tipo}}, documento},
        {"POST", "/v1/procesar-y-agendar", {{"Content-Type", tipo}}, documento},
        {"POST",
         "/v1/subir-documento",
         {{"Content-Type", tipo}, {"Idempotency-Key", "x"}},
         documento},
        {"POST", "/v1/subir-documento", {{"Content-Type", tipo}}, documento},
    };
    int exitos = 0;
    for (const auto& f : kFallas) {
        for (const auto& r : rutas) {
            if (!f.interruptores.empty()) e.sandbox().control(f.interruptores);
            const auto a = enviarHTTP(puerto, r);
            e.sandbox().reiniciarControl();
            EXPECT_NE(a.estado, 0) << r.ruta << ": " << a.fallo;
            sinToken(a.crudo, f.nombre + ": the answer to " + r.metodo + " " + r.ruta);
            if (a.estado == 200) ++exitos;
        }
    }
    EXPECT_GE(exitos, 12);  // the normal answers at least were real ones
    EXPECT_EQ(e.detenerPuente(), 0);
    sinToken(e.puente()->error(), "the bridge's error output");
    revisarArchivos(e.programData(), e.rutaConfig());
    // The request log has a line for each forwarded request, and none of the bodies,
    // answers or patient fields.
    std::string log;
    for (const auto& a : std::filesystem::directory_iterator(registros)) {
        std::ifstream f(a.path(), std::ios::binary);
        std::stringstream c;
        c << f.rdbuf();
        log += c.str();
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
              static_cast<std::ptrdiff_t>(kFallas.size() * (rutas.size() - 2)));
    for (std::string_view dato : {"1020304050", "2025-03-11", "Orden médica", "orden.txt",
                                  "orden-873312", "CUPS", "Bearer"})
        EXPECT_EQ(log.find(dato), std::string::npos) << dato;
}

// The installer that asks for the token or takes it on standard input: neither the terminal,
// nor the output, nor the event log, nor the service's registration, nor any file but the
// configuration holds it, also when it comes malformed.
TEST(TokenInstalador, NiLaPreguntaNiLaEntradaLoMuestran) {
    auto opciones = entornoConToken();
    opciones.conConfig = false;
    EntornoInstalacion i(opciones);
    const std::string puerto = std::to_string(puertoLibre());
    const std::string url = i.norvek().sandbox().url();
    {
        TerminalPrueba t(std::getenv("NORVEK_EJECUTABLE"),
                         {"instalar", "--puerto", puerto, "--url", url},
                         i.norvek().opcionesPara(i.opcionesPara({})));
        ASSERT_TRUE(t.esperar("(no se muestra al escribir): ")) << t.mostrado();
        t.escribirLinea(std::string(kToken) + " x");  // refused: asked again
        ASSERT_TRUE(t.esperar("(no se muestra al escribir): ")) << t.mostrado();
        t.escribirLinea(kToken);
        ASSERT_TRUE(t.esperar("Presione Enter", std::chrono::seconds(90))) << t.mostrado();
        t.escribirLinea("");
        EXPECT_EQ(t.esperarFin(), 0) << t.mostrado();
        sinToken(t.mostrado(), "the installer's terminal");
    }
    // Over a usable configuration, and without one, with one given on standard input: well-formed,
    // malformed, too long.
    for (const std::string& entrada :
         {std::string(kToken) + " otro\n", std::string(kToken) + std::string(5000, 'x'),
          std::string(kToken) + "\n"}) {
        for (const bool conConfig : {true, false}) {
            if (!conConfig) i.norvek().borrarConfig();
            const auto s = i.correr({"instalar", "--puerto", puerto, "--url", url, "--silencioso"},
                                    {.entrada = entrada});
            sinToken(s.salida, "the output of instalar");
            sinToken(s.error, "the error output of instalar");
        }
    }
    EXPECT_EQ(i.correr({"desinstalar", "--silencioso"}).codigo, 0);
    for (const auto& l : i.eventos()) sinToken(l, "the event log");
    sinToken(i.configServicio().dump(), "the service's registration");
    revisarArchivos(i.norvek().programData(), i.norvek().rutaConfig());
    revisarArchivos(i.servicios(), "");
    // The token went where it belongs.
    EXPECT_EQ(nlohmann::json::parse(leerArchivo(i.norvek().rutaConfig()))["token"], kToken);
}

}  // namespace
}  // namespace norvek::pruebas
