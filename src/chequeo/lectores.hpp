// The readers of the remote service's answers, shared by the waitlist and SOAT commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remoto/json.hpp"

namespace norvek {

// The elements of the array under `clave` that are objects, in order; nothing
// when the member is absent or not an array.
std::vector<json::Valor> lista(const json::Valor& respuesta, std::string_view clave);
// A whole number from a JSON number, the fraction dropped toward zero; 0 otherwise.
long long numero(const json::Valor& valor);
// A whole number as printed: a number decoded as a whole one with all its
// digits, any other number through `numero`, anything else "0".
std::string enteroTexto(const json::Valor& valor);

// The texts below come from the remote service: they are returned with their
// control characters replaced (textoSeguro), ready to be printed.
//
// The failure text: `mensaje` when a non-empty string, else `error` when a string, else "".
std::string mensajeDe(const json::Valor& respuesta);
// Whether `ok` is the boolean true.
bool esOk(const json::Valor& respuesta);
// A member's plain text: strings as they are, other values as JSON (whole numbers
// with all their digits), absent as "".
std::string textoDe(const json::Valor& respuesta, std::string_view clave);

}  // namespace norvek
