// The Windows event log: the source of the program's entries in the
// Application log, and the entries themselves. On Linux the entries go to a
// text file in the simulated services folder (see servicios.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

enum class TipoEvento : std::uint16_t { error = 1, advertencia = 2, informacion = 4 };

// An event source opened on the local machine; deregistered by the destructor.
class RegistroEventos {
public:
    virtual ~RegistroEventos() = default;
    // One entry with one message string.
    virtual HechoSistema escribir(TipoEvento tipo, std::uint32_t id, std::string_view mensaje) = 0;
};

ResultadoSistema<std::unique_ptr<RegistroEventos>> abrirRegistroEventos(std::string_view origen);

// The values of a source's registration as they were found; none where a
// value is missing or has another type.
struct ValoresOrigenEventos {
    std::optional<std::uint32_t> propio;          // CustomSource, a DWORD
    std::optional<std::string> archivoMensajes;   // EventMessageFile, an expandable string
    std::optional<std::uint32_t> tiposAdmitidos;  // TypesSupported, a DWORD
};

inline constexpr std::uint32_t kOrigenPropio = 1;
inline constexpr std::string_view kArchivoMensajesEventos =
    "%SystemRoot%\\System32\\EventCreate.exe";
inline constexpr std::uint32_t kTiposAdmitidos = 7;  // error, warning and information

// Whether a registration holds every value as registrarOrigenEventos writes
// it. One that does not (a write cut short, an older value) makes Event Viewer
// show "the description cannot be found" instead of the entries' text.
bool origenCompleto(const ValoresOrigenEventos& v);

// Registers `origen` in the Application log (custom source, EventCreate.exe as
// message file, error, warning and information). An existing source whose
// values are complete is left as it is and reported as kErrorYaExiste; one
// with a missing or different value gets all three written again.
HechoSistema registrarOrigenEventos(std::string_view origen);
HechoSistema eliminarOrigenEventos(std::string_view origen);

}  // namespace norvek::plataforma
