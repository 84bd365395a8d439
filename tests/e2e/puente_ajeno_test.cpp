// A program of another account listening at the bridge's address (the service
// stopped, restarting or being reinstalled): the console checks the connection
// it has made, sends nothing on it, and says what it found. The listeners run
// in child processes, as the account nobody (which then owns the socket) or as
// root (the account the stand-in's services run as).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "subir_prueba.hpp"

namespace norvek::pruebas {
namespace {

using nlohmann::json;

// How a listener of the tests behaves.
struct ComoOye {
    bool comoNadie = true;     // as the account nobody, which then owns its socket; else root
    bool soloIPv6 = false;     // on [::] with IPV6_V6ONLY rather than on 127.0.0.1
    std::uint16_t puerto = 0;  // 0: one the system picks
    // When not empty: the socket is bound at once but listens only once this
    // file has been read by someone (inotify on its folder), `retraso` later.
    std::string tardia;
    std::chrono::microseconds retraso{1000};
    // Written to each connection once its first bytes have come.
    std::string respuesta;
    // Then the connection is closed at once, whatever the client still sends.
    bool cerrarTrasResponder = false;
};

// A listener in a child process; counts the connections it accepts and the
// bytes it reads until it is told to stop.
class Intruso {
public:
    explicit Intruso(ComoOye como = {}) {
        int puerto[2], orden[2], cuenta[2];
        if (::pipe(puerto) != 0 || ::pipe(orden) != 0 || ::pipe(cuenta) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(puerto[0]);
            ::close(orden[1]);
            ::close(cuenta[0]);
            hijo(como, puerto[1], orden[0], cuenta[1]);
        }
        ::close(puerto[1]);
        ::close(orden[0]);
        ::close(cuenta[1]);
        orden_ = orden[1];
        cuenta_ = cuenta[0];
        std::uint16_t p = 0;
        if (::read(puerto[0], &p, sizeof p) != sizeof p) throw std::runtime_error("sin puerto");
        ::close(puerto[0]);
        puerto_ = p;
    }
    ~Intruso() {
        if (orden_ >= 0) ::close(orden_);
        if (cuenta_ >= 0) ::close(cuenta_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Intruso(const Intruso&) = delete;
    Intruso& operator=(const Intruso&) = delete;

    std::uint16_t puerto() const { return puerto_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_); }

    // Stops listening; what it received: {connections, bytes}.
    std::pair<std::uint64_t, std::uint64_t> recibido() {
        ::close(orden_);
        // Keeps the destructor from closing the same descriptor number again.
        orden_ = -1;
        std::uint64_t r[2] = {~0ull, ~0ull};
        // Waits for the child to leave its loop and send both totals, so it can be called only
        // once per object.
        if (::read(cuenta_, r, sizeof r) != sizeof r) throw std::runtime_error("sin cuenta");
        return {r[0], r[1]};
    }

private:
    [[noreturn]] static void hijo(const ComoOye& como, int puerto, int orden, int cuenta) {
        int vigia = -1;
        std::string nombre;
        if (!como.tardia.empty()) {
            const auto ruta = std::filesystem::path(como.tardia);
            nombre = ruta.filename().string();
            vigia = ::inotify_init1(IN_CLOEXEC);
            if (vigia < 0 ||
                ::inotify_add_watch(vigia, ruta.parent_path().c_str(), IN_CLOSE_NOWRITE) < 0)
                ::_exit(9);
        }
        if (como.comoNadie && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        int s = -1;
        std::uint16_t p = 0;
        if (como.soloIPv6) {
            s = ::socket(AF_INET6, SOCK_STREAM, 0);
            int uno = 1;
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(como.puerto);
            socklen_t l = sizeof a;
            if (s < 0 || ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &uno, sizeof uno) != 0 ||
                ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) != 0)
                ::_exit(11);
            p = ntohs(a.sin6_port);
        } else {
            s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(como.puerto);
            socklen_t l = sizeof a;
            if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) != 0)
                ::_exit(11);
            p = ntohs(a.sin_port);
        }
        if (::write(puerto, &p, sizeof p) != sizeof p) ::_exit(12);
        if (vigia >= 0) {
            // Until the console has read the discovery file.
            for (bool leido = false; !leido;) {
                alignas(inotify_event) char b[4096];
                const ssize_t n = ::read(vigia, b, sizeof b);
                if (n <= 0) ::_exit(13);
                for (ssize_t i = 0; i < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(b + i);
                    if (e->len > 0 && nombre == e->name) leido = true;
                    i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
            std::this_thread::sleep_for(como.retraso);
        }
        if (::listen(s, 16) != 0) ::_exit(14);
        std::uint64_t conexiones = 0, bytes = 0;
        std::vector<pollfd> fds{{s, POLLIN, 0}, {orden, POLLIN, 0}};
        std::vector<bool> respondida(2, true);
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[1].revents != 0) break;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(s, nullptr, nullptr);
                if (c >= 0) {
                    ++conexiones;
                    fds.push_back({c, POLLIN, 0});
                    respondida.push_back(como.respuesta.empty());
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char b[4096];
                const ssize_t n = ::read(fds[i].fd, b, sizeof b);
                if (n > 0) {
                    bytes += static_cast<std::uint64_t>(n);
                    if (!respondida[i]) {
                        respondida[i] = true;
                        (void)!::write(fds[i].fd, como.respuesta.data(), como.respuesta.size());
                        if (como.cerrarTrasResponder) {
                            ::close(fds[i].fd);
                            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                            respondida.erase(respondida.begin() + static_cast<std::ptrdiff_t>(i));
                            --i;
                        }
                    }
                } else {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    respondida.erase(respondida.begin() + static_cast<std::ptrdiff_t>(i));
                    --i;
                }
            }
        }
        const std::uint64_t r[2] = {conexiones, bytes};
        if (::write(cuenta, r, sizeof r) != sizeof r) ::_exit(15);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int orden_ = -1, cuenta_ = -1;
    std::uint16_t puerto_ = 0;
};

// An HTTP answer of 200 with `json` as its body.
std::string respuestaHTTP(const std::string& cuerpo) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n" + cuerpo;
}

// Compared for equality, so any change to the program's wording has to be repeated here.
std::string ajeno(const std::string& url) {
    return "En " + url +
           " escucha un programa que no es el servicio NorvekOCR; no se le envió nada. Inicie el "
           "servicio NorvekOCR (o ejecute de nuevo el instalador como Administrador) y, si el "
           "aviso sigue, averigüe qué programa ocupa ese puerto.";
}

struct CasoComando {
    const char* nombre;
    // "@doc" stands for a file path known only once the test has created its document.
    std::vector<std::string> args;
};

class PuenteAjeno : public testing::TestWithParam<CasoComando> {};

// Every command of the bridge road: exit 2, the text, nothing received.
TEST_P(PuenteAjeno, NoLeEnviaNada) {
    EntornoNorvek e;
    Documentos docs(e);
    Intruso intruso;
    e.escribirDescubrimiento(intruso.url());
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "@doc") a = docs.escribir("orden.pdf", "%PDF-1.4 datos del paciente");
    const auto s = e.correr(args, {}, /*sinPrivilegios=*/true);
    EXPECT_EQ(s.codigo, 2) << s.salida << s.error;
    EXPECT_EQ(s.error, ajeno(intruso.url()) + "\n");
    EXPECT_EQ(s.salida.find("AUTORIZADA"), std::string::npos);
    // The connection is made and checked, and nothing is written on it.
    const auto [conexiones, bytes] = intruso.recibido();
    EXPECT_LE(conexiones, 1u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Comandos, PuenteAjeno,
    testing::Values(
        CasoComando{"Status", {"status"}}, CasoComando{"Subir", {"subir", "@doc"}},
        CasoComando{"SoatValidar", {"soat", "validar-paciente", "--documento", "1020304050"}},
        CasoComando{"SoatRegistrar",
                    {"soat", "registrar", "--documento", "1020304050", "--orden",
                     "https://docs.example/o.pdf", "--autorizacion", "https://docs.example/a.pdf",
                     "--soat", "https://docs.example/s.pdf"}},
        CasoComando{"SoatBorrar", {"soat", "borrar", "17"}},
        CasoComando{"ChequeoDias", {"chequeo-general", "dias"}},
        CasoComando{"ChequeoRegistrar",
                    {"chequeo-general", "registrar", "--documento", "1020304050", "--fecha",
                     "2025-03-17", "--hora", "08:10"}}),
    [](const testing::TestParamInfo<CasoComando>& i) { return std::string(i.param.nombre); });

TEST(PuenteAjenoE2E, DoctorLoInformaSinEnviarle) {
    EntornoNorvek e;
    Intruso intruso;
    e.escribirDescubrimiento(intruso.url());
    const auto d = e.correr({"doctor", "--raw"}, {}, true);
    EXPECT_EQ(d.codigo, 2) << d.salida << d.error;
    const json informe = json::parse(d.salida);
    EXPECT_EQ(informe["ok"], false);
    EXPECT_EQ(informe["comprobaciones"]["puente_activo"], false);
    EXPECT_EQ(informe["error"], ajeno(intruso.url()));
    EXPECT_FALSE(informe["comprobaciones"].contains("verificado_por"));
    EXPECT_EQ(d.error, "");
    const auto [conexiones, bytes] = intruso.recibido();
    EXPECT_LE(conexiones, 1u);
    EXPECT_EQ(bytes, 0u);
}

// The same account's listener (root, as the stand-in's services run) is the bridge.
TEST(PuenteAjenoE2E, ElPuenteDelServicioSiRecibe) {
    EntornoNorvek e;
    e.iniciarPuente();
    // The unprivileged console again, now facing the real bridge: a console that refused every
    // listener would pass the tests above but fail here.
    const auto s = e.correr({"status", "--raw"}, {}, true);
    EXPECT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(json::parse(s.salida)["ok"], true);
}

std::string noResponde(const std::string& url) {
    return "El servicio local NORVEK-OCR no responde en " + url +
           ". Verifique el servicio NorvekOCR.";
}

// What an impostor answers: a result that the console would print as the
// remote service's.
const std::string kFalsificada = respuestaHTTP(
    R"({"ok":true,"mensaje":"FALSIFICADA","cliente":"FALSIFICADA","lista_espera":[]})");

class PuenteTardio : public testing::TestWithParam<CasoComando> {};

// A socket of another account bound to the bridge's port but not listening,
// while the service is down; it starts listening just after the console has
// read puente.json (so a look at the table of listeners before connecting
// finds nobody). The console checks the connection it sends on: it sends
// nothing, and never prints the impostor's answer. Whether the console
// connects before or after the listen() decides only between "another
// program" (2) and "does not answer" (3).
TEST_P(PuenteTardio, LaEscuchaTardiaNoRecibeNada) {
    EntornoNorvek e;
    Documentos docs(e);
    // The file exists before the impostor watches its folder.
    e.escribirDescubrimiento("http://127.0.0.1:1");
    Intruso intruso(ComoOye{.tardia = e.rutaDescubrimiento(), .respuesta = kFalsificada});
    e.escribirDescubrimiento(intruso.url());
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "@doc") a = docs.escribir("orden.pdf", "%PDF-1.4 datos del paciente");
    const auto s = e.correr(args, {}, /*sinPrivilegios=*/true);
    EXPECT_TRUE((s.codigo == 2 && s.error == ajeno(intruso.url()) + "\n") ||
                (s.codigo == 3 && s.error == noResponde(intruso.url()) + "\n"))
        << s.codigo << " " << s.salida << s.error;
    EXPECT_EQ(s.salida.find("FALSIFICADA"), std::string::npos) << s.salida;
    const auto [conexiones, bytes] = intruso.recibido();
    EXPECT_LE(conexiones, 1u);
    EXPECT_EQ(bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Comandos, PuenteTardio,
    testing::Values(CasoComando{"ChequeoConsultar",
                                {"chequeo-general", "consultar", "--documento", "1234567890"}},
                    CasoComando{"Subir", {"subir", "@doc"}},
                    CasoComando{"Status", {"status", "--raw"}}),
    [](const testing::TestParamInfo<CasoComando>& i) { return std::string(i.param.nombre); });

// The service's bridge (a root listener on 127.0.0.1 here) and, on the same
// port, an IPv6-only listener of another account on [::]: a connection to
// 127.0.0.1 cannot reach the latter, so the console uses the bridge.
TEST(PuenteAjenoE2E, UnaEscuchaSoloIPv6AjenaNoEstorba) {
    EntornoNorvek e;
    Intruso servicio(ComoOye{
        .comoNadie = false,
        .respuesta = respuestaHTTP(R"({"ok":true,"cliente":"Hospital","instalacion_id":"i-1"})")});
    Intruso ipv6(ComoOye{.soloIPv6 = true, .puerto = servicio.puerto()});
    e.escribirDescubrimiento(servicio.url());
    const auto s = e.correr({"status", "--raw"}, {}, /*sinPrivilegios=*/true);
    EXPECT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_EQ(s.salida, "{\"cliente\":\"Hospital\",\"instalacion_id\":\"i-1\",\"ok\":true}\n");

    // `doctor` reports the foreign listener on the bridge's port, though the
    // bridge itself answers.
    const auto d = e.correr({"doctor", "--raw"}, {}, true);
    EXPECT_EQ(d.codigo, 2) << d.salida << d.error;
    const json informe = json::parse(d.salida);
    EXPECT_EQ(informe["error"], ajeno(servicio.url()));
    EXPECT_EQ(informe["comprobaciones"]["puente_activo"], false);
    EXPECT_EQ(informe["ok"], false);
    EXPECT_EQ(ipv6.recibido(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

// The service's bridge refuses an upload on its header alone and closes while
// the console is still sending the body: the console shows that refusal, not
// "does not answer".
TEST(PuenteAjenoE2E, UnaNegativaAntesDelCuerpoSeMuestra) {
    EntornoNorvek e;
    Documentos docs(e);
    const std::string negativa =
        R"({"error":"Hay demasiadas solicitudes en curso. Reintente en breve.","ok":false})";
    Intruso servicio(ComoOye{
        .comoNadie = false,
        .respuesta = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                     "Content-Length: " +
                     std::to_string(negativa.size()) + "\r\nConnection: close\r\n\r\n" + negativa,
        .cerrarTrasResponder = true});
    e.escribirDescubrimiento(servicio.url());
    const std::string doc = docs.escribir("grande.pdf", "%PDF-1.4\n" + std::string(19 << 20, 'x'));
    const auto s = e.correr({"subir", doc}, {}, /*sinPrivilegios=*/true);
    EXPECT_NE(s.codigo, 0);
    EXPECT_NE(s.codigo, 3) << s.error;
    EXPECT_NE(s.error.find("Hay demasiadas solicitudes en curso. Reintente en breve."),
              std::string::npos)
        << s.error;
}

}  // namespace
}  // namespace norvek::pruebas
