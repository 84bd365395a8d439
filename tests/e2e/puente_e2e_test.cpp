// The real bridge (`serve`) in front of the sandbox: local clients, forwarding,
// slots, clients that leave, and a graceful stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "entorno_norvek.hpp"

namespace norvek::pruebas {
namespace {

using namespace std::chrono_literals;

// googletest builds a new fixture for each test, so requests and delays left by one test do not
// reach the next.
class PuenteE2E : public testing::Test {
protected:
    // The sandbox's day is fixed, so the 2025-03-11 used below stays the following day whatever
    // the real date.
    PuenteE2E() : e_({.sandbox = {.argumentos = {"--hoy", "2025-03-10"}}}) { e_.iniciarPuente(); }

    int puerto() const { return std::stoi(e_.urlPuente().substr(e_.urlPuente().rfind(':') + 1)); }

    RespuestaHTTP pedir(std::string metodo, std::string ruta, Encabezados cab = {},
                        std::string cuerpo = "") {
        SolicitudHTTP s{std::move(metodo), std::move(ruta), std::move(cab), std::move(cuerpo)};
        return enviarHTTP(puerto(), s);
    }
    RespuestaHTTP postJSON(std::string ruta, std::string cuerpo) {
        return pedir("POST", std::move(ruta), {{"Content-Type", "application/json"}},
                     std::move(cuerpo));
    }
    // Builds the exact bytes expected, key order included. Nothing is escaped, so `m` must not
    // hold quotes or backslashes.
    std::string sobre(std::string_view m) {
        return R"({"error":")" + std::string(m) + R"(","ok":false})";
    }

    EntornoNorvek e_;
};

TEST_F(PuenteE2E, GuardiaRutasYRechazos) {
    EXPECT_EQ(pedir("GET", "/v1/health").estado, 200);
    // Browsers add Origin to requests made by pages, which a local backend client has no need to
    // send.
    auto r = pedir("GET", "/v1/health", {{"Origin", "http://evil"}});
    EXPECT_EQ(r.estado, 403);
    EXPECT_EQ(r.cuerpo, sobre("El puente admite únicamente clientes backend locales."));
    // The upper-case host name is refused as well, with the same status as the foreign origin.
    EXPECT_EQ(pedir("GET", "/v1/health", {{"Host", "LOCALHOST"}}).estado, 403);
    EXPECT_EQ(pedir("GET", "/v1/procesar").estado, 404);
    // An array is valid JSON, so this checks the demand for an object and not the parser.
    EXPECT_EQ(postJSON("/v1/soat/solicitud", "[1]").cuerpo,
              sobre("El cuerpo debe ser un objeto JSON."));
    EXPECT_EQ(pedir("POST", "/v1/soat/solicitud", {{"Content-Type", "text/plain"}}, "{}").estado,
              415);
    // The five-character key is rejected by its form; the 20-character key of the next test is
    // accepted.
    EXPECT_EQ(pedir("GET", "/v1/operaciones/corta").estado, 400);
    // The bridge gave all the answers above by itself, the health check included.
    EXPECT_TRUE(e_.sandbox().solicitudes().empty());
}

TEST_F(PuenteE2E, ReenviaConLaCredencialDeLaInstalacion) {
    auto r = postJSON("/v1/chequeo-general/disponibilidad", "{}");
    ASSERT_EQ(r.estado, 200) << r.cuerpo;
    EXPECT_EQ(r.json()["ok"], true);
    EXPECT_TRUE(r.json()["dias"].is_array());
    const auto enviadas = e_.sandbox().solicitudes();
    ASSERT_EQ(enviadas.size(), 1u);
    // The bridge swaps its own "/v1" prefix for "/api/v1/norvek-ocr" and keeps the rest of the
    // path.
    EXPECT_EQ(enviadas[0]["ruta"], "/api/v1/norvek-ocr/chequeo-general/disponibilidad");

    // A document with its key is carried out once; the retry replays it and the key can be asked
    // for.
    const auto [cuerpo, tipo] =
        multipart({{"tipo", "orden"}, {"archivo", "CUPS 891010", "orden.pdf"}});
    // The key has to stay second in this list, because the conflict request below takes it as
    // `cab[1]`.
    const Encabezados cab{{"Content-Type", tipo}, {"Idempotency-Key", "documento-e2e-000001"}};
    const auto uno = pedir("POST", "/v1/subir-documento", cab, cuerpo);
    const auto dos = pedir("POST", "/v1/subir-documento", cab, cuerpo);
    ASSERT_EQ(uno.estado, 200) << uno.cuerpo;
    EXPECT_EQ(dos.cuerpo, uno.cuerpo);
    const auto op = pedir("GET", "/v1/operaciones/documento-e2e-000001");
    EXPECT_EQ(op.estado, 200);
    EXPECT_EQ(op.json()["clave"], "documento-e2e-000001");
    // The same key with other content is the remote service's conflict.
    const auto [otro, tipoOtro] = multipart({{"tipo", "orden"}, {"archivo", "otra cosa", "b.pdf"}});
    // Only the key is reused: the content type names the boundary of its own body, so it must come
    // from the same `multipart` call.
    const auto conflicto =
        pedir("POST", "/v1/subir-documento", {{"Content-Type", tipoOtro}, cab[1]}, otro);
    EXPECT_EQ(conflicto.estado, 409);
    const auto todas = e_.sandbox().solicitudes();
    for (const auto& s : todas) {
        EXPECT_EQ(s["encabezados"]["authorization"], "Bearer " + e_.sandbox().token()) << s.dump();
        // One after the other, the forwarded requests share one connection.
        EXPECT_EQ(s["conexion"], todas[0]["conexion"]) << s.dump();
    }
}

TEST_F(PuenteE2E, NovenaSolicitudRecibe503MientrasLaSaludResponde) {
    // The delay keeps the eight requests below in progress while the ninth is sent.
    e_.sandbox().control({{"retraso_ms", 3000}});
    std::vector<std::unique_ptr<ConexionTCP>> ocho;
    for (int i = 0; i < 8; ++i) {
        // Raw connections send without waiting for an answer, so one thread can hold all eight
        // slots.
        ocho.push_back(std::make_unique<ConexionTCP>(puerto()));
        ocho.back()->enviar("GET /v1/estado HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Time for the bridge to take in all eight, well short of the 3000 ms after which slots begin
    // to free up.
    std::this_thread::sleep_for(500ms);
    const auto novena = postJSON("/v1/chequeo-general/consultar", "{}");
    EXPECT_EQ(novena.estado, 503);
    EXPECT_EQ(novena.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
    // Health is answered with all the slots taken, so it does not use one.
    EXPECT_EQ(pedir("GET", "/v1/health").estado, 200);
    // The eight must still succeed; 10 s leaves ample room for the 3 s delay.
    for (auto& c : ocho) EXPECT_NE(c->recibirTodo(10s).find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(PuenteE2E, UnRegistroTerminaAunqueElClienteSeVaya) {
    // The delay is limited to the registration route, so looking up the hours first is not slowed
    // down.
    e_.sandbox().control({{"retraso_ms", 1500}, {"ruta", "registrar"}});
    const auto horas =
        postJSON("/v1/chequeo-general/disponibilidad", R"({"fecha":"2025-03-11"})").json();
    std::string hora;
    // Takes the first free hour the sandbox offers, so the test does not depend on a particular
    // one.
    for (const auto& h : horas["horas"]) {
        if (h["libre"] == true) {
            hora = h["hora"];
            break;
        }
    }
    ASSERT_FALSE(hora.empty());
    {
        ConexionTCP c(puerto());
        const std::string cuerpo = R"({"documento":"1020304050","fecha":"2025-03-11","hora":")" +
                                   hora + R"(","reemplazar":false})";
        c.enviar(
            "POST /v1/chequeo-general/registrar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/json\r\nContent-Length: " +
            std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo);
        // Long enough for the request to be forwarded, yet far short of the 1500 ms delay, so the
        // client leaves with no answer.
        std::this_thread::sleep_for(300ms);
    }  // the client leaves before the answer
    // With the 300 ms above, 2800 ms have passed since sending, beyond the 1500 ms the
    // registration takes.
    std::this_thread::sleep_for(2500ms);
    e_.sandbox().reiniciarControl();
    const auto consulta =
        postJSON("/v1/chequeo-general/consultar", R"({"documento":"1020304050"})").json();
    bool registrado = false;
    // The hour is looked for inside the combined date and time, so the exact format around it does
    // not matter.
    for (const auto& a : consulta["asignaciones"])
        registrado =
            registrado || a["fecha_hora"].get<std::string>().find(hora) != std::string::npos;
    EXPECT_TRUE(registrado) << consulta.dump();
}

TEST_F(PuenteE2E, UnaDisponibilidadSeCancelaCuandoElClienteSeVa) {
    e_.sandbox().control({{"retraso_ms", 2000}});
    {
        ConexionTCP c(puerto());
        c.enviar(
            "POST /v1/chequeo-general/disponibilidad HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/json\r\nContent-Length: 2\r\n\r\n{}");
        // Closing after 300 ms and waiting 300 ms more puts the check at about 600 ms, while an
        // uncancelled request would hold its slot for 2000 ms.
        std::this_thread::sleep_for(300ms);
    }
    // The slot is free again long before the remote service would have answered.
    std::this_thread::sleep_for(300ms);
    e_.sandbox().control({{"retraso_ms", 0}});
    // All eight slots are asked for at once: one still held by the abandoned request would leave
    // room for only seven, and the eighth could get a 503.
    std::vector<std::unique_ptr<ConexionTCP>> ocho;
    for (int i = 0; i < 8; ++i) {
        ocho.push_back(std::make_unique<ConexionTCP>(puerto()));
        ocho.back()->enviar("GET /v1/estado HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    for (auto& c : ocho) EXPECT_NE(c->recibirTodo(10s).find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(PuenteE2E, CtrlCTerminaLoQueEstaEnCurso) {
    // Keeps the request in progress long enough for the signal to arrive before its answer.
    e_.sandbox().control({{"retraso_ms", 1500}});
    ConexionTCP enCurso(puerto());
    enCurso.enviar("GET /v1/estado HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Ctrl+C once the request is with the remote service, whatever the machine's load.
    for (int i = 0; i < 500 && e_.sandbox().solicitudes().empty(); ++i)
        std::this_thread::sleep_for(20ms);
    // The loop above gives up after 500 rounds of 20 ms, about 10 s; without this check the signal
    // could be sent with nothing in progress.
    ASSERT_EQ(e_.sandbox().solicitudes().size(), 1u);
    kill(e_.puente()->pid(), SIGINT);
    // The request accepted before the signal must still get its full answer, not a dropped
    // connection.
    const std::string r = enCurso.recibirTodo(10s);
    EXPECT_NE(r.find("HTTP/1.1 200"), std::string::npos) << r;
    // It ends by itself; a second Ctrl+C while it is exiting would end it by the signal.
    EXPECT_EQ(e_.puente()->esperarFin(10s), 0);
}

}  // namespace
}  // namespace norvek::pruebas
