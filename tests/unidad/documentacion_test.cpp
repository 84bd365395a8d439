// The OpenAPI description of the bridge's local API stays true to the server.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "puente/puente.hpp"
#include "remoto/json.hpp"

namespace norvek {
namespace {

json::Valor leerDocumento() {
    std::ifstream f(std::string(NORVEK_FUENTES) + "/docs/openapi.json");
    std::stringstream s;
    s << f.rdbuf();
    auto v = json::leer(s.str());
    EXPECT_TRUE(v.has_value());
    return v ? *v : json::Valor::object();
}

std::string metodoEnMayusculas(std::string m) {
    for (auto& c : m) c = static_cast<char>(c - 'a' + 'A');
    return m;
}

// What the server does with a request whose header passes the guard.
std::variant<unsigned, std::string> rutaDelServidor(puente& p, const std::string& metodo,
                                                    const std::string& ruta) {
    CabeceraLocal c{
        metodo,
        ruta,
        {{"Host", "127.0.0.1"}, {"Content-Length", "2"}, {"Content-Type", "application/json"}}};
    auto plan = p.ServeHTTP(c);
    if (auto* i = std::get_if<PlanInmediato>(&plan)) return i->respuesta.estado;
    return std::string("reenvio");
}

TEST(DocumentacionAPI, CadaRutaDocumentadaExisteYNingunaFalta) {
    const auto doc = leerDocumento();
    auto p = nuevoPuente("/nonexistent/config.json", 8585);
    std::set<std::pair<std::string, std::string>> documentadas;
    for (const auto& [ruta, item] : doc["paths"].items()) {
        for (const auto& [metodo, op] : item.items()) {
            std::string destino = ruta;
            if (const auto llave = destino.find("{clave}"); llave != std::string::npos)
                destino.replace(llave, 7, "clave-de-ejemplo-0001");
            const std::string m = metodoEnMayusculas(metodo);
            documentadas.insert({m, ruta});
            // Health answers 503 here (no configuration); every other route is forwarded.
            const auto r = rutaDelServidor(*p, m, destino);
            if (ruta == "/" || ruta == "/v1/health") {
                EXPECT_EQ(std::get<unsigned>(r), 503u) << m << " " << ruta;
            } else if (ruta == kLocalMetricas) {
                // The bridge answers it itself, configuration or not.
                EXPECT_EQ(std::get<unsigned>(r), 200u) << m << " " << ruta;
            } else {
                EXPECT_TRUE(std::holds_alternative<std::string>(r) ||
                            std::get<unsigned>(r) == 415u)  // a JSON header on a document route
                    << m << " " << ruta;
            }
            EXPECT_TRUE(op.contains("responses")) << ruta;
        }
    }
    for (auto tipo : {TipoRuta::documento, TipoRuta::chequeo, TipoRuta::soat}) {
        for (const char* ruta : {"/v1/ocr", "/v1/procesar", "/v1/agendar", "/v1/procesar-y-agendar",
                                 "/v1/subir-documento", "/v1/chequeo-general/disponibilidad",
                                 "/v1/chequeo-general/registrar", "/v1/chequeo-general/consultar",
                                 "/v1/soat/validar-paciente", "/v1/soat/solicitud"}) {
            if (rutaLocal(tipo, ruta)) {
                EXPECT_TRUE(documentadas.contains({"POST", ruta})) << ruta;
            }
        }
    }
    for (auto [m, ruta] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/v1/health"},
                                                          {"GET", "/"},
                                                          {"GET", "/v1/estado"},
                                                          {"GET", "/v1/metricas"},
                                                          {"GET", "/v1/operaciones/{clave}"}}) {
        EXPECT_TRUE(documentadas.contains({m, ruta})) << ruta;
    }
    // Undocumented method and path pairs are not served.
    EXPECT_EQ(std::get<unsigned>(rutaDelServidor(*p, "GET", "/v1/procesar")), 404u);
    EXPECT_EQ(std::get<unsigned>(rutaDelServidor(*p, "DELETE", "/v1/soat/solicitud/x")), 404u);
}

TEST(DocumentacionAPI, LosMensajesDeEjemploSonLosDelServidor) {
    const auto doc = leerDocumento();
    const std::set<std::string> delServidor{std::string(textos::kSoloLocales),
                                            std::string(textos::kRutaNoEncontrada),
                                            std::string(textos::kClaveOperacionInvalida),
                                            std::string(textos::kContentLength),
                                            std::string(textos::kCuerpoNoObjeto),
                                            std::string(textos::kCargaAgotada),
                                            std::string(textos::kFueraDeLimite),
                                            std::string(textos::kRequiereJSON),
                                            std::string(textos::kRequiereMultipart),
                                            std::string(textos::kConfigNoDisponible),
                                            std::string(textos::kDemasiadasSolicitudes),
                                            std::string(textos::kActualizarProtocolo),
                                            "No se obtuvo respuesta del servidor."};
    int vistos = 0;
    for (const auto& [nombre, r] : doc["components"]["responses"].items()) {
        const auto& contenido = r["content"]["application/json"];
        if (!contenido.contains("example")) continue;
        const std::string error = contenido["example"]["error"];
        EXPECT_TRUE(delServidor.contains(error)) << nombre << ": " << error;
        ++vistos;
    }
    EXPECT_GT(vistos, 0);
}

}  // namespace
}  // namespace norvek
