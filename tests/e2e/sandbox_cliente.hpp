// End-to-end helpers around norvek-sandbox, the stand-in of the remote service.
//
// A `Sandbox` starts the executable named by NORVEK_SANDBOX on a free port with a
// known token, waits for its "LISTO <port>" line and stops it (SIGTERM) when it
// goes out of scope. Point the program under test at `url()` with `token()`, and
// make the service misbehave or look at what was sent through the control calls:
//
//     norvek::pruebas::Sandbox sb({.argumentos = {"--hoy", "2025-03-10"}});
//     auto r = sb.get("estado");                       // GET /api/v1/norvek-ocr/estado
//     sb.control({{"estado", 503}, {"veces", 1}});     // the next request gets 503
//     ... run the program against sb.url() ...
//     auto enviadas = sb.solicitudes();                // what the program sent
//
// The HTTP client here is deliberately small and independent of the product's:
// one request per connection, read until the server closes it.
#pragma once

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/posix/falla_posix.hpp"

namespace norvek::pruebas {

using Encabezados = std::vector<std::pair<std::string, std::string>>;

struct SolicitudHTTP {
    std::string metodo = "GET";
    std::string ruta = "/";   // the request target
    Encabezados encabezados;  // Host, Content-Length and Connection are added unless given
    std::string cuerpo;
    std::chrono::milliseconds limite{20000};  // for the whole exchange
};

struct RespuestaHTTP {
    int estado = 0;  // 0 when no complete answer arrived (see `fallo`)
    std::string razon;
    Encabezados encabezados;  // names in lower case, in the order received
    std::string cuerpo;
    std::vector<int> provisionales;  // 1xx answers that came before the final one
    std::string fallo;               // why no complete answer arrived; empty otherwise
    std::string crudo;               // every byte received

    // The first value of a header (name in any case); empty when absent.
    std::string encabezado(std::string_view nombre) const;
    // The body decoded; a discarded value (`is_discarded()`) when it is not JSON.
    nlohmann::json json() const;
};

// One request on a new TCP connection to 127.0.0.1:`puerto`.
RespuestaHTTP enviarHTTP(int puerto, const SolicitudHTTP& s);
// The same over TLS, through `openssl s_client`, trusting only the certificate in `ca`
// and checking that it is valid for "localhost".
RespuestaHTTP enviarHTTPS(int puerto, const std::string& ca, const SolicitudHTTP& s);

// A raw TCP connection to 127.0.0.1, for tests that need to see or shape the bytes
// (Expect: 100-continue, a body that never comes). Failures throw.
class ConexionTCP {
public:
    explicit ConexionTCP(int puerto);

    void enviar(std::string_view datos);
    // Reads until `hasta` has been received, the peer closes, or `limite` passes.
    std::string recibir(std::string_view hasta, std::chrono::milliseconds limite);
    // Reads until the peer closes or `limite` passes.
    std::string recibirTodo(std::chrono::milliseconds limite);

private:
    plataforma::posix::Descriptor fd_;
};

// A new folder under the system's temporary directory, removed with its contents on destruction.
class CarpetaTemporal {
public:
    CarpetaTemporal();
    ~CarpetaTemporal();
    CarpetaTemporal(const CarpetaTemporal&) = delete;
    CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

    const std::string& ruta() const { return ruta_; }

private:
    std::string ruta_;
};

// A self-signed certificate and key for "localhost" and 127.0.0.1, made with the
// openssl command in a temporary folder that is removed on destruction.
class CertificadoPrueba {
public:
    // Self-signed, for the subject alternative names `nombres` ("DNS:x,IP:y").
    explicit CertificadoPrueba(const std::string& nombres = "DNS:localhost,IP:127.0.0.1");
    ~CertificadoPrueba();
    CertificadoPrueba(const CertificadoPrueba&) = delete;
    CertificadoPrueba& operator=(const CertificadoPrueba&) = delete;

    const std::string& certificado() const { return certificado_; }  // PEM, also the CA to trust
    const std::string& clave() const { return clave_; }

private:
    CarpetaTemporal carpeta_;
    std::string certificado_, clave_;
};

// One part of a multipart/form-data body.
struct ParteMultipart {
    std::string nombre;
    std::string contenido;
    std::optional<std::string> archivo;             // the file name; a plain field when absent
    std::string tipo = "application/octet-stream";  // Content-Type of a file part
};

// The encoded body and its Content-Type.
std::pair<std::string, std::string> multipart(const std::vector<ParteMultipart>& partes,
                                              std::string_view limite = "norvek-prueba-7f3a91");

// The norvek-sandbox executable: NORVEK_SANDBOX, or else the one at the root of the
// build tree this test binary belongs to. Throws when there is none.
std::string rutaSandbox();

struct OpcionesSandbox {
    std::string token = "token-de-pruebas-0123456789abcdef";
    std::vector<std::string> argumentos;  // more options: --hoy, --datos, --almacen, --control...
    const CertificadoPrueba* tls = nullptr;  // serve HTTPS with this certificate
};

class Sandbox {
public:
    // Starts norvek-sandbox and waits for it to listen; throws when it does not.
    explicit Sandbox(OpcionesSandbox opciones = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    int puerto() const { return puerto_; }
    const std::string& token() const { return opciones_.token; }
    // The base URL to configure: "http://127.0.0.1:PORT" (or https with a certificate).
    std::string url() const;
    // The request target of a remote path: "/api/v1/norvek-ocr/" followed by `ruta`.
    static std::string api(std::string_view ruta);
    // {"Authorization", "Bearer <token>"}.
    std::pair<std::string, std::string> credencial() const;

    // One request, over TLS when the sandbox serves HTTPS.
    RespuestaHTTP solicitar(const SolicitudHTTP& s) const;
    // Requests to the remote path `ruta` with the token; `clave` becomes Idempotency-Key.
    RespuestaHTTP get(std::string_view ruta) const;
    RespuestaHTTP borrar(std::string_view ruta) const;
    RespuestaHTTP postJSON(std::string_view ruta, const nlohmann::json& cuerpo,
                           std::string_view clave = "") const;
    RespuestaHTTP postMultipart(std::string_view ruta, const std::vector<ParteMultipart>& partes,
                                std::string_view clave = "") const;

    // The misbehaviour switches (see sandbox/control.hpp); both throw when refused.
    void control(const nlohmann::json& interruptores) const;
    void reiniciarControl() const;
    // The requests received so far (objects with metodo, ruta, encabezados, cuerpo_tamano,
    // cuerpo_sha256, cuerpo when small and UTF-8, multipart when it is one), oldest first.
    nlohmann::json solicitudes() const;
    void limpiarSolicitudes() const;

    // SIGTERM, then waits; returns the exit code (128 + signal when it had to be killed).
    // Later calls return the same code.
    int detener();

private:
    OpcionesSandbox opciones_;
    pid_t pid_ = -1;
    int puerto_ = 0;
    std::optional<int> codigo_;
};

}  // namespace norvek::pruebas
