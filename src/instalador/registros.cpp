/*
 * Makes, protects and deletes the request log's folder, whose path carpetaBitacora derives from
 * the configuration's. Preparing tries to create the folder with its list and, when one exists,
 * opens it and sets that list again; both ways end in the same restriction step. Deleting is
 * separate, shares no state with it and reports nothing.
 */
#include "instalador/registros.hpp"

#include "config/config.hpp"
#include "plataforma/anexos.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/escritura.hpp"
#include "puente/bitacora.hpp"

namespace norvek {

std::string sddlCarpetaRegistros(std::string_view sid) {
    std::string s(textos::kSDDLCarpetaRegistros);
    if (!sid.empty()) {
        // Two entries because the rights differ by place: the first has no inheritance flags and
        // stays on the folder, while OIIO passes the second to files without applying it to the
        // folder.
        s.append("(A;;0x1000e3;;;").append(sid).append(")");
        s.append("(A;OIIO;0x100084;;;").append(sid).append(")");
    }
    return s;
}

Hecho prepararCarpetaRegistros(const std::string& rutaConfig, std::string_view sid,
                               plataforma::SeguridadArchivos& seguridad) {
    const std::string carpeta = carpetaBitacora(rutaConfig);
    const std::string sddl = sddlCarpetaRegistros(sid);
    auto fallo = [&](std::string_view texto) {
        return falla(errConfig(formato(textos::kNoPrepararRegistros, {carpeta, texto})));
    };
    if (auto creada = seguridad.crearCarpetaProtegida(carpeta, sddl); !creada) {
        if (creada.error().codigo != plataforma::kErrorYaExiste) return fallo(creada.error().texto);
        // The folder lies in the configuration's, which only the system and the
        // Administrators may write: an existing one is an earlier installation's.
        auto abierta = seguridad.retenerCarpeta(carpeta);
        if (!abierta) return fallo(abierta.error().texto);
        if (abierta->enlace) return fallo(textos::kRegistrosEsEnlace);
        if (auto r = abierta->carpeta->aplicarSDDL(sddl, /*protegido=*/true); !r)
            return fallo(r.error().texto);
    }
    // Runs for a new folder and an existing one alike, once the block above has released its hold.
    if (auto r = plataforma::restringirCarpetaAnexos(carpeta); !r) return fallo(r.error().texto);
    return {};
}

Hecho prepararCarpetaRegistros(const std::string& rutaConfig, std::string_view sid) {
    return prepararCarpetaRegistros(rutaConfig, sid, plataforma::seguridadArchivos());
}

void borrarCarpetaRegistros(const std::string& rutaConfig) {
    const std::string carpeta = carpetaBitacora(rutaConfig);
    // Looks at the entry itself, so a link is recognised before anything is listed or deleted
    // through it.
    const auto entrada = plataforma::buscarSinSeguirEnlace(carpeta);
    if (entrada.estado != plataforma::EstadoArchivo::ok || entrada.enlace || entrada.regular)
        return;
    if (const auto lista = plataforma::listarArchivos(carpeta)) {
        // The files go first because the folder is removed as an empty one; a file that cannot be
        // deleted does not stop the others.
        for (const auto& a : *lista) (void)plataforma::borrarArchivo(unirRuta(carpeta, a.nombre));
    }
    (void)plataforma::borrarCarpetaVacia(carpeta);
}

}  // namespace norvek
