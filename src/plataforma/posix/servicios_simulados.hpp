// The Linux stand-in for the Windows service control manager: a folder that
// holds, for each registered service, its configuration (config.json), its
// last reported status with the process id (estado.json) and what its process
// wrote (salida.log); and, for the whole machine, the event log (eventos.log),
// the event sources (origenes/) and the deletions left for the next restart
// (al-reiniciar.txt).
//
// The folder is NORVEK_SERVICIOS_DIR, else /var/lib/norvek-servicios. A
// service process is started with NORVEK_SERVICIO set to its name and
// NORVEK_SERVICIOS_DIR to the folder, which is how it knows what it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/servicios.hpp"
#include "plataforma/sistema.hpp"

namespace norvek::plataforma::simulacion {

inline constexpr std::string_view kVariableCarpeta = "NORVEK_SERVICIOS_DIR";
inline constexpr std::string_view kVariableServicio = "NORVEK_SERVICIO";
inline constexpr std::string_view kCarpetaPredeterminada = "/var/lib/norvek-servicios";

// The folder, as an absolute path.
std::string carpetaServicios();
// Names made of letters, digits, '-', '_' and '.', not starting with a dot.
bool nombreValido(std::string_view nombre);
std::string carpetaServicio(std::string_view nombre);

// The folder is trusted only when it is root's, a real folder (not a link) and
// no one else may write in it: its contents say which programs run as root.
inline constexpr std::string_view kCarpetaInsegura =
    "la carpeta de servicios debe ser de root y no admitir escritura de otros: ";
HechoSistema comprobarCarpetaServicios();

// Creates the folder and its parents, then checks the services' folder.
HechoSistema crearCarpeta(const std::string& ruta);
// Writes through a temporary file of an unpredictable name, created exclusively,
// renamed into place; the services' folder is checked first.
HechoSistema escribirAtomico(const std::string& ruta, std::string_view contenido);
std::optional<std::string> leerTexto(const std::string& ruta);

// The status record of a service process.
struct Registro {
    EstadoServicio estado{.estado = kServicioDetenido};
    long long pid = 0;
    unsigned long long inicio = 0;  // the process's start time, against reused ids
};
std::optional<Registro> leerRegistro(std::string_view nombre);
HechoSistema escribirRegistro(std::string_view nombre, const Registro& r);

// The start time of a live process (not a zombie); none when it is gone.
std::optional<unsigned long long> inicioDeProceso(long long pid);

// The status as the manager sees it: a process that went away without
// reporting the stopped state counts as stopped with exit code 1067.
Registro vigente(const Registro& r);

}  // namespace norvek::plataforma::simulacion
