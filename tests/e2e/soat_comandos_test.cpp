// soat through the real executable against the sandbox: its subcommands on
// both roads, documents given as URLs or local files, and deletion.
#include <gtest/gtest.h>

#include "subir_prueba.hpp"

namespace norvek::pruebas {
namespace {

// Runs the soat subcommands as separate processes and checks three things for each: the exit code,
// the exact output and the requests that reached the sandbox. The parameterized tests repeat
// validation and registration directly and through the bridge, expecting the same results. The
// deletion tests and the failure tests use fixed roads. The codes separate the outcomes: 0
// success, 5 a negative answer, 4 a refused request, 3 a bridge that does not respond, and 2 a
// problem found on the local side. Each test has its own sandbox, so request numbers start again
// from its initial data.
constexpr std::string_view kValidar = "/api/v1/norvek-ocr/soat/validar-paciente";
constexpr std::string_view kSolicitud = "/api/v1/norvek-ocr/soat/solicitud";

// The number #2 holds for the first registration of a test, because the sandbox already has
// request 1.
constexpr std::string_view kAutorizada =
    "\n=======================================================\n"
    " ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n"
    "=======================================================\n"
    " ID Solicitud: #2\n"
    " Paciente:     María Fernanda López Gómez (Doc: 1020304050)\n"
    " CUPS Activo:  873312 - Radiografía de fémur\n"
    " Estado:       AUTORIZADA (SOAT Activo)\n"
    " Gestión:      Disponible en panel web para agendamiento.\n\n";

// Also written for #2; a test that registers something earlier has to replace the number before
// comparing.
constexpr std::string_view kNoAutorizada =
    "\n=======================================================\n"
    " ⚠ ESTE PROCEDIMIENTO NO PUEDE SER PROCESADO CON EL SOAT\n"
    "=======================================================\n"
    " ID Solicitud: #2\n"
    " Paciente:     Carlos Andrés Pérez Ruiz (Doc: 80123456)\n"
    " CUPS:         891010 (Sin SOAT activo en catálogo)\n"
    " Estado:       ORDEN NO AUTORIZADA\n"
    " Almacenada:   Registro guardado con marcado de orden no autorizada.\n\n";

// Takes the list by value, so the caller's arguments stay unchanged when the word is put in front.
std::vector<std::string> conPalabra(std::vector<std::string> args) {
    args.insert(args.begin(), "soat");
    return args;
}

TEST(SoatE2E, AsistenteSinConsola) {
    EntornoNorvek e;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {""}, {"asistente"}, {"--documento", "1020304050"}}) {
        // The input would be a valid answer to the first prompt, yet it is not a console, so every
        // form that opens the wizard is refused before any request. Options without a subcommand,
        // as in the last case, open the wizard too.
        const auto s = e.correr(conPalabra(args), {.entrada = "1020304050\n"});
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(
            s.error,
            "El asistente interactivo necesita una consola. En modo desatendido use: soat "
            "registrar --documento N --orden-url URL --autorizacion-url URL --soat-url URL\n");
        EXPECT_EQ(s.salida, "");
    }
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

enum class Camino { directo, puente };

class SoatCaminos : public testing::TestWithParam<Camino> {
protected:
    // The members are built in declaration order, so e_ already exists when docs_ creates its
    // folder in it. The bridge starts last and is running before the test body begins.
    SoatCaminos() : docs_(e_) {
        if (puente()) e_.iniciarPuente();
    }
    bool puente() const { return GetParam() == Camino::puente; }
    Salida soat(std::vector<std::string> args) {
        // The last argument runs the command under the account that cannot read the configuration,
        // which makes it go through the bridge.
        return e_.correr(conPalabra(std::move(args)), {}, puente());
    }
    std::vector<std::string> cuerpos(std::string_view ruta) {
        std::vector<std::string> r;
        // A request recorded without a body gives an empty string, so the list keeps one element
        // per request.
        for (const auto& s : recibidas(e_.sandbox(), ruta)) r.push_back(s.value("cuerpo", ""));
        return r;
    }
    // Must stay declared before docs_, which is built from it.
    EntornoNorvek e_;
    Documentos docs_;
};

TEST_P(SoatCaminos, ValidarPaciente) {
    // The blanks around the document are trimmed and the surplus word is ignored.
    auto s = soat({"validar-paciente", "--documento", "  1020304050 ", "extra"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida,
              "✓ Paciente encontrado: María Fernanda López Gómez (Documento: 1020304050)\n");
    EXPECT_EQ(s.error, "");

    s = soat({"validar-paciente", "--documento", "999"});
    // Not finding the patient is a valid answer: the text goes to standard output and only the
    // code 5 tells it from a success.
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida,
              "No encontrado, por favor verifique el número de documento que esté registrado\n");

    s = soat({"validar-paciente", "--documento=80123456", "--raw"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    // The first newline is also the last character, so --raw printed a single line.
    EXPECT_EQ(s.salida.find('\n'), s.salida.size() - 1);
    const auto j = nlohmann::json::parse(s.salida);
    EXPECT_EQ(j["encontrado"], true);
    EXPECT_EQ(j["paciente"]["nombre"], "Carlos Andrés Pérez Ruiz");

    // One request per command, in order, with the document already trimmed in the first body.
    EXPECT_EQ(cuerpos(kValidar),
              (std::vector<std::string>{R"({"documento":"1020304050"})", R"({"documento":"999"})",
                                        R"({"documento":"80123456"})"}));
    for (const auto& r : recibidas(e_.sandbox(), kValidar)) {
        // The sandbox sees its own token on both roads; through the bridge, the command itself
        // cannot read the configuration.
        EXPECT_EQ(r["encabezados"]["authorization"], "Bearer " + e_.sandbox().token());
        EXPECT_FALSE(r["encabezados"].contains("idempotency-key"));
    }
}

TEST_P(SoatCaminos, RegistrarConURLs) {
    // Mixes the short and long option names, and both kinds of quotes around a URL, to show that
    // they end in the same body.
    auto s = soat({"registrar", "--documento", " 1020304050", "--orden",
                   "\"https://docs.example/orden-873312.pdf\"", "--autorizacion-url",
                   "https://docs.example/aut.pdf", "--soat", "'https://docs.example/soat.pdf'"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida, kAutorizada);
    EXPECT_EQ(s.error, "");
    // Compared as text, so the order of the keys matters: it is alphabetical and does not follow
    // the order of the options.
    EXPECT_EQ(cuerpos(kSolicitud),
              std::vector<std::string>{
                  R"({"documento":"1020304050","url_autorizacion":"https://docs.example/aut.pdf",)"
                  R"("url_orden":"https://docs.example/orden-873312.pdf",)"
                  R"("url_soat":"https://docs.example/soat.pdf"})"});
    for (const auto& r : recibidas(e_.sandbox(), kSolicitud))
        EXPECT_EQ(r["encabezados"]["authorization"], "Bearer " + e_.sandbox().token());

    s = soat({"registrar", "--documento", "80123456", "--orden-url",
              "https://docs.example/orden-891010.pdf", "--autorizacion", "https://d/a.pdf",
              "--soat-url", "https://d/s.pdf"});
    // An unauthorized order is still stored and takes a number, 3 here, although the command ends
    // with 5.
    EXPECT_EQ(s.codigo, 5) << s.error;
    // The sandbox's data hold request 1: registrations are numbered from 2.
    std::string esperado(kNoAutorizada);
    esperado.replace(esperado.find("#2"), 2, "#3");
    EXPECT_EQ(s.salida, esperado);

    // The patient is the one just refused; only the code in the order's URL changes, from 891010
    // to 873312, and that is enough for the authorization.
    s = soat({"registrar", "--json", "--documento", "80123456", "--orden-url",
              "https://d/orden-873312.pdf", "--autorizacion", "https://d/a.pdf", "--soat-url",
              "https://d/s.pdf"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    const auto j = nlohmann::json::parse(s.salida);
    EXPECT_EQ(j["estado"], "AUTORIZADA");
    // The three registrations of this test took 2, 3 and 4, the unauthorized one included.
    EXPECT_EQ(j["solicitud_id"], 4);
}

TEST_P(SoatCaminos, RegistrarConArchivosLocales) {
    // The file name has no code, so the authorization below has to come from the content.
    const std::string orden = docs_.escribir("orden.txt", "Orden médica. CUPS 873312.");
    const std::string aut = docs_.escribir("autorizacion.pdf", "%PDF-1.4 autorizacion");
    const std::string soatPdf = docs_.escribir("soat.pdf", "%PDF-1.4 poliza");
    auto s = soat({"registrar", "--documento", "1020304050", "--orden", "  '" + orden + "'",
                   "--autorizacion", aut, "--soat", "\"" + soatPdf + "\"", "--json"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    const auto subidas = recibidas(e_.sandbox(), kRutaSubida);
    ASSERT_EQ(subidas.size(), 3u);
    std::vector<std::string> tipos, urls;
    // The first part of each upload carries the kind of document and the second the file.
    for (const auto& sub : subidas) tipos.push_back(sub["multipart"][0]["valor"]);
    EXPECT_EQ(tipos, (std::vector<std::string>{"orden", "autorizacion", "soat"}));

    // The progress lines come first, then the JSON line.
    const auto fin = s.salida.rfind('\n', s.salida.size() - 2);
    // The search started at size - 2 to skip the final newline. With "a\n{}\n", of size 5, it
    // starts at 3 and finds position 1, so the JSON begins at 2. Finding none would mean that no
    // progress line was printed.
    ASSERT_NE(fin, std::string::npos) << s.salida;
    const auto respuesta = nlohmann::json::parse(s.salida.substr(fin + 1));
    EXPECT_EQ(respuesta["estado"], "AUTORIZADA");
    const auto& d = respuesta["documentos"];
    const std::string progreso = s.salida.substr(0, fin + 1);
    // The URLs are taken from the response, since they are only known after the uploads; this also
    // proves that the registration used the addresses shown.
    EXPECT_EQ(progreso,
              "  Cargando archivo local 'orden.txt' (orden) al servidor...\n"
              "  ✓ Archivo subido exitosamente: " +
                  d["url_orden"].get<std::string>() + "\n" +
                  "  Cargando archivo local 'autorizacion.pdf' (autorizacion) al servidor...\n" +
                  "  ✓ Archivo subido exitosamente: " + d["url_autorizacion"].get<std::string>() +
                  "\n" + "  Cargando archivo local 'soat.pdf' (soat) al servidor...\n" +
                  "  ✓ Archivo subido exitosamente: " + d["url_soat"].get<std::string>() + "\n");
    // The stored bytes are compared as well, because a matching URL says nothing about the
    // content.
    EXPECT_EQ(descargar(e_.sandbox(), d["url_soat"]), "%PDF-1.4 poliza");

    // Without --json the same lines precede the result block.
    s = soat({"registrar", "--documento", "1020304050", "--orden", orden, "--autorizacion",
              "https://d/a.pdf", "--soat", "https://d/s.pdf"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_TRUE(
        s.salida.starts_with("  Cargando archivo local 'orden.txt' (orden) al servidor...\n"
                             "  ✓ Archivo subido exitosamente: "))
        << s.salida;
    EXPECT_NE(s.salida.find("\n ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n"),
              std::string::npos);
}

TEST_P(SoatCaminos, DocumentoLocalAusenteOCarpeta) {
    const std::string orden = docs_.escribir("orden.txt", "CUPS 873312");
    const std::string ausente = docs_.carpeta() + "/no-existe.pdf";
    auto s = soat({"registrar", "--documento", "1020304050", "--orden", orden, "--autorizacion",
                   ausente, "--soat", "HTTP://d/s.pdf"});
    // The documents are handled in the order orden, autorizacion, soat, and the first missing file
    // ends the command before the registration.
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error, "No se encontró el archivo local '" + ausente +
                           "'. Verifique la ruta o ingrese una URL válida.\n");
    // The order was uploaded before the failure and stays uploaded.
    EXPECT_EQ(recibidas(e_.sandbox(), kRutaSubida).size(), 1u);
    EXPECT_TRUE(recibidas(e_.sandbox(), kSolicitud).empty());

    // A folder is not reported as a missing file: its path is sent as it stands, and the blank
    // value is sent as an empty string.
    s = soat({"registrar", "--documento", "1020304050", "--orden", "https://d/orden-873312.pdf",
              "--autorizacion", docs_.carpeta(), "--soat", "  "});
    EXPECT_EQ(s.codigo, 5);  // the sandbox refuses the folder and the empty value
    // One body in total: the first command above never got as far as registering.
    EXPECT_EQ(cuerpos(kSolicitud),
              std::vector<std::string>{
                  R"({"documento":"1020304050","url_autorizacion":")" + docs_.carpeta() +
                  R"(","url_orden":"https://d/orden-873312.pdf","url_soat":""})"});
}

INSTANTIATE_TEST_SUITE_P(Caminos, SoatCaminos, testing::Values(Camino::directo, Camino::puente),
                         [](const auto& i) {
                             // These names become the suffix of each test, so they may hold only
                             // letters and digits.
                             return i.param == Camino::directo ? "Directo" : "Puente";
                         });

// ---- deletion ---------------------------------------------------------------------------

std::vector<std::string> borrados(const Sandbox& sb) {
    // Selects by method and not by path, so a deletion sent to an unexpected address would show up
    // too.
    std::vector<std::string> r;
    for (const auto& s : sb.solicitudes())
        if (s["metodo"] == "DELETE") r.push_back(s["ruta"]);
    return r;
}

TEST(SoatBorrarE2E, FormasDeDarElID) {
    EntornoNorvek e;
    // Three more requests, numbers 2 to 4, besides request 1 of the sandbox's data.
    for (int i = 0; i < 3; ++i) {
        const auto s = e.correr({"soat", "registrar", "--documento", "1020304050", "--orden",
                                 "https://d/orden-873312.pdf", "--autorizacion", "https://d/a",
                                 "--soat", "https://d/s"});
        ASSERT_EQ(s.codigo, 0) << s.error;
    }
    auto s = e.correr({"soat", "borrar", "1"});
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida, "\n✓ Solicitud SOAT #1 eliminada exitosamente.\n\n");
    EXPECT_EQ(s.error, "");
    // The other name of the subcommand, with the option before the ID and blanks around it.
    s = e.correr({"soat", "eliminar", "--json", " 2 "});
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(nlohmann::json::parse(s.salida)["solicitud_id"], 2);
    // In a deletion --documento carries the request number, not the patient's document.
    s = e.correr({"soat", "borrar", "--documento", "3"});
    EXPECT_EQ(s.salida, "\n✓ Solicitud SOAT #3 eliminada exitosamente.\n\n");
    EXPECT_EQ(borrados(e.sandbox()),
              (std::vector<std::string>{"/api/v1/norvek-ocr/soat/solicitud/1",
                                        "/api/v1/norvek-ocr/soat/solicitud/2",
                                        "/api/v1/norvek-ocr/soat/solicitud/3"}));
    for (const auto& r : e.sandbox().solicitudes()) {
        if (r["metodo"] == "DELETE") {
            EXPECT_EQ(r["encabezados"]["authorization"], "Bearer " + e.sandbox().token());
        }
    }

    // Request 3 is gone: the service's 404 is a refusal.
    s = e.correr({"soat", "borrar", "3"});
    // Code 4 and not 5: the service refused the request itself, so nothing is written to standard
    // output.
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.salida, "");
}

TEST(SoatBorrarE2E, ElIDEsUnSoloSegmento) {
    EntornoNorvek e;
    // Each ID would change the address if it were pasted in unencoded. The first, for example,
    // would climb from soat/solicitud/ to /api/v1/norvek-ocr/estado.
    for (const std::string id : {"../../estado", "1/../2", "1?x=1", "a b", "..", "%2e%2e"}) {
        const auto s = e.correr({"soat", "borrar", id});
        EXPECT_EQ(s.codigo, 4) << id << ": " << s.error;
    }
    // A slash becomes %2F and a percent sign %25, so "%2e%2e" arrives as "%252e%252e" and is not
    // decoded into dots. Dots stay as they are in a longer ID, but an ID that is just ".." has
    // them encoded.
    EXPECT_EQ(borrados(e.sandbox()),
              (std::vector<std::string>{"/api/v1/norvek-ocr/soat/solicitud/..%2F..%2Festado",
                                        "/api/v1/norvek-ocr/soat/solicitud/1%2F..%2F2",
                                        "/api/v1/norvek-ocr/soat/solicitud/1%3Fx=1",
                                        "/api/v1/norvek-ocr/soat/solicitud/a%20b",
                                        "/api/v1/norvek-ocr/soat/solicitud/%2E%2E",
                                        "/api/v1/norvek-ocr/soat/solicitud/%252e%252e"}));
    // Nothing else was deleted: request 1 is still there.
    EXPECT_EQ(e.correr({"soat", "borrar", "1"}).codigo, 0);
}

TEST(SoatBorrarE2E, SoloUnaRespuestaOkEsUnExito) {
    EntornoNorvek e;
    // The sandbox carries each deletion out whatever its answer says: requests
    // 1 to 3 give one deletion for each case.
    for (int i = 0; i < 2; ++i) {
        const auto s = e.correr({"soat", "registrar", "--documento", "1020304050", "--orden",
                                 "https://d/orden-873312.pdf", "--autorizacion", "https://d/a",
                                 "--soat", "https://d/s"});
        ASSERT_EQ(s.codigo, 0) << s.error;
    }
    // Set after the registrations are done. The final slash fits the deletion targets, which go on
    // with the number, and not the registration target, which ends in solicitud.
    e.sandbox().control({{"fusionar", {{"ok", false}, {"mensaje", "La solicitud está bloqueada."}}},
                         {"ruta", "soat/solicitud/"}});
    auto s = e.correr({"soat", "borrar", "1"});
    // The HTTP request succeeded, but ok is false in the answer, so the command ends with 5 and
    // shows the service's message on standard output.
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida, "La solicitud está bloqueada.\n");
    EXPECT_EQ(s.error, "");

    // With both texts null there is nothing to show, and the command falls back on a message of
    // its own with the request number.
    e.sandbox().control({{"fusionar", {{"ok", false}, {"mensaje", nullptr}, {"error", nullptr}}},
                         {"ruta", "soat/solicitud/"}});
    s = e.correr({"soat", "borrar", "2"});
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(s.salida, "No se pudo eliminar la solicitud SOAT #2.\n");

    // The previous change to the answers still applies. With --json the answer is printed in place
    // of a message, but the code still reports the failure.
    s = e.correr({"soat", "borrar", "3", "--json"});
    EXPECT_EQ(s.codigo, 5);
    EXPECT_EQ(nlohmann::json::parse(s.salida)["ok"], false);
}

TEST(SoatBorrarE2E, PorElPuente) {
    EntornoNorvek e;
    e.iniciarPuente();
    // The bridge has no deletion route.
    auto s = e.correr({"soat", "borrar", "1"}, {}, true);
    // The refusal comes from the bridge itself, and the empty list of deletions below shows that
    // it forwarded nothing.
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, "Ruta no encontrada.\n");
    EXPECT_EQ(s.salida, "");
    EXPECT_TRUE(borrados(e.sandbox()).empty());

    // A bridge that cannot be reached: the HTTP client's own text, exit 2.
    e.escribirDescubrimiento("http://127.0.0.1:" + std::to_string(puertoLibre()));
    s = e.correr({"soat", "borrar", "1"}, {}, true);
    // Validating a patient against a stopped bridge gives 3 and its own message; a deletion ends
    // with 2 and must not show that message.
    EXPECT_EQ(s.codigo, 2);
    EXPECT_FALSE(s.error.empty());
    EXPECT_EQ(s.error.find("no responde"), std::string::npos) << s.error;
}

// ---- configuration and bridge failures ---------------------------------------------------

TEST(SoatE2E, SinConfiguracionNoPruebaElPuente) {
    EntornoNorvek e({.conConfig = false});
    // The discovery data point at the sandbox, so any attempt to use them as a bridge would be
    // recorded and break the last check.
    e.escribirDescubrimiento(e.sandbox().url());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"validar-paciente", "--documento", "1020304050"},
          {"borrar", "1"}}) {
        const auto s = e.correr(conPalabra(args));
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(
            s.error,
            "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.\n");
    }
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

TEST(SoatE2E, SinPrivilegiosNiDescubrimiento) {
    EntornoNorvek e;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"validar-paciente", "--documento", "1020304050"},
          {"borrar", "1"}}) {
        // No bridge was started, so this account has neither a configuration it can read nor an
        // address to try.
        const auto s = e.correr(conPalabra(args), {}, true);
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(s.error,
                  "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola "
                  "como Administrador.\n");
    }
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

TEST(SoatE2E, PuenteDetenido) {
    EntornoNorvek e;
    e.iniciarPuente();
    // Kept because the error message must name the address where the bridge used to listen.
    const std::string url = e.urlPuente();
    ASSERT_EQ(e.detenerPuente(), 0);
    const auto s = e.correr({"soat", "validar-paciente", "--documento", "1020304050"}, {}, true);
    // The discovery data outlive the bridge, so the command has an address to try and can tell a
    // silent service from a missing configuration, which gives 2.
    EXPECT_EQ(s.codigo, 3);
    EXPECT_EQ(s.error, "El servicio local NORVEK-OCR no responde en " + url +
                           ". Verifique el servicio NorvekOCR.\n");
}

TEST(SoatE2E, RechazoDelPuente) {
    EntornoNorvek e;
    e.iniciarPuente();
    // The failure is set in the sandbox, behind a bridge that works, so the command gets an HTTP
    // answer and ends with 4, not with the 3 of a silent bridge.
    e.sandbox().control({{"estado", 503}, {"ruta", "soat/"}});
    const auto s = e.correr({"soat", "validar-paciente", "--documento", "1020304050"}, {}, true);
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, "HTTP 503: el servicio NORVEK-OCR no está disponible en este momento.\n");
}

}  // namespace
}  // namespace norvek::pruebas
