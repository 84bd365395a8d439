// A program of another account listening at the bridge's address (the service
// stopped, restarting or being reinstalled): the console sends it nothing, not
// even a connection, and says what it found. The listener runs in a child
// process as the account nobody, which owns its socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "subir_prueba.hpp"

namespace norvek::pruebas {
namespace {

using nlohmann::json;

// Listens on 127.0.0.1 as the account nobody; counts the connections it
// accepts and the bytes it reads until it is told to stop.
class Intruso {
public:
    // Three pipes link the test and its child: the port comes up, the order to stop goes down, the
    // counts come up. The constructor returns only when the child is already listening, because
    // the port is written after listen succeeds.
    Intruso() {
        int puerto[2], orden[2], cuenta[2];
        if (::pipe(puerto) != 0 || ::pipe(orden) != 0 || ::pipe(cuenta) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(puerto[0]);
            ::close(orden[1]);
            ::close(cuenta[0]);
            // Never returns, so the child cannot go on to run the test's own code.
            hijo(puerto[1], orden[0], cuenta[1]);
        }
        ::close(puerto[1]);
        ::close(orden[0]);
        ::close(cuenta[1]);
        // Nothing is ever written here; closing it is the order to stop. That works because the
        // child closed its own copy of the write end.
        orden_ = orden[1];
        cuenta_ = cuenta[0];
        std::uint16_t p = 0;
        // Blocks until the port arrives. If the child dies first, the read gives 0 bytes, since
        // the parent has closed its copy of the write end, and the constructor throws.
        if (::read(puerto[0], &p, sizeof p) != sizeof p) throw std::runtime_error("sin puerto");
        ::close(puerto[0]);
        puerto_ = p;
    }
    // Works whether or not `recibido` was called: a child that has already ended keeps its pid
    // until waitpid collects it, so the signal cannot reach another process.
    ~Intruso() {
        if (orden_ >= 0) ::close(orden_);
        if (cuenta_ >= 0) ::close(cuenta_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Intruso(const Intruso&) = delete;
    Intruso& operator=(const Intruso&) = delete;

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
    // The group is changed before the user, because without root setgid would be refused. The
    // socket is created after both.
    [[noreturn]] static void hijo(int puerto, int orden, int cuenta) {
        // The socket belongs to the account that creates it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one and getsockname reads it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(s, 16) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) != 0)
            ::_exit(11);
        const std::uint16_t p = ntohs(a.sin_port);
        if (::write(puerto, &p, sizeof p) != sizeof p) ::_exit(12);
        std::uint64_t conexiones = 0, bytes = 0;
        // Entry 0 is the listener and entry 1 the order pipe; accepted connections start at index
        // 2.
        std::vector<pollfd> fds{{s, POLLIN, 0}, {orden, POLLIN, 0}};
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            // Any event counts, because a closed write end is reported as POLLHUP and not as
            // POLLIN.
            if (fds[1].revents != 0) break;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(s, nullptr, nullptr);
                if (c >= 0) {
                    ++conexiones;
                    fds.push_back({c, POLLIN, 0});
                }
            }
            // A connection added just above has no events yet, so it is first read after the next
            // poll.
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char b[4096];
                const ssize_t n = ::read(fds[i].fd, b, sizeof b);
                if (n > 0) {
                    bytes += static_cast<std::uint64_t>(n);
                } else {
                    ::close(fds[i].fd);
                    // Stepping back makes the loop's increment land on the entry that moved into
                    // the gap: erasing index 2 sets i to 1, then 2 again.
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
                }
            }
        }
        const std::uint64_t r[2] = {conexiones, bytes};
        if (::write(cuenta, r, sizeof r) != sizeof r) ::_exit(13);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int orden_ = -1, cuenta_ = -1;
    int puerto_ = 0;
};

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
    // The console runs as nobody, the same account as the listener, so sharing the console's own
    // account must not be enough to be accepted.
    const auto s = e.correr(args, {}, /*sinPrivilegios=*/true);
    EXPECT_EQ(s.codigo, 2) << s.salida << s.error;
    EXPECT_EQ(s.error, ajeno(intruso.url()) + "\n");
    EXPECT_EQ(s.salida.find("AUTORIZADA"), std::string::npos);
    // Asked only after the command has ended, since this call stops the listener.
    const auto [conexiones, bytes] = intruso.recibido();
    EXPECT_EQ(conexiones, 0u);
    EXPECT_EQ(bytes, 0u);
    // The console must not turn to the remote service directly either.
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

// With `--raw` the message travels inside the JSON report, without the final line break, and
// standard error stays empty.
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
    EXPECT_EQ(conexiones, 0u);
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

}  // namespace
}  // namespace norvek::pruebas
