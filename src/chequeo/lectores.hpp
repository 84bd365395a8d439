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
// The failure text: `mensaje` when a non-empty string, else `error` when a string, else "".
std::string mensajeDe(const json::Valor& respuesta);
// Whether `ok` is the boolean true.
bool esOk(const json::Valor& respuesta);
// A member's plain text: strings as they are, other values as JSON, absent as "".
std::string textoDe(const json::Valor& respuesta, std::string_view clave);

}  // namespace norvek
