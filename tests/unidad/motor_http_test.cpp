// Requests sent from an event loop through the HTTP engine, against scripted peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <set>
#include <thread>

#include "plataforma/cliente_http.hpp"
#include "servidor_prueba.hpp"

namespace norvek {
namespace {

using namespace std::chrono_literals;
using plataforma::RespuestaHTTP;
using plataforma::ResultadoHTTP;
using plataforma::SinRespuesta;
using plataforma::SolicitudHTTP;
using pruebas::Guion;
using pruebas::PeticionVista;
using pruebas::ServidorPrueba;

SolicitudHTTP pedido(std::string url, bool repetible = true) {
    SolicitudHTTP s;
    s.metodo = "GET";
    s.url = std::move(url);
    s.repetible = repetible;
    return s;
}

Guion abierta(std::string_view cuerpo, std::chrono::milliseconds retraso = 0ms) {
    // Keeps the connection open for a later request.
    return Guion{"HTTP/1.1 200 X\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(cuerpo.size()) + "\r\n\r\n" + std::string(cuerpo),
                 retraso};
}

class MotorHTTP : public testing::Test {
protected:
    MotorHTTP() {
        auto c = plataforma::crearClienteHTTP(plataforma::EleccionProxy{"", true});
        EXPECT_TRUE(c.has_value());
        cliente_ = *c;
    }

    // Sends `s` and records its result under `nombre`, in order of arrival.
    void enviar(std::string nombre, const SolicitudHTTP& s,
                Contexto ctx = Contexto::fondo().conPlazo(20s),
                plataforma::MotorHTTP* m = nullptr) {
        (m ? *m : *motor_)
            .enviar(cliente_, ctx, s, 1 << 20, 1 << 20,
                    [this, nombre = std::move(nombre)](ResultadoHTTP r) {
                        orden_.push_back(nombre);
                        EXPECT_FALSE(resultados_.contains(nombre)) << "twice: " << nombre;
                        resultados_.emplace(nombre, std::move(r));
                    });
    }

    // Runs the loop until `n` results are in.
    void esperar(std::size_t n, boost::asio::io_context* io = nullptr) {
        auto& lazo = io ? *io : io_;
        const auto limite = std::chrono::steady_clock::now() + 30s;
        while (resultados_.size() < n && std::chrono::steady_clock::now() < limite) {
            lazo.restart();
            lazo.run_for(20ms);
        }
        ASSERT_EQ(resultados_.size(), n);
    }

    const RespuestaHTTP& respuesta(const std::string& nombre) {
        static const RespuestaHTTP vacia;
        const auto* r = std::get_if<RespuestaHTTP>(&resultados_.at(nombre));
        EXPECT_NE(r, nullptr) << nombre << ": "
                              << std::get<SinRespuesta>(resultados_.at(nombre)).detalle;
        return r ? *r : vacia;
    }

    boost::asio::io_context io_{1};
    std::unique_ptr<plataforma::MotorHTTP> motor_ = plataforma::crearMotorHTTP(io_);
    std::shared_ptr<plataforma::ClienteHTTP> cliente_;
    std::vector<std::string> orden_;
    std::map<std::string, ResultadoHTTP> resultados_;
};

TEST_F(MotorHTTP, UnaRespuestaLentaNoDetieneElLazo) {
    ServidorPrueba lento([](const PeticionVista&) { return abierta(R"({"lento":1})", 400ms); });
    ServidorPrueba rapido([](const PeticionVista&) {
        return Guion{ServidorPrueba::respuesta(201, R"({"rapido":1})", "X-Prueba: si\r\n")};
    });
    enviar("lento", pedido(lento.url("/a")));
    enviar("rapido", pedido(rapido.url("/b")));
    // The loop goes on running its other work while the slow answer is awaited.
    bool relojAntes = false;
    boost::asio::steady_timer reloj(io_, 100ms);
    reloj.async_wait([&](auto) { relojAntes = !resultados_.contains("lento"); });
    esperar(2);
    EXPECT_TRUE(relojAntes);
    EXPECT_EQ(orden_, (std::vector<std::string>{"rapido", "lento"}));
    const auto& r = respuesta("rapido");
    EXPECT_EQ(r.estado, 201);
    EXPECT_EQ(r.cuerpo, R"({"rapido":1})");
    EXPECT_FALSE(r.cuerpoIncompleto);
    bool cabecera = false;
    for (const auto& [k, v] : r.cabeceras) cabecera = cabecera || (k == "X-Prueba" && v == "si");
    EXPECT_TRUE(cabecera);
    EXPECT_EQ(respuesta("lento").cuerpo, R"({"lento":1})");
}

TEST_F(MotorHTTP, UnFalloAlInstanteLlegaCuandoEnviarYaVolvio) {
    // A scheme the client does not speak is refused before anything is sent,
    // while enviar is still running.
    for (int i = 0; i < 3; ++i) {
        const auto n = std::to_string(i);
        enviar(n, pedido("ftp://127.0.0.1:1/" + n));
        EXPECT_FALSE(resultados_.contains(n)) << "answered inside enviar";
    }
    esperar(3);
    for (const auto& [n, r] : resultados_) {
        const auto* s = std::get_if<SinRespuesta>(&r);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_FALSE(s->cancelado) << n;
    }
}

TEST_F(MotorHTTP, MuchasALaVezRecibenCadaUnaLaSuya) {
    // The answer names the request it belongs to; the delays make them finish out of order.
    ServidorPrueba srv([](const PeticionVista& p) {
        const auto ruta = p.lineaInicial.substr(4, p.lineaInicial.find(' ', 4) - 4);
        const int n = std::stoi(ruta.substr(1));
        return abierta("{\"ruta\":\"" + ruta + "\"}", std::chrono::milliseconds((n * 37) % 150));
    });
    constexpr int kCuantas = 24;
    for (int i = 0; i < kCuantas; ++i)
        enviar(std::to_string(i), pedido(srv.url("/" + std::to_string(i))));
    esperar(kCuantas);
    for (int i = 0; i < kCuantas; ++i)
        EXPECT_EQ(respuesta(std::to_string(i)).cuerpo, "{\"ruta\":\"/" + std::to_string(i) + "\"}");
    // Another round rides the connections kept from the first.
    std::set<int> primeras;
    for (const auto& v : srv.peticiones()) primeras.insert(v.conexion);
    resultados_.clear();
    for (int i = 0; i < 4; ++i) enviar(std::to_string(i), pedido(srv.url("/" + std::to_string(i))));
    esperar(4);
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), static_cast<std::size_t>(kCuantas + 4));
    for (std::size_t i = kCuantas; i < vistas.size(); ++i)
        EXPECT_TRUE(primeras.contains(vistas[i].conexion)) << vistas[i].conexion;
}

TEST_F(MotorHTTP, ConexionesNuevasPorNombreUnaTrasOtraYALaVez) {
    // A host name is looked up off the loop and the answer comes back to it;
    // requests that may not be repeated each open and close a connection of
    // their own, so socket numbers come back for new sockets.
    ServidorPrueba srv([](const PeticionVista&) { return abierta(R"({"ok":true})", 5ms); });
    const std::string url = "http://localhost:" + std::to_string(srv.puerto()) + "/n";
    for (int i = 0; i < 6; ++i) {
        enviar("s" + std::to_string(i), pedido(url, false));
        esperar(static_cast<std::size_t>(i + 1));
    }
    for (int i = 0; i < 6; ++i) enviar("p" + std::to_string(i), pedido(url, false));
    esperar(12);
    for (const auto& [n, r] : resultados_) EXPECT_EQ(respuesta(n).cuerpo, R"({"ok":true})") << n;
    std::set<int> conexiones;
    for (const auto& v : srv.peticiones()) conexiones.insert(v.conexion);
    EXPECT_EQ(conexiones.size(), 12u);
}

TEST_F(MotorHTTP, CancelacionDesdeOtroHiloYPlazoVencido) {
    ServidorPrueba mudo([](const PeticionVista&) { return Guion{"", {}, true}; });
    const Contexto cancelable = Contexto::fondo().conPlazo(60s).conCancelacion();
    enviar("cancelada", pedido(mudo.url("/c")), cancelable);
    enviar("vencida", pedido(mudo.url("/v")), Contexto::fondo().conPlazo(300ms));
    std::thread cancelador([cancelable] {
        std::this_thread::sleep_for(150ms);
        cancelable.cancelar();
    });
    esperar(2);
    cancelador.join();
    EXPECT_EQ(orden_, (std::vector<std::string>{"cancelada", "vencida"}));
    const auto* c = std::get_if<SinRespuesta>(&resultados_.at("cancelada"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->cancelado);
    const auto* v = std::get_if<SinRespuesta>(&resultados_.at("vencida"));
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->cancelado);
    // A context that has already ended sends nothing.
    enviar("ya", pedido(mudo.url("/ya")), cancelable);
    esperar(3);
    EXPECT_TRUE(std::get<SinRespuesta>(resultados_.at("ya")).cancelado);
    EXPECT_EQ(mudo.peticiones().size(), 2u);
}

TEST_F(MotorHTTP, DetenerTerminaCadaSolicitudUnaVez) {
    ServidorPrueba mudo([](const PeticionVista&) { return Guion{"", {}, true}; });
    for (const char* n : {"a", "b", "c"}) enviar(n, pedido(mudo.url("/x")));
    // Until the peer holds all three.
    for (int i = 0; i < 500 && mudo.peticiones().size() < 3; ++i) io_.run_for(10ms);
    ASSERT_EQ(mudo.peticiones().size(), 3u);
    EXPECT_TRUE(resultados_.empty());
    motor_->detener();
    esperar(3);
    for (const auto& [n, r] : resultados_) {
        const auto* s = std::get_if<SinRespuesta>(&r);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_TRUE(s->cancelado) << n;
    }
    // Nothing is sent once stopped.
    enviar("d", pedido(mudo.url("/x")));
    esperar(4);
    EXPECT_TRUE(std::get<SinRespuesta>(resultados_.at("d")).cancelado);
    EXPECT_EQ(mudo.peticiones().size(), 3u);
}

TEST_F(MotorHTTP, CadaLazoConservaSusConexiones) {
    // A connection belongs to the loop that opened it: a client that serves two
    // loops keeps connections on each, and a request rides only its own loop's.
    ServidorPrueba srv([](const PeticionVista&) { return abierta(R"({"ok":true})"); });
    boost::asio::io_context otroIo{1};
    auto otro = plataforma::crearMotorHTTP(otroIo);
    enviar("uno", pedido(srv.url("/1")));
    esperar(1);
    enviar("dos", pedido(srv.url("/2")));
    esperar(2);
    enviar("tres", pedido(srv.url("/3")), Contexto::fondo().conPlazo(20s), otro.get());
    esperar(3, &otroIo);
    enviar("cuatro", pedido(srv.url("/4")), Contexto::fondo().conPlazo(20s), otro.get());
    esperar(4, &otroIo);
    // One that must not go out twice takes a connection of its own.
    enviar("cinco", pedido(srv.url("/5"), false));
    esperar(5);
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 5u);
    EXPECT_EQ(vistas[1].conexion, vistas[0].conexion);
    EXPECT_NE(vistas[2].conexion, vistas[0].conexion);
    EXPECT_EQ(vistas[3].conexion, vistas[2].conexion);
    EXPECT_NE(vistas[4].conexion, vistas[0].conexion);
    EXPECT_NE(vistas[4].conexion, vistas[2].conexion);
    EXPECT_EQ(respuesta("cinco").estado, 200);
}

TEST_F(MotorHTTP, ConexionQueTardaEnHacerseSeEsperaEnElLazo) {
    // A listener whose queue is full leaves a new connection waiting (its first
    // attempts go unanswered): the request waits for it on the loop, where its
    // deadline cuts it, or where it goes on once there is room.
    using plataforma::posix::Descriptor;
    Descriptor escucha(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(escucha.get(), reinterpret_cast<sockaddr*>(&a), n), 0);
    ASSERT_EQ(::listen(escucha.get(), 0), 0);
    ASSERT_EQ(::getsockname(escucha.get(), reinterpret_cast<sockaddr*>(&a), &n), 0);
    // Connections of the test's own, until one is left waiting.
    std::vector<Descriptor> relleno;
    bool llena = false;
    for (int i = 0; i < 8 && !llena; ++i) {
        relleno.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        (void)::connect(relleno.back().get(), reinterpret_cast<sockaddr*>(&a), n);
        pollfd p{.fd = relleno.back().get(), .events = POLLOUT, .revents = 0};
        llena = ::poll(&p, 1, 200) == 0;
    }
    ASSERT_TRUE(llena);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/t";

    enviar("vencida", pedido(url), Contexto::fondo().conPlazo(300ms));
    esperar(1);
    const auto* v = std::get_if<SinRespuesta>(&resultados_.at("vencida"));
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->cancelado);
    EXPECT_EQ(v->detalle, "plazo vencido");

    enviar("tarde", pedido(url));
    io_.run_for(100ms);
    EXPECT_EQ(resultados_.size(), 1u);
    // Room in the queue: the connections waiting in it are taken, the test's own
    // closed, and the request that then arrives answered.
    relleno.pop_back();
    std::thread servidor([&] {
        for (;;) {
            Descriptor c(::accept4(escucha.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (c.get() < 0) return;
            std::string pedidoVisto;
            char b[1024];
            ssize_t leidos = 0;
            while (pedidoVisto.find("\r\n\r\n") == std::string::npos &&
                   (leidos = ::read(c.get(), b, sizeof b)) > 0)
                pedidoVisto.append(b, static_cast<std::size_t>(leidos));
            if (leidos <= 0) continue;
            const std::string r = ServidorPrueba::respuesta(200, R"({"ok":true})");
            (void)::write(c.get(), r.data(), r.size());
            return;
        }
    });
    relleno.clear();
    esperar(2);
    servidor.join();
    EXPECT_EQ(respuesta("tarde").cuerpo, R"({"ok":true})");
}

}  // namespace
}  // namespace norvek
