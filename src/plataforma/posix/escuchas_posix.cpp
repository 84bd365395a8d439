// Linux: the socket tables of /proc/net, which every account may read.
#include <arpa/inet.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/url.hpp"
#include "plataforma/escuchas.hpp"

namespace norvek::plataforma {

namespace {

constexpr std::string_view kEstadoEscucha = "0A";
constexpr std::string_view kEstadoEstablecida = "01";

using Direccion = std::array<unsigned char, 16>;

// An address of the table: 8 or 32 hexadecimal digits, each group of 8 a
// 32-bit word written in the machine's byte order.
std::optional<Direccion> direccionDeTabla(std::string_view hex, std::size_t bytes) {
    // An IPv4 address has 4 bytes, so 8 digits; an IPv6 one 16 bytes, so 32. Other lengths give
    // nullopt, which also keeps the indexing below in range.
    if (hex.size() != bytes * 2) return std::nullopt;
    Direccion d{};
    for (std::size_t w = 0; w < bytes / 4; ++w) {
        std::uint32_t palabra = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const int v = valorHex(hex[w * 8 + i]);
            if (v < 0) return std::nullopt;
            palabra = (palabra << 4) | static_cast<std::uint32_t>(v);
        }
        // Copying the word in machine order undoes the table's printing: on a little-endian
        // machine 0100007F becomes the bytes 7F 00 00 01, 127.0.0.1.
        std::memcpy(d.data() + w * 4, &palabra, 4);
    }
    return d;
}

Direccion direccion(const char* texto, int familia) {
    // An IPv4 address fills the first 4 bytes and the rest stay zero, as in direccionDeTabla, so
    // whole arrays can be compared.
    Direccion d{};
    ::inet_pton(familia, texto, d.data());
    return d;
}

// Calls `fila` with the fields of each row of `archivo` after its header, and
// stops at the first failure it returns. A table that does not exist (no IPv6)
// has no rows.
template <class F>
HechoSistema recorrerTabla(const char* archivo, F&& fila) {
    std::ifstream f(archivo);
    if (!f) {
        if (errno == ENOENT) return {};
        if (errno == EACCES) return fallaSistema(kErrorAccesoDenegado, std::strerror(errno));
        return fallaSistema(kErrorArchivoNoEncontrado, std::strerror(errno));
    }
    std::string linea;
    std::getline(f, linea);  // the header
    while (std::getline(f, linea)) {
        std::istringstream campos(linea);
        if (auto r = fila(campos); !r) return r;
    }
    if (f.bad())
        return fallaSistema(kErrorArchivoNoEncontrado, "no se pudo leer " + std::string(archivo));
    return {};
}

// Adds the owners of the listeners in `archivo` on `puerto` whose address is
// one of `aceptadas`. A table that does not exist (no IPv6) has no listener.
HechoSistema leerTabla(const char* archivo, std::size_t bytes, std::uint16_t puerto,
                       const std::vector<Direccion>& aceptadas,
                       std::vector<std::uint64_t>& duenos) {
    return recorrerTabla(archivo, [&](std::istringstream& campos) -> HechoSistema {
        std::string sl, local, remota, estado, colas, temporizador, reenvios, uid;
        if (!(campos >> sl >> local >> remota >> estado >> colas >> temporizador >> reenvios >>
              uid))
            return {};
        if (estado != kEstadoEscucha) return {};
        const auto dosPuntos = local.find(':');
        if (dosPuntos == std::string::npos) return {};
        unsigned long p = 0;
        const std::string_view textoPuerto = std::string_view(local).substr(dosPuntos + 1);
        if (std::from_chars(textoPuerto.data(), textoPuerto.data() + textoPuerto.size(), p, 16)
                    .ec != std::errc() ||
            p != puerto)
            return {};
        const auto d = direccionDeTabla(std::string_view(local).substr(0, dosPuntos), bytes);
        if (!d) return {};
        std::uint64_t dueno = 0;
        if (std::from_chars(uid.data(), uid.data() + uid.size(), dueno).ec != std::errc())
            return fallaSistema(kErrorParametro, "tabla de sockets ilegible");
        for (const auto& a : aceptadas) {
            if (*d == a) {
                duenos.push_back(dueno);
                break;
            }
        }
        return {};
    });
}

// "ADDRESS:PORT" of the table as an end; an IPv4 address in its mapped form.
std::optional<ExtremoTCP> extremoDeTabla(std::string_view texto, std::size_t bytes) {
    const auto dosPuntos = texto.find(':');
    if (dosPuntos == std::string_view::npos) return std::nullopt;
    unsigned long p = 0;
    const std::string_view textoPuerto = texto.substr(dosPuntos + 1);
    if (std::from_chars(textoPuerto.data(), textoPuerto.data() + textoPuerto.size(), p, 16).ec !=
            std::errc() ||
        p > 0xFFFF)
        return std::nullopt;
    const auto d = direccionDeTabla(texto.substr(0, dosPuntos), bytes);
    if (!d) return std::nullopt;
    ExtremoTCP e;
    if (bytes == 4) {
        e.direccion[10] = e.direccion[11] = 0xFF;
        std::memcpy(e.direccion.data() + 12, d->data(), 4);
    } else {
        e.direccion = *d;
    }
    e.puerto = static_cast<std::uint16_t>(p);
    return e;
}

// Adds every row of `archivo`. A table that does not exist (no IPv6) has none.
HechoSistema leerConexiones(const char* archivo, std::size_t bytes, std::vector<FilaTCP>& filas) {
    return recorrerTabla(archivo, [&](std::istringstream& campos) -> HechoSistema {
        std::string sl, local, remota, estado, colas, temporizador, reenvios, uid, espera, inodo;
        if (!(campos >> sl >> local >> remota >> estado >> colas >> temporizador >> reenvios >>
              uid >> espera >> inodo))
            return {};
        const auto l = extremoDeTabla(local, bytes);
        const auto r = extremoDeTabla(remota, bytes);
        FilaTCP fila;
        if (!l || !r ||
            std::from_chars(uid.data(), uid.data() + uid.size(), fila.dueno).ec != std::errc())
            return fallaSistema(kErrorParametro, "tabla de sockets ilegible");
        fila.local = *l;
        fila.remoto = *r;
        fila.establecida = estado == kEstadoEstablecida;
        fila.aceptada = inodo != "0";
        filas.push_back(fila);
        return {};
    });
}

}  // namespace

ResultadoSistema<std::vector<FilaTCP>> conexionesTCP() {
    std::vector<FilaTCP> filas;
    if (auto r = leerConexiones("/proc/net/tcp", 4, filas); !r) return std::unexpected(r.error());
    if (auto r = leerConexiones("/proc/net/tcp6", 16, filas); !r) return std::unexpected(r.error());
    return filas;
}

// An empty list means no listener was found, not a failure.
ResultadoSistema<std::vector<std::uint64_t>> duenosEscucha(Bucle bucle, std::uint16_t puerto) {
    std::vector<std::uint64_t> duenos;
    const Direccion cualquieraV6 = direccion("::", AF_INET6);
    if (bucle == Bucle::ipv4) {
        if (auto r =
                leerTabla("/proc/net/tcp", 4, puerto,
                          {direccion("127.0.0.1", AF_INET), direccion("0.0.0.0", AF_INET)}, duenos);
            !r)
            return std::unexpected(r.error());
        if (auto r = leerTabla("/proc/net/tcp6", 16, puerto,
                               {cualquieraV6, direccion("::ffff:127.0.0.1", AF_INET6)}, duenos);
            !r)
            return std::unexpected(r.error());
    } else {
        if (auto r = leerTabla("/proc/net/tcp6", 16, puerto,
                               {direccion("::1", AF_INET6), cualquieraV6}, duenos);
            !r)
            return std::unexpected(r.error());
    }
    return duenos;
}

// Answers user id 0, root, whatever the service's name, in the same terms as the uids of
// duenosEscucha.
ResultadoSistema<std::optional<std::uint64_t>> duenoServicio(std::string_view) {
    return std::optional<std::uint64_t>(0);
}

}  // namespace norvek::plataforma
