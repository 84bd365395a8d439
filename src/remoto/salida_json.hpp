// The one printer of command results as JSON.
#pragma once

#include "remoto/json.hpp"

namespace norvek {

// Prints `valor` as JSON on standard output followed by a line feed; returns 5
// unless it is an object whose `ok` is the boolean true, else 0.
int imprimirJSON(const json::Valor& valor, bool compacto);

// Whether `valor` is an object whose `ok` is the boolean true.
bool okVerdadero(const json::Valor& valor);

}  // namespace norvek
