// The one table from how a forwarded request ended to what its local client
// gets: every outcome, read from a remote result as the bridge reads it, and the
// same status whether the answer is made from the outcome or from its record.
#include "puente/desenlaces.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace norvek {
namespace {

constexpr std::string_view kClave = "clave-de-operacion-0001";

plataforma::ResultadoHTTP respuesta(int estado, std::string cuerpo, bool incompleto = false) {
    return plataforma::RespuestaHTTP{estado, {}, std::move(cuerpo), incompleto};
}

std::string sobre(std::string_view mensaje) {
    return json::escribir(json::Valor{{"error", std::string(mensaje)}, {"ok", false}});
}

TEST(TablaDeDesenlaces, CadaDesenlaceDaSuRespuestaLocal) {
    const std::string pendiente =
        std::string(textos::kPendiente) + std::string(kClave) + std::string(textos::kPendienteFin);
    struct Caso {
        std::string nombre;
        plataforma::ResultadoHTTP resultado;
        Desenlace desenlace;
        unsigned estado;
        std::string cuerpo;  // what the local client reads
    };
    const std::vector<Caso> casos = {
        {"cancelada", plataforma::SinRespuesta{true, "x"}, Desenlace::cancelada, 504,
         sobre(std::string(textos::kCancelada) + pendiente)},
        {"sin respuesta", plataforma::SinRespuesta{false, "x"}, Desenlace::sinRespuesta, 504,
         sobre(std::string(textos::kSinRespuesta) + pendiente)},
        {"cuerpo cortado", respuesta(200, R"({"ok":true})", true), Desenlace::cuerpoCortado, 504,
         sobre(std::string(textos::kSinRespuesta) + pendiente)},
        // The remote service's own refusals keep their status.
        {"302", respuesta(302, ""), Desenlace::estadoFallido, 302,
         sobre(errHTTP(302, "").mensaje())},
        {"404", respuesta(404, R"({"ok":false})"), Desenlace::estadoFallido, 404,
         sobre(errHTTP(404, "").mensaje())},
        {"429", respuesta(429, ""), Desenlace::estadoFallido, 429,
         sobre(errHTTP(429, "").mensaje())},
        {"599", respuesta(599, ""), Desenlace::estadoFallido, 599,
         sobre(errHTTP(599, "").mensaje())},
        // Statuses that speak for HTTP itself, or for a proxy, are an unusable answer.
        {"101", respuesta(101, ""), Desenlace::estadoFallido, 502,
         sobre(errHTTP(101, "").mensaje())},
        {"304", respuesta(304, ""), Desenlace::estadoFallido, 502,
         sobre(errHTTP(304, "").mensaje())},
        {"407", respuesta(407, ""), Desenlace::estadoFallido, 502,
         sobre(errHTTP(407, "").mensaje())},
        {"600", respuesta(600, ""), Desenlace::estadoFallido, 502,
         sobre(errHTTP(600, "").mensaje())},
        {"demasiado grande", respuesta(200, std::string(kLimiteRespuesta + 1, ' ')),
         Desenlace::demasiadoGrande, 502, sobre(textos::kDemasiadoGrande)},
        {"no JSON", respuesta(200, "[]"), Desenlace::noJSON, 502, sobre(textos::kNoJSON)},
        {"vacío", respuesta(204, ""), Desenlace::noJSON, 502, sobre(textos::kNoJSON)},
        {"null", respuesta(200, "null"), Desenlace::sinOk, 502, sobre(textos::kSinOk)},
        {"ok de texto", respuesta(200, R"({"ok":"true"})"), Desenlace::sinOk, 502,
         sobre(textos::kSinOk)},
        // An answer that worked goes on as it came, with 200.
        {"ok falso", respuesta(200, R"({"ok":false,"error":"x"})"), Desenlace::okFalso, 200,
         R"({"ok":false,"error":"x"})"},
        {"ok verdadero", respuesta(201, R"({ "ok" : true })"), Desenlace::okVerdadero, 200,
         R"({ "ok" : true })"},
    };
    std::set<Desenlace> vistos;
    for (const auto& c : casos) {
        for (const bool conObjeto : {true, false}) {
            const auto l = clasificarRespuesta(c.resultado, kClave, conObjeto);
            EXPECT_EQ(l.desenlace, c.desenlace) << c.nombre;
            vistos.insert(l.desenlace);
            const auto r = responderLectura(l);
            EXPECT_EQ(r.estado, c.estado) << c.nombre;
            EXPECT_EQ(r.cuerpo, c.cuerpo) << c.nombre;
            // The console reads the same result to the same failure or answer.
            const auto consola = leerRespuesta(c.resultado, kClave, conObjeto);
            ASSERT_EQ(consola.has_value(), l.respuesta.has_value()) << c.nombre;
            if (!consola) {
                EXPECT_EQ(consola.error().mensaje(), l.respuesta.error().mensaje()) << c.nombre;
                // A failure handed on as its record alone gets the same answer.
                EXPECT_EQ(responderError(consola.error()).estado, c.estado) << c.nombre;
                EXPECT_EQ(responderError(consola.error()).cuerpo, c.cuerpo) << c.nombre;
            }
        }
    }
    // Failures the bridge knows by their record only: one refused before it was
    // sent, and an answer the bridge itself cannot use.
    const Error noEnviada = errEntrada(std::string(textos::kClaveInvalida));
    EXPECT_EQ(desenlaceDeError(noEnviada), Desenlace::noEnviada);
    EXPECT_EQ(responderError(noEnviada).estado, 400u);
    EXPECT_EQ(responderError(noEnviada).cuerpo, sobre(textos::kClaveInvalida));
    const Error incompatible = errRespuesta("El servidor requiere actualizar el protocolo.");
    EXPECT_EQ(desenlaceDeError(incompatible), Desenlace::incompatible);
    EXPECT_EQ(responderError(incompatible).estado, 502u);
    vistos.insert(desenlaceDeError(noEnviada));
    vistos.insert(desenlaceDeError(incompatible));
    // Every outcome has a case above.
    EXPECT_EQ(vistos.size(), kDesenlaces);
}

}  // namespace
}  // namespace norvek
