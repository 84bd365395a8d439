#include "config/permisos.hpp"

#include <algorithm>
#include <array>

#include "config/config.hpp"

namespace norvek {

namespace {
constexpr std::array<std::string_view, 7> kCuentasAmplias = {
    "S-1-1-0",       // Everyone
    "S-1-5-11",      // Authenticated Users
    "S-1-5-32-545",  // Users
    "S-1-5-4",       // Interactive
    "S-1-5-7",       // Anonymous Logon
    "S-1-5-32-546",  // Guests
    "S-1-5-2",       // Network
};
}  // namespace

bool esCuentaAmplia(std::string_view sid) {
    return std::ranges::find(kCuentasAmplias, sid) != kCuentasAmplias.end();
}

Hecho evaluarListaAcceso(const plataforma::ListaAcceso& lista) {
    using plataforma::EstadoListaAcceso;
    switch (lista.estado) {
        case EstadoListaAcceso::accesoDenegado:
            return falla(errSinPermiso());
        case EstadoListaAcceso::otraFalla:
            return falla(errConfig(std::string(textos::kPermisosNoVerificados)));
        case EstadoListaAcceso::sinLista:
            return falla(errConfig(std::string(textos::kPermisosSinRestringir)));
        case EstadoListaAcceso::lista:
        case EstadoListaAcceso::entradaIlegible:
            break;
    }
    for (const auto& entrada : lista.entradas) {
        if (entrada.tipo == plataforma::kTipoPermitido && esCuentaAmplia(entrada.sid)) {
            return falla(errConfig(std::string(textos::kPermisosAmplios)));
        }
    }
    if (lista.estado == EstadoListaAcceso::entradaIlegible) {
        return falla(errConfig(std::string(textos::kPermisosNoVerificados)));
    }
    return {};
}

Hecho verificarPermisosConfig(const std::string& ruta) {
    return evaluarListaAcceso(plataforma::leerListaAcceso(ruta));
}

}  // namespace norvek
