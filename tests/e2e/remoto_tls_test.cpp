// The remote client against the sandbox over real TLS, and its misbehaviour switches.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "remoto/solicitud.hpp"
#include "sandbox_cliente.hpp"

namespace norvek::pruebas {
namespace {

class VariableTemporal {
public:
    VariableTemporal(const char* nombre, const std::string& valor) : nombre_(nombre) {
        setenv(nombre, valor.c_str(), 1);
    }
    ~VariableTemporal() { unsetenv(nombre_); }

private:
    const char* nombre_;
};

Resultado<respuestaRemota> estado(const std::string& base, const std::string& token) {
    auto cliente = clienteHTTP("");
    EXPECT_TRUE(cliente.has_value());
    return solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente, "GET",
                         base + "/api/v1/norvek-ocr/estado", std::nullopt, "", token, "");
}

TEST(RemotoTLS, IntercambioConCertificadoDePrueba) {
    CertificadoPrueba cert;
    Sandbox sb({.tls = &cert});
    const std::string base = "https://localhost:" + std::to_string(sb.puerto());
    {
        // The test certificate is trusted only when named, as other programs take SSL_CERT_FILE.
        VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
        auto r = estado(base, sb.token());
        ASSERT_TRUE(r.has_value()) << r.error().mensaje();
        EXPECT_EQ(r->objeto["ok"], true);
        EXPECT_EQ(r->objeto["protocolo_agendamiento"], "validado-idempotente-v2");
        const auto enviadas = sb.solicitudes();
        ASSERT_EQ(enviadas.size(), 1u);
    }
    // Without it the peer is not verified, and nothing is sent.
    auto r = estado(base, sb.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
    EXPECT_EQ(codigoSalida(r.error()), 3);
    EXPECT_EQ(sb.solicitudes().size(), 1u);
}

TEST(RemotoTLS, CredencialRechazadaYConexionCortada) {
    Sandbox sb;
    auto r = estado(sb.url(), "otra-credencial-no-valida");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(estadoHTTPDe(r.error()), 401);
    EXPECT_EQ(codigoSalida(r.error()), 4);
    EXPECT_EQ(r.error().mensaje().find("otra-credencial"), std::string::npos);

    sb.control({{"cortar", "a_medias"}});
    r = estado(sb.url(), sb.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
    sb.reiniciarControl();

    sb.control({{"redireccion", "http://127.0.0.1:1/robar"}});
    r = estado(sb.url(), sb.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(estadoHTTPDe(r.error()), 302);
    EXPECT_EQ(sb.solicitudes().size(), 3u);  // the redirection was not followed
}

// A proxy that only opens tunnels (CONNECT), always to 127.0.0.1 at the port asked
// for, and records the request that opened each.
class ProxyTunel {
public:
    ProxyTunel() {
        escucha_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(escucha_, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
            ::listen(escucha_, 16) != 0 ||
            ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("proxy de prueba");
        puerto_ = ntohs(a.sin_port);
        hilo_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard l(mu_);
                tuneles_.emplace_back([this, c] { tunel(c); });
            }
        });
    }
    ~ProxyTunel() {
        ::shutdown(escucha_, SHUT_RDWR);
        ::close(escucha_);
        hilo_.join();
        parar_ = true;
        for (auto& t : tuneles_) t.join();
    }
    std::string url() const {
        return "http://usuario:cl%40ve@127.0.0.1:" + std::to_string(puerto_);
    }
    std::vector<std::string> aperturas() const {
        std::lock_guard l(mu_);
        return aperturas_;
    }

private:
    void tunel(int c) {
        std::string pedido;
        char b[4096];
        while (pedido.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, b, sizeof b, 0);
            if (n <= 0) return (void)::close(c);
            pedido.append(b, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard l(mu_);
            aperturas_.push_back(pedido.substr(0, pedido.find("\r\n\r\n")));
        }
        const auto dp = pedido.find(':', pedido.find(' '));
        const int puerto = std::atoi(pedido.c_str() + dp + 1);
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(puerto));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return (void)::close(c);
        }
        const std::string listo = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)::send(c, listo.data(), listo.size(), MSG_NOSIGNAL);
        pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
        while (!parar_) {
            if (::poll(p, 2, 100) <= 0) continue;
            bool fin = false;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(p[i].fd, b, sizeof b, 0);
                if (n <= 0 ||
                    ::send(p[1 - i].fd, b, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    fin = true;
            }
            if (fin) break;
        }
        ::close(s);
        ::close(c);
    }

    int escucha_ = -1;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::thread hilo_;
    mutable std::mutex mu_;
    std::vector<std::thread> tuneles_;
    std::vector<std::string> aperturas_;
};

TEST(RemotoTLS, TunelPorElProxyConSuCredencialYConexionConservada) {
    CertificadoPrueba cert;
    Sandbox sb({.tls = &cert});
    ProxyTunel proxy;
    VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
    const std::string base = "https://localhost:" + std::to_string(sb.puerto());
    auto cliente = clienteHTTP(proxy.url());
    ASSERT_TRUE(cliente.has_value());
    for (int i = 0; i < 3; ++i) {
        auto r =
            solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente, "GET",
                          base + "/api/v1/norvek-ocr/estado", std::nullopt, "", sb.token(), "");
        ASSERT_TRUE(r.has_value()) << r.error().mensaje();
        EXPECT_EQ(r->objeto["ok"], true);
    }
    EXPECT_EQ(sb.solicitudes().size(), 3u);
    // One tunnel carried the three requests; the proxy saw only where it led.
    const auto aperturas = proxy.aperturas();
    ASSERT_EQ(aperturas.size(), 1u);
    const std::string destino = "localhost:" + std::to_string(sb.puerto());
    EXPECT_TRUE(aperturas[0].starts_with("CONNECT " + destino + " HTTP/1.1\r\n")) << aperturas[0];
    EXPECT_NE(aperturas[0].find("\r\nHost: " + destino), std::string::npos);
    EXPECT_NE(aperturas[0].find("\r\nProxy-Authorization: Basic dXN1YXJpbzpjbEB2ZQ=="),
              std::string::npos);
    EXPECT_EQ(aperturas[0].find(sb.token()), std::string::npos);
}

TEST(RemotoTLS, LasQueNoSeRepitenAbrenConexionesNuevasUnaTrasOtra) {
    // Each one opens a connection of its own, which takes up the session the last
    // one agreed (a shorter handshake): all of them are answered.
    CertificadoPrueba cert;
    Sandbox sb({.tls = &cert});
    VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
    auto cliente = clienteHTTP("");
    ASSERT_TRUE(cliente.has_value());
    const std::string url = "https://localhost:" + std::to_string(sb.puerto()) +
                            "/api/v1/norvek-ocr/chequeo-general/consultar";
    for (int i = 0; i < 3; ++i) {
        auto r =
            solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente, "POST",
                          url, R"({"documento":"80123456"})", "application/json", sb.token(), "");
        ASSERT_TRUE(r.has_value()) << i << ": " << r.error().mensaje();
    }
    EXPECT_EQ(sb.solicitudes().size(), 3u);
}

TEST(RemotoTLS, ElCertificadoDebeNombrarAlServidor) {
    struct Caso {
        std::string nombres;  // in the certificate
        std::string host;     // in the URL
        bool aceptado;
    };
    const std::vector<Caso> casos{
        {"DNS:localhost", "localhost", true},  {"DNS:otro.example", "localhost", false},
        {"DNS:localhost", "127.0.0.1", false}, {"IP:127.0.0.1", "127.0.0.1", true},
        {"IP:127.0.0.2", "127.0.0.1", false},
    };
    for (const auto& c : casos) {
        CertificadoPrueba cert(c.nombres);
        Sandbox sb({.tls = &cert});
        VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
        auto r = estado("https://" + c.host + ":" + std::to_string(sb.puerto()), sb.token());
        // A peer that is not the one named gets nothing: the handshake fails first.
        EXPECT_EQ(r.has_value(), c.aceptado) << c.nombres << " " << c.host;
        if (!r) {
            EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.") << c.host;
        }
    }
}

}  // namespace
}  // namespace norvek::pruebas
