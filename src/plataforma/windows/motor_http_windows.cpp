// Requests sent from an event loop on Windows: WinHTTP in asynchronous mode.
// Nothing blocks the loop and no thread waits inside a call: each request runs
// as the portable driver of winhttp_intercambio says, its calls made from a
// strand on the loop, its completions (which WinHTTP reports from threads of
// its own) posted back to that strand.
//
// What WinHTTP's documentation asks, and where it is kept:
// - "WinHttpSetStatusCallback": the callback is set on the session before its
//   connections and requests are made, which inherit it; each request handle
//   carries its record as the context value, so its notifications find it.
// - "WinHttpCloseHandle", "HINTERNET Handles in WinHTTP": a request in progress is
//   ended by closing its handle, never while another call on it is running (all
//   calls, the close included, are made from the request's strand), and nothing is
//   done with it afterwards. WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING is the last
//   notification: only then is the request over, its buffers and its record let go.
// - "WinHttpReadData", "WinHttpWriteData": in asynchronous mode the counts come in
//   the completion, never through the call's own pointer.
//
// A session never looks for a proxy itself: it is opened with the proxy that the
// request takes (proxyDeSolicitud) or with none. (The proxy belongs to the session
// rather than to the request handle because Wine honours it only there.) Every
// wait is derived from the context's deadline and set again before each phase;
// the deadline itself, like a cancellation, closes the handle.
#include <windows.h>
#include <winhttp.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <unordered_map>

#include "plataforma/cliente_http.hpp"
#include "plataforma/eleccion_proxy.hpp"
#include "plataforma/http_reglas.hpp"
#include "plataforma/propietario.hpp"
#include "plataforma/proxy_autenticacion.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/winhttp_windows.hpp"
#include "plataforma/winhttp_intercambio.hpp"

namespace norvek::plataforma {

namespace {

namespace asio = boost::asio;
using windows::aAncho;
using windows::aUTF8;
using winhttp::IntercambioWinHTTP;
using winhttp::Llamada;
using winhttp::Objetivo;

static_assert(http::kEsquemaBasic == WINHTTP_AUTH_SCHEME_BASIC &&
              http::kEsquemaNTLM == WINHTTP_AUTH_SCHEME_NTLM &&
              http::kEsquemaDigest == WINHTTP_AUTH_SCHEME_DIGEST &&
              http::kEsquemaNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE);
static_assert(winhttp::kOpcionPoliticaRedireccion == WINHTTP_OPTION_REDIRECT_POLICY &&
              winhttp::kRedireccionNunca == WINHTTP_OPTION_REDIRECT_POLICY_NEVER &&
              winhttp::kOpcionDesactivar == WINHTTP_OPTION_DISABLE_FEATURE &&
              winhttp::kDesactivarCookies == WINHTTP_DISABLE_COOKIES &&
              winhttp::kOpcionPoliticaAutologon == WINHTTP_OPTION_AUTOLOGON_POLICY &&
              winhttp::kErrorReenviar == ERROR_WINHTTP_RESEND_REQUEST &&
              winhttp::kEstadoAutenticacionProxy == HTTP_STATUS_PROXY_AUTH_REQ);

// A WinHTTP handle: of a session or a connection. (A request handle is closed by
// its driver, through CapaWin32.)
struct RasgosInternet {
    using Tipo = HINTERNET;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo h) noexcept { return h != nullptr; }
    static bool cerrar(Tipo h) noexcept { return WinHttpCloseHandle(h) != FALSE; }
};
using Internet = Propietario<RasgosInternet>;

// Names the failed call and its error number; nothing of the request itself.
std::string detalle(std::string_view paso, DWORD codigo) {
    return std::string(paso) + ": error " + std::to_string(codigo);
}

bool fijarOpcionDWORD(HINTERNET h, DWORD opcion, DWORD valor) {
    return WinHttpSetOption(h, opcion, &valor, sizeof valor) != FALSE;
}

std::wstring consultarTexto(HINTERNET h, DWORD que) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(h, que, nullptr, nullptr, &bytes, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring texto(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(h, que, nullptr, texto.data(), &bytes, nullptr)) return {};
    texto.resize(bytes / sizeof(wchar_t));
    return texto;
}

// ---------------------------------------------------------------------------------
// The proxy and the session.

// The proxy a request for `url` takes (proxyPara: the configured one, the
// environment's or the machine's WinHTTP setting; never one for a loopback
// destination), or none (nullopt). A request never goes out past a proxy it
// should use: one WinHTTP cannot speak to is an error here.
std::expected<std::optional<http::ProxyTransporte>, std::string> proxyDeSolicitud(
    const EleccionProxy& eleccion, std::string_view url) {
    const std::string urlProxy = proxyPara(eleccion, url).url;
    if (urlProxy.empty()) return std::nullopt;
    auto proxy = http::proxyTransporte(urlProxy);
    if (!proxy) return std::unexpected("proxy no utilizable por WinHTTP");
    // WinHTTP speaks to a proxy in plain TCP only: an https proxy is never used in the clear.
    if (proxy->tls) return std::unexpected("WinHTTP no habla TLS con un proxy https");
    return proxy;
}

void CALLBACK alAvisar(HINTERNET h, DWORD_PTR contexto, DWORD estado, LPVOID info, DWORD largo);

// An asynchronous session with the request's proxy, or with none, whose
// connections and requests report to alAvisar.
HINTERNET abrirSesion(const std::optional<http::ProxyTransporte>& proxy) {
    // No user agent of the session's own: each request carries the one its caller names.
    Internet sesion(proxy
                        ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                      aAncho(proxy->servidor).c_str(), nullptr, WINHTTP_FLAG_ASYNC)
                        : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr,
                                      WINHTTP_FLAG_ASYNC));
    if (!sesion) return nullptr;
    if (WinHttpSetStatusCallback(
            sesion.get(), alAvisar,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return nullptr;
    // TLS 1.2 and 1.3 where the system has them; older systems refuse 1.3 and keep 1.2.
    if (!fijarOpcionDWORD(
            sesion.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
            WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3))
        fijarOpcionDWORD(sesion.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                         WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
    return sesion.soltar();
}

// ---------------------------------------------------------------------------------
// The calls on one request handle.

// Sets every wait of the next phase: name resolution, connection, sending, each
// read, and the wait for the answer's header block, which WinHTTP keeps apart
// from the others (and which alone bounds that wait under Wine).
bool aplicarEsperas(HINTERNET h, const http::Esperas& e) {
    auto comoEntero = [](int ms) { return ms == http::kSinLimite ? -1 : ms; };
    if (!WinHttpSetTimeouts(h, comoEntero(e.resolver), comoEntero(e.conectar), comoEntero(e.enviar),
                            comoEntero(e.recibir)))
        return false;
    return fijarOpcionDWORD(
        h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
        e.recibir == http::kSinLimite ? INFINITE : static_cast<DWORD>(e.recibir));
}

class CapaWin32 final : public winhttp::CapaWinHTTP {
public:
    CapaWin32(HINTERNET h, DWORD_PTR contexto) : h_(h), contexto_(contexto) {}

    bool fijarOpcion(std::uint32_t opcion, std::uint32_t valor) override {
        return anotar(fijarOpcionDWORD(h_, opcion, valor));
    }
    bool fijarEsperas(const http::Esperas& e) override { return anotar(aplicarEsperas(h_, e)); }
    bool agregarCabecera(std::string_view linea, bool reemplazar) override {
        const std::wstring l = aAncho(linea);
        return anotar(
            WinHttpAddRequestHeaders(
                h_, l.c_str(), static_cast<DWORD>(l.size()),
                WINHTTP_ADDREQ_FLAG_ADD | (reemplazar ? WINHTTP_ADDREQ_FLAG_REPLACE : 0)) != FALSE);
    }
    bool enviar(std::string_view primero, std::uint32_t total) override {
        // The body goes out from the caller's memory, which outlives the request.
        void* datos = primero.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(primero.data());
        return anotar(WinHttpSendRequest(h_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, datos,
                                         static_cast<DWORD>(primero.size()), total,
                                         contexto_) != FALSE);
    }
    bool escribir(std::string_view d) override {
        return anotar(WinHttpWriteData(h_, d.data(), static_cast<DWORD>(d.size()), nullptr) !=
                      FALSE);
    }
    bool recibir() override { return anotar(WinHttpReceiveResponse(h_, nullptr) != FALSE); }
    std::optional<int> estado() override {
        DWORD estado = 0, tam = sizeof estado;
        if (!anotar(WinHttpQueryHeaders(h_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                        nullptr, &estado, &tam, nullptr) != FALSE))
            return std::nullopt;
        return static_cast<int>(estado);
    }
    std::optional<winhttp::EsquemasOfrecidos> esquemas() override {
        DWORD ofrecidos = 0, primero = 0, destino = 0;
        if (!anotar(WinHttpQueryAuthSchemes(h_, &ofrecidos, &primero, &destino) != FALSE))
            return std::nullopt;
        return winhttp::EsquemasOfrecidos{
            ofrecidos, primero,
            destino == WINHTTP_AUTH_TARGET_PROXY ? Objetivo::proxy : Objetivo::servidor};
    }
    bool fijarCredenciales(
        Objetivo objetivo, std::uint32_t esquema,
        const std::optional<std::pair<std::string, std::string>>& usuarioYClave) override {
        const DWORD destino =
            objetivo == Objetivo::proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
        // Null names: the process's own logon, for this target only.
        if (!usuarioYClave)
            return anotar(WinHttpSetCredentials(h_, destino, esquema, nullptr, nullptr, nullptr) !=
                          FALSE);
        const std::wstring usuario = aAncho(usuarioYClave->first);
        const std::wstring clave = aAncho(usuarioYClave->second);
        return anotar(WinHttpSetCredentials(h_, destino, esquema, usuario.c_str(), clave.c_str(),
                                            nullptr) != FALSE);
    }
    std::string cabeceras() override {
        return aUTF8(consultarTexto(h_, WINHTTP_QUERY_RAW_HEADERS_CRLF));
    }
    std::optional<std::uint64_t> largoDeclarado() override {
        const std::wstring v = consultarTexto(h_, WINHTTP_QUERY_CONTENT_LENGTH);
        if (v.empty() || v.size() > 19) return std::nullopt;
        std::uint64_t n = 0;
        for (wchar_t c : v) {
            if (c < L'0' || c > L'9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - L'0');
        }
        return n;
    }
    bool leer(std::span<char> destino) override {
        return anotar(WinHttpReadData(h_, destino.data(), static_cast<DWORD>(destino.size()),
                                      nullptr) != FALSE);
    }
    void cerrar() override { WinHttpCloseHandle(h_); }
    std::uint32_t ultimoError() override { return error_; }

private:
    bool anotar(bool bien) {
        if (!bien) error_ = GetLastError();
        return bien;
    }

    HINTERNET h_;
    DWORD_PTR contexto_;
    DWORD error_ = 0;
};

// ---------------------------------------------------------------------------------
// One request under way, from its open handle to HANDLE_CLOSING.

// The requests of one engine whose handles are open: what `detener` closes and waits for.
struct Registro {
    std::mutex mu;
    std::condition_variable cerrados;
    std::size_t abiertos = 0;
    std::unordered_map<const void*, std::weak_ptr<void>> activos;
};

struct Vinculo {
    Vinculo(asio::io_context& io, std::shared_ptr<Registro> r, std::shared_ptr<Internet> s)
        : hilo(asio::make_strand(io)),
          trabajo(asio::make_work_guard(io)),
          registro(std::move(r)),
          sesion(std::move(s)),
          plazo(hilo) {}

    asio::strand<asio::io_context::executor_type> hilo;
    // A request under way is work of the loop's, as a socket's pending read is.
    asio::executor_work_guard<asio::io_context::executor_type> trabajo;
    std::shared_ptr<Registro> registro;
    std::shared_ptr<Internet> sesion;  // outlives its connection
    Internet conexion;                 // closed after its request
    std::optional<CapaWin32> capa;
    std::optional<IntercambioWinHTTP> x;
    asio::steady_timer plazo;
    Contexto::Suscripcion suscripcion;
    std::shared_ptr<const void> dueno;
    // Holds the record alive from its handle's opening to HANDLE_CLOSING: the
    // context value WinHTTP hands back is this record.
    std::shared_ptr<Vinculo> propio;

    // Runs `paso` on the driver, from the strand.
    template <class F>
    void avisar(F paso) {
        asio::post(hilo, [yo = propio, paso = std::move(paso)]() mutable { paso(*yo->x); });
    }
    // HANDLE_CLOSING: the driver ends, and the record is let go.
    void alCerrarse() {
        auto yo = propio;
        const auto cuenta = yo->registro;
        asio::post(hilo, [yo]() mutable {
            yo->plazo.cancel();
            yo->suscripcion = Contexto::Suscripcion();
            yo->x->alCerrarse();
            {
                const std::lock_guard l(yo->registro->mu);
                yo->registro->activos.erase(yo.get());
            }
            yo->propio.reset();
        });
        // Counted only once its end is posted: whoever waits for the count then
        // finds that end on the loop.
        const std::lock_guard l(cuenta->mu);
        --cuenta->abiertos;
        cuenta->cerrados.notify_all();
    }
};

Llamada llamadaDe(DWORD_PTR api) {
    switch (api) {
        case API_SEND_REQUEST:
            return Llamada::enviar;
        case API_WRITE_DATA:
            return Llamada::escribir;
        case API_RECEIVE_RESPONSE:
            return Llamada::recibir;
        default:
            return Llamada::leer;
    }
}

// From WinHTTP's threads (or from inside a call, before it returns): each
// notification is copied and handed to the request's strand.
void CALLBACK alAvisar(HINTERNET, DWORD_PTR contexto, DWORD estado, LPVOID info, DWORD largo) {
    if (contexto == 0) return;  // a session or a connection
    auto* v = reinterpret_cast<Vinculo*>(contexto);
    switch (estado) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            return v->avisar([](IntercambioWinHTTP& x) { x.alEnviar(); });
        case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE: {
            const DWORD n = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
            return v->avisar([n](IntercambioWinHTTP& x) { x.alEscribir(n); });
        }
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            return v->avisar([](IntercambioWinHTTP& x) { x.alRecibir(); });
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            return v->avisar([largo](IntercambioWinHTTP& x) { x.alLeer(largo); });
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* r = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            const Llamada l = r != nullptr ? llamadaDe(r->dwResult) : Llamada::leer;
            const DWORD error = r != nullptr ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            return v->avisar([l, error](IntercambioWinHTTP& x) { x.alFallar(l, error); });
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            return v->alCerrarse();
        default:
            return;
    }
}

// ---------------------------------------------------------------------------------
// The engine.

class MotorWinHTTP final : public MotorHTTP {
public:
    explicit MotorWinHTTP(asio::io_context& io) : io_(io) {}
    ~MotorWinHTTP() override { detener(); }
    MotorWinHTTP(const MotorWinHTTP&) = delete;
    MotorWinHTTP& operator=(const MotorWinHTTP&) = delete;

    void enviar(std::shared_ptr<ClienteHTTP> cliente, const Contexto& ctx, const SolicitudHTTP& s,
                std::size_t limite2xx, std::size_t limiteOtros, AlTerminar fin) override {
        const EleccionProxy* eleccion = cliente ? windows::eleccionDe(*cliente) : nullptr;
        if (eleccion == nullptr)
            return terminarLuego(std::move(fin), {false, "cliente no admitido"});
        const EleccionProxy copia = *eleccion;
        // The client is held until the request's end (the bridge's own, or none for
        // the blocking client, which waits for that end itself).
        enviarCon(copia, std::move(cliente), ctx, s, limite2xx, limiteOtros, std::move(fin));
    }

    // Closes every request handle still open and waits for each HANDLE_CLOSING;
    // their ends run on the loop's next turn, each with no answer.
    void detener() override {
        detenido_ = true;
        std::vector<std::shared_ptr<Vinculo>> vivos;
        {
            const std::lock_guard l(registro_->mu);
            for (auto& [_, w] : registro_->activos)
                if (auto v = std::static_pointer_cast<Vinculo>(w.lock())) vivos.push_back(v);
        }
        // The loop has stopped: no handler of theirs runs meanwhile.
        for (auto& v : vivos) v->x->abandonar();
        vivos.clear();
        std::unique_lock l(registro_->mu);
        registro_->cerrados.wait(l, [&] { return registro_->abiertos == 0; });
    }

private:
    void enviarCon(const EleccionProxy& eleccion, std::shared_ptr<const void> dueno,
                   const Contexto& ctx, const SolicitudHTTP& s, std::size_t limite2xx,
                   std::size_t limiteOtros, AlTerminar fin);

    // The proxy's session, the connection and the request handle, reporting to the record.
    std::expected<std::shared_ptr<Vinculo>, std::string> abrir(
        const http::DestinoHTTP& lugar, const std::optional<http::ProxyTransporte>& proxy,
        const SolicitudHTTP& s);
    static void vigilar(const std::shared_ptr<Vinculo>& v, const Contexto& ctx);

    void terminarLuego(AlTerminar fin, SinRespuesta r) {
        asio::post(io_, [fin = std::move(fin), r = std::move(r)]() mutable { fin(std::move(r)); });
    }

    // The session for `proxy`, opened once and kept: WinHTTP keeps the open
    // connections (and TLS sessions) of a session for its later requests.
    std::shared_ptr<Internet> sesionPara(const std::optional<http::ProxyTransporte>& proxy) {
        const std::string clave = proxy ? proxy->servidor : std::string();
        const std::lock_guard l(mu_);
        auto& s = sesiones_[clave];
        if (!s) {
            auto nueva = std::make_shared<Internet>(abrirSesion(proxy));
            if (!nueva->valido()) {
                sesiones_.erase(clave);
                return nullptr;
            }
            s = std::move(nueva);
        }
        return s;
    }

    asio::io_context& io_;
    std::shared_ptr<Registro> registro_ = std::make_shared<Registro>();
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Internet>> sesiones_;
    bool detenido_ = false;
};

void MotorWinHTTP::enviarCon(const EleccionProxy& eleccion, std::shared_ptr<const void> dueno,
                             const Contexto& ctx, const SolicitudHTTP& s, std::size_t limite2xx,
                             std::size_t limiteOtros, AlTerminar fin) {
    if (detenido_ || ctx.cancelado())
        return terminarLuego(std::move(fin), {true, "cancelada antes de empezar"});
    if (ctx.vencido())
        return terminarLuego(std::move(fin), {false, "plazo vencido antes de empezar"});

    // The URL as the rules read it: host, port and path come from there.
    const auto lugar = http::destinoHTTP(s.url);
    if (!lugar) return terminarLuego(std::move(fin), {false, "URL no admitida"});
    auto proxy = proxyDeSolicitud(eleccion, s.url);
    if (!proxy) return terminarLuego(std::move(fin), {false, std::move(proxy.error())});
    auto abierto = abrir(*lugar, *proxy, s);
    if (!abierto) return terminarLuego(std::move(fin), {false, std::move(abierto.error())});
    const std::shared_ptr<Vinculo> v = std::move(*abierto);

    v->dueno = std::move(dueno);
    winhttp::PedidoWinHTTP pedido{.solicitud = &s,
                                  .conProxy = proxy->has_value(),
                                  .credencialProxy = *proxy ? (*proxy)->credencial : std::nullopt,
                                  .limite2xx = limite2xx,
                                  .limiteOtros = limiteOtros,
                                  .plazo = ctx.plazo()};
    // `fin` runs on the strand, on the loop, once HANDLE_CLOSING has come.
    v->x.emplace(*v->capa, std::move(pedido), std::move(fin));
    vigilar(v, ctx);
    asio::post(v->hilo, [v] { v->x->arrancar(); });
}

std::expected<std::shared_ptr<Vinculo>, std::string> MotorWinHTTP::abrir(
    const http::DestinoHTTP& lugar, const std::optional<http::ProxyTransporte>& proxy,
    const SolicitudHTTP& s) {
    // WinHTTP resends a request whose kept connection died before any answer:
    // one that must not go out twice takes a session, and so a connection, of its own.
    std::shared_ptr<Internet> sesion =
        s.repetible ? sesionPara(proxy) : std::make_shared<Internet>(abrirSesion(proxy));
    if (!sesion || !sesion->valido())
        return std::unexpected(detalle("WinHttpOpen", GetLastError()));

    auto v = std::make_shared<Vinculo>(io_, registro_, std::move(sesion));
    const std::wstring host = aAncho(lugar.servidor.substr(0, lugar.servidor.rfind(':')));
    v->conexion.reiniciar(WinHttpConnect(v->sesion->get(), host.c_str(),
                                         static_cast<INTERNET_PORT>(lugar.puerto), 0));
    if (!v->conexion) return std::unexpected(detalle("WinHttpConnect", GetLastError()));
    const std::wstring metodo = aAncho(s.metodo);
    const std::wstring objeto = aAncho(lugar.ruta);
    // The path goes out as the caller escaped it.
    const DWORD banderas = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                           (lugar.tls ? WINHTTP_FLAG_SECURE : 0);
    HINTERNET h = WinHttpOpenRequest(v->conexion.get(), metodo.c_str(), objeto.c_str(), L"HTTP/1.1",
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, banderas);
    if (h == nullptr) return std::unexpected(detalle("WinHttpOpenRequest", GetLastError()));
    // From here on the handle reports to this record, and is closed only by its driver.
    const auto contexto = reinterpret_cast<DWORD_PTR>(v.get());
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&contexto),
                          sizeof contexto)) {
        const DWORD e = GetLastError();
        WinHttpCloseHandle(h);  // no context: nothing of it reaches this record
        return std::unexpected(detalle("WINHTTP_OPTION_CONTEXT_VALUE", e));
    }
    v->capa.emplace(h, contexto);
    v->propio = v;
    const std::lock_guard l(registro_->mu);
    ++registro_->abiertos;
    registro_->activos.emplace(v.get(), std::weak_ptr<void>(v));
    return v;
}

// A cancellation and the deadline reach the driver on its strand; each closes the handle.
void MotorWinHTTP::vigilar(const std::shared_ptr<Vinculo>& v, const Contexto& ctx) {
    const std::weak_ptr<Vinculo> debil = v;
    v->suscripcion = ctx.alCancelar([debil] {
        if (auto w = debil.lock()) asio::post(w->hilo, [w] { w->x->cancelar(); });
    });
    if (const auto plazo = ctx.plazo()) {
        v->plazo.expires_at(*plazo);
        v->plazo.async_wait([debil](const boost::system::error_code& ec) {
            if (auto w = debil.lock(); w && !ec) w->x->vencer();
        });
    }
}

}  // namespace

std::unique_ptr<MotorHTTP> crearMotorHTTP(boost::asio::io_context& io) {
    return std::make_unique<MotorWinHTTP>(io);
}

}  // namespace norvek::plataforma
