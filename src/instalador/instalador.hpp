// The installer and the uninstaller of the bridge service, and the steps of
// the installation that can be checked on their own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consola/opciones.hpp"
#include "errores/errores.hpp"
#include "instalador/permisos.hpp"
#include "plataforma/sistema.hpp"

namespace norvek {

namespace textos {
inline constexpr std::string_view kCabeceraInstalacion =
    "\nNORVEK-OCR %s · instalación para Windows Server\n\n";
inline constexpr std::string_view kCabeceraDesinstalacion = "\nNORVEK-OCR %s · desinstalación\n\n";
inline constexpr std::string_view kNoAdministradorServicios =
    "No se pudo abrir el administrador de servicios de Windows.";
inline constexpr std::string_view kPuertoEnUso =
    "El puerto %s está en uso por otra aplicación. Use otro, por ejemplo: norvek-ocr-windows.exe "
    "instalar --puerto %s";
inline constexpr std::string_view kNoCrearCarpeta = "No se puede crear %s.";
inline constexpr std::string_view kNoLeerInstalador = "No se puede leer el instalador.";
inline constexpr std::string_view kNoEscribirEn = "No se puede escribir en %s.";
inline constexpr std::string_view kNoPermisosPrograma =
    "      No se pudieron aplicar los permisos de %s.";
inline constexpr std::string_view kNoCopiarPrograma = "No se pudo copiar el programa a %s.";
inline constexpr std::string_view kNoReemplazar =
    "No se pudo reemplazar %s. Cierre los procesos que lo usen e intente de nuevo.";
inline constexpr std::string_view kNoIniciarServicio = "No se pudo iniciar el servicio NorvekOCR: ";
inline constexpr std::string_view kPuenteNoRespondio =
    "El puente no respondió en %s. Revise el Visor de eventos → Aplicación → origen NorvekOCR.";
inline constexpr std::string_view kVerificacionFallo =
    "El servicio quedó instalado, pero la verificación con Norvek falló: ";
inline constexpr std::string_view kSinRespuestaVerificacion = "sin respuesta";
inline constexpr std::string_view kReanudado = "      Se reanudó el servicio NorvekOCR anterior.";

inline constexpr std::string_view kNoEliminarServicio =
    "No se pudo eliminar el servicio NorvekOCR: ";
inline constexpr std::string_view kServicioEliminado = "Servicio NorvekOCR detenido y eliminado.";
inline constexpr std::string_view kEliminarAlReiniciar =
    "El programa se eliminará al reiniciar Windows: ";
inline constexpr std::string_view kProgramaEliminado = "Programa eliminado de %s.";
inline constexpr std::string_view kConfiguracionEliminada = "Configuración eliminada.";
inline constexpr std::string_view kConfiguracionConservada =
    "Se conservó la configuración en %s; una instalación posterior la usará de nuevo.";
inline constexpr std::string_view kNoEliminar = "No se pudo eliminar %s: %s";
inline constexpr std::string_view kNoProgramarEliminacion =
    "No se pudo programar la eliminación de %s: %s";
}  // namespace textos

inline constexpr std::string_view kURLPuenteBase = "http://127.0.0.1:";
inline constexpr std::chrono::seconds kLimiteDetencion{340};
inline constexpr std::chrono::seconds kLimiteEjecucion{30};
inline constexpr std::chrono::seconds kLimiteSalud{20};
inline constexpr std::chrono::seconds kLimiteSondeoSalud{3};
inline constexpr std::chrono::seconds kLimiteVerificacion{30};

// The commands `instalar` and `desinstalar` (and the program started without
// arguments): each runs elevated, asking for it when needed.
ResultadoComando comandoInstalar(const opcionesComunes& o);
ResultadoComando comandoDesinstalar(const opcionesComunes& o);

// Stops an earlier service, checks the port, prepares the configuration
// folder, copies this program, registers and starts the service, waits until
// the bridge answers, checks the remote service through it, writes the
// discovery file and prints the summary.
ResultadoComando instalarCompleto(const opcionesComunes& o);

// Stops and deletes the service, removes its event source, the discovery
// file and the program; the configuration only with --borrar-config.
ResultadoComando desinstalarCompleto(const opcionesComunes& o);

// "[n/4] title" on standard output.
void paso(int numero, std::string_view titulo);

// Whether a listener may take 127.0.0.1:`puerto` now.
Hecho puertoLibre(long long puerto);

// Copies the running program to `destino` through `destino`.nuevo; nothing to
// do when it already runs from there.
Hecho copiarEjecutable(const std::string& destino);
// The copy itself, from `origen`.
Hecho copiarPrograma(const std::string& origen, const std::string& destino);

// Gives the program folder its list: read and execute for the service `sid`,
// the rest inherited. The service runs without it (what it inherits lets every
// account read and run the program, and the later steps see whether it does),
// so a failure does not stop the installation: the warning for it, with the
// system's reason, is returned; none on success.
using AplicarSDDL =
    std::function<plataforma::HechoSistema(const std::string&, std::string_view, bool)>;
std::optional<std::string> permisosCarpetaPrograma(const std::string& carpeta, std::string_view sid,
                                                   const AplicarSDDL& aplicar);

// The file operations that put a new program in place; tests give their own.
struct ArchivosPrograma {
    std::function<plataforma::HechoSistema(const std::string&, const std::string&)> reemplazar;
    std::function<plataforma::HechoSistema(const std::string&, const std::string&)> renombrar;
    std::function<bool(const std::string&)> esArchivo;
    std::function<plataforma::HechoSistema(const std::string&)> borrar;
    std::function<plataforma::HechoSistema(const std::string&)> borrarAlReiniciar;
    static ArchivosPrograma reales();
};

inline constexpr std::string_view kSufijoAnterior = ".anterior-";

// Moves `nuevo` over `destino`. When that fails because something runs the
// installed program (Windows lets its file be renamed, not replaced), the old
// file is renamed aside to destino.anterior-<random> first, the new one moved
// in, and the old one deleted, or deleted at the next restart when it is still
// in use; when the new one cannot be moved in, the old one is put back. On
// failure `nuevo` is deleted and the message is kNoReemplazar.
Hecho colocarPrograma(const std::string& nuevo, const std::string& destino,
                      const ArchivosPrograma& archivos = ArchivosPrograma::reales());

// Probes `url`/v1/health until it answers 200 or `limite` passes.
Hecho esperarSalud(std::string_view url, std::chrono::milliseconds limite);

// The summary printed after a complete installation; `actualizados` names the
// members of an existing configuration that the options changed, `apartados`
// what was found in the configuration's place and set aside.
std::string textoResumen(std::string_view urlPuente, std::string_view programa,
                         std::string_view rutaConfig, std::string_view carpetaPrograma,
                         const std::vector<std::string>& actualizados = {},
                         const std::vector<Apartado>& apartados = {});

}  // namespace norvek
