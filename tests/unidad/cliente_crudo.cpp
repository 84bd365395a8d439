/*
 * Speaks HTTP/1.x over a bare loopback socket, so that tests control and see the exact bytes. A
 * request text is built, sent and read back either up to a marker or until the peer closes; in the
 * second case the bytes are split into status, headers and body. Bytes read past a marker wait in
 * a buffer that the next read, of either kind, uses first. Socket failures are not thrown: a
 * connection that could not be opened sends nothing and reads as empty.
 */
#include "cliente_crudo.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <utility>

namespace norvek::pruebas {

// Header names are compared without regard to case and the first match wins. A missing header and
// an empty one both give "".
std::string RespuestaCruda::cabecera(std::string_view nombre) const {
    for (const auto& [k, v] : cabeceras) {
        if (k.size() != nombre.size()) continue;
        bool igual = true;
        for (std::size_t i = 0; i < k.size(); ++i)
            igual = igual && std::tolower(static_cast<unsigned char>(k[i])) ==
                                 std::tolower(static_cast<unsigned char>(nombre[i]));
        if (igual) return v;
    }
    return "";
}

ConexionCruda::ConexionCruda(int puerto, int bufferRecepcion) {
    fd_.reiniciar(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The receive buffer has to be set before connecting, because TCP agrees on the window scale
    // during the handshake.
    if (bufferRecepcion > 0)
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bufferRecepcion, sizeof bufferRecepcion);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd_.cerrar();
}

void ConexionCruda::cerrar() {
    fd_.cerrar();
}

void ConexionCruda::enviar(std::string_view datos) {
    while (fd_.valido() && !datos.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error; without it SIGPIPE would end the test process.
        const ssize_t n = ::send(fd_.get(), datos.data(), datos.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t ConexionCruda::enviarSinEsperar(std::string_view datos) {
    if (!fd_.valido()) return 0;
    const ssize_t n = ::send(fd_.get(), datos.data(), datos.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void ConexionCruda::cerrarEscritura() {
    if (fd_.valido()) ::shutdown(fd_.get(), SHUT_WR);
}

std::string ConexionCruda::leerHasta(std::string_view fin, std::chrono::milliseconds limite) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    while (fd_.valido() && pendiente_.find(fin) == std::string::npos) {
        // Recomputed on each turn so that the limit covers the whole read; a peer that trickles
        // bytes cannot extend it.
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
            hasta - std::chrono::steady_clock::now());
        if (resta.count() <= 0) break;
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) break;
        char buf[65536];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        pendiente_.append(buf, static_cast<std::size_t>(n));
    }
    const auto pos = pendiente_.find(fin);
    // Time ran out or the peer closed: hands over what there is, without the marker. When it is
    // found, as with "ab|cd" and marker "|", "ab|" is returned and "cd" stays for the next read.
    if (pos == std::string::npos) return std::exchange(pendiente_, {});
    std::string r = pendiente_.substr(0, pos + fin.size());
    pendiente_.erase(0, pos + fin.size());
    return r;
}

RespuestaCruda ConexionCruda::leerHastaCierre(std::chrono::milliseconds limite) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    std::string datos = std::exchange(pendiente_, {});
    bool cerrada = false;
    while (fd_.valido()) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
            hasta - std::chrono::steady_clock::now());
        if (resta.count() <= 0) break;
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) break;
        char buf[65536];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            // An orderly close and a socket error both count as closed; running out of time leaves
            // this false.
            cerrada = true;
            break;
        }
        datos.append(buf, static_cast<std::size_t>(n));
    }
    auto r = analizarRespuesta(datos);
    r.cerrada = cerrada;
    return r;
}

RespuestaCruda analizarRespuesta(const std::string& bytes) {
    RespuestaCruda r;
    r.todo = bytes;
    const auto fin = bytes.find("\r\n\r\n");
    if (!bytes.starts_with("HTTP/1.") || fin == std::string::npos) return r;
    r.estado = std::stoi(bytes.substr(9, 3));
    std::string_view cab(bytes.data(), fin);
    auto eol = cab.find("\r\n");
    while (eol != std::string_view::npos) {
        cab.remove_prefix(eol + 2);
        // The last header has no line end inside `cab`, so this becomes npos: substr then takes
        // the rest and the loop stops after it.
        eol = cab.find("\r\n");
        const auto linea = cab.substr(0, eol);
        const auto dp = linea.find(':');
        if (dp == std::string_view::npos) continue;
        auto v = linea.substr(dp + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        r.cabeceras.emplace_back(std::string(linea.substr(0, dp)), std::string(v));
    }
    r.cuerpo = bytes.substr(fin + 4);
    return r;
}

// Reads until the peer closes, so a server that keeps the connection open makes this wait for the
// full default limit.
RespuestaCruda pedir(int puerto, std::string_view bytes) {
    ConexionCruda c(puerto);
    c.enviar(bytes);
    return c.leerHastaCierre();
}

std::string solicitud(std::string_view metodo, std::string_view destino, int puerto,
                      std::vector<std::string> cabeceras, std::string_view cuerpo, bool conLargo) {
    std::string s = std::string(metodo) + " " + std::string(destino) + " HTTP/1.1\r\n";
    bool conHost = false;
    for (const auto& c : cabeceras) conHost = conHost || c.starts_with("Host:");
    if (!conHost) s += "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n";
    for (const auto& c : cabeceras) s += c + "\r\n";
    // An empty POST still announces a length of 0; passing false for `conLargo` allows requests
    // that give none.
    if (conLargo && (metodo == "POST" || !cuerpo.empty()))
        s += "Content-Length: " + std::to_string(cuerpo.size()) + "\r\n";
    s += "\r\n";
    s += cuerpo;
    return s;
}

}  // namespace norvek::pruebas
