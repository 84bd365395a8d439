// The common options of every parsed command.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "constantes/constantes.hpp"
#include "errores/errores.hpp"

namespace norvek {

struct opcionesComunes {
    std::string url;
    std::string proxy;
    long long puerto = constantes::kPuertoPredeterminado;
    bool silencioso = false;
    bool borrarConfig = false;
    bool raw = false;

    bool operator==(const opcionesComunes&) const = default;
};

// The option syntax of the common options, for every command with options of its own.
enum class TipoOpcion { interruptor, valor };

struct DefinicionOpcion {
    std::string_view nombre;
    TipoOpcion tipo;
};

// Every common option.
inline constexpr std::array<DefinicionOpcion, 7> kOpcionesComunes{{
    {"url", TipoOpcion::valor},
    {"proxy", TipoOpcion::valor},
    {"puerto", TipoOpcion::valor},
    {"silencioso", TipoOpcion::interruptor},
    {"borrar-config", TipoOpcion::interruptor},
    {"raw", TipoOpcion::interruptor},
    {"json", TipoOpcion::interruptor},
}};

// Parses the arguments that follow `palabra` (used only in messages), accepting
// the options of `aceptadas` (a subset of kOpcionesComunes) or all of them.
Resultado<opcionesComunes> analizar(std::string_view palabra, const std::vector<std::string>& args,
                                    std::span<const DefinicionOpcion> aceptadas);
Resultado<opcionesComunes> analizar(std::string_view palabra, const std::vector<std::string>& args);

// Reads options one at a time: one or two dashes, "=" values, switches that
// stand alone or take a boolean after "=", value options that take the next
// argument whatever it looks like. "--" is consumed and ends the options; a
// plain argument or a lone "-" ends them and is left. Prints nothing.
class LectorOpciones {
public:
    LectorOpciones(const std::vector<std::string>& args,
                   std::span<const DefinicionOpcion> definiciones)
        : args_(args), definiciones_(definiciones) {}

    // Reads the next option into `nombre` (the definition's name) and `valor`
    // ("true"/"false" for a switch). Returns false when the options have ended
    // (then `fallo` is empty) or on a fault (then `fallo` holds its text).
    bool siguiente(std::string_view& nombre, std::string& valor);

    // The index of the first argument not read as an option.
    std::size_t posicion() const { return pos_; }
    std::string fallo;

private:
    const std::vector<std::string>& args_;
    std::span<const DefinicionOpcion> definiciones_;
    std::size_t pos_ = 0;
};

// The faults of an option list: "Opción no válida para %s: %v" with the
// command word and the reader's fault, and "Argumento no esperado: %s".
Error errOpcionNoValida(std::string_view palabra, std::string_view fallo);
Error errArgumentoNoEsperado(std::string_view argumento);

// Reads a signed 64-bit integer the way the option syntax accepts it: decimal,
// 0x/0o/0b prefixes or a leading 0 for octal, underscores between digits, a sign.
// On failure `error` names the fault ("parse error" or "value out of range").
struct EnteroLeido {
    long long valor = 0;
    std::string_view error;  // empty on success
};
EnteroLeido leerEntero(std::string_view texto);

// A double-quoted text with backslash escapes, as the option faults show values.
std::string citar(std::string_view texto);

// Reads only `--puerto` from `args` with the same syntax, ignoring every fault:
// stops at the first fault or at the first argument that is not an option and
// keeps the last value read (a value that is not a number reads as 0).
long long leerPuertoServicio(const std::vector<std::string>& args, long long predeterminado);

}  // namespace norvek
