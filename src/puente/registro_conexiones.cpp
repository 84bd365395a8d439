#include "puente/registro_conexiones.hpp"

namespace norvek {

std::size_t lazoParaConexion(std::span<const std::size_t> servidas) {
    std::size_t menos = 0;
    for (std::size_t i = 1; i < servidas.size(); ++i)
        if (servidas[i] < servidas[menos]) menos = i;
    return menos != 0 && servidas[0] >= servidas[menos] + 2 ? menos : 0;
}

}  // namespace norvek
