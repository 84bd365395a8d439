// The commands instalar and desinstalar: both run elevated.
#include "instalador/elevacion.hpp"
#include "instalador/instalador.hpp"

namespace norvek {

ResultadoComando comandoInstalar(const opcionesComunes& o) {
    return conAdministrador("instalar", o, instalarCompleto);
}

ResultadoComando comandoDesinstalar(const opcionesComunes& o) {
    return conAdministrador("desinstalar", o, desinstalarCompleto);
}

}  // namespace norvek
