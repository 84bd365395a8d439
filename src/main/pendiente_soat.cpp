/*
 * Answers soat with the noDisponible error, whatever its arguments.
 */
#include "main/comandos.hpp"
#include "main/pendientes.hpp"

namespace norvek::comandos {

ResultadoComando soat(const std::vector<std::string>&) {
    return noDisponible("soat");
}

}  // namespace norvek::comandos
