/*
 * Prints a command's result as JSON and then derives the return code from that same value, so the
 * output is written even when an object's "ok" is not true.
 */
#include "remoto/salida_json.hpp"

#include "errores/errores.hpp"
#include "plataforma/consola.hpp"

namespace norvek {

bool okVerdadero(const json::Valor& v) {
    if (!v.is_object()) return false;
    const auto ok = v.find("ok");
    return ok != v.end() && ok->is_boolean() && ok->get<bool>();
}

int imprimirJSON(const json::Valor& valor, bool compacto) {
    plataforma::escribirSalida(json::escribir(valor, compacto) + "\n");
    if (valor.is_object() && !okVerdadero(valor)) return codigoDeTipo(TipoError::resultadoNoOk);
    return 0;
}

}  // namespace norvek
