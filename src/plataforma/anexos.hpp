// Files that only grow, in a folder of their own: the request log's daily files.
// Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// A file open for appending only: every write goes to its end, and nothing
// already in it can be overwritten through this handle. Closed by the destructor.
class ArchivoAnexo {
public:
    virtual ~ArchivoAnexo() = default;
    virtual HechoSistema anexar(std::string_view datos) = 0;
    // The file's size now.
    virtual ResultadoSistema<std::uint64_t> tamano() = 0;
};

// Opens the file at `ruta` for appending, creating it when missing, never
// truncating it, and never following a link at the end of the path. The access
// asked for is appending (Windows FILE_APPEND_DATA) and reading attributes only,
// which is what the service's entry on the log folder grants.
ResultadoSistema<std::unique_ptr<ArchivoAnexo>> abrirAnexo(const std::string& ruta);

struct ArchivoEnCarpeta {
    std::string nombre;
    std::uint64_t tamano = 0;
};
// The plain files right in `carpeta` (no folders, no links), in no particular order.
ResultadoSistema<std::vector<ArchivoEnCarpeta>> listarArchivos(const std::string& carpeta);

// Linux: makes the log folder mode 0750 (its owner writes, its group reads, nobody
// else anything), the folder opened without following a link. Windows: nothing to
// do, as the folder's access list set by SDDL (aplicarSDDL) already is its whole
// protection and mode bits do not exist there.
HechoSistema restringirCarpetaAnexos(const std::string& carpeta);

}  // namespace norvek::plataforma
