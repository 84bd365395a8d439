// The HTTP client on Windows: WinHTTP in synchronous mode, with a connection
// and a request handle of its own for each request, and one session per proxy
// kept by the client, so that later requests reuse its open connections.
//
// A session never looks for a proxy itself: it is opened with the proxy that
// the request takes (the configured one, or the one the environment names for
// its URL) or with none. (The proxy belongs to the session rather than to the
// request handle because Wine honours it only there.) Redirections are never
// followed, so a 3xx comes back as the answer. Every wait is derived from the
// context's deadline and set again before each phase. A cancellation closes the
// request handle from the cancelling thread, which is how WinHTTP ends a
// synchronous call in progress.
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <span>

#include "plataforma/cliente_http.hpp"
#include "plataforma/eleccion_proxy.hpp"
#include "plataforma/http_reglas.hpp"
#include "plataforma/manejador.hpp"
#include "plataforma/proxy_autenticacion.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma {

namespace {

using windows::aAncho;
using windows::aUTF8;

// A WinHTTP handle: of a session, a connection or a request.
struct RasgosInternet {
    using Tipo = HINTERNET;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo h) noexcept { return h != nullptr; }
    static bool cerrar(Tipo h) noexcept { return WinHttpCloseHandle(h) != FALSE; }
};
using Internet = Manejador<RasgosInternet>;

// A request handle may be closed by a cancellation from another thread.
struct CerrarInternet {
    void operator()(HINTERNET h) const { RasgosInternet::cerrar(h); }
};
using Solicitud = http::CierreUnico<HINTERNET, CerrarInternet>;

// Names the failed call and its error number; nothing of the request itself.
std::string detalle(std::string_view paso, DWORD codigo) {
    return std::string(paso) + ": error " + std::to_string(codigo);
}

bool fijarOpcion(HINTERNET h, DWORD opcion, DWORD valor) {
    return WinHttpSetOption(h, opcion, &valor, sizeof valor) != FALSE;
}

// Sets every wait of the next phase: name resolution, connection, sending,
// each read, and the wait for the answer's header block, which WinHTTP keeps
// apart from the others.
bool aplicarEsperas(HINTERNET h, const http::Esperas& e) {
    auto comoEntero = [](int ms) { return ms == http::kSinLimite ? -1 : ms; };
    if (!WinHttpSetTimeouts(h, comoEntero(e.resolver), comoEntero(e.conectar), comoEntero(e.enviar),
                            comoEntero(e.recibir)))
        return false;
    return fijarOpcion(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                       e.recibir == http::kSinLimite ? INFINITE : static_cast<DWORD>(e.recibir));
}

static_assert(http::kEsquemaBasic == WINHTTP_AUTH_SCHEME_BASIC &&
              http::kEsquemaNTLM == WINHTTP_AUTH_SCHEME_NTLM &&
              http::kEsquemaDigest == WINHTTP_AUTH_SCHEME_DIGEST &&
              http::kEsquemaNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE);

// Answers the proxy's challenge on `h` as `a` says: with the proxy URL's user
// and password, or with the process's own logon (null names), which WinHTTP
// sends only where its logon policy allows: the low level, on this request,
// set only now that the proxy has asked.
bool responderAlProxy(HINTERNET h, const http::AutenticacionProxy& a, const std::wstring& usuario,
                      const std::wstring& clave) {
    if (a.credencial == http::CredencialProxy::sesionDelProceso) {
        return fijarOpcion(h, WINHTTP_OPTION_AUTOLOGON_POLICY,
                           WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW) &&
               WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, a.esquema, nullptr, nullptr,
                                     nullptr);
    }
    return WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, a.esquema, usuario.c_str(),
                                 clave.c_str(), nullptr) != FALSE;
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

std::optional<std::uint64_t> largoDeclarado(HINTERNET h) {
    const std::wstring v = consultarTexto(h, WINHTTP_QUERY_CONTENT_LENGTH);
    if (v.empty() || v.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (wchar_t c : v) {
        if (c < L'0' || c > L'9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return n;
}

// A session with the request's proxy, or with none.
HINTERNET abrirSesion(const std::optional<http::ProxyTransporte>& proxy) {
    // No user agent of the session's own: each request carries the one its caller names.
    HINTERNET sesion =
        proxy ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                            aAncho(proxy->servidor).c_str(), nullptr, 0)
              : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    if (sesion == nullptr) return nullptr;
    // TLS 1.2 and 1.3 where the system has them; older systems refuse 1.3 and keep 1.2.
    if (!fijarOpcion(sesion, WINHTTP_OPTION_SECURE_PROTOCOLS,
                     WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3))
        fijarOpcion(sesion, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
    return sesion;
}

class ClienteWinHTTP final : public ClienteHTTP {
public:
    explicit ClienteWinHTTP(EleccionProxy proxy) : proxy_(std::move(proxy)) {}

    ResultadoHTTP enviar(const Contexto& ctx, const SolicitudHTTP& s, std::size_t limite2xx,
                         std::size_t limiteOtros) override;

private:
    // The session for `proxy`, opened once and kept: WinHTTP keeps the open
    // connections (and TLS sessions) of a session for its later requests.
    // Sessions are safe to share between threads; each user holds it alive.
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

    EleccionProxy proxy_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Internet>> sesiones_;
};

ResultadoHTTP ClienteWinHTTP::enviar(const Contexto& ctx, const SolicitudHTTP& s,
                                     std::size_t limite2xx, std::size_t limiteOtros) {
    RespuestaHTTP r;
    http::Fin fin;
    auto terminar = [&](std::string porque) {
        fin.detalle = std::move(porque);
        fin.cancelado = ctx.cancelado();
        return http::desenlace(std::move(r), fin);
    };
    auto esperas = [&]() { return http::esperasHasta(ctx.plazo(), Contexto::Reloj::now()); };

    if (ctx.cancelado()) return terminar("cancelada antes de empezar");
    if (!esperas()) return terminar("plazo vencido antes de empezar");
    if (s.cuerpo && s.cuerpo->size() > std::numeric_limits<DWORD>::max())
        return terminar("cuerpo demasiado grande para WinHTTP");

    // The URL as the rules read it: host, port and path come from there.
    const auto lugar = http::destinoHTTP(s.url);
    if (!lugar) return terminar("URL no admitida");
    const std::wstring host = aAncho(lugar->servidor.substr(0, lugar->servidor.rfind(':')));
    const std::wstring objeto = aAncho(lugar->ruta);

    // A request never goes out past a proxy it should use: one that WinHTTP
    // cannot speak to ends the request here.
    // (proxyPara: the configured one, the environment's or the machine's WinHTTP
    // setting; never one for a loopback destination.)
    const std::string urlProxy = proxyPara(proxy_, s.url).url;
    std::optional<http::ProxyTransporte> proxy;
    if (!urlProxy.empty()) {
        proxy = http::proxyTransporte(urlProxy);
        if (!proxy) return terminar("proxy no utilizable por WinHTTP");
        // WinHTTP speaks to a proxy in plain TCP only: an https proxy is never
        // used in the clear.
        if (proxy->tls) return terminar("WinHTTP no habla TLS con un proxy https");
    }

    // WinHTTP resends a request whose kept connection died before any answer:
    // one that must not go out twice takes a session, and so a connection, of its own.
    const std::shared_ptr<Internet> sesion =
        s.repetible ? sesionPara(proxy) : std::make_shared<Internet>(abrirSesion(proxy));
    if (!sesion || !sesion->valido()) return terminar(detalle("WinHttpOpen", GetLastError()));
    Internet conexion(
        WinHttpConnect(sesion->get(), host.c_str(), static_cast<INTERNET_PORT>(lugar->puerto), 0));
    if (!conexion.valido()) return terminar(detalle("WinHttpConnect", GetLastError()));
    const std::wstring metodo = aAncho(s.metodo);
    // The path goes out as the caller escaped it.
    const DWORD banderas = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                           (lugar->tls ? WINHTTP_FLAG_SECURE : 0);
    HINTERNET abierta = WinHttpOpenRequest(conexion.get(), metodo.c_str(), objeto.c_str(),
                                           L"HTTP/1.1", nullptr, nullptr, banderas);
    if (abierta == nullptr) return terminar(detalle("WinHttpOpenRequest", GetLastError()));
    Solicitud solicitud(abierta, CerrarInternet{});
    // Ends before `solicitud`: a cancellation never touches a handle already closed here.
    auto suscripcion = ctx.alCancelar([&solicitud] { solicitud.cerrar(); });

    const auto h = solicitud.abierto();
    if (!h) return terminar("cancelada");
    if (!fijarOpcion(*h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER))
        return terminar(detalle("WINHTTP_OPTION_REDIRECT_POLICY", GetLastError()));
    fijarOpcion(*h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
    for (const auto& [nombre, valor] : s.cabeceras) {
        const std::wstring linea = aAncho(nombre + ": " + valor);
        if (!WinHttpAddRequestHeaders(*h, linea.c_str(), static_cast<DWORD>(linea.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD))
            return terminar(detalle("WinHttpAddRequestHeaders", GetLastError()));
    }
    // WinHTTP states the length of POST and PUT bodies; an empty body of another method must
    // still say that it is there.
    if (s.cuerpo && s.cuerpo->empty() && s.metodo != "POST" && s.metodo != "PUT")
        WinHttpAddRequestHeaders(*h, L"Content-Length: 0", static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

    // The body goes out from the caller's memory, again if the proxy asks for its
    // credential: its first piece with the request, the others written after it.
    const std::span<const std::string_view> trozos =
        s.cuerpo ? s.cuerpo->trozos() : std::span<const std::string_view>();
    void* datos = trozos.empty() ? nullptr : const_cast<char*>(trozos.front().data());
    const DWORD largoPrimero = trozos.empty() ? 0 : static_cast<DWORD>(trozos.front().size());
    const DWORD largo = s.cuerpo ? static_cast<DWORD>(s.cuerpo->size()) : 0;
    std::wstring usuarioProxy, claveProxy;
    if (proxy && proxy->credencial) {
        usuarioProxy = aAncho(proxy->credencial->first);
        claveProxy = aAncho(proxy->credencial->second);
    }
    bool credencialDada = false;
    DWORD estado = 0;
    for (;;) {
        auto e = esperas();
        if (!e) return terminar("plazo vencido");
        auto hs = solicitud.abierto();
        if (!hs) return terminar("cancelada");
        if (!aplicarEsperas(*hs, *e))
            return terminar(detalle("WinHttpSetTimeouts", GetLastError()));
        if (!WinHttpSendRequest(*hs, nullptr, 0, datos, largoPrimero, largo, 0))
            return terminar(detalle("WinHttpSendRequest", GetLastError()));
        for (std::size_t i = 1; i < trozos.size(); ++i) {
            std::string_view resto = trozos[i];
            while (!resto.empty()) {
                hs = solicitud.abierto();
                if (!hs) return terminar("cancelada");
                DWORD escritos = 0;
                if (!WinHttpWriteData(*hs, resto.data(), static_cast<DWORD>(resto.size()),
                                      &escritos))
                    return terminar(detalle("WinHttpWriteData", GetLastError()));
                if (escritos == 0) return terminar("WinHttpWriteData: nada escrito");
                resto.remove_prefix(escritos);
            }
        }
        e = esperas();
        if (!e) return terminar("plazo vencido");
        hs = solicitud.abierto();
        if (!hs) return terminar("cancelada");
        if (!aplicarEsperas(*hs, *e))
            return terminar(detalle("WinHttpSetTimeouts", GetLastError()));
        if (!WinHttpReceiveResponse(*hs, nullptr))
            return terminar(detalle("WinHttpReceiveResponse", GetLastError()));
        hs = solicitud.abierto();
        if (!hs) return terminar("cancelada");
        DWORD tam = sizeof estado;
        if (!WinHttpQueryHeaders(*hs, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 nullptr, &estado, &tam, nullptr))
            return terminar(detalle("WINHTTP_QUERY_STATUS_CODE", GetLastError()));
        // The proxy's first challenge is answered (with its URL's credential, or with the
        // process's logon for Negotiate and NTLM); a second 407 is the answer.
        if (estado != HTTP_STATUS_PROXY_AUTH_REQ || !proxy || credencialDada) break;
        DWORD ofrecidos = 0, primero = 0, destino = 0;
        if (!WinHttpQueryAuthSchemes(*hs, &ofrecidos, &primero, &destino)) break;
        const auto autenticacion =
            http::autenticacionParaProxy(ofrecidos, proxy->credencial.has_value());
        if (!autenticacion || !responderAlProxy(*hs, *autenticacion, usuarioProxy, claveProxy))
            break;
        credencialDada = true;
    }

    const auto hc = solicitud.abierto();
    if (!hc) return terminar("cancelada");
    r.estado = static_cast<int>(estado);
    r.cabeceras =
        http::camposDeCabecera(aUTF8(consultarTexto(*hc, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
    const auto declarado = largoDeclarado(*hc);
    fin.cabecerasCompletas = true;

    http::CuerpoLimitado cuerpo(r.cuerpo,
                                (estado >= 200 && estado <= 299) ? limite2xx : limiteOtros);
    std::uint64_t recibidos = 0;
    std::array<char, 65536> trozo;
    for (;;) {
        if (ctx.cancelado()) return terminar("cancelada");
        const auto e = esperas();
        if (!e) return terminar("plazo vencido");
        const auto hl = solicitud.abierto();
        if (!hl) return terminar("cancelada");
        if (!aplicarEsperas(*hl, *e))
            return terminar(detalle("WinHttpSetTimeouts", GetLastError()));
        DWORD leidos = 0;
        if (!WinHttpReadData(*hl, trozo.data(), static_cast<DWORD>(trozo.size()), &leidos))
            return terminar(detalle("WinHttpReadData", GetLastError()));
        recibidos += leidos;
        // The limit: what is past it is never read.
        if (leidos > 0 && !cuerpo.agregar(std::string_view(trozo.data(), leidos))) break;
        if (leidos == 0) {
            // A connection closed early can look like the end of the body.
            if (http::cuerpoCorto(declarado, recibidos, s.metodo, r.estado))
                return terminar("cuerpo más corto que su Content-Length");
            break;
        }
    }
    fin.cuerpoCompleto = true;
    return terminar("");
}

}  // namespace

Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy& proxy) {
    return std::shared_ptr<ClienteHTTP>(std::make_shared<ClienteWinHTTP>(proxy));
}

}  // namespace norvek::plataforma
