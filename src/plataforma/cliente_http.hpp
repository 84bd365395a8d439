// The HTTP client facility: one request at a time per call, safe to share
// between threads. Redirections are never followed: a 3xx is an answer.
#pragma once

#include <boost/asio/ts/netfwd.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/contexto.hpp"
#include "errores/errores.hpp"

namespace norvek::plataforma {

// A request body, not copied: views of the caller's memory, sent one after
// another. Most bodies are one piece; a large one received in blocks goes out as
// those blocks, whose list (like the blocks) belongs to the caller.
class CuerpoHTTP {
public:
    CuerpoHTTP() = default;
    // Several pieces; `trozos` must outlive the call, like the bytes.
    explicit CuerpoHTTP(std::span<const std::string_view> trozos) : varios_(trozos) {}
    // One piece: anything that reads as a string_view.
    template <class T>
    requires std::convertible_to<const T&, std::string_view> CuerpoHTTP(const T& uno) : uno_(uno) {}

    std::span<const std::string_view> trozos() const {
        return varios_.empty() ? std::span<const std::string_view>(&uno_, 1) : varios_;
    }
    std::size_t size() const {
        std::size_t n = 0;
        for (auto t : trozos()) n += t.size();
        return n;
    }
    bool empty() const { return size() == 0; }
    // Whether the pieces, one after another, are exactly `otro`.
    bool igualA(std::string_view otro) const {
        if (otro.size() != size()) return false;
        for (auto t : trozos()) {
            if (otro.substr(0, t.size()) != t) return false;
            otro.remove_prefix(t.size());
        }
        return true;
    }

private:
    std::string_view uno_;
    std::span<const std::string_view> varios_;
};

struct SolicitudHTTP {
    std::string metodo;
    std::string url;
    std::vector<std::pair<std::string, std::string>> cabeceras;
    // The body, not copied: it must outlive the call. None for a request without body.
    std::optional<CuerpoHTTP> cuerpo;
    // Whether sending it twice does no harm. Only such a request may go out on
    // a connection kept from an earlier one: when a kept connection turns out
    // dead, the client sends the request again on a new one (WinHTTP does so
    // by itself), and the first copy may already have been acted on.
    bool repetible = false;
};

struct RespuestaHTTP {
    int estado = 0;
    std::vector<std::pair<std::string, std::string>> cabeceras;  // names as received
    std::string cuerpo;             // at most the limit that applied to this status
    bool cuerpoIncompleto = false;  // reading the body failed before its end or the limit
};

// Why no answer was obtained.
struct SinRespuesta {
    bool cancelado = false;  // the context was cancelled (not merely expired)
    std::string detalle;     // for logs and tests; never shown with credentials
};

using ResultadoHTTP = std::variant<RespuestaHTTP, SinRespuesta>;

class ClienteHTTP {
public:
    virtual ~ClienteHTTP() = default;
    // Sends `s` under the deadline and cancellation of `ctx`. The body of a 2xx
    // answer is read up to `limite2xx` bytes, any other up to `limiteOtros`;
    // reading stops there.
    virtual ResultadoHTTP enviar(const Contexto& ctx, const SolicitudHTTP& s, std::size_t limite2xx,
                                 std::size_t limiteOtros) = 0;
};

// Which proxy a client uses: a fixed one (configured), or the one that the
// process environment names for each URL.
struct EleccionProxy {
    std::string fijo;      // empty: take it from the environment
    bool directo = false;  // no proxy at all (the local bridge)
};

// Makes a client. `proxy` has been validated by the caller.
Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy& proxy);

// Whether this platform's client can speak TLS to an https proxy. Where it
// cannot, such a proxy is refused rather than spoken to in the clear.
bool proxyTLSAdmitido();

// Sends requests for the handlers of one event loop without blocking it: a
// server's loop hands a request over and goes on serving until the answer comes.
// Every call is made from the loop's own thread (or, once the loop has stopped,
// from the one thread that finishes it off).
class MotorHTTP {
public:
    using AlTerminar = std::function<void(ResultadoHTTP)>;
    virtual ~MotorHTTP() = default;
    // Sends `s` through `cliente` (made by crearClienteHTTP) under the deadline and
    // cancellation of `ctx`, with the limits of ClienteHTTP::enviar. `fin` runs
    // once with the result, from the loop. `s` and its body must stay alive and
    // unchanged until then.
    virtual void enviar(std::shared_ptr<ClienteHTTP> cliente, const Contexto& ctx,
                        const SolicitudHTTP& s, std::size_t limite2xx, std::size_t limiteOtros,
                        AlTerminar fin) = 0;
    // Ends every request still under way, each `fin` with no answer, and waits
    // for whatever they run elsewhere. For a loop that has stopped: the `fin`s
    // may post work that its next run carries out.
    virtual void detener() = 0;
};

std::unique_ptr<MotorHTTP> crearMotorHTTP(boost::asio::io_context& io);

}  // namespace norvek::plataforma
