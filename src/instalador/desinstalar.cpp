// The uninstaller: `desinstalarCompleto`.
#include <vector>

#include "config/config.hpp"
#include "config/descubrimiento.hpp"
#include "constantes/constantes.hpp"
#include "instalador/instalador.hpp"
#include "instalador/permisos.hpp"
#include "instalador/registros.hpp"
#include "plataforma/borrado_reinicio.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/escritura.hpp"
#include "plataforma/programa.hpp"
#include "plataforma/registro_eventos.hpp"
#include "plataforma/servicios.hpp"
#include "servicio/control.hpp"

namespace norvek {

namespace {

void linea(std::string_view texto) {
    plataforma::escribirSalida(std::string(texto) + "\n");
}

// A file that is already gone counts as deleted.
plataforma::HechoSistema borrarSiExiste(const std::string& ruta) {
    // Two codes stand for the same outcome: Windows reports a missing file when the folder exists
    // and a missing path when the folder itself is gone.
    auto r = plataforma::borrarArchivo(ruta);
    if (!r && (r.error().codigo == plataforma::kErrorArchivoNoEncontrado ||
               r.error().codigo == plataforma::kErrorRutaNoEncontrada))
        return {};
    return r;
}

}  // namespace

// Failures up to the service's deletion end the run at once, with the files untouched. From there
// on, problems with the program or the configuration are collected, so one stubborn file does not
// keep the other steps from running.
ResultadoComando desinstalarCompleto(const opcionesComunes& o) {
    plataforma::escribirSalida(formato(textos::kCabeceraDesinstalacion, {constantes::kVersion}));
    auto adm = plataforma::conectarAdministradorServicios(plataforma::kAdministradorConectar);
    if (!adm) return {0, errConfig(std::string(textos::kNoAdministradorServicios))};

    if (auto servicio = abrirServicio(**adm, constantes::kNombreServicio,
                                      kAccesoDetencion | plataforma::kAccesoEliminar)) {
        // Stopped before it is deleted: Windows lets a deleted service run on until it stops, and
        // a running program's file cannot be removed.
        if (auto r = detenerServicio(*servicio, kLimiteDetencion); !r) return {0, r.error()};
        if (auto r = servicio->eliminar(); !r) {
            return {0, errConfig(std::string(textos::kNoEliminarServicio) + r.error().texto)};
        }
        // Windows drops a deleted service only after its last handle is closed, so this one is
        // released before the message.
        servicio.reset();
        linea(textos::kServicioEliminado);
    }
    (void)plataforma::eliminarOrigenEventos(constantes::kNombreServicio);
    (void)plataforma::borrarArchivo(rutaDescubrimiento());

    // What could not be removed is reported at the end instead of a success line.
    std::vector<std::string> pendientes;
    // Must be the path that `instalarPasos` builds from the same folder and file name.
    const std::string programa = unirRuta(directorioPrograma(), kArchivoPrograma);
    const std::string carpeta = carpetaDe(programa);
    const auto actual = plataforma::rutaProgramaActual();
    // A running executable cannot delete its own file, so an uninstaller started from the
    // installed copy leaves that to the next restart. If its own path cannot be found, ordinary
    // deletion is tried.
    if (actual && mismaRuta(*actual, programa)) {
        const auto r = plataforma::borrarAlReiniciar(programa);
        // The folder goes only if it is empty by then; that is not checked.
        (void)plataforma::borrarAlReiniciar(carpeta);
        if (r) {
            linea(std::string(textos::kEliminarAlReiniciar) + programa);
        } else {
            pendientes.push_back(
                formato(textos::kNoProgramarEliminacion, {programa, r.error().texto}));
        }
    } else {
        const auto r = borrarSiExiste(programa);
        // Removed only when empty: other files in it stay, and so does the folder.
        (void)plataforma::borrarCarpetaVacia(carpeta);
        if (r) {
            linea(formato(textos::kProgramaEliminado, {carpeta}));
        } else {
            pendientes.push_back(formato(textos::kNoEliminar, {programa, r.error().texto}));
        }
    }

    const std::string rutaCfg = rutaConfig();
    if (o.borrarConfig) {
        const auto r = borrarSiExiste(rutaCfg);
        // The configuration folder is tried last because it is removed only when empty.
        borrarCarpetaRegistros(rutaCfg);
        (void)plataforma::borrarCarpetaVacia(carpetaDe(rutaCfg));
        if (r) {
            linea(textos::kConfiguracionEliminada);
        } else {
            pendientes.push_back(formato(textos::kNoEliminar, {rutaCfg, r.error().texto}));
        }
    } else {
        linea(formato(textos::kConfiguracionConservada, {rutaCfg}));
    }

    if (pendientes.empty()) return {};
    std::string mensaje;
    for (const auto& p : pendientes) mensaje += (mensaje.empty() ? "" : " ") + p;
    // The 0 is not the final exit code: `conAdministrador` replaces it with the one for the error.
    return {0, errConfig(std::move(mensaje))};
}

}  // namespace norvek
