// The connections an event loop of the Linux HTTP client keeps, with the
// addresses of the names it resolved and the TLS sessions it agreed.
#include <sys/socket.h>

#include <cerrno>

#include "plataforma/posix/conexion_http_posix.hpp"

namespace norvek::plataforma::posix {

namespace {

// Kept connections per loop, and how long one may wait for its next request.
constexpr std::size_t kConexionesGuardadas = 16;
constexpr auto kEdadMaxima = std::chrono::seconds(118);
// How long the addresses of a name are taken as they were found.
constexpr auto kVidaNombre = std::chrono::seconds(60);

}  // namespace

bool sigueAbierta(Conexion& c) {
    if (c.buffer.size() != 0) return false;
    for (SSL* h :
         {c.tls ? c.tls->native_handle() : nullptr, c.tunel ? c.tunel->native_handle() : nullptr})
        // Records decrypted or not yet, and bytes handed to TLS but not taken.
        if (h != nullptr && (SSL_has_pending(h) == 1 || BIO_ctrl_pending(SSL_get_rbio(h)) > 0))
            return false;
    char b;
    const ssize_t n = ::recv(c.sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return pareceAbierta(n, errno);
}

std::unique_ptr<Conexion> Reserva::tomar(const std::string& clave) {
    const auto ahora = Reloj::now();
    // Those kept too long go, whatever they lead to (a proxy no longer used, say).
    std::erase_if(libres_, [&](const auto& c) { return ahora - c->guardada >= kEdadMaxima; });
    for (std::size_t i = libres_.size(); i-- > 0;) {
        if (libres_[i]->clave != clave) continue;
        auto c = std::move(libres_[i]);
        libres_.erase(libres_.begin() + static_cast<std::ptrdiff_t>(i));
        if (sigueAbierta(*c)) return c;
    }
    return nullptr;
}

void Reserva::guardar(std::unique_ptr<Conexion> c) {
    c->guardada = Reloj::now();
    if (libres_.size() >= kConexionesGuardadas) libres_.erase(libres_.begin());
    libres_.push_back(std::move(c));
}

void Reserva::vaciar() {
    libres_.clear();
    sesiones_.clear();
    nombres_.clear();
}

std::optional<tcp::resolver::results_type> Reserva::direcciones(const std::string& nombre) {
    const auto it = nombres_.find(nombre);
    if (it == nombres_.end()) return std::nullopt;
    if (Reloj::now() - it->second.first >= kVidaNombre) {
        nombres_.erase(it);
        return std::nullopt;
    }
    return it->second.second;
}

void Reserva::recordarDirecciones(const std::string& nombre, tcp::resolver::results_type lista) {
    if (nombres_.size() >= kConexionesGuardadas && !nombres_.contains(nombre)) nombres_.clear();
    nombres_[nombre] = {Reloj::now(), std::move(lista)};
}

void Reserva::olvidarDirecciones(const std::string& nombre) {
    nombres_.erase(nombre);
}

Reserva::SesionTLS Reserva::sesion(const std::string& clave) const {
    const auto it = sesiones_.find(clave);
    if (it == sesiones_.end()) return nullptr;
    return SesionTLS(SSL_SESSION_dup(it->second.get()));
}

void Reserva::recordarSesion(const std::string& clave, SSL* h) {
    // A copy, not the connection's own session: OpenSSL marks that one as never to be
    // resumed when the connection is freed without TLS's goodbye, as the connections
    // that are not kept are here, and it would then never be offered again.
    const SSL_SESSION* propia = SSL_get0_session(h);
    SesionTLS s(propia ? SSL_SESSION_dup(propia) : nullptr);
    if (!s || !SSL_SESSION_is_resumable(s.get())) return;
    if (sesiones_.size() >= kConexionesGuardadas && !sesiones_.contains(clave)) sesiones_.clear();
    sesiones_[clave] = std::move(s);
}

}  // namespace norvek::plataforma::posix
