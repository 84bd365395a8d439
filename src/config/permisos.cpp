/*
 * Decides from an access list whether the configuration file may be used, stopping at the first
 * reason to refuse. `verificarPermisosConfig` fetches the list by path, while `cargarConfig` hands
 * over the list of the file it already holds open; both get the same judgement.
 */
#include "config/permisos.hpp"

#include "config/config.hpp"
#include "plataforma/sddl.hpp"

namespace norvek {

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
        // Not refused yet: the entries that could be read are judged first.
        case EstadoListaAcceso::entradaIlegible:
            break;
    }
    for (const auto& entrada : lista.entradas) {
        if (entrada.tipo == plataforma::kTipoPermitido && plataforma::esCuentaAmplia(entrada.sid)) {
            return falla(errConfig(std::string(textos::kPermisosAmplios)));
        }
    }
    // No broad grant was found, but the unreadable entry could be one, so the list cannot pass.
    if (lista.estado == EstadoListaAcceso::entradaIlegible) {
        return falla(errConfig(std::string(textos::kPermisosNoVerificados)));
    }
    return {};
}

Hecho verificarPermisosConfig(const std::string& ruta) {
    return evaluarListaAcceso(plataforma::leerListaAcceso(ruta));
}

}  // namespace norvek
