/*
 * Answers subir with the noDisponible error, whatever its arguments.
 */
#include "main/comandos.hpp"
#include "main/pendientes.hpp"

namespace norvek::comandos {

ResultadoComando subir(const std::vector<std::string>&) {
    return noDisponible("subir");
}

}  // namespace norvek::comandos
