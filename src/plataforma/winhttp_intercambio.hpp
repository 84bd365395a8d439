// One request as WinHTTP's asynchronous mode carries it, apart from the calls
// themselves: which call comes next, what each completion leads to, when the
// proxy's challenge is answered and when the request is sent again, and how it
// ends. The calls go through `CapaWinHTTP`, which the Windows backend makes of
// the real functions on one request handle; tests give it a layer of their own.
//
// The rules it keeps, from WinHTTP's documentation:
// - A request in progress is ended by closing its handle ("WinHttpCloseHandle");
//   nothing else is done with the handle after that, and the request is over only
//   when WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING arrives: only then does `fin` run,
//   so that the buffers WinHTTP was given outlive its last use of them.
// - The proxy's 407 is answered once, with the proxy target only; the origin is
//   never given a credential ("Authentication in WinHTTP"). After that answer the
//   proxy credential is set again before each send, as the documentation's sample
//   does.
// - ERROR_WINHTTP_RESEND_REQUEST from the send or the wait for the answer sends
//   the request again on the same handle, a bounded number of times.
//
// Every event is delivered on one thread at a time (the backend's strand), and
// never from inside a call the driver is making.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "plataforma/cliente_http.hpp"
#include "plataforma/http_reglas.hpp"

namespace norvek::plataforma::winhttp {

// WinHTTP's own numbers for what the driver asks (the Windows backend checks
// them against winhttp.h).
inline constexpr std::uint32_t kOpcionPoliticaRedireccion = 88;  // WINHTTP_OPTION_REDIRECT_POLICY
inline constexpr std::uint32_t kRedireccionNunca = 0;            // ..._REDIRECT_POLICY_NEVER
inline constexpr std::uint32_t kOpcionDesactivar = 63;           // WINHTTP_OPTION_DISABLE_FEATURE
inline constexpr std::uint32_t kDesactivarCookies = 1;           // WINHTTP_DISABLE_COOKIES
inline constexpr std::uint32_t kOpcionPoliticaAutologon = 77;    // WINHTTP_OPTION_AUTOLOGON_POLICY
inline constexpr std::uint32_t kErrorReenviar = 12032;           // ERROR_WINHTTP_RESEND_REQUEST
inline constexpr int kEstadoAutenticacionProxy = 407;
// Sends after the first one asked by ERROR_WINHTTP_RESEND_REQUEST.
inline constexpr int kReenviosMaximos = 3;

// Whom a credential is for.
enum class Objetivo { servidor, proxy };

// The asynchronous calls, as a failure names them.
enum class Llamada { enviar, escribir, recibir, leer };

struct EsquemasOfrecidos {
    std::uint32_t ofrecidos = 0;
    std::uint32_t primero = 0;
    Objetivo objetivo = Objetivo::servidor;
};

// The calls on one open request handle. `enviar`, `escribir`, `recibir` and
// `leer` start an asynchronous call: true when it started (its completion, or
// its failure, is delivered later), false when it failed at once (the number in
// `ultimoError`). The others complete before they return.
class CapaWinHTTP {
public:
    virtual ~CapaWinHTTP() = default;
    virtual bool fijarOpcion(std::uint32_t opcion, std::uint32_t valor) = 0;
    // Every wait of the next phase, the one for the answer's header block included.
    virtual bool fijarEsperas(const http::Esperas& e) = 0;
    virtual bool agregarCabecera(std::string_view linea, bool reemplazar) = 0;
    // WinHttpSendRequest with the first piece of the body and the whole length.
    virtual bool enviar(std::string_view primero, std::uint32_t total) = 0;
    virtual bool escribir(std::string_view datos) = 0;  // WinHttpWriteData
    virtual bool recibir() = 0;                         // WinHttpReceiveResponse
    virtual std::optional<int> estado() = 0;            // the answer's status
    virtual std::optional<EsquemasOfrecidos> esquemas() = 0;
    // The user and password, or none for the process's own logon.
    virtual bool fijarCredenciales(
        Objetivo objetivo, std::uint32_t esquema,
        const std::optional<std::pair<std::string, std::string>>& usuarioYClave) = 0;
    virtual std::string cabeceras() = 0;  // the raw header block, as UTF-8
    virtual std::optional<std::uint64_t> largoDeclarado() = 0;
    virtual bool leer(std::span<char> destino) = 0;  // WinHttpReadData
    // WinHttpCloseHandle on the request: HANDLE_CLOSING follows, later.
    virtual void cerrar() = 0;
    virtual std::uint32_t ultimoError() = 0;
};

// What one request needs besides its handle.
struct PedidoWinHTTP {
    const SolicitudHTTP* solicitud = nullptr;  // outlives the request
    bool conProxy = false;
    // The credential written in the proxy URL, if any.
    std::optional<std::pair<std::string, std::string>> credencialProxy;
    std::size_t limite2xx = 0;
    std::size_t limiteOtros = 0;
    std::optional<Contexto::Reloj::time_point> plazo;
};

class IntercambioWinHTTP {
public:
    using AlTerminar = std::function<void(ResultadoHTTP)>;
    IntercambioWinHTTP(CapaWinHTTP& capa, PedidoWinHTTP pedido, AlTerminar fin);

    // Sets the request's options and headers and sends it.
    void arrancar();

    // Completions of the calls started.
    void alEnviar();                   // WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE
    void alEscribir(std::uint32_t n);  // ..._WRITE_COMPLETE
    void alRecibir();                  // ..._HEADERS_AVAILABLE
    void alLeer(std::uint32_t n);      // ..._READ_COMPLETE
    void alFallar(Llamada llamada, std::uint32_t error);  // ..._REQUEST_ERROR
    void alCerrarse();                                    // ..._HANDLE_CLOSING: the end

    // The context was cancelled, or its deadline passed: the handle is closed.
    void cancelar();
    void vencer();
    // The engine stops: the request ends with no answer, whatever had arrived.
    void abandonar();

    // Whether the handle has been closed (or is being closed).
    bool cerrado() const { return fase_ == Fase::cerrando || fase_ == Fase::terminado; }
    bool terminado() const { return fase_ == Fase::terminado; }

private:
    enum class Fase { inicio, enviando, escribiendo, recibiendo, leyendo, cerrando, terminado };

    void enviarPedido();
    void escribirSiguiente();
    void pedirRespuesta();
    void tomarRespuesta();
    void leerSiguiente();
    bool prepararFase();
    void terminar(std::string porque);

    CapaWinHTTP& capa_;
    PedidoWinHTTP pedido_;
    AlTerminar fin_;
    Fase fase_ = Fase::inicio;
    std::span<const std::string_view> trozos_;
    std::size_t trozo_ = 0;    // the piece being written
    std::size_t escrito_ = 0;  // of it, the bytes already written
    int reenvios_ = 0;
    // The proxy's challenge, once answered: its scheme, set again before each send.
    std::optional<std::uint32_t> esquemaProxy_;
    bool credencialDelProceso_ = false;
    bool cancelado_ = false;
    RespuestaHTTP respuesta_;
    http::Fin desenlace_;
    std::optional<http::CuerpoLimitado> cuerpo_;
    std::optional<std::uint64_t> declarado_;
    std::uint64_t recibidos_ = 0;
    std::optional<ResultadoHTTP> resultado_;
    // Where WinHTTP writes what it reads; it must live until HANDLE_CLOSING.
    std::array<char, 65536> lectura_{};
};

}  // namespace norvek::plataforma::winhttp
