/*
 * Runs a small HTTP/1.1 server on a loopback port chosen by the system and answers requests with
 * the script the test's function returns for them. One thread accepts connections and gives each
 * its own thread, which reads requests, records them and plays the script's delay, pause or
 * silence. mu_ guards the lists of connections and requests and the early answer, while the stop
 * flag and the served count are read without it. A request is recorded before it is counted, so a
 * test can wait with esperarAtendidas and then read peticiones.
 */
#include "servidor_prueba.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace norvek::pruebas {

namespace {
bool igualSinMayus(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast matters because tolower is undefined for negative values, which a plain char
        // above 127 may have.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
}  // namespace

// Gives the first match, ignoring case. A missing header and an empty one both give "", and tiene
// tells them apart.
std::string PeticionVista::cabecera(std::string_view nombre) const {
    for (const auto& [k, v] : cabeceras) {
        if (igualSinMayus(k, nombre)) return v;
    }
    return "";
}

bool PeticionVista::tiene(std::string_view nombre) const {
    for (const auto& [k, v] : cabeceras) {
        if (igualSinMayus(k, nombre)) return true;
    }
    return false;
}

// Binds and listens before starting the thread, so a failure throws with no thread left to join,
// and clients can connect as soon as the constructor returns.
ServidorPrueba::ServidorPrueba(std::function<Guion(const PeticionVista&)> guion)
    : guion_(std::move(guion)) {
    escucha_.reiniciar(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(escucha_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escucha_.get(), 64) != 0)
        throw std::runtime_error("no se pudo escuchar");
    // The address was bound with port 0, so the real port has to be read back from the socket.
    socklen_t l = sizeof a;
    ::getsockname(escucha_.get(), reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
    hilo_ = std::thread([this] {
        while (!parar_) {
            pollfd p{escucha_.get(), POLLIN, 0};
            // Waits at most 50 ms at a time, so that the loop notices parar_ even when nobody
            // connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(escucha_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mu_);
            abiertos_.emplace_back(fd);
            // Connection threads shut their sockets down but do not remove them from the list, so
            // its size numbers connections from 1 without repeats.
            const int numero = static_cast<int>(abiertos_.size());
            conexiones_.emplace_back([this, fd, numero] { atender(fd, numero); });
        }
    });
}

// The order matters. Joining the accepting thread first means that no connection is added later,
// and shutting the sockets down then wakes threads blocked on them. The lock is released before
// the last joins because those threads may need it to record a request.
ServidorPrueba::~ServidorPrueba() {
    parar_ = true;
    hilo_.join();
    {
        std::lock_guard lock(mu_);
        for (const auto& fd : abiertos_) ::shutdown(fd.get(), SHUT_RDWR);
    }
    for (auto& t : conexiones_) t.join();
}

std::string ServidorPrueba::url(std::string_view ruta) const {
    return "http://127.0.0.1:" + std::to_string(puerto_) + std::string(ruta);
}

std::vector<PeticionVista> ServidorPrueba::peticiones() const {
    std::lock_guard lock(mu_);
    return peticiones_;
}

// Looks every 10 ms until at least n requests are counted, and returns false once the limit has
// passed.
bool ServidorPrueba::esperarAtendidas(std::size_t n, std::chrono::milliseconds limite) const {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    while (atendidas_.load() < n) {
        if (std::chrono::steady_clock::now() > hasta) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Builds a complete answer that announces a close, so the connection ends after it. Text in extra
// goes before the blank line and must consist of whole header lines, each with its own \r\n. A
// body of {} gives Content-Length: 2.
std::string ServidorPrueba::respuesta(int estado, std::string_view cuerpo, std::string_view extra) {
    return "HTTP/1.1 " + std::to_string(estado) + " X\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n" +
           std::string(extra) + "\r\n" + std::string(cuerpo);
}

// Applies to requests whose headers are read from now on. An empty text goes back to the script.
void ServidorPrueba::responderAntesDelCuerpo(std::string respuesta) {
    std::lock_guard lock(mu_);
    antesDelCuerpo_ = std::move(respuesta);
}

namespace {

// Whether a scripted answer leaves its connection open for another request: it
// says where its body ends and does not announce a close.
bool mantieneConexion(std::string_view respuesta) {
    // Only the header part is searched, so a body that mentions these headers does not count.
    // Without a blank line the whole text is taken as header.
    std::string cabecera(respuesta.substr(0, respuesta.find("\r\n\r\n")));
    for (auto& c : cabecera) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return cabecera.find("\r\ncontent-length:") != std::string::npos &&
           cabecera.find("\r\nconnection: close") == std::string::npos;
}

}  // namespace

// Serves one connection, request after request. datos holds bytes read but not yet used, so a
// request that arrives together with the previous one is not lost.
void ServidorPrueba::atender(int fd, int conexion) {
    std::string datos;
    char buf[65536];
    // Appends whatever arrives to datos. False means that the client closed, the read failed or
    // the server is stopping.
    auto leerMas = [&]() {
        while (!parar_) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r == 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            datos.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    };
    for (;;) {
        std::size_t finCabecera = std::string::npos;
        while ((finCabecera = datos.find("\r\n\r\n")) == std::string::npos) {
            if (!leerMas()) return;
        }
        PeticionVista p;
        p.conexion = conexion;
        // A view into datos, valid only until more is read or erased, so the request keeps copies
        // of what it needs.
        std::string_view cab(datos.data(), finCabecera);
        auto eol = cab.find("\r\n");
        p.lineaInicial = std::string(cab.substr(0, eol));
        std::size_t largo = 0;
        // eol is moved on before the colon is looked for, so a line without one is skipped and the
        // loop still advances. The last line has no \r\n after it and ends the loop.
        while (eol != std::string_view::npos) {
            cab.remove_prefix(eol + 2);
            eol = cab.find("\r\n");
            std::string_view linea = cab.substr(0, eol);
            const auto dp = linea.find(':');
            if (dp == std::string_view::npos) continue;
            std::string_view v = linea.substr(dp + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            p.cabeceras.emplace_back(std::string(linea.substr(0, dp)), std::string(v));
            if (igualSinMayus(linea.substr(0, dp), "content-length"))
                largo = std::stoul(std::string(v));
        }
        std::string antes;
        {
            std::lock_guard lock(mu_);
            antes = antesDelCuerpo_;
        }
        if (!antes.empty()) {
            {
                std::lock_guard lock(mu_);
                peticiones_.push_back(p);
            }
            // Counted at once, with the body left unread and unrecorded. The connection then stays
            // open until the server stops, so the client sees an answer while it may still be
            // sending.
            ++atendidas_;
            (void)::send(fd, antes.data(), antes.size(), MSG_NOSIGNAL);
            while (!parar_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        // The 4 is the blank line: with headers ending at 100 and a length of 20, it waits for 124
        // bytes. If the client stops early, the part that came is kept as the body.
        while (datos.size() < finCabecera + 4 + largo) {
            if (!leerMas()) break;
        }
        p.cuerpo = datos.substr(finCabecera + 4, largo);
        // What follows belongs to the next request on this connection.
        datos.erase(0, std::min(datos.size(), finCabecera + 4 + largo));
        // Called without the lock and from each connection's thread, so the test's function may
        // run for several requests at once.
        const Guion g = guion_(p);
        const auto hasta = std::chrono::steady_clock::now() + g.retraso;
        while (!parar_ && std::chrono::steady_clock::now() < hasta)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            // A client that gave up has closed its side by now.
            char c;
            // Looks without waiting and without taking the byte, which may start the next request.
            // Zero means closed, while EAGAIN means open with nothing sent.
            const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            p.abandonada = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            std::lock_guard lock(mu_);
            peticiones_.push_back(p);
        }
        // Counts the request on whichever way this pass ends, so after an answer has been sent.
        // One that is never answered is counted only when the server stops.
        struct Contar {
            std::atomic<std::size_t>& n;
            ~Contar() { ++n; }
        } contar{atendidas_};
        if (g.nuncaResponder) {
            while (!parar_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        if (g.cerrarSinResponder) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        const auto escribir = [fd](std::string_view bytes) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // client into an error instead of a signal that would end the test program.
            std::size_t enviado = 0;
            while (enviado < bytes.size()) {
                const ssize_t n =
                    ::send(fd, bytes.data() + enviado, bytes.size() - enviado, MSG_NOSIGNAL);
                if (n <= 0) break;
                enviado += static_cast<std::size_t>(n);
            }
        };
        escribir(g.respuesta);
        // Sending the rest after a pause lets a test see how a client handles an answer that
        // arrives in pieces.
        if (!g.resto.empty()) {
            std::this_thread::sleep_for(g.pausa);
            escribir(g.resto);
        }
        // Closing the sending side marks the end of a body that has no length. Otherwise the loop
        // waits for another request on the same connection.
        if (!mantieneConexion(g.respuesta)) {
            ::shutdown(fd, SHUT_WR);
            return;
        }
    }
}

}  // namespace norvek::pruebas
