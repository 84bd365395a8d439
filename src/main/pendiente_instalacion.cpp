/*
 * Answers instalar and desinstalar with the noDisponible error, and reports each start as not a
 * service run.
 */
#include "main/comandos.hpp"
#include "main/pendientes.hpp"

namespace norvek::comandos {

ResultadoComando instalar(const opcionesComunes&) {
    return noDisponible("instalar");
}
ResultadoComando desinstalar(const opcionesComunes&) {
    return noDisponible("desinstalar");
}
EjecucionServicio ejecutarComoServicioSiCorresponde() {
    return {};
}

}  // namespace norvek::comandos
