// The remote client against the sandbox over real TLS, and its misbehaviour switches.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/objects.h>
#include <openssl/ssl.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "plataforma/posix/falla_posix.hpp"
#include "remoto/solicitud.hpp"
#include "sandbox_cliente.hpp"

namespace norvek::pruebas {
namespace {

// A listening socket on 127.0.0.1 at a port the system picks; returns the port.
std::uint16_t escucharEnBucleLocal(plataforma::posix::Descriptor& escucha, const char* quien) {
    escucha.reiniciar(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(escucha.get(), reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::listen(escucha.get(), 16) != 0 ||
        ::getsockname(escucha.get(), reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error(quien);
    return ntohs(a.sin_port);
}

// A server-side TLS context with the test certificate, or nullptr.
SSL_CTX* contextoServidor(const CertificadoPrueba& cert) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx != nullptr &&
        (SSL_CTX_use_certificate_file(ctx, cert.certificado().c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx, cert.clave().c_str(), SSL_FILETYPE_PEM) != 1)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

class VariableTemporal {
public:
    VariableTemporal(const char* nombre, const std::string& valor) : nombre_(nombre) {
        setenv(nombre, valor.c_str(), 1);
    }
    ~VariableTemporal() { unsetenv(nombre_); }

private:
    const char* nombre_;
};

Resultado<RespuestaRemota> estado(const std::string& base, const std::string& token) {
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
// for, and records the request that opened each. It may speak TLS itself (an
// https proxy, with the given certificate) and may ask for its credential (407)
// when a CONNECT comes without one.
class ProxyTunel {
public:
    struct Opciones {
        const CertificadoPrueba* tls = nullptr;
        bool pideCredencial = false;
    };
    ProxyTunel() : ProxyTunel(Opciones{}) {}
    explicit ProxyTunel(Opciones o) : opciones_(o) {
        if (o.tls) {
            ctx_ = contextoServidor(*o.tls);
            if (ctx_ == nullptr) throw std::runtime_error("proxy TLS de prueba");
        }
        puerto_ = escucharEnBucleLocal(escucha_, "proxy de prueba");
        hilo_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(escucha_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard l(mu_);
                tuneles_.emplace_back([this, c] { tunel(c); });
            }
        });
    }
    ~ProxyTunel() {
        ::shutdown(escucha_.get(), SHUT_RDWR);
        escucha_.cerrar();
        hilo_.join();
        parar_ = true;
        for (auto& t : tuneles_) t.join();
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    }
    std::string url(const std::string& host = "127.0.0.1") const {
        return std::string(opciones_.tls ? "https" : "http") + "://usuario:cl%40ve@" + host + ":" +
               std::to_string(puerto_);
    }
    std::vector<std::string> aperturas() const {
        std::lock_guard l(mu_);
        return aperturas_;
    }
    // Connections whose TLS handshake failed (an https proxy only). The client
    // may give up before the proxy's side of the handshake has ended, so this
    // waits a little for the count to reach `esperadas`.
    int rechazadas(int esperadas = 0) const {
        for (int i = 0; i < 200 && rechazadas_ < esperadas; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return rechazadas_;
    }

private:
    // The client's side of one connection, plain or TLS.
    struct Lado {
        int fd;
        SSL* ssl = nullptr;
        ssize_t leer(char* b, std::size_t n) const {
            if (ssl == nullptr) return ::recv(fd, b, n, 0);
            const int r = SSL_read(ssl, b, static_cast<int>(n));
            return r > 0 ? r : -1;
        }
        bool escribir(const char* b, std::size_t n) const {
            if (ssl == nullptr) return ::send(fd, b, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
            return SSL_write(ssl, b, static_cast<int>(n)) == static_cast<int>(n);
        }
        bool pendiente() const { return ssl != nullptr && SSL_pending(ssl) > 0; }
    };

    void tunel(int c) {
        Lado lado{c};
        if (ctx_ != nullptr) {
            lado.ssl = SSL_new(ctx_);
            SSL_set_fd(lado.ssl, c);
            if (SSL_accept(lado.ssl) != 1) {
                ++rechazadas_;
                SSL_free(lado.ssl);
                return (void)::close(c);
            }
        }
        relevar(lado);
        if (lado.ssl != nullptr) SSL_free(lado.ssl);
        ::close(c);
    }

    void relevar(const Lado& lado) {
        char b[4096];
        std::string pedido;
        for (;;) {
            pedido.clear();
            while (pedido.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = lado.leer(b, sizeof b);
                if (n <= 0) return;
                pedido.append(b, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard l(mu_);
                aperturas_.push_back(pedido.substr(0, pedido.find("\r\n\r\n")));
            }
            if (!opciones_.pideCredencial ||
                pedido.find("\r\nProxy-Authorization: ") != std::string::npos)
                break;
            const std::string pide =
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"norvek\"\r\nContent-Length: 0\r\n\r\n";
            if (!lado.escribir(pide.data(), pide.size())) return;
        }
        // The port ends the target ("host:port", "[v6]:port").
        const auto dp = pedido.rfind(':', pedido.find(' ', pedido.find(' ') + 1));
        const int puerto = std::atoi(pedido.c_str() + dp + 1);
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(puerto));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return (void)::close(s);
        const std::string listo = "HTTP/1.1 200 Connection established\r\n\r\n";
        lado.escribir(listo.data(), listo.size());
        pollfd p[2] = {{lado.fd, POLLIN, 0}, {s, POLLIN, 0}};
        while (!parar_) {
            if (!lado.pendiente() && ::poll(p, 2, 100) <= 0) continue;
            if (lado.pendiente() || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = lado.leer(b, sizeof b);
                if (n <= 0 || ::send(s, b, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
                p[0].revents = 0;
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(s, b, sizeof b, 0);
                if (n <= 0 || !lado.escribir(b, static_cast<std::size_t>(n))) break;
                p[1].revents = 0;
            }
        }
        ::close(s);
    }

    Opciones opciones_;
    SSL_CTX* ctx_ = nullptr;
    plataforma::posix::Descriptor escucha_;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<int> rechazadas_{0};
    std::thread hilo_;
    mutable std::mutex mu_;
    std::vector<std::thread> tuneles_;
    std::vector<std::string> aperturas_;
};

// The remote service goes by a name that is not this machine's (a loopback
// destination never goes through a proxy); the tunnel leads it to the sandbox.
TEST(RemotoTLS, TunelPorElProxyConSuCredencialYConexionConservada) {
    CertificadoPrueba cert("DNS:sandbox.localhost,DNS:localhost,IP:127.0.0.1");
    Sandbox sb({.tls = &cert});
    ProxyTunel proxy;
    VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
    const std::string base = "https://sandbox.localhost:" + std::to_string(sb.puerto());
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
    const std::string destino = "sandbox.localhost:" + std::to_string(sb.puerto());
    EXPECT_TRUE(aperturas[0].starts_with("CONNECT " + destino + " HTTP/1.1\r\n")) << aperturas[0];
    EXPECT_NE(aperturas[0].find("\r\nHost: " + destino), std::string::npos);
    // The proxy never asked for its credential: it never got it.
    EXPECT_EQ(aperturas[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(aperturas[0].find(sb.token()), std::string::npos);
}

TEST(RemotoTLS, ProxyHTTPSConTLSYCredencialSoloCuandoLaPide) {
    // The proxy speaks TLS with a certificate of its own, verified like any
    // server's; it asks for its credential, which then travels inside that TLS.
    CertificadoPrueba cert("DNS:sandbox.localhost,DNS:localhost,IP:127.0.0.1");
    CertificadoPrueba certProxy("DNS:proxy.localhost,IP:127.0.0.1");
    Sandbox sb({.tls = &cert});
    ProxyTunel proxy({.tls = &certProxy, .pideCredencial = true});
    const std::string base = "https://sandbox.localhost:" + std::to_string(sb.puerto());
    const auto consultar = [&](const std::string& urlProxy) {
        auto cliente = clienteHTTP(urlProxy);
        EXPECT_TRUE(cliente.has_value());
        return solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente, "GET",
                             base + "/api/v1/norvek-ocr/estado", std::nullopt, "", sb.token(), "");
    };
    {
        // Only the sandbox's authority is trusted: the proxy is not, and gets nothing.
        VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
        auto r = consultar(proxy.url());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
        EXPECT_TRUE(proxy.aperturas().empty());
        EXPECT_EQ(proxy.rechazadas(1), 1);
    }
    // Both authorities in one file.
    CarpetaTemporal carpeta;
    const std::string ambas = carpeta.ruta() + "/ambas.pem";
    {
        std::ofstream f(ambas);
        f << std::ifstream(cert.certificado()).rdbuf()
          << std::ifstream(certProxy.certificado()).rdbuf();
    }
    VariableTemporal ca("SSL_CERT_FILE", ambas);
    // A name the proxy's certificate does not carry fails like any server's.
    auto r = consultar(proxy.url("localhost"));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(proxy.aperturas().empty());
    r = consultar(proxy.url());
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ(r->objeto["ok"], true);
    const auto aperturas = proxy.aperturas();
    ASSERT_EQ(aperturas.size(), 2u);
    const std::string destino =
        "CONNECT sandbox.localhost:" + std::to_string(sb.puerto()) + " HTTP/1.1";
    EXPECT_TRUE(aperturas[0].starts_with(destino)) << aperturas[0];
    EXPECT_EQ(aperturas[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_TRUE(aperturas[1].starts_with(destino)) << aperturas[1];
    EXPECT_NE(aperturas[1].find("\r\nProxy-Authorization: Basic dXN1YXJpbzpjbEB2ZQ=="),
              std::string::npos);
    EXPECT_EQ(sb.solicitudes().size(), 1u);
}

// A server in TLS that keeps its connections and, 100 ms after its first
// answer, writes another one on the same connection that nobody asked for.
class ServidorQueInyecta {
public:
    explicit ServidorQueInyecta(const CertificadoPrueba& cert) {
        ctx_ = contextoServidor(cert);
        if (ctx_ == nullptr) throw std::runtime_error("servidor TLS de prueba");
        puerto_ = escucharEnBucleLocal(escucha_, "servidor TLS de prueba");
        hilo_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(escucha_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard l(mu_);
                ++conexiones_;
                atenciones_.emplace_back([this, c] { atender(c); });
            }
        });
    }
    ~ServidorQueInyecta() {
        ::shutdown(escucha_.get(), SHUT_RDWR);
        escucha_.cerrar();
        hilo_.join();
        parar_ = true;
        for (auto& t : atenciones_) t.join();
        SSL_CTX_free(ctx_);
    }
    int puerto() const { return puerto_; }
    int conexiones() const {
        std::lock_guard l(mu_);
        return conexiones_;
    }

private:
    static std::string respuesta(const std::string& cuerpo) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
    }
    void atender(int c) {
        plataforma::posix::Descriptor fd(c);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            std::string entrada;
            while (!parar_) {
                pollfd p{c, POLLIN, 0};
                if (SSL_pending(ssl) == 0 && ::poll(&p, 1, 50) <= 0) continue;
                char b[4096];
                const int r = SSL_read(ssl, b, sizeof b);
                if (r <= 0) break;
                entrada.append(b, static_cast<std::size_t>(r));
                std::size_t fin;
                while ((fin = entrada.find("\r\n\r\n")) != std::string::npos) {
                    entrada.erase(0, fin + 4);
                    const int n = ++atendidas_;
                    const std::string a = respuesta(R"({"ok":true,"n":)" + std::to_string(n) + "}");
                    SSL_write(ssl, a.data(), static_cast<int>(a.size()));
                    if (n == 1) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        const std::string x = respuesta(R"({"ok":true,"INJECTED":1})");
                        SSL_write(ssl, x.data(), static_cast<int>(x.size()));
                    }
                }
            }
        }
        SSL_free(ssl);
    }

    SSL_CTX* ctx_ = nullptr;
    plataforma::posix::Descriptor escucha_;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<int> atendidas_{0};
    std::thread hilo_;
    mutable std::mutex mu_;
    int conexiones_ = 0;
    std::vector<std::thread> atenciones_;
};

TEST(RemotoTLS, RespuestaNoPedidaEnConexionGuardadaNoLlegaALaSiguiente) {
    CertificadoPrueba cert;
    ServidorQueInyecta srv(cert);
    VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
    auto cliente = clienteHTTP("");
    ASSERT_TRUE(cliente.has_value());
    const std::string url =
        "https://localhost:" + std::to_string(srv.puerto()) + "/api/v1/norvek-ocr/estado";
    const auto pedir = [&] {
        return solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente, "GET",
                             url, std::nullopt, "", "token-de-pruebas-0123456789abcdef", "");
    };
    auto r = pedir();
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ(r->objeto["n"], 1);
    // The unasked answer is on its way, then waiting on the kept connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    r = pedir();
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_FALSE(r->objeto.contains("INJECTED")) << r->crudo;
    EXPECT_EQ(r->objeto["n"], 2) << r->crudo;
    EXPECT_EQ(srv.conexiones(), 2);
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

// A TLS server that answers each request with a small JSON object and closes the
// connection, one connection at a time, and records for each whether its handshake
// resumed an earlier session and the key exchange it agreed. It may speak TLS up to
// a given version only, and leave one connection (counted from 0) without an answer:
// it reads the request and drops the connection.
class ServidorQueCierra {
public:
    struct Opciones {
        int versionMaxima = 0;  // 0: the library's highest
        int sinRespuesta = -1;
    };
    explicit ServidorQueCierra(const CertificadoPrueba& cert)
        : ServidorQueCierra(cert, Opciones{}) {}
    ServidorQueCierra(const CertificadoPrueba& cert, Opciones o) : opciones_(o) {
        static constexpr unsigned char kContexto[] = "prueba";
        ctx_ = contextoServidor(cert);
        if (ctx_ == nullptr ||
            SSL_CTX_set_session_id_context(ctx_, kContexto, sizeof kContexto - 1) != 1 ||
            SSL_CTX_set_max_proto_version(ctx_, o.versionMaxima) != 1)
            throw std::runtime_error("servidor TLS de prueba");
        puerto_ = escucharEnBucleLocal(escucha_, "servidor TLS de prueba");
        hilo_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(escucha_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                atender(c);
            }
        });
    }
    ~ServidorQueCierra() {
        ::shutdown(escucha_.get(), SHUT_RDWR);
        escucha_.cerrar();
        hilo_.join();
        SSL_CTX_free(ctx_);
    }
    int puerto() const { return puerto_; }
    std::vector<bool> reanudadas() const {
        std::lock_guard l(mu_);
        return reanudadas_;
    }
    std::vector<std::string> grupos() const {
        std::lock_guard l(mu_);
        return grupos_;
    }

private:
    void atender(int c) {
        SSL* s = SSL_new(ctx_);
        SSL_set_fd(s, c);
        if (SSL_accept(s) == 1) {
            std::string pedido;
            char b[4096];
            std::size_t fin = std::string::npos;
            std::size_t largo = 0;
            for (;;) {
                if (fin == std::string::npos &&
                    (fin = pedido.find("\r\n\r\n")) != std::string::npos) {
                    const auto cl = pedido.find("\r\nContent-Length: ");
                    if (cl != std::string::npos && cl < fin)
                        largo = std::stoul(pedido.substr(cl + 18, fin - cl - 18));
                }
                if (fin != std::string::npos && pedido.size() >= fin + 4 + largo) break;
                const int n = SSL_read(s, b, sizeof b);
                if (n <= 0) break;
                pedido.append(b, static_cast<std::size_t>(n));
            }
            bool responder = fin != std::string::npos;
            if (responder) {
                std::lock_guard l(mu_);
                responder = static_cast<int>(reanudadas_.size()) != opciones_.sinRespuesta;
                reanudadas_.push_back(SSL_session_reused(s) == 1);
                const char* g = OBJ_nid2sn(static_cast<int>(SSL_get_negotiated_group(s)));
                grupos_.emplace_back(g != nullptr ? g : "?");
            }
            if (responder) {
                const std::string r =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                    "Connection: close\r\n\r\n{\"ok\":true}";
                SSL_write(s, r.data(), static_cast<int>(r.size()));
                SSL_shutdown(s);
            }
        }
        SSL_free(s);
        ::close(c);
    }

    Opciones opciones_;
    SSL_CTX* ctx_ = nullptr;
    plataforma::posix::Descriptor escucha_;
    int puerto_ = 0;
    std::thread hilo_;
    mutable std::mutex mu_;
    std::vector<bool> reanudadas_;
    std::vector<std::string> grupos_;
};

TEST(RemotoTLS, CadaConexionNuevaReanudaLaSesionDeLaAnterior) {
    // Requests that are not sent twice never ride a kept connection, and the server
    // closes each one after its answer: every connection after the first still
    // resumes the session the one before it agreed (a handshake without the
    // certificate's check), by name and by address.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        CertificadoPrueba cert;
        ServidorQueCierra srv(cert);
        VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
        auto cliente = clienteHTTP("");
        ASSERT_TRUE(cliente.has_value());
        const std::string url = "https://" + host + ":" + std::to_string(srv.puerto()) +
                                "/api/v1/norvek-ocr/chequeo-general/registrar";
        for (int i = 0; i < 3; ++i) {
            auto r = solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente,
                                   "POST", url, R"({"documento":"80123456"})", "application/json",
                                   "token-de-prueba-0123456789", "");
            ASSERT_TRUE(r.has_value()) << host << " " << i << ": " << r.error().mensaje();
        }
        EXPECT_EQ(srv.reanudadas(), (std::vector<bool>{false, true, true})) << host;
    }
}

TEST(RemotoTLS, UnaConexionSinRespuestaNoGastaLaSesionQueLasDemasReanudan) {
    // The second connection resumes the session, its request goes out, and the server
    // drops it without an answer: the third still resumes, in TLS 1.2 as in 1.3. Every
    // handshake agrees X25519, whatever the system's policy puts first.
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        CertificadoPrueba cert;
        ServidorQueCierra srv(cert, {.versionMaxima = version, .sinRespuesta = 1});
        VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
        auto cliente = clienteHTTP("");
        ASSERT_TRUE(cliente.has_value());
        const std::string url = "https://localhost:" + std::to_string(srv.puerto()) +
                                "/api/v1/norvek-ocr/chequeo-general/registrar";
        for (int i = 0; i < 3; ++i) {
            auto r = solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente,
                                   "POST", url, R"({"documento":"80123456"})", "application/json",
                                   "token-de-prueba-0123456789", "");
            EXPECT_EQ(r.has_value(), i != 1) << version << " " << i;
        }
        EXPECT_EQ(srv.reanudadas(), (std::vector<bool>{false, true, true})) << version;
        EXPECT_EQ(srv.grupos(), (std::vector<std::string>(3, SN_X25519))) << version;
    }
}

TEST(RemotoTLS, UnCertificadoAjenoFallaParaCadaFormaDeHost) {
    // Every host form reaches the sandbox through the tunnel (which always leads to
    // 127.0.0.1; loopback forms never take a proxy, so the addresses are others'):
    // a certificate that does not name it is refused, whatever the form, and one
    // that names it is taken (the zone of a scoped IPv6 address is no part of the
    // name).
    struct Caso {
        std::string host;    // in the URL
        std::string propio;  // the certificate's name for it
    };
    const std::vector<Caso> casos{
        {"remoto.localhost", "DNS:remoto.localhost"},
        {"sandbox.localhost", "DNS:sandbox.localhost"},
        {"192.0.2.10", "IP:192.0.2.10"},
        {"[2001:db8::1]", "IP:2001:db8::1"},
        {"[fe80::1%25lo]", "IP:fe80::1"},
        {"SANDBOX.LOCALHOST", "DNS:sandbox.localhost"},
    };
    ProxyTunel proxy;
    for (const auto& c : casos) {
        for (const bool propio : {false, true}) {
            CertificadoPrueba cert(propio ? c.propio : "DNS:otro.example,IP:192.0.2.7");
            Sandbox sb({.tls = &cert});
            VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
            auto cliente = clienteHTTP(proxy.url());
            ASSERT_TRUE(cliente.has_value());
            auto r = solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente,
                                   "GET",
                                   "https://" + c.host + ":" + std::to_string(sb.puerto()) +
                                       "/api/v1/norvek-ocr/estado",
                                   std::nullopt, "", sb.token(), "");
            EXPECT_EQ(r.has_value(), propio) << c.host;
            // Refused in the handshake, before the request (and its token) went out.
            if (!r) {
                EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
            }
        }
    }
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
