/*
 * Answers chequeo with the noDisponible error, whatever its arguments.
 */
#include "main/comandos.hpp"
#include "main/pendientes.hpp"

namespace norvek::comandos {

ResultadoComando chequeo(const std::vector<std::string>&) {
    return noDisponible("chequeo-general");
}

}  // namespace norvek::comandos
