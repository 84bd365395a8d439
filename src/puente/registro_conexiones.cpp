/*
 * Computes the choice of loop from the two count spans alone and keeps no state, so both must stay
 * unchanged during the call.
 */
#include "puente/registro_conexiones.hpp"

#include <algorithm>

namespace norvek {

std::size_t lazoParaConexion(std::span<const std::size_t> servidas,
                             std::span<const std::size_t> grandes) {
    constexpr std::size_t kPesoGrande = 2;  // beyond the one of its connection
    const auto grandesEn = [&](std::size_t i) {
        // Lets grandes be shorter than servidas, or empty.
        return i < grandes.size() ? grandes[i] : std::size_t{0};
    };
    const auto carga = [&](std::size_t i) { return servidas[i] + kPesoGrande * grandesEn(i); };
    const bool documentos = grandesEn(0) > 0 || grandesEn(1) > 0;
    const std::size_t n = documentos ? servidas.size() : std::min<std::size_t>(2, servidas.size());
    std::size_t menos = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (carga(i) < carga(menos)) menos = i;
    // Loads 3 and 1 give loop 1; 2 and 1 stay on 0. With servidas empty, the first test fails and
    // no load is read.
    return menos != 0 && carga(0) >= carga(menos) + 2 ? menos : 0;
}

}  // namespace norvek
