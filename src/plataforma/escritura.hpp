// Writing the installation's files: folders, whole files, replacement and
// deletion. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// Creates the folder and any missing parent folders; an existing folder is success.
HechoSistema crearCarpetas(const std::string& ruta);

// What an open file is, asked of its handle (so it is the file being read).
struct ClaseArchivo {
    bool carpeta = false;
    bool regular = false;  // a plain file on a disk: not a pipe, device or socket
    std::uint64_t tamano = 0;
};

// A file open for reading; closed by the destructor.
class ArchivoLectura {
public:
    virtual ~ArchivoLectura() = default;
    // Up to `maximo` bytes; an empty result at the end of the file.
    virtual ResultadoSistema<std::string> leer(std::size_t maximo) = 0;
    virtual ResultadoSistema<ClaseArchivo> clase() = 0;
};
// Opens the path, links followed, without waiting: a named pipe with no writer
// or a device does not hold the open (it is told apart by `clase`), a terminal
// does not become the controlling one, and a folder opens too.
ResultadoSistema<std::unique_ptr<ArchivoLectura>> abrirLectura(const std::string& ruta);

// A file created or truncated for writing; closed by the destructor when
// `cerrar` was not called.
class ArchivoEscritura {
public:
    virtual ~ArchivoEscritura() = default;
    virtual HechoSistema escribir(std::string_view datos) = 0;
    // Flushes what was written to the disk.
    virtual HechoSistema sincronizar() = 0;
    virtual HechoSistema cerrar() = 0;
};
// `ejecutable`: on Linux the file gets mode 0755 instead of 0644 (Windows ignores it).
ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crearEscritura(const std::string& ruta,
                                                                   bool ejecutable = false);

// Renames `origen` onto `destino`, replacing an existing file.
HechoSistema reemplazarArchivo(const std::string& origen, const std::string& destino);

// Renames `origen` to `destino`, never replacing anything there (kErrorYaExiste).
// A running program's file may be renamed, though not replaced.
HechoSistema renombrarArchivo(const std::string& origen, const std::string& destino);

// Deletes a file (not a folder).
HechoSistema borrarArchivo(const std::string& ruta);
// Deletes a folder when it is empty.
HechoSistema borrarCarpetaVacia(const std::string& ruta);

}  // namespace norvek::plataforma
