/*
 * Starts the sandbox server as a child process, sends it HTTP requests over plain TCP or through
 * the openssl command, and turns the received bytes into a RespuestaHTTP. A request is flattened
 * to text by textoSolicitud, exchanged until the server closes, then parsed by interpretar, which
 * both transports share. Connection and protocol failures on that path come back as estado 0 with
 * a reason in fallo, while setup failures and refused control calls throw. A Sandbox must be
 * constructed first, since its constructor learns the port the other calls use; detener ends the
 * child and keeps its exit code for later calls.
 */
#include "sandbox_cliente.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include "proceso.hpp"

namespace norvek::pruebas {

namespace {

namespace http = boost::beast::http;
using Reloj = std::chrono::steady_clock;

std::string minusculas(std::string_view s) {
    std::string r(s);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::ranges::transform(r, r.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

int restante(Reloj::time_point limite) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now()).count();
    // A past deadline must give 0, since poll treats a negative timeout as "wait forever": 250 ms
    // late gives -250, clamped to 0. The upper bound of one hour keeps the value within int.
    return static_cast<int>(std::clamp<long long>(ms, 0, 3'600'000));
}

// `nombre` must already be in lower case; the stored header names are the side that gets folded.
bool tieneEncabezado(const Encabezados& e, std::string_view nombre) {
    return std::ranges::any_of(e, [&](const auto& c) { return minusculas(c.first) == nombre; });
}

std::string textoSolicitud(int puerto, const SolicitudHTTP& s) {
    std::string t = s.metodo + " " + s.ruta + " HTTP/1.1\r\n";
    if (!tieneEncabezado(s.encabezados, "host"))
        t += "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n";
    for (const auto& [nombre, valor] : s.encabezados) t += nombre + ": " + valor + "\r\n";
    // An empty POST or PUT still announces "Content-Length: 0", while a GET without a body
    // announces nothing. A caller that sets Transfer-Encoding must supply a body already framed
    // that way.
    if (!tieneEncabezado(s.encabezados, "content-length") &&
        !tieneEncabezado(s.encabezados, "transfer-encoding") &&
        (!s.cuerpo.empty() || s.metodo == "POST" || s.metodo == "PUT"))
        t += "Content-Length: " + std::to_string(s.cuerpo.size()) + "\r\n";
    // The reading side waits for the server to close, so a kept-alive connection would hold the
    // test until its time limit.
    if (!tieneEncabezado(s.encabezados, "connection")) t += "Connection: close\r\n";
    return t + "\r\n" + s.cuerpo;
}

std::string texto(boost::beast::string_view v) {
    return {v.data(), v.size()};
}

// Reads the answers in `crudo`: any 1xx ones, then the final one.
RespuestaHTTP interpretar(std::string crudo, std::string fallo) {
    RespuestaHTTP r;
    r.crudo = std::move(crudo);
    // A view into r.crudo, so the bytes must be moved into `r` before this and left unchanged
    // while parsing.
    std::string_view resto = r.crudo;
    for (;;) {
        http::response_parser<http::string_body> lector;
        // Lifts Beast's default body limit, which would turn a large answer into an error.
        lector.body_limit(std::numeric_limits<std::uint64_t>::max());
        // Lets one put() go on from the header into the body instead of stopping between them.
        lector.eager(true);
        boost::system::error_code ec;
        while (!lector.is_done() && !resto.empty()) {
            const auto usados = lector.put(boost::asio::buffer(resto.data(), resto.size()), ec);
            resto.remove_prefix(usados);
            if (ec == http::error::need_more) {
                ec = {};
                // need_more after some progress means retrying with the remainder; with nothing
                // consumed, no further bytes will come and the loop would spin.
                if (usados == 0) break;
            } else if (ec) {
                break;
            }
        }
        // Also reached when 1xx answers came but no final one: provisionales is then filled and
        // estado stays 0.
        if (!lector.got_some()) {
            r.fallo = fallo.empty() ? "el servidor cerró la conexión sin responder" : fallo;
            return r;
        }
        // The close of the connection ends a body that has neither a length nor chunks. With
        // "Content-Length: 10" and 4 bytes received, this sets an error instead, and the answer is
        // reported as incomplete.
        if (!ec && !lector.is_done()) lector.put_eof(ec);
        if (ec || !lector.is_done()) {
            r.fallo = fallo.empty() ? "respuesta incompleta: " + ec.message() : fallo;
            return r;
        }
        const auto& m = lector.get();
        // Integer division picks the class: 100 / 100 and 103 / 100 both give 1. The next turn
        // uses a fresh parser on the bytes left, so "100" followed by "200" ends with
        // provisionales {100} and estado 200.
        if (m.result_int() / 100 == 1) {
            r.provisionales.push_back(static_cast<int>(m.result_int()));
            continue;
        }
        r.estado = static_cast<int>(m.result_int());
        r.razon = texto(m.reason());
        for (const auto& campo : m)
            r.encabezados.emplace_back(minusculas(texto(campo.name_string())),
                                       texto(campo.value()));
        r.cuerpo = m.body();
        return r;
    }
}

// Tries the PATH folders from left to right and returns the first executable match; throws when
// none has it.
std::string buscarPrograma(const std::string& nombre) {
    const char* path = std::getenv("PATH");
    std::string_view resto = path ? path : "/usr/bin:/bin";
    while (!resto.empty()) {
        const auto dos = resto.find(':');
        const std::filesystem::path candidato =
            std::filesystem::path(resto.substr(0, dos)) / nombre;
        if (access(candidato.c_str(), X_OK) == 0) return candidato;
        // When no colon is left, `dos` is npos: substr above took the whole remainder, and the
        // empty view ends the loop.
        resto = dos == std::string_view::npos ? std::string_view{} : resto.substr(dos + 1);
    }
    throw std::runtime_error(nombre + " no está en PATH");
}

}  // namespace

// ---- answers ----------------------------------------------------------------------------

std::string RespuestaHTTP::encabezado(std::string_view nombre) const {
    // interpretar stores the names in lower case, so folding the requested name is enough for an
    // exact comparison.
    const std::string buscado = minusculas(nombre);
    for (const auto& [n, v] : encabezados)
        if (n == buscado) return v;
    return {};
}

nlohmann::json RespuestaHTTP::json() const {
    // The final false turns parse exceptions off, which is what produces the discarded value.
    return nlohmann::json::parse(cuerpo, nullptr, false);
}

// ---- raw connection -----------------------------------------------------------------------

ConexionTCP::ConexionTCP(int puerto) {
    // SOCK_CLOEXEC keeps programs started meanwhile from inheriting the socket; an inherited copy
    // would hold the connection open after this end closes it.
    fd_.reiniciar(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.valido()) throw std::runtime_error("socket");
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(static_cast<std::uint16_t>(puerto));
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&dir), sizeof dir) != 0) {
        // Taken before the message is built, because those allocations could change errno.
        const std::string error = std::strerror(errno);
        throw std::runtime_error("no se pudo conectar con 127.0.0.1:" + std::to_string(puerto) +
                                 ": " + error);
    }
    const timeval espera{60, 0};  // a send never blocks a test for good
    setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
}

void ConexionTCP::enviar(std::string_view datos) {
    while (!datos.empty()) {
        // send may accept part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error that is thrown, where SIGPIPE would kill the test process.
        const ssize_t n = send(fd_.get(), datos.data(), datos.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string ConexionTCP::recibir(std::string_view hasta, std::chrono::milliseconds limite) {
    const auto fin = Reloj::now() + limite;
    std::string r;
    // The empty case needs its own test, since find("") matches at once. Searching the whole of
    // `r` finds a marker split between two reads. The result may run past the marker, or lack it
    // after a close or timeout, so callers must check.
    while (hasta.empty() || r.find(hasta) == std::string::npos) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, restante(fin)) <= 0) break;
        char buf[65536];
        const ssize_t n = read(fd_.get(), buf, sizeof buf);
        if (n <= 0) break;
        r.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

std::string ConexionTCP::recibirTodo(std::chrono::milliseconds limite) {
    return recibir("", limite);
}

// ---- requests --------------------------------------------------------------------------

RespuestaHTTP enviarHTTP(int puerto, const SolicitudHTTP& s) {
    // Taken before connecting, so the time spent connecting and sending is deducted from what is
    // left for reading.
    const auto fin = Reloj::now() + s.limite;
    std::optional<ConexionTCP> c;
    try {
        c.emplace(puerto);
    } catch (const std::exception& e) {
        return interpretar({}, e.what());
    }
    try {
        c->enviar(textoSolicitud(puerto, s));
    } catch (const std::exception&) {
        // The server stopped reading (it answered early, or dropped the connection);
        // whatever it sent still counts.
    }
    std::string crudo = c->recibirTodo(std::chrono::milliseconds(restante(fin)));
    // interpretar uses this reason just when the answer is incomplete, so a full answer that
    // arrives at the deadline still counts.
    return interpretar(std::move(crudo), Reloj::now() >= fin ? "tiempo agotado" : "");
}

RespuestaHTTP enviarHTTPS(int puerto, const std::string& ca, const SolicitudHTTP& s) {
    Opciones o;
    o.entrada = textoSolicitud(puerto, s);
    // Whole seconds, rounded down but at least 1: 20000 ms gives 20, 1500 ms gives 1, and 200 ms
    // would give 0 and becomes 1.
    o.limiteSegundos = static_cast<int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(s.limite).count()));
    // -quiet also keeps the connection open after the request has been written, until
    // the server closes it.
    const Salida r = correrPrograma(
        buscarPrograma("openssl"),
        {"s_client", "-connect", "127.0.0.1:" + std::to_string(puerto), "-servername", "localhost",
         "-CAfile", ca, "-verify_hostname", "localhost", "-verify_return_error", "-quiet"},
        o);
    // A failing exit code does not discard a complete answer; its message matters when the output
    // cannot be parsed as one.
    return interpretar(r.salida, r.codigo == 0 ? std::string() : "openssl s_client: " + r.error);
}

// ---- certificate ------------------------------------------------------------------------

CarpetaTemporal::CarpetaTemporal() {
    // mkdtemp replaces the six X's in place, so ruta_ ends up holding the real, unique name.
    ruta_ = (std::filesystem::temp_directory_path() / "norvek-prueba-XXXXXX").string();
    if (mkdtemp(ruta_.data()) == nullptr) throw std::runtime_error("mkdtemp");
}

CarpetaTemporal::~CarpetaTemporal() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(ruta_, ec);
}

CertificadoPrueba::CertificadoPrueba(const std::string& nombres)
    : certificado_(carpeta_.ruta() + "/certificado.pem"), clave_(carpeta_.ruta() + "/clave.pem") {
    const Salida r =
        correrPrograma(buscarPrograma("openssl"),
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", clave_, "-out", certificado_, "-days", "2", "-subj",
                        "/CN=localhost", "-addext", "subjectAltName=" + nombres});
    if (r.codigo != 0) throw std::runtime_error("openssl req falló: " + r.error);
}

CertificadoPrueba::~CertificadoPrueba() = default;

// ---- multipart -----------------------------------------------------------------------

std::pair<std::string, std::string> multipart(const std::vector<ParteMultipart>& partes,
                                              std::string_view limite) {
    // Nothing is escaped or searched: names must not contain quotes or line breaks, and contents
    // must not contain the delimiter. A field a=1 with limit B gives --B, its Content-Disposition
    // line, a blank line, 1, and the closing --B--.
    std::string cuerpo;
    for (const auto& p : partes) {
        cuerpo += "--" + std::string(limite) + "\r\nContent-Disposition: form-data; name=\"" +
                  p.nombre + "\"";
        if (p.archivo) cuerpo += "; filename=\"" + *p.archivo + "\"\r\nContent-Type: " + p.tipo;
        cuerpo += "\r\n\r\n" + p.contenido + "\r\n";
    }
    cuerpo += "--" + std::string(limite) + "--\r\n";
    return {cuerpo, "multipart/form-data; boundary=" + std::string(limite)};
}

// ---- the sandbox process ---------------------------------------------------------------

std::string rutaSandbox() {
    // A non-empty variable wins without a check; if it cannot be executed, the child exits with
    // 127 and the Sandbox constructor throws.
    if (const char* exe = std::getenv("NORVEK_SANDBOX"); exe != nullptr && *exe != '\0') return exe;
    std::error_code ec;
    const auto propio = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Goes up two levels: /b/tests/prueba gives /b/norvek-sandbox.
    const auto junto = propio.parent_path().parent_path() / "norvek-sandbox";
    // Without the `ec` test, a failed read_symlink would leave a bare relative name, looked up in
    // the current directory.
    if (!ec && access(junto.c_str(), X_OK) == 0) return junto;
    throw std::runtime_error("NORVEK_SANDBOX sin definir y sin norvek-sandbox en " +
                             junto.string());
}

// The `tls` pointer is borrowed and read again for each HTTPS request, so the certificate must
// outlive the sandbox.
Sandbox::Sandbox(OpcionesSandbox opciones) : opciones_(std::move(opciones)) {
    std::vector<std::string> args{rutaSandbox(), "--puerto", "0", "--token", opciones_.token};
    if (opciones_.tls) {
        args.insert(args.end(), {"--tls-cert", opciones_.tls->certificado(), "--tls-key",
                                 opciones_.tls->clave()});
    }
    args.insert(args.end(), opciones_.argumentos.begin(), opciones_.argumentos.end());
    std::vector<char*> argv;
    // argv points into the strings of `args`, which must not change from here to execv. Building
    // it before fork leaves the child just dup2, execv and _exit, which are allowed even if the
    // test has other threads.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The duplicate on descriptor 1 does not inherit O_CLOEXEC, so it survives execv while
        // both original pipe ends close.
        dup2(tubo[1], 1);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, a child that died early would never show as end of file,
    // and the loop would wait the full 20 seconds.
    close(tubo[1]);

    // "LISTO <port>\n", within a generous time for a loaded machine.
    const auto fin = Reloj::now() + std::chrono::seconds(20);
    std::string linea;
    while (linea.find('\n') == std::string::npos) {
        pollfd p{tubo[0], POLLIN, 0};
        if (poll(&p, 1, restante(fin)) <= 0) break;
        char buf[256];
        const ssize_t n = read(tubo[0], buf, sizeof buf);
        if (n <= 0) break;
        linea.append(buf, static_cast<std::size_t>(n));
    }
    close(tubo[0]);
    // Skips the six characters of the prefix: "LISTO 40123\n" gives 40123. Otherwise puerto_ stays
    // 0 and counts as a failed start.
    if (linea.starts_with("LISTO ")) puerto_ = std::atoi(linea.c_str() + 6);
    if (puerto_ <= 0) {
        // A throwing constructor gets no destructor call, so the child has to be stopped and
        // reaped here.
        const int codigo = detener();
        throw std::runtime_error("norvek-sandbox no quedó escuchando (código " +
                                 std::to_string(codigo) + ", salida \"" + linea + "\")");
    }
}

Sandbox::~Sandbox() {
    detener();
}

int Sandbox::detener() {
    // Once the child is reaped its pid may belong to another process, so a second call must not
    // signal it.
    if (codigo_) return *codigo_;
    if (pid_ <= 0) return *(codigo_ = -1);
    kill(pid_, SIGTERM);
    int estado = 0;
    const auto fin = Reloj::now() + std::chrono::seconds(10);
    pid_t r = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; it is asked every 10 ms for up to 10
    // seconds.
    while ((r = waitpid(pid_, &estado, WNOHANG)) == 0 && Reloj::now() < fin)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGKILL cannot be caught or ignored, so this wait may block.
    if (r == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &estado, 0);
    }
    // A child ended by SIGKILL (9) gives 137; one that SIGTERM (15) ends without a handler gives
    // 143.
    codigo_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    return *codigo_;
}

std::string Sandbox::url() const {
    return std::string(opciones_.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(puerto_);
}

// `ruta` goes without a leading slash: "estado" gives /api/v1/norvek-ocr/estado.
std::string Sandbox::api(std::string_view ruta) {
    return "/api/v1/norvek-ocr/" + std::string(ruta);
}

std::pair<std::string, std::string> Sandbox::credencial() const {
    return {"Authorization", "Bearer " + opciones_.token};
}

RespuestaHTTP Sandbox::solicitar(const SolicitudHTTP& s) const {
    return opciones_.tls ? enviarHTTPS(puerto_, opciones_.tls->certificado(), s)
                         : enviarHTTP(puerto_, s);
}

// The braces fill SolicitudHTTP by position (metodo, ruta, encabezados, cuerpo), so reordering its
// fields would break these calls; limite keeps its 20 seconds.
RespuestaHTTP Sandbox::get(std::string_view ruta) const {
    return solicitar({"GET", api(ruta), {credencial()}, ""});
}

RespuestaHTTP Sandbox::borrar(std::string_view ruta) const {
    return solicitar({"DELETE", api(ruta), {credencial()}, ""});
}

RespuestaHTTP Sandbox::postJSON(std::string_view ruta, const nlohmann::json& cuerpo,
                                std::string_view clave) const {
    SolicitudHTTP s{
        "POST", api(ruta), {credencial(), {"Content-Type", "application/json"}}, cuerpo.dump()};
    // An empty key sends no header at all, rather than one with an empty value.
    if (!clave.empty()) s.encabezados.emplace_back("Idempotency-Key", std::string(clave));
    return solicitar(s);
}

RespuestaHTTP Sandbox::postMultipart(std::string_view ruta,
                                     const std::vector<ParteMultipart>& partes,
                                     std::string_view clave) const {
    // Body and type must come from the same call, because the type names the boundary used in the
    // body.
    auto [cuerpo, tipo] = multipart(partes);
    SolicitudHTTP s{"POST", api(ruta), {credencial(), {"Content-Type", tipo}}, std::move(cuerpo)};
    if (!clave.empty()) s.encabezados.emplace_back("Idempotency-Key", std::string(clave));
    return solicitar(s);
}

// Control paths bypass api() and carry no credential. With no answer at all, estado is 0, so that
// throws too.
void Sandbox::control(const nlohmann::json& interruptores) const {
    const auto r = solicitar(
        {"POST", "/_control", {{"Content-Type", "application/json"}}, interruptores.dump()});
    if (r.estado != 200)
        throw std::runtime_error("POST /_control rechazado (" + std::to_string(r.estado) +
                                 "): " + r.cuerpo);
}

void Sandbox::reiniciarControl() const {
    if (solicitar({"POST", "/_control/reiniciar", {}, ""}).estado != 200)
        throw std::runtime_error("POST /_control/reiniciar falló");
}

nlohmann::json Sandbox::solicitudes() const {
    const auto r = solicitar({"GET", "/_control/solicitudes", {}, ""});
    const auto j = r.json();
    // is_object() also rejects a body that was not JSON. The key must be checked first, since
    // operator[] on a const object requires it to exist.
    if (r.estado != 200 || !j.is_object() || !j.contains("solicitudes"))
        throw std::runtime_error("GET /_control/solicitudes falló: " + r.cuerpo);
    return j["solicitudes"];
}

void Sandbox::limpiarSolicitudes() const {
    if (solicitar({"POST", "/_control/limpiar", {}, ""}).estado != 200)
        throw std::runtime_error("POST /_control/limpiar falló");
}

}  // namespace norvek::pruebas
