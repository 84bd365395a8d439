// The Windows event log: the source of the program's entries in the
// Application log, and the entries themselves. On Linux the entries go to a
// text file in the simulated services folder (see servicios.hpp).
#pragma once

#include <cstdint>
#include <memory>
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

// Registers `origen` in the Application log (custom source, EventCreate.exe as
// message file, error, warning and information). An existing source is left
// as it is and reported as kErrorYaExiste.
HechoSistema registrarOrigenEventos(std::string_view origen);
HechoSistema eliminarOrigenEventos(std::string_view origen);

}  // namespace norvek::plataforma
