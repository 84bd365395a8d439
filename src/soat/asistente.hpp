// The interactive SOAT registration.
#pragma once

#include <string>
#include <string_view>

#include "consola/consola.hpp"
#include "errores/errores.hpp"
#include "soat/soat.hpp"

namespace norvek {

// A required answer: asks `pregunta` until a non-empty line comes. Input that
// ends with nothing typed gives the interrupted-operation error.
Resultado<std::string> leerLinea(LectorLineas& lector, const Escritor& salida,
                                 std::string_view pregunta);

// Asks for the patient's document (unless `documentoInicial` is given),
// validates it, asks for the three documents, uploading local files at once,
// registers the request through `llamar` and shows the result block. Everything
// goes to `salida`.
ResultadoComando asistenteSoat(LectorLineas& lector, const Escritor& salida,
                               const LlamadaSoat& llamar, std::string_view documentoInicial);

}  // namespace norvek
