// Rules an HTTP backend follows whatever library carries the bytes: how long
// each phase of a request may wait, the proxy as a transport that speaks plain
// HTTP to it sees it, the body kept under its limit, the fields of an answer's
// header block, the outcome of a request that stopped, and a handle that a
// cancellation may close from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/contexto.hpp"
#include "plataforma/cliente_http.hpp"

namespace norvek::plataforma::http {

// A wait without limit.
inline constexpr int kSinLimite = -1;
// Connecting never waits longer than this, deadline or not.
inline constexpr int kLimiteConexionMs = 30000;

// Milliseconds each phase may wait (kSinLimite: no limit).
struct Esperas {
    int resolver = kSinLimite;
    int conectar = kLimiteConexionMs;
    int enviar = kSinLimite;
    int recibir = kSinLimite;  // each read, and the wait for the answer's header block
    bool operator==(const Esperas&) const = default;
};

// The waits left before `plazo` at `ahora`; none when the deadline has passed.
// Without a deadline only connecting is limited.
std::optional<Esperas> esperasHasta(std::optional<Contexto::Reloj::time_point> plazo,
                                    Contexto::Reloj::time_point ahora);

// A proxy URL as a transport takes it: "host:port" (an IPv6 host in brackets;
// the port of the scheme when none is given), the user information,
// percent-decoded, as the proxy's credential, and whether the proxy is spoken to
// in TLS (an https proxy).
struct ProxyTransporte {
    std::string servidor;
    std::optional<std::pair<std::string, std::string>> credencial;  // user, password
    bool tls = false;
    bool operator==(const ProxyTransporte&) const = default;
};
// None for a URL that is not http or https, has no host or a bad port or escape.
std::optional<ProxyTransporte> proxyTransporte(std::string_view url);

// Where a request for `url` goes, as both clients take it.
struct DestinoHTTP {
    bool tls = false;
    std::string esquema;  // "http" or "https"
    std::string host;     // without brackets: what is resolved and verified
    int puerto = 0;
    std::string servidor;   // "host:port", an IPv6 host in brackets
    std::string autoridad;  // the Host field: the port only when not the scheme's own
    std::string ruta;       // path and query as written, at least "/"
    bool operator==(const DestinoHTTP&) const = default;
};
// None for a URL a client does not send: not http or https, no host, a bad port
// or escape, user information (a credential in a URL is never sent), or a blank
// or control character anywhere (it would end the request line early).
std::optional<DestinoHTTP> destinoHTTP(std::string_view url);

// The body of an answer, kept up to a limit.
class CuerpoLimitado {
public:
    CuerpoLimitado(std::string& destino, std::size_t limite) : destino_(destino), limite_(limite) {}
    // Appends what fits; false once the data went past the limit (the excess is dropped).
    bool agregar(std::string_view trozo);
    bool excedido() const { return excedido_; }

private:
    std::string& destino_;
    std::size_t limite_;
    bool excedido_ = false;
};

// Whether a body that ended after `recibidos` bytes fell short of the length its
// header declared (none: no Content-Length). Answers to HEAD, and 1xx, 204 and
// 304 answers, carry no body whatever they declare.
bool cuerpoCorto(std::optional<std::uint64_t> declarado, std::uint64_t recibidos,
                 std::string_view metodo, int estado);

// The fields of a header block ("HTTP/1.1 200 OK\r\nName: value\r\n..."): the
// status line is skipped, names are kept as received, values lose their leading
// blanks.
std::vector<std::pair<std::string, std::string>> camposDeCabecera(std::string_view bloque);

// How a request stopped.
struct Fin {
    bool cabecerasCompletas = false;  // a final answer's whole header block arrived
    bool cuerpoCompleto = false;      // its body was read to the end or to the limit
    bool cancelado = false;           // the context was cancelled (not merely expired)
    std::string detalle;              // why it stopped early; never a credential
    // The peer sent interim answers past any sensible count: the last of them is
    // taken as the answer, which no caller can use (a status below 200).
    bool provisionalFinal = false;
};
// An answer whose header block arrived is an answer, its body complete or not;
// anything else (a 1xx status included, unless `provisionalFinal`) is no answer.
ResultadoHTTP desenlace(RespuestaHTTP r, const Fin& fin);

// A handle closed exactly once: by a cancellation from another thread, or by
// its owner at the end. The owner takes the handle for each call through
// `abierto()`; once it is closed the owner stops using it.
template <class H, class Cierre>
class CierreUnico {
public:
    CierreUnico(H h, Cierre cierre) : h_(h), cierre_(std::move(cierre)) {}
    ~CierreUnico() { cerrar(); }
    CierreUnico(const CierreUnico&) = delete;
    CierreUnico& operator=(const CierreUnico&) = delete;

    // Closes the handle now unless it already is; safe from any thread.
    void cerrar() {
        std::lock_guard lock(mu_);
        if (cerrado_) return;
        cerrado_ = true;
        cierre_(h_);
    }
    // The handle while it is open.
    std::optional<H> abierto() const {
        std::lock_guard lock(mu_);
        if (cerrado_) return std::nullopt;
        return h_;
    }

private:
    mutable std::mutex mu_;
    H h_;
    Cierre cierre_;
    bool cerrado_ = false;
};

}  // namespace norvek::plataforma::http
