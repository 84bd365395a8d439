// The deciding half of the configuration's permission check (`verificarPermisosConfig`
// fetches the list from the platform and hands it here): the file's access list
// may grant nothing to the broad accounts of the machine (plataforma::esCuentaAmplia).
#pragma once

#include <string_view>

#include "errores/errores.hpp"
#include "plataforma/archivos.hpp"

namespace norvek {

namespace textos {
inline constexpr std::string_view kPermisosNoVerificados =
    "No se pudieron verificar los permisos de la configuración.";
inline constexpr std::string_view kPermisosSinRestringir =
    "La configuración no tiene permisos restringidos. Ejecute de nuevo el instalador como "
    "Administrador.";
inline constexpr std::string_view kPermisosAmplios =
    "La configuración contiene credenciales y otros usuarios pueden leerla. Ejecute de nuevo el "
    "instalador como Administrador.";
}  // namespace textos

// Judges an access list as the platform reported it: an access-allowed entry for
// a broad account fails, whatever it grants; other entry types do not count; an
// empty list passes. Entries are judged in order, so a broad entry before an
// unreadable one decides.
Hecho evaluarListaAcceso(const plataforma::ListaAcceso& lista);

}  // namespace norvek
