// The interactive registration on the "Chequeo General" waitlist.
#pragma once

#include <string_view>

#include "chequeo/chequeo.hpp"
#include "consola/consola.hpp"
#include "errores/errores.hpp"

namespace norvek {

// Asks for the document, shows the free days and hours, asks for an
// observation and a confirmation, and registers through `llamar`, settling
// with the operator the answers that need a decision (several persons with the
// number, already on the list, slot taken meanwhile). Every prompt, list and
// message goes to `salida`. Input that ends before an answer gives the
// interrupted-operation error. Nothing is registered before the confirmation.
ResultadoComando asistenteChequeo(LectorLineas& lector, const Escritor& salida,
                                  const LlamadaChequeo& llamar, std::string_view documentoInicial);

}  // namespace norvek
