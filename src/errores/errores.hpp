// The program's error record and the error chain that carries it.
//
// Every failure the program detects itself travels as an `errorNorvek`; errors
// that come from the platform travel as plain text. Either may be wrapped under
// a prefix, and the inspectors look through the chain for the first record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvek {

// What went wrong, as far as whoever ran the program needs to know: each kind
// has one exit code and one status of the bridge's answer (puente/desenlaces.hpp).
enum class TipoError {
    // Invalid input, configuration or permission, or a local failure (exit code 2).
    entrada,
    // No usable answer from the remote service or the bridge; the operation may
    // have been carried out all the same (exit code 3).
    sinRespuesta,
    // An answer that reports a failure (exit code 4).
    respuestaFallida,
    // A printed result whose `ok` is not true (exit code 5).
    resultadoNoOk,
};

// The process exit code of a kind.
constexpr int codigoDeTipo(TipoError tipo) {
    switch (tipo) {
        case TipoError::entrada:
            return 2;
        case TipoError::sinRespuesta:
            return 3;
        case TipoError::respuestaFallida:
            return 4;
        case TipoError::resultadoNoOk:
            return 5;
    }
    std::unreachable();
}

struct errorNorvek {
    std::string mensaje;
    TipoError tipo = TipoError::entrada;
    int estadoHTTP = 0;
    std::string clave;
    bool sinPermiso = false;

    const std::string& Error() const { return mensaje; }
    // The exit code this failure gives.
    int codigo() const { return codigoDeTipo(tipo); }
};

// Immutable, cheap to copy, safe to share between threads.
class Error {
public:
    Error(errorNorvek registro);  // NOLINT: a record is an error
    // An error the operating system reported, by its text; `numeroSistema` is
    // its error number (0 when there is none), kept for whoever needs to tell
    // failures apart.
    static Error plataforma(std::string texto, std::uint32_t numeroSistema = 0);
    static Error interrumpida();

    // A new error whose message is `prefijo` followed by this one's message;
    // this error stays reachable for the inspectors.
    Error envolver(std::string_view prefijo) const;

    const std::string& mensaje() const;
    // The first record in the chain, or null when the chain holds none.
    const errorNorvek* registro() const;
    bool esInterrumpida() const;
    // The operating system's error number of the first platform error in the
    // chain that has one; 0 when none has.
    std::uint32_t numeroSistema() const;

private:
    struct Nodo;
    explicit Error(std::shared_ptr<const Nodo> nodo) : nodo_(std::move(nodo)) {}
    std::shared_ptr<const Nodo> nodo_;
};

template <class T>
using Resultado = std::expected<T, Error>;
using Hecho = std::expected<void, Error>;

inline std::unexpected<Error> falla(Error e) {
    return std::unexpected<Error>(std::move(e));
}

// What every command returns: an exit number, used only when there is no error.
struct ResultadoComando {
    int numero = 0;
    std::optional<Error> error;
};

// Makers.
Error errEntrada(std::string mensaje);
Error errConfig(std::string mensaje);
Error errSinPermiso();
Error errRed(std::string_view mensaje, std::string_view clave);
Error errRespuesta(std::string mensaje);
Error errHTTP(int estado, std::string_view clave);
Error errDeTipo(std::string mensaje, TipoError tipo);
// The error of a configuration without an access token.
Error errSinToken();

// Inspectors.
bool esSinPermiso(const Error& e);
// The kind of the first record in the chain; `entrada` when there is none.
TipoError tipoDe(const Error& e);
int codigoSalida(const Error& e);
int estadoHTTPDe(const Error& e);
bool esInterrumpida(const Error& e);

// Text of an HTTP status for `errHTTP` ("HTTP %d: %s").
std::string textoEstadoHTTP(int estado);

// printf-style "%s" substitution with text arguments, in order; "%%" is a percent sign.
std::string formato(std::string_view plantilla, std::initializer_list<std::string_view> args);

namespace textos {
inline constexpr std::string_view kSinPermiso =
    "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola como "
    "Administrador.";
inline constexpr std::string_view kSinToken =
    "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.";
inline constexpr std::string_view kPendiente =
    " El resultado puede estar pendiente. Conserve la clave de operación ";
inline constexpr std::string_view kPendienteFin = " y los mismos archivos; no genere otra clave.";
inline constexpr std::string_view kInterrumpida = "Operación interrumpida.";
}  // namespace textos

}  // namespace norvek
