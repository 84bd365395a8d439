/*
 * Judges from a list of processes whether this one was started by the service manager and whether
 * a given one is present. When the list is missing or lacks the needed data, the answers stay
 * cautious: ask the dispatcher, or take the process as present.
 */
#include "plataforma/procesos.hpp"

#include <algorithm>

#include "base/url.hpp"

namespace norvek::plataforma {

namespace {

bool mismoNombre(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return minuscula(x) == minuscula(y); });
}

// The pointer leads into lista and is valid only while that list lives unchanged.
const ProcesoListado* buscar(const std::vector<ProcesoListado>& lista, std::uint32_t id) {
    const auto p = std::ranges::find(lista, id, &ProcesoListado::id);
    return p == lista.end() ? nullptr : &*p;
}

}  // namespace

OrigenProceso decidirOrigenProceso(const ResultadoSistema<std::vector<ProcesoListado>>& lista,
                                   std::uint32_t propio) {
    if (!lista) return OrigenProceso::preguntarDespachador;
    const ProcesoListado* yo = buscar(*lista, propio);
    if (yo == nullptr) return OrigenProceso::preguntarDespachador;
    // A parent that is gone is not the manager, which lives as long as Windows.
    const ProcesoListado* padre = yo->padre == propio ? nullptr : buscar(*lista, yo->padre);
    if (padre == nullptr) return OrigenProceso::consola;
    if (!mismoNombre(padre->nombre, kImagenAdministradorServicios)) return OrigenProceso::consola;
    if (!yo->creacion || !padre->creacion) return OrigenProceso::preguntarDespachador;
    // A real parent is not younger than its child, so a later creation time means the parent's id
    // was reused. Equal times still count as parent and child.
    if (*padre->creacion > *yo->creacion) return OrigenProceso::consola;
    return OrigenProceso::servicio;
}

bool procesoPresente(const ResultadoSistema<std::vector<ProcesoListado>>& lista, std::uint32_t id) {
    // Without a list nothing proves the process gone.
    if (!lista) return true;
    return buscar(*lista, id) != nullptr;
}

}  // namespace norvek::plataforma
