// The program's error record and the error chain that carries it.
//
// Every failure the program detects itself travels as an `errorNorvek`; errors
// that come from the platform travel as plain text. Either may be wrapped under
// a prefix, and the inspectors look through the chain for the first record.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvek {

struct errorNorvek {
    std::string mensaje;
    int codigo = 2;
    int estadoHTTP = 0;
    std::string clave;
    bool sinPermiso = false;

    const std::string& Error() const { return mensaje; }
};

// Immutable, cheap to copy, safe to share between threads.
class Error {
public:
    Error(errorNorvek registro);  // NOLINT: a record is an error
    static Error plataforma(std::string texto);
    static Error interrumpida();

    // A new error whose message is `prefijo` followed by this one's message;
    // this error stays reachable for the inspectors.
    Error envolver(std::string_view prefijo) const;

    const std::string& mensaje() const;
    // The first record in the chain, or null when the chain holds none.
    const errorNorvek* registro() const;
    bool esInterrumpida() const;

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
Error errCodigo(std::string mensaje, int codigo);
// The error of a configuration without an access token.
Error errSinToken();

// Inspectors.
bool esSinPermiso(const Error& e);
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
