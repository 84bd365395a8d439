/*
 * Compares a source's three values with the expected constants; a missing value equals none of
 * them.
 */
#include "plataforma/registro_eventos.hpp"

namespace norvek::plataforma {

bool origenCompleto(const ValoresOrigenEventos& v) {
    return v.propio == kOrigenPropio && v.archivoMensajes == kArchivoMensajesEventos &&
           v.tiposAdmitidos == kTiposAdmitidos;
}

}  // namespace norvek::plataforma
