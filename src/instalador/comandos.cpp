// The commands instalar and desinstalar: both run elevated.
#include "main/comandos.hpp"
#include "instalador/elevacion.hpp"
#include "instalador/instalador.hpp"

namespace norvek::comandos {

ResultadoComando instalar(const opcionesComunes& o) {
    return conAdministrador("instalar", o, instalarCompleto);
}

ResultadoComando desinstalar(const opcionesComunes& o) {
    return conAdministrador("desinstalar", o, desinstalarCompleto);
}

}  // namespace norvek::comandos
