// The common options of every parsed command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errores/errores.hpp"

namespace norvek {

struct opcionesComunes {
    std::string url;
    std::string proxy;
    long long puerto = 8585;
    bool silencioso = false;
    bool borrarConfig = false;
    bool raw = false;

    bool operator==(const opcionesComunes&) const = default;
};

// Parses the arguments that follow `palabra` (used only in messages).
Resultado<opcionesComunes> analizar(std::string_view palabra, const std::vector<std::string>& args);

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
