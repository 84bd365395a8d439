// The local bridge: a loopback HTTP server that lets back-end applications on
// this machine reach the remote service with the installation's token.
//
// The HTTP side (servidor.cpp) reads requests and writes answers; everything
// that decides what a request gets lives here, as plain functions over plain
// data, so that it can be tested without sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bloques.hpp"
#include "base/contexto.hpp"
#include "config/config.hpp"
#include "errores/errores.hpp"
#include "puente/bitacora.hpp"
#include "puente/metricas.hpp"
#include "remoto/caminos.hpp"
#include "remoto/json.hpp"
#include "remoto/rutas.hpp"
#include "remoto/solicitud.hpp"
#include "remoto/urls.hpp"

namespace norvek {

inline constexpr std::size_t kLimiteJSON = 16384;
inline constexpr std::size_t kLimiteDocumento = 62980096;

// What the bridge writes back: a status and a JSON body. The HTTP side adds
// the fixed headers and closes the connection after it.
struct RespuestaLocal {
    unsigned estado = 200;
    std::string cuerpo;
    // The Content-Type of a non-empty body.
    std::string_view tipo = kTipoJSON;
    static constexpr std::string_view kTipoJSON = "application/json; charset=utf-8";
};

// The Content-Type of the metrics' exposition text.
inline constexpr std::string_view kTipoMetricas = "text/plain; version=0.0.4; charset=utf-8";

RespuestaLocal responderJSON(unsigned estado, std::string cuerpoListo);
RespuestaLocal responderJSON(unsigned estado, const json::Valor& valor);
// The answer to a failure, by the outcome its record stands for (puente/desenlaces.hpp).
RespuestaLocal responderError(const Error& e);
RespuestaLocal sobreDeError(unsigned estado, std::string_view mensaje);

// The 8 concurrency slots. Taking one never waits.
class SemaforoCupos {
public:
    explicit SemaforoCupos(int total) : total_(total), libres_(total) {}
    bool tomar();
    void liberar();
    int libres() const { return libres_.load(); }
    int total() const { return total_; }

private:
    const int total_;
    std::atomic<int> libres_;
};

// One taken slot, released when it goes out of scope.
class Cupo {
public:
    Cupo() = default;
    explicit Cupo(SemaforoCupos* s) : s_(s) {}
    Cupo(Cupo&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Cupo& operator=(Cupo&& o) noexcept {
        if (this != &o) {
            if (s_) s_->liberar();
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }
    ~Cupo() {
        if (s_) s_->liberar();
    }
    bool tomado() const { return s_ != nullptr; }

private:
    SemaforoCupos* s_ = nullptr;
};

// The bytes the bridge holds for request bodies and for answers not yet handed
// over, at most `limite` of them. Bodies take their share block by block as the
// bytes arrive, so a client that announces much and sends little holds little.
class PresupuestoBytes {
public:
    explicit PresupuestoBytes(std::size_t limite) : limite_(limite) {}
    // Takes `n` bytes when they fit under the limit; false otherwise.
    bool tomar(std::size_t n);
    // Takes `n` bytes already held elsewhere (an answer that has come), even past the
    // limit: what comes next finds less room.
    void cargar(std::size_t n) { usados_.fetch_add(n); }
    void devolver(std::size_t n) { usados_.fetch_sub(n); }
    std::size_t usados() const { return usados_.load(); }
    std::size_t limite() const { return limite_.load(); }
    void fijarLimite(std::size_t n) { limite_ = n; }

private:
    std::atomic<std::size_t> limite_;
    std::atomic<std::size_t> usados_{0};
};

// Bytes taken from a budget, given back when it goes out of scope.
class CargaPresupuesto {
public:
    CargaPresupuesto() = default;
    CargaPresupuesto(PresupuestoBytes* p, std::size_t n) : p_(p), n_(n) {
        if (p_) p_->cargar(n_);
    }
    CargaPresupuesto(CargaPresupuesto&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    CargaPresupuesto& operator=(CargaPresupuesto&& o) noexcept {
        if (this != &o) {
            if (p_) p_->devolver(n_);
            p_ = std::exchange(o.p_, nullptr);
            n_ = std::exchange(o.n_, 0);
        }
        return *this;
    }
    ~CargaPresupuesto() {
        if (p_) p_->devolver(n_);
    }

private:
    PresupuestoBytes* p_ = nullptr;
    std::size_t n_ = 0;
};

// A request body as it arrives: blocks taken one after another as the bytes come,
// never the declared length in advance, so that a client that announces a large
// body and sends little holds little. The blocks are handed to the remote call as
// they are, never joined into one copy. A body that fits its first block (every
// JSON body does) lies in one piece.
class CuerpoEnBloques {
public:
    CuerpoEnBloques() = default;
    CuerpoEnBloques(CuerpoEnBloques&& o) noexcept;
    CuerpoEnBloques& operator=(CuerpoEnBloques&& o) noexcept;
    ~CuerpoEnBloques();

    // From here on each new block is taken from `p` (and given back with the body).
    void limitarCon(PresupuestoBytes* p) { presupuesto_ = p; }
    // Appends `datos`; `falta` is how much more the body may still grow by after
    // them (no block is made larger than that). False, with nothing more added,
    // when the budget has no room for the next block.
    bool agregar(std::string_view datos, std::size_t falta = 0);
    // Where the next bytes of a body that may still grow by `falta` (more than 0) are
    // read straight into: what is left of the last block, or a new block taken as
    // agregar takes it, never more than `falta`. Empty when the budget has no room
    // for the new block. The bytes count once confirmar says how many came.
    std::span<char> espacio(std::size_t falta);
    void confirmar(std::size_t n);
    // Whether the next espacio takes a new block (there is none yet, or the last is full).
    bool lleno() const {
        return bloques_.empty() || bloques_.back().usado == bloques_.back().capacidad;
    }
    // Whether a block was refused by the budget.
    bool sinPresupuesto() const { return sinPresupuesto_; }
    std::size_t size() const { return total_; }
    bool empty() const { return total_ == 0; }
    // The pieces in order, pointing into the blocks; valid until the next agregar.
    const std::vector<std::string_view>& trozos() const { return vistas_; }
    // The whole body when it lies in one block (empty when there is none).
    std::string_view unico() const;
    std::size_t cantidadBloques() const { return bloques_.size(); }
    // Where the blocks of every body come from and go back to (base/bloques.hpp):
    // the server gives its kept blocks back when it is at rest.
    static ReservaBloques& reserva();
    // The bytes its blocks hold, filled or not.
    std::size_t capacidad() const {
        std::size_t n = 0;
        for (const auto& b : bloques_) n += b.capacidad;
        return n;
    }

private:
    struct Bloque {
        std::unique_ptr<char[]> datos;
        std::size_t capacidad = 0;
        std::size_t usado = 0;
    };
    std::vector<Bloque> bloques_;
    std::vector<std::string_view> vistas_;  // of the filled part of each block
    std::size_t total_ = 0;
    PresupuestoBytes* presupuesto_ = nullptr;
    std::size_t tomado_ = 0;  // bytes of the budget its blocks hold
    bool sinPresupuesto_ = false;
};

// The request header as the bridge looks at it: views of the bytes the server's
// parser holds, alive while the header is worked on.
struct CabeceraLocal {
    std::string_view metodo;
    std::string_view destino;  // the request target as received
    std::vector<std::pair<std::string_view, std::string_view>> campos;

    // Every value of a field (names compared without regard to case).
    std::vector<std::string_view> valores(std::string_view nombre) const;
    // The first value, or "".
    std::string_view valor(std::string_view nombre) const;
    bool tiene(std::string_view nombre) const;
};

// The route name of a local path for one kind of route (remoto/rutas.hpp), or none.
std::optional<std::string_view> rutaLocal(TipoRuta tipo, std::string_view ruta);

// What a request whose header has been read gets.
struct PlanInmediato {
    RespuestaLocal respuesta;
};
// Read the declared body, then forward it. No slot is held while the body comes: it
// is taken when the remote call starts (see puente::ocupar).
struct PlanConCuerpo {
    TipoRuta tipo;
    std::string ruta;
    std::size_t largo = 0;
};
// Forward a status or operation query (no body): its remote call starts at once, on
// the slot taken here.
struct PlanConsulta {
    std::string clave;  // empty for the status query
    Cupo lugar;
};
using PlanSolicitud = std::variant<PlanInmediato, PlanConCuerpo, PlanConsulta>;

// Where a forwarded request stands: its answer is known, or a remote call is
// due, whose outcome gives the next step. The server makes the calls without
// blocking its event loop.
struct PasoReenvio;
struct LlamadaPuente {
    ClienteRemoto cliente;
    LlamadaRemota llamada;
    std::size_t rutaMetrica = kMetricaOperaciones;  // where the call is counted (metricas.hpp)
    std::function<PasoReenvio(LecturaRemota)> luego;
};
struct PasoReenvio {
    std::variant<RespuestaLocal, LlamadaPuente> paso;
};

struct puente {
    std::shared_ptr<almacenConfig> almacen;
    std::atomic<long long> puerto{0};
    // The longest remote call, that of a document; it sizes the server's write
    // time-out and the grace of a shutdown.
    std::chrono::seconds espera{kPlazoDocumento};
    // Time from the start of a connection to the end of its request's body.
    std::chrono::milliseconds lecturaSolicitud{std::chrono::seconds(120)};
    // Connections held at once. Past it, a new connection takes the place of the
    // oldest one still waiting for its request's header; with none such, it is
    // refused with 503. Far above the 8 slots and the health checks a server sees,
    // it bounds what silent or slow connections can hold.
    std::atomic<std::size_t> conexionesMaximas{512};
    // A slot is held by one remote call, from its start until its outcome is known;
    // never while a body arrives or an answer goes out.
    SemaforoCupos cupos{8};
    // The bytes of request bodies being received or forwarded, and of answers not
    // yet handed over: as many as the slots' largest bodies. A body that finds no
    // room for its next bytes gets 503.
    PresupuestoBytes bytesCuerpos{8 * kLimiteDocumento};
    // A body that brings no byte for this long gets 408, as one past lecturaSolicitud.
    std::chrono::milliseconds sinProgreso{std::chrono::seconds(30)};
    // A stop waits espera + this for the requests in progress.
    std::chrono::milliseconds margenCierre{std::chrono::seconds(30)};
    Metricas metricas;
    // Where forwarded requests are logged; none: not logged. Set before serving.
    std::unique_ptr<BitacoraSolicitudes> bitacora;
    // The server's event loops; 0 leaves their number to the platform.
    int lazos = 0;
    // Set before anything is served: whether the bridge listens on [::1] as well as
    // on 127.0.0.1 (false where the machine has no IPv6 loopback).
    std::atomic<bool> escuchaIPv6{false};

    // The dispatch of one request, decided on its header. `rutaMetrica`, when
    // given, receives the route the request is counted under (metricas.hpp).
    PlanSolicitud ServeHTTP(const CabeceraLocal& c, std::size_t* rutaMetrica = nullptr);
    bool solicitudLocal(const CabeceraLocal& c) const;
    // A slot, or the 503 answer when all are taken.
    std::variant<Cupo, RespuestaLocal> ocupar();
    // The 503 answer when every slot is taken now; none when one is free.
    std::optional<RespuestaLocal> sinCupoLibre();

    // The forwarding handlers, run once the body (if any) has been read. `ctx`
    // ends when the local client goes away. `cuerpo` must outlive every step.
    // A JSON route is sent as its record in the route table says, whatever its kind.
    PasoReenvio reenviarJSON(const Contexto& ctx, std::string_view ruta, std::string_view cuerpo);
    PasoReenvio reenviarConsulta(const Contexto& ctx, std::string_view clave);
    PasoReenvio reenviarDocumento(const Contexto& ctx, std::string_view ruta,
                                  const CuerpoEnBloques& cuerpo, std::string_view tipoContenido,
                                  std::string_view clave);
    // The client for the next forwarded request. Requests with the same proxy
    // setting share one, and with it its open connections to the remote
    // service; a changed setting gets a new client from the next request on.
    // `cfg` is the configuration the request was read under.
    Resultado<ClienteRemoto> clienteRemoto(const MapaConfig& cfg);

    // The routes' URLs and the token of `cfg`, worked out once per configuration map:
    // the next request under a changed configuration gets those of the new one.
    std::shared_ptr<const DestinosRemotos> destinos(const MapaConfig& cfg);

    // The answer to GET /v1/metricas.
    RespuestaLocal responderMetricas();

private:
    std::mutex muDestinos_;
    std::shared_ptr<const DestinosRemotos> destinos_;
    std::mutex muCliente_;
    std::string proxyCliente_;
    ClienteRemoto cliente_;
};

std::unique_ptr<puente> nuevoPuente(std::string rutaConfig, long long puerto);

// The decoded path of a request target, without its query; none when the
// target or its escapes are malformed. For an absolute target, `host` receives
// its host (with port).
std::optional<std::string> rutaDeDestino(std::string_view destino, std::string* host = nullptr);

namespace textos {
inline constexpr std::string_view kSoloLocales =
    "El puente admite únicamente clientes backend locales.";
inline constexpr std::string_view kRutaNoEncontrada = "Ruta no encontrada.";
inline constexpr std::string_view kClaveOperacionInvalida = "Clave de operación inválida.";
inline constexpr std::string_view kContentLength = "Content-Length único y válido requerido.";
inline constexpr std::string_view kCuerpoNoObjeto = "El cuerpo debe ser un objeto JSON.";
inline constexpr std::string_view kCargaAgotada = "Tiempo de carga agotado.";
inline constexpr std::string_view kFueraDeLimite = "Tamaño de solicitud fuera del límite.";
inline constexpr std::string_view kRequiereJSON = "Se requiere Content-Type application/json.";
inline constexpr std::string_view kRequiereMultipart =
    "Se requiere multipart/form-data con boundary.";
inline constexpr std::string_view kConfigNoDisponible = "Configuración no disponible o insegura.";
inline constexpr std::string_view kDemasiadasSolicitudes =
    "Hay demasiadas solicitudes en curso. Reintente en breve.";
inline constexpr std::string_view kActualizarProtocolo =
    "El servidor requiere actualizar el protocolo de agendamiento.";
}  // namespace textos

}  // namespace norvek
