// The bridge of the Windows executable in the foreground under Wine: local
// clients on Linux, the remote service reached through WinHTTP, Ctrl+C.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "entorno_norvek.hpp"
#include "wine_comun.hpp"

namespace norvek::pruebas::wine {
namespace {

using nlohmann::json;

class WinePuente : public PruebaWine {};

// One request to [::1]:`puerto`, the whole answer ("" when no connection).
std::string pedirIPv6(int puerto, const std::string& solicitud) {
    const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(puerto));
    const timeval espera{20, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    std::string r;
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(s, solicitud.data(), solicitud.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(solicitud.size())) {
        char b[4096];
        for (ssize_t n; (n = ::read(s, b, sizeof b)) > 0;) r.append(b, static_cast<std::size_t>(n));
    }
    if (s >= 0) ::close(s);
    return r;
}

// Whether another program may bind [::1]:`puerto` now.
bool ipv6Libre(int puerto) {
    const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    int uno = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &uno, sizeof uno);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(puerto));
    const bool libre = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return libre;
}

// The Windows bridge holds [::1] on its port too, and a client that names it
// is served.
TEST_F(WinePuente, EscuchaTambienEnIPv6) {
    InstalacionWine w;
    const int puerto = w.iniciarPuente();
    EXPECT_FALSE(ipv6Libre(puerto));
    const std::string r = pedirIPv6(
        puerto, "GET /v1/health HTTP/1.1\r\nHost: [::1]:" + std::to_string(puerto) + "\r\n\r\n");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200")) << r;
    EXPECT_NE(r.find("PUENTE_ACTIVO"), std::string::npos) << r;
    EXPECT_EQ(w.detenerPuente(), 0);
}

std::string sha256(std::string_view datos) {
    unsigned char r[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(datos.data(), datos.size(), r, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        static constexpr char d[] = "0123456789abcdef";
        hex += d[r[i] >> 4];
        hex += d[r[i] & 15];
    }
    return hex;
}

RespuestaHTTP postJSON(int puerto, const std::string& ruta, const std::string& cuerpo) {
    return enviarHTTP(puerto, {"POST", ruta, {{"Content-Type", "application/json"}}, cuerpo});
}

// A bridge run in the foreground, with no NorvekOCR service: the console finds
// the server end of its connection in the TCP table and sends nothing on it.
// (Wine 8 names no owning process in the table, so the report says the owner
// could not be checked; on Windows it says the program is not the service.)
TEST_F(WinePuente, ElPuenteQueNoEsElServicioNoSeUsa) {
    InstalacionWine w;
    const int puerto = w.iniciarPuente();
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto);
    std::ofstream(unidadC() + "/ProgramData/NorvekOCR/puente.json")
        << "{\"url\":\"" << url << "\"}";
    const auto d = w.correr({"doctor", "--raw"});
    std::filesystem::remove(unidadC() + "/ProgramData/NorvekOCR/puente.json");
    EXPECT_EQ(d.codigo, 2) << d.salida << d.error;
    const json informe = json::parse(d.salida);
    EXPECT_EQ(informe["comprobaciones"]["puente_activo"], false);
    const std::string error = informe["error"];
    EXPECT_TRUE(error.starts_with("No se pudo comprobar que el programa que escucha en " + url +
                                  " sea el servicio NorvekOCR") ||
                error.starts_with("En " + url + " escucha un programa que no es el servicio"))
        << error;
    EXPECT_EQ(w.detenerPuente(), 0);
}

// The request log through the Win32 file calls: appended to the day's file in
// C:\ProgramData\NorvekOCR\registros, old days listed and deleted; the metrics
// count the same requests. Without the folder, serve says so once and serves on.
TEST_F(WinePuente, RegistroDeSolicitudesYMetricas) {
    InstalacionWine w;
    const std::string registros = unidadC() + "/ProgramData/NorvekOCR/registros";
    std::filesystem::create_directories(registros);
    std::ofstream(registros + "/solicitudes-2000-01-01.jsonl") << "{}\n";
    const int puerto = w.iniciarPuente();
    const std::string clave = "clave-de-prueba-wine-0001";
    const auto r =
        enviarHTTP(puerto, {"POST",
                            "/v1/chequeo-general/disponibilidad",
                            {{"Content-Type", "application/json"}, {"Idempotency-Key", clave}},
                            R"({"documento":"1020304050"})"});
    ASSERT_EQ(r.estado, 200) << r.cuerpo;
    const auto m = enviarHTTP(puerto, {"GET", "/v1/metricas"});
    ASSERT_EQ(m.estado, 200);
    EXPECT_NE(m.cuerpo.find("norvek_solicitudes_total{ruta=\"chequeo-disponibilidad\",clase="
                            "\"2xx\"} 1\n"),
              std::string::npos)
        << m.cuerpo;
    EXPECT_NE(m.cuerpo.find("norvek_build_info{version=\"1.0.4\"} 1\n"), std::string::npos);
    EXPECT_EQ(w.detenerPuente(), 0);
    EXPECT_EQ(w.puente()->error().find("registro de solicitudes"), std::string::npos)
        << w.puente()->error();

    EXPECT_FALSE(std::filesystem::exists(registros + "/solicitudes-2000-01-01.jsonl"));
    std::string log;
    int archivos = 0;
    for (const auto& a : std::filesystem::directory_iterator(registros)) {
        std::ifstream f(a.path());
        log.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        ++archivos;
    }
    EXPECT_EQ(archivos, 1);
    const auto linea = json::parse(log.substr(0, log.find('\n')));
    EXPECT_EQ(linea["ruta"], "chequeo-disponibilidad");
    EXPECT_EQ(linea["estado"], 200);
    EXPECT_EQ(linea["remoto"], 200);
    EXPECT_EQ(linea["clave"], clave);
    EXPECT_EQ(log.find("1020304050"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

    std::filesystem::remove_all(registros);
    const int otro = w.iniciarPuente();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(enviarHTTP(otro, {"POST",
                                    "/v1/chequeo-general/disponibilidad",
                                    {{"Content-Type", "application/json"}},
                                    "{}"})
                      .estado,
                  200);
    EXPECT_EQ(w.detenerPuente(), 0);
    const std::string error = w.puente()->error();
    const std::string aviso = "Aviso: no se puede escribir el registro de solicitudes en ";
    EXPECT_NE(error.find(aviso), std::string::npos) << error;
    EXPECT_EQ(error.find(aviso), error.rfind(aviso)) << error;
}

TEST_F(WinePuente, ReenviaConElTokenNoSigueRedireccionesYTerminaConCtrlC) {
    InstalacionWine w;
    const int puerto = w.iniciarPuente();

    const auto salud = enviarHTTP(puerto, {"GET", "/v1/health"});
    ASSERT_EQ(salud.estado, 200) << salud.fallo << salud.cuerpo;
    EXPECT_EQ(salud.json()["estado"], "PUENTE_ACTIVO");
    EXPECT_EQ(salud.json()["version"], "1.0.4");

    // A waitlist query reaches the sandbox through WinHTTP with the installation's token.
    const auto dias = postJSON(puerto, "/v1/chequeo-general/disponibilidad", "{}");
    ASSERT_EQ(dias.estado, 200) << dias.cuerpo;
    EXPECT_EQ(dias.json()["ok"], true);
    EXPECT_TRUE(dias.json()["dias"].is_array()) << dias.cuerpo;
    const json enviadas = w.sandbox().solicitudes();
    ASSERT_EQ(enviadas.size(), 1u) << enviadas;
    EXPECT_EQ(enviadas[0]["metodo"], "POST");
    EXPECT_EQ(enviadas[0]["ruta"], "/api/v1/norvek-ocr/chequeo-general/disponibilidad");
    EXPECT_EQ(enviadas[0]["version"], "1.1");
    EXPECT_EQ(enviadas[0]["encabezados"]["authorization"], "Bearer " + w.sandbox().token());
    EXPECT_EQ(enviadas[0]["encabezados"]["user-agent"], "NORVEK-OCR-WINDOWS/1.0.4");
    EXPECT_EQ(enviadas[0]["encabezados"]["content-type"], "application/json");
    EXPECT_EQ(enviadas[0]["cuerpo"], "{}");
    // The next forwarded request goes out on the connection the first one opened.
    ASSERT_EQ(postJSON(puerto, "/v1/chequeo-general/disponibilidad", "{}").estado, 200);
    const json dos = w.sandbox().solicitudes();
    ASSERT_EQ(dos.size(), 2u);
    EXPECT_EQ(dos[1]["conexion"], dos[0]["conexion"]);

    // A document of several MB is received in blocks and written by WinHTTP block by
    // block: it reaches the remote service whole and unchanged.
    std::string contenido(3u << 20, '\0');
    for (std::size_t i = 0; i < contenido.size(); ++i)
        contenido[i] = static_cast<char>((i * 31 + i / 4093) % 251);
    const auto [documento, tipoDocumento] =
        multipart({{"tipo", "orden"}, {"archivo", contenido, "o.pdf"}});
    w.sandbox().limpiarSolicitudes();
    const auto subida = enviarHTTP(
        puerto, {"POST", "/v1/subir-documento", {{"Content-Type", tipoDocumento}}, documento});
    EXPECT_EQ(subida.estado, 200) << subida.cuerpo;
    const json subidas = w.sandbox().solicitudes();
    ASSERT_EQ(subidas.size(), 1u);
    EXPECT_EQ(subidas[0]["cuerpo_tamano"], documento.size());
    EXPECT_EQ(subidas[0]["cuerpo_sha256"], sha256(documento));

    // A 302 is handed back, never followed: the other server sees nothing, the token stays home.
    Sandbox otro;
    w.sandbox().limpiarSolicitudes();
    w.sandbox().control(
        {{"redireccion", otro.url() + Sandbox::api("chequeo-general/disponibilidad")}});
    const auto redirigida = postJSON(puerto, "/v1/chequeo-general/disponibilidad", "{}");
    EXPECT_EQ(redirigida.estado, 302);
    EXPECT_EQ(redirigida.json()["error"],
              "HTTP 302: el servidor respondió con una redirección; no se envían credenciales a "
              "otro destino.");
    EXPECT_EQ(redirigida.json()["ok"], false);
    EXPECT_EQ(w.sandbox().solicitudes().size(), 1u);
    EXPECT_EQ(otro.solicitudes(), json::array());

    // Ctrl+C reaches the console handler: serve stops accepting, finishes the request in
    // progress and ends with 0, without the wizards' message. (A process ended by the default
    // handler would leave that request without an answer.)
    w.sandbox().reiniciarControl();
    w.sandbox().limpiarSolicitudes();
    w.sandbox().control({{"retraso_ms", 1500}});
    ConexionTCP enCurso(puerto);
    enCurso.enviar(
        "POST /v1/chequeo-general/disponibilidad HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    for (int i = 0; i < 400 && w.sandbox().solicitudes().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(w.sandbox().solicitudes().size(), 1u);
    EXPECT_EQ(w.detenerPuente(), 0);
    const std::string respuesta = enCurso.recibirTodo(std::chrono::seconds(30));
    EXPECT_TRUE(respuesta.starts_with("HTTP/1.1 200 ")) << respuesta;
    EXPECT_EQ(w.puente()->error().find("Operación interrumpida."), std::string::npos)
        << w.puente()->error();
    EXPECT_NE(enviarHTTP(puerto, {"GET", "/v1/health"}).fallo, "");  // no longer listening
}

TEST_F(WinePuente, SinRespuestaDelServicioRemoto504YPuertoOcupado) {
    InstalacionWine w;
    // A port nothing listens on: WinHTTP's connection is refused.
    w.escribirConfig({{"token", w.sandbox().token()},
                      {"base_url", "http://127.0.0.1:" + std::to_string(puertoLibre())}});
    const int puerto = w.iniciarPuente();
    const auto r = enviarHTTP(puerto, {"GET", "/v1/estado"});
    EXPECT_EQ(r.estado, 504);
    EXPECT_EQ(r.json()["error"], "No se obtuvo respuesta del servidor.");

    // A document without a key never rides a kept connection: the remote service reads it
    // and closes without answering, and it is not sent a second time.
    w.escribirConfig({{"token", w.sandbox().token()}, {"base_url", w.urlBase()}});
    ASSERT_EQ(enviarHTTP(puerto, {"GET", "/v1/estado"}).estado, 200);
    w.sandbox().limpiarSolicitudes();
    w.sandbox().control({{"cortar", "sin_respuesta"}, {"veces", 1}, {"ruta", "subir-documento"}});
    const auto [cuerpo, tipo] = multipart({{"tipo", "orden"}, {"archivo", "CUPS 891010", "o.pdf"}});
    const auto subida =
        enviarHTTP(puerto, {"POST", "/v1/subir-documento", {{"Content-Type", tipo}}, cuerpo});
    EXPECT_EQ(subida.estado, 504) << subida.cuerpo;
    EXPECT_EQ(w.sandbox().solicitudes().size(), 1u) << w.sandbox().solicitudes();

    // A second bridge on the same port does not start.
    const auto otro = w.correr({"serve", "--puerto", std::to_string(puerto)});
    EXPECT_EQ(otro.codigo, 2);
    EXPECT_EQ(otro.error, "No se pudo escuchar en 127.0.0.1:" + std::to_string(puerto) +
                              ": el puerto está en uso o no está permitido.\n");
    EXPECT_EQ(enviarHTTP(puerto, {"GET", "/v1/health"}).estado, 200);  // the first one serves on
    EXPECT_EQ(w.detenerPuente(), 0);
}

// Eight clients, each back for its next request as soon as it has the header of
// its answer. The loop's two threads share the eight slots: whichever thread takes
// the new connection, the slot of the answer just read must already be free, for
// an answer that goes out at once as for one larger than the socket takes at once.
TEST_F(WinePuente, OchoClientesQueVuelvenEnSeguidaNoRecibenNunca503) {
    InstalacionWine w;
    const int puerto = w.iniciarPuente();
    const std::string pedido =
        "POST /v1/chequeo-general/disponibilidad HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    for (const std::size_t relleno : {std::size_t{0}, std::size_t{256} << 10}) {
        SCOPED_TRACE(relleno);
        if (relleno > 0) w.sandbox().control({{"cuerpo_grande", relleno}});
        std::atomic<int> rechazadas{0}, otras{0};
        std::vector<std::thread> hilos;
        for (int i = 0; i < 8; ++i)
            hilos.emplace_back([&] {
                for (int vez = 0; vez < 40; ++vez) {
                    ConexionTCP c(puerto);
                    c.enviar(pedido);
                    const std::string r = c.recibir("\r\n\r\n", std::chrono::seconds(20));
                    if (r.starts_with("HTTP/1.1 503"))
                        ++rechazadas;
                    else if (!r.starts_with("HTTP/1.1 200"))
                        ++otras;
                }
            });
        for (auto& h : hilos) h.join();
        EXPECT_EQ(rechazadas.load(), 0);
        EXPECT_EQ(otras.load(), 0);
    }
    EXPECT_EQ(w.detenerPuente(), 0);
}

// The answer limits of the bridge, and a client that goes away during a remote
// call, through the asynchronous engine. (Wine does not end a call when its handle
// is closed: the call ends with the remote answer, and only then is the request
// over and its slot free.)
TEST_F(WinePuente, LimitesDeLaRespuestaYUnClienteQueSeVa) {
    InstalacionWine w;
    const int puerto = w.iniciarPuente();
    const std::string ruta = "/v1/chequeo-general/disponibilidad";

    // 8 MiB exactly is an answer, passed on byte for byte; one byte more is not.
    w.sandbox().control({{"cuerpo_grande", 8388608}});
    const auto grande = postJSON(puerto, ruta, "{}");
    ASSERT_EQ(grande.estado, 200) << grande.fallo;
    EXPECT_EQ(grande.cuerpo.size(), 8388608u);
    EXPECT_EQ(grande.json()["ok"], true);
    w.sandbox().control({{"cuerpo_grande", 8388609}});
    const auto demasiado = postJSON(puerto, ruta, "{}");
    EXPECT_EQ(demasiado.estado, 502);
    EXPECT_EQ(demasiado.json()["error"], "Respuesta del servidor demasiado grande.");
    // An error status keeps its own status; an answer cut in half is no answer.
    w.sandbox().control({{"estado", 503}});
    const auto caido = postJSON(puerto, ruta, "{}");
    EXPECT_EQ(caido.estado, 503);
    EXPECT_EQ(caido.json()["error"],
              "HTTP 503: el servicio NORVEK-OCR no está disponible en este momento.");
    w.sandbox().control({{"cortar", "a_medias"}});
    const auto cortada = postJSON(puerto, ruta, "{}");
    EXPECT_EQ(cortada.estado, 504);
    EXPECT_EQ(cortada.json()["error"], "No se obtuvo respuesta del servidor.");

    // A client that goes away while its call waits for the remote answer: the bridge
    // closes the call's handle, and once that call has ended all eight slots serve again.
    w.sandbox().reiniciarControl();
    w.sandbox().limpiarSolicitudes();
    w.sandbox().control({{"retraso_ms", 1500}, {"veces", 1}});
    {
        ConexionTCP ida(puerto);
        ida.enviar("POST " + ruta +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Content-Length: 2\r\n\r\n{}");
        for (int i = 0; i < 400 && w.sandbox().solicitudes().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(w.sandbox().solicitudes().size(), 1u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    w.sandbox().control({{"retraso_ms", 500}});
    std::atomic<int> bien{0};
    std::vector<std::thread> hilos;
    for (int i = 0; i < 8; ++i)
        hilos.emplace_back([&] {
            if (postJSON(puerto, ruta, "{}").estado == 200) ++bien;
        });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(bien.load(), 8);
    EXPECT_EQ(w.detenerPuente(), 0);
}

// The Windows store tells a rewritten configuration by the file's change time
// (FileBasicInfo) even when its size and modification time are restored, and
// sees a change of its rights alone.
TEST_F(WinePuente, CambioConHoraYTamanoRepuestosSeVe) {
    InstalacionWine w;
    const int puerto = w.iniciarPuente();
    const auto consultar = [&] {
        return postJSON(puerto, "/v1/chequeo-general/disponibilidad", "{}");
    };
    ASSERT_EQ(consultar().estado, 200);
    const std::string ruta = unidadC() + "/ProgramData/NorvekOCR/config.json";
    struct stat antes {};
    ASSERT_EQ(::stat(ruta.c_str(), &antes), 0);
    std::string datos;
    {
        std::ifstream f(ruta, std::ios::binary);
        datos.assign(std::istreambuf_iterator<char>(f), {});
    }
    // Another token of the same length, written over the file as cp -p does.
    const std::string token = w.sandbox().token();
    const auto pos = datos.find(token);
    ASSERT_NE(pos, std::string::npos);
    std::string otro = token;
    otro.back() = otro.back() == 'x' ? 'y' : 'x';
    datos.replace(pos, token.size(), otro);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
        f << datos;
    }
    const timespec tiempos[2] = {antes.st_atim, antes.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0), 0);
    consultar();
    json enviadas = w.sandbox().solicitudes();
    ASSERT_EQ(enviadas.size(), 2u) << enviadas;
    EXPECT_EQ(enviadas[1]["encabezados"]["authorization"], "Bearer " + otro);

    // Readable by everybody: refused from the next request on, nothing sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::chmod(ruta.c_str(), 0644), 0);
    EXPECT_EQ(consultar().estado, 503);
    EXPECT_EQ(w.sandbox().solicitudes().size(), 2u);
    EXPECT_EQ(w.detenerPuente(), 0);
}

}  // namespace
}  // namespace norvek::pruebas::wine
