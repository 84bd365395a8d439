// The real bridge (`serve`) when things go wrong: a remote service that is slow,
// cuts the connection, redirects or answers what it should not; crowds of idle or
// simultaneous clients; and a graceful stop in the middle of document uploads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "subir_prueba.hpp"

namespace norvek::pruebas {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr std::string_view kSinRespuesta = "No se obtuvo respuesta del servidor.";

// An answer read off a raw connection: the final status (1xx answers skipped) and its body.
struct Leida {
    int estado = 0;
    std::string cuerpo;
    nlohmann::json json() const { return nlohmann::json::parse(cuerpo, nullptr, false); }
};

Leida leerRespuesta(const std::string& crudo) {
    Leida r;
    std::size_t inicio = 0;
    for (;;) {
        if (crudo.compare(inicio, 9, "HTTP/1.1 ") != 0 || crudo.size() < inicio + 12) return r;
        const int estado = std::stoi(crudo.substr(inicio + 9, 3));
        const auto fin = crudo.find("\r\n\r\n", inicio);
        if (fin == std::string::npos) return r;
        if (estado >= 200) {
            r.estado = estado;
            r.cuerpo = crudo.substr(fin + 4);
            return r;
        }
        inicio = fin + 4;
    }
}

// A document of `tamano` bytes that differs from every other `semilla`.
std::string contenidoDe(std::size_t tamano, unsigned semilla) {
    std::string s(tamano, '\0');
    unsigned x = semilla * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A document upload to the bridge, as raw bytes: the header and the multipart body.
struct Subida {
    std::string contenido;
    std::string clave;
    std::string cabecera;
    std::string cuerpo;
};

Subida subida(std::size_t tamano, unsigned semilla, bool continuar = false) {
    Subida s;
    s.contenido = contenidoDe(tamano, semilla);
    s.clave = "subida-fallas-" + std::to_string(1000000 + semilla);
    auto [cuerpo, tipo] =
        multipart({{"tipo", "general"},
                   {"archivo", s.contenido, "documento-" + std::to_string(semilla) + ".bin"}});
    s.cuerpo = std::move(cuerpo);
    s.cabecera = "POST /v1/subir-documento HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + tipo +
                 "\r\nContent-Length: " + std::to_string(s.cuerpo.size()) +
                 "\r\nIdempotency-Key: " + s.clave + "\r\n" +
                 (continuar ? "Expect: 100-continue\r\n" : "") + "Connection: close\r\n\r\n";
    return s;
}

// Raises the soft limit of open descriptors to `deseado` (or the hard limit, if lower);
// the bridge started afterwards inherits it.
void subirLimiteDescriptores(rlim_t deseado) {
    rlimit l{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &l), 0);
    if (l.rlim_cur >= deseado) return;
    l.rlim_cur = l.rlim_max == RLIM_INFINITY ? deseado : std::min(deseado, l.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &l), 0);
    ASSERT_GE(l.rlim_cur, deseado) << "the hard limit of open files is too low for this test";
}

class FallasE2E : public testing::Test {
protected:
    FallasE2E() {
        subirLimiteDescriptores(4096);
        e_.iniciarPuente();
    }

    int puerto() const { return std::stoi(e_.urlPuente().substr(e_.urlPuente().rfind(':') + 1)); }
    Sandbox& sb() { return e_.sandbox(); }

    RespuestaHTTP pedir(std::string metodo, std::string ruta, Encabezados cab = {},
                        std::string cuerpo = "", std::chrono::milliseconds limite = 20s) {
        return enviarHTTP(puerto(), {std::move(metodo), std::move(ruta), std::move(cab),
                                     std::move(cuerpo), limite});
    }
    RespuestaHTTP postJSON(std::string ruta, std::string cuerpo,
                           std::chrono::milliseconds limite = 20s) {
        return pedir("POST", std::move(ruta), {{"Content-Type", "application/json"}},
                     std::move(cuerpo), limite);
    }
    RespuestaHTTP subirDocumento(const std::string& contenido, std::string clave = "") {
        const auto [cuerpo, tipo] =
            multipart({{"tipo", "general"}, {"archivo", contenido, "documento.bin"}});
        Encabezados cab{{"Content-Type", tipo}};
        if (!clave.empty()) cab.emplace_back("Idempotency-Key", std::move(clave));
        return pedir("POST", "/v1/subir-documento", std::move(cab), cuerpo, 60s);
    }
    static std::string sobre(std::string_view m) {
        return R"({"error":")" + std::string(m) + R"(","ok":false})";
    }
    // Waits until the sandbox has received `n` requests on `ruta`.
    bool esperarRecibidas(std::string_view ruta, std::size_t n) {
        for (int i = 0; i < 400; ++i) {
            if (recibidas(sb(), ruta).size() >= n) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    EntornoNorvek e_;
};

// ---- the remote service misbehaves ------------------------------------------------------

// A slow remote service: each route keeps its own deadline. The document (300 s) and the
// registration (120 s) wait for it and are answered; the availability query (15 s) is cut
// before the remote service answers.
TEST_F(FallasE2E, RemotoLentoCadaRutaConSuPlazo) {
    sb().control({{"retraso_ms", 17000}});
    const auto antes = std::chrono::steady_clock::now();
    auto disponibilidad = std::async(std::launch::async, [&] {
        auto r = postJSON("/v1/chequeo-general/disponibilidad", "{}", 30s);
        return std::pair{std::move(r), std::chrono::steady_clock::now() - antes};
    });
    auto registro = std::async(std::launch::async, [&] {
        return postJSON("/v1/chequeo-general/registrar",
                        R"({"documento":"1020304050","fecha":"2025-03-11","hora":"08:00"})", 30s);
    });
    const std::string contenido = contenidoDe(1 << 20, 7);
    const auto documento = subirDocumento(contenido);

    const auto [cortada, tardo] = disponibilidad.get();
    EXPECT_EQ(cortada.estado, 504) << cortada.cuerpo;
    EXPECT_EQ(cortada.json()["ok"], false);
    EXPECT_GE(tardo, 14s);  // cut by its own deadline, not sooner
    ASSERT_EQ(documento.estado, 200) << documento.cuerpo << documento.fallo;
    EXPECT_GE(std::chrono::steady_clock::now() - antes, 17s);
    EXPECT_EQ(documento.json()["ok"], true);
    sb().reiniciarControl();  // the download itself need not wait
    EXPECT_EQ(descargar(sb(), documento.json()["url"].get<std::string>()), contenido);
    const auto registrada = registro.get();
    EXPECT_EQ(registrada.estado, 200) << registrada.cuerpo;
    EXPECT_TRUE(registrada.json()["ok"].is_boolean()) << registrada.cuerpo;
}

// The remote service drops the connection in the middle of a document: while the bridge is
// still sending the body, or while it reads the answer. Either way the client gets 504 with
// its operation key, and the key tells it what happened: nothing (so it may send again, with
// the same key) or a completed upload.
TEST_F(FallasE2E, RemotoCaidoAMitadDeUnDocumento) {
    struct Caso {
        std::string corte;
        int estadoOperacion;  // what GET /v1/operaciones/<key> answers afterwards
    };
    for (const auto& [corte, estadoOperacion] : {Caso{"al_recibir", 404}, Caso{"a_medias", 200}}) {
        SCOPED_TRACE(corte);
        const std::string contenido = contenidoDe(4 << 20, static_cast<unsigned>(corte.size()));
        const std::string clave = "corte-" + corte + "-0001";
        sb().control({{"cortar", corte}, {"veces", 1}, {"ruta", "subir-documento"}});
        const auto antes = recibidas(sb(), kRutaSubida).size();
        const auto r = subirDocumento(contenido, clave);
        EXPECT_EQ(recibidas(sb(), kRutaSubida).size(), antes + 1);  // sent once, not retried
        EXPECT_EQ(r.estado, 504) << r.cuerpo;
        EXPECT_EQ(r.json()["ok"], false);
        const std::string mensaje = r.json().value("error", "");
        EXPECT_TRUE(mensaje.starts_with(kSinRespuesta)) << mensaje;
        EXPECT_NE(mensaje.find(clave), std::string::npos) << mensaje;

        const auto op = pedir("GET", "/v1/operaciones/" + clave);
        EXPECT_EQ(op.estado, estadoOperacion) << op.cuerpo;
        if (estadoOperacion == 200) {
            EXPECT_EQ(op.json()["estado"], "completada") << op.cuerpo;
        }
        // Sending again with the same key is safe in both cases: it is carried out, or replayed.
        const auto otra = subirDocumento(contenido, clave);
        ASSERT_EQ(otra.estado, 200) << otra.cuerpo;
        EXPECT_EQ(descargar(sb(), otra.json()["url"].get<std::string>()), contenido);
    }
}

// The remote service reads a whole document and closes without answering, after the bridge
// has opened a connection to it that it keeps. A document without a key is sent once, on a
// connection of its own, and the client is told 504: resent on a kept connection that died,
// it would be uploaded twice.
TEST_F(FallasE2E, UnDocumentoSinRespuestaNoSeReenviaDosVeces) {
    ASSERT_EQ(pedir("GET", "/v1/estado").estado, 200);
    sb().control({{"cortar", "sin_respuesta"}, {"veces", 1}, {"ruta", "subir-documento"}});
    const auto r = subirDocumento(contenidoDe(100000, 9));
    EXPECT_EQ(r.estado, 504) << r.cuerpo;
    EXPECT_EQ(r.cuerpo, sobre(kSinRespuesta));
    EXPECT_EQ(recibidas(sb(), kRutaSubida).size(), 1u);
}

// Answers the bridge must not pass on as successes, on a JSON route and on a document route.
// A redirection is handed back, never followed: the other server sees nothing, so the token
// goes nowhere else. The largest answer the bridge passes on is 8 MiB.
TEST_F(FallasE2E, RespuestasRemotasQueNoSeReenvian) {
    Sandbox otro;
    const std::string destino = otro.url() + Sandbox::api("robar");
    struct Caso {
        std::string nombre;
        json interruptores;
        int estado;
        std::string error;  // empty for a success
    };
    const std::vector<Caso> casos = {
        {"redireccion",
         {{"redireccion", destino}},
         302,
         "HTTP 302: el servidor respondió con una redirección; no se envían credenciales a otro "
         "destino."},
        {"redireccion_307", {{"redireccion", destino}, {"estado", 307}}, 307, ""},
        {"no_json", {{"no_json", true}}, 502, "El servidor no devolvió JSON válido."},
        {"sin_ok",
         {{"sin_ok", true}},
         502,
         "Respuesta del servidor incompatible: falta el indicador ok."},
        {"demasiado_grande",
         {{"cuerpo_grande", 8 * 1024 * 1024 + 1}},
         502,
         "Respuesta del servidor demasiado grande."},
        {"grande_en_el_limite", {{"cuerpo_grande", 8 * 1024 * 1024}}, 200, ""},
    };
    const auto [documento, tipo] =
        multipart({{"tipo", "general"}, {"archivo", "CUPS 891010", "orden.pdf"}});
    for (const auto& c : casos) {
        for (const bool esDocumento : {false, true}) {
            SCOPED_TRACE(c.nombre + (esDocumento ? " (documento)" : " (JSON)"));
            sb().control(c.interruptores);
            const auto r =
                esDocumento
                    ? pedir("POST", "/v1/subir-documento", {{"Content-Type", tipo}}, documento)
                    : postJSON("/v1/soat/validar-paciente", R"({"documento":"1020304050"})");
            sb().reiniciarControl();
            EXPECT_EQ(r.estado, c.estado) << r.cuerpo.substr(0, 300);
            if (c.estado == 200) {
                EXPECT_EQ(r.cuerpo.size(), c.interruptores["cuerpo_grande"].get<std::size_t>());
                EXPECT_EQ(r.json()["ok"], true);
            } else if (!c.error.empty()) {
                EXPECT_EQ(r.cuerpo, sobre(c.error));
            } else {
                EXPECT_EQ(r.json()["ok"], false) << r.cuerpo;
            }
        }
    }
    EXPECT_EQ(otro.solicitudes(), json::array());
    for (const auto& s : sb().solicitudes())
        EXPECT_EQ(s["encabezados"]["authorization"], "Bearer " + sb().token());
}

// ---- crowds -----------------------------------------------------------------------------

// A thousand connections that never send anything do not keep the bridge from answering
// health, forwarding, or serving one of them when it finally speaks. The bridge holds 512
// at most: the oldest of the silent ones were closed to make room, the newest still
// gets its answer.
TEST_F(FallasE2E, MilConexionesOciosasNoImpidenResponder) {
    std::vector<std::unique_ptr<ConexionTCP>> ociosas;
    for (int i = 0; i < 1000; ++i) ociosas.push_back(std::make_unique<ConexionTCP>(puerto()));
    for (int i = 0; i < 3; ++i) {
        const auto salud = pedir("GET", "/v1/health", {}, "", 5s);
        EXPECT_EQ(salud.estado, 200) << salud.fallo;
    }
    const auto reenviada = postJSON("/v1/soat/validar-paciente", R"({"documento":"1020304050"})");
    EXPECT_EQ(reenviada.estado, 200) << reenviada.fallo;
    EXPECT_EQ(reenviada.json()["encontrado"], true);
    ociosas.front()->enviar("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(ociosas.front()->recibirTodo(5s), "");
    ociosas.back()->enviar("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(leerRespuesta(ociosas.back()->recibirTodo(5s)).estado, 200);
}

// A hundred clients at once on a slow remote service: exactly 8 are forwarded (the sandbox
// sees 8), the other 92 get 503 without reaching it.
TEST_F(FallasE2E, CienClientesALaVezSoloOchoSeReenvian) {
    constexpr std::string_view kRuta = "/api/v1/norvek-ocr/chequeo-general/consultar";
    sb().control({{"retraso_ms", 4000}});
    std::vector<std::unique_ptr<ConexionTCP>> clientes;
    for (int i = 0; i < 100; ++i) clientes.push_back(std::make_unique<ConexionTCP>(puerto()));
    for (auto& c : clientes)
        c->enviar(
            "POST /v1/chequeo-general/consultar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    std::map<int, int> estados;
    for (auto& c : clientes) {
        const auto r = leerRespuesta(c->recibirTodo(30s));
        ++estados[r.estado];
        if (r.estado == 503) {
            EXPECT_EQ(r.cuerpo, sobre("Hay demasiadas solicitudes en curso. Reintente en breve."));
        } else {
            EXPECT_EQ(r.json()["ok"], true) << r.estado;
        }
    }
    EXPECT_EQ(estados, (std::map<int, int>{{200, 8}, {503, 92}}));
    EXPECT_EQ(recibidas(sb(), kRuta).size(), 8u);
}

// ---- graceful stop ----------------------------------------------------------------------

// Ctrl+C while documents are being uploaded: the bridge stops accepting; every upload
// already sent on to the remote service reaches the sandbox whole and is answered, while
// one still arriving from the client starts no remote call after the stop (its client
// hears 503 and may send it again to the next run); then the bridge ends with 0.
TEST_F(FallasE2E, ParadaOrdenadaNoPierdeSubidas) {
    sb().control({{"retraso_ms", 2500}, {"ruta", "subir-documento"}});
    std::vector<Subida> enteras, aMedias;
    std::vector<std::unique_ptr<ConexionTCP>> conEnteras, conMedias;
    for (unsigned i = 0; i < 5; ++i) {
        enteras.push_back(subida(512 * 1024 + i, 100 + i));
        conEnteras.push_back(std::make_unique<ConexionTCP>(puerto()));
        conEnteras.back()->enviar(enteras.back().cabecera + enteras.back().cuerpo);
    }
    ASSERT_TRUE(esperarRecibidas(kRutaSubida, 5));
    // Two more whose bodies are still on their way: the bridge has asked for them.
    for (unsigned i = 0; i < 2; ++i) {
        aMedias.push_back(subida(2 << 20, 200 + i, true));
        conMedias.push_back(std::make_unique<ConexionTCP>(puerto()));
        conMedias.back()->enviar(aMedias.back().cabecera);
        ASSERT_NE(conMedias.back()->recibir("\r\n\r\n", 10s).find("HTTP/1.1 100"),
                  std::string::npos);
        conMedias.back()->enviar(
            std::string_view(aMedias.back().cuerpo).substr(0, aMedias.back().cuerpo.size() / 2));
    }

    ASSERT_EQ(kill(e_.puente()->pid(), SIGINT), 0);
    bool cerrado = false;
    for (int i = 0; i < 200 && !cerrado; ++i) {
        cerrado = !enviarHTTP(puerto(), {.ruta = "/v1/health", .limite = 2s}).fallo.empty();
        if (!cerrado) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(cerrado) << "the bridge still accepts connections after Ctrl+C";
    for (std::size_t i = 0; i < aMedias.size(); ++i)
        conMedias[i]->enviar(
            std::string_view(aMedias[i].cuerpo).substr(aMedias[i].cuerpo.size() / 2));

    auto comprobar = [&](const Subida& s, ConexionTCP& c) {
        SCOPED_TRACE(s.clave);
        const auto r = leerRespuesta(c.recibirTodo(30s));
        ASSERT_EQ(r.estado, 200) << r.cuerpo;
        EXPECT_EQ(r.json()["ok"], true);
        EXPECT_EQ(descargar(sb(), r.json()["url"].get<std::string>()), s.contenido);
    };
    for (std::size_t i = 0; i < enteras.size(); ++i) comprobar(enteras[i], *conEnteras[i]);
    for (std::size_t i = 0; i < aMedias.size(); ++i) {
        SCOPED_TRACE(aMedias[i].clave);
        const auto r = leerRespuesta(conMedias[i]->recibirTodo(30s));
        EXPECT_EQ(r.estado, 503) << r.cuerpo;
        EXPECT_EQ(
            r.cuerpo,
            R"({"error":"Hay demasiadas solicitudes en curso. Reintente en breve.","ok":false})");
    }
    EXPECT_EQ(recibidas(sb(), kRutaSubida).size(), enteras.size());
    // It ends by itself after the Ctrl+C above: a second one, arriving while the process
    // exits and its handler is gone, would end it by the signal instead.
    EXPECT_EQ(e_.puente()->esperarFin(), 0);
    EXPECT_EQ(e_.puente()->error().find("Operación interrumpida."), std::string::npos);
}

}  // namespace
}  // namespace norvek::pruebas
