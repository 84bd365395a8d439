// The system's list of processes, read without opening any process, and what
// it tells about this one: whether the service control manager started it, and
// whether a process that held a file has ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// One process as the system lists it.
struct ProcesoListado {
    std::uint32_t id = 0;
    std::uint32_t padre = 0;  // the id of the process that created it
    std::string nombre;       // the image's file name, without its folder
    // When it was created, in the system's own units; none when unknown.
    std::optional<std::uint64_t> creacion;
    std::uint32_t sesion = 0;
};

// The processes running now. On Windows the system's process information
// (NtQuerySystemInformation), else a Toolhelp snapshot without creation times;
// on Linux /proc.
ResultadoSistema<std::vector<ProcesoListado>> listarProcesos();

// This process's id.
std::uint32_t idProcesoActual();

// Who started this process, as far as the process list can tell.
enum class OrigenProceso {
    servicio,              // the service control manager
    consola,               // anything else
    preguntarDespachador,  // the list cannot tell: the dispatcher has the last word
};

// The manager's image name.
inline constexpr std::string_view kImagenAdministradorServicios = "services.exe";

// Decides from the list alone. The parent must be the manager's image and
// older than this process: an id that a newer process reuses after the real
// parent ended does not pass. Sessions are not looked at: services run in
// session 0 on a server but in session 1 inside a Windows container.
OrigenProceso decidirOrigenProceso(const ResultadoSistema<std::vector<ProcesoListado>>& lista,
                                   std::uint32_t propio);

// Whether the process `id` is still in the list; a list that cannot be read
// counts as present.
bool procesoPresente(const ResultadoSistema<std::vector<ProcesoListado>>& lista, std::uint32_t id);

}  // namespace norvek::plataforma
