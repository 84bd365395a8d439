// The file facility of the configuration: look-ups, whole-file reads, path
// separators, the default data folder and a file's access list, all as plain
// data. (Environment variables are plataforma/entorno.hpp.)
//
// Nothing here decides whether a file is acceptable; the configuration module
// does that from what these functions report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvek::plataforma {

// How a look-up or a read ended.
enum class EstadoArchivo {
    ok,
    noExiste,
    accesoDenegado,
    otraFalla,
};

// The entry at a path, the last component not followed when it is a link.
struct EntradaArchivo {
    EstadoArchivo estado = EstadoArchivo::otraFalla;
    bool regular = false;  // a plain file: not a folder, link, device, pipe or socket
    bool enlace = false;   // a symbolic link (on Windows, any reparse point)
    std::uint64_t tamano = 0;
};
EntradaArchivo buscarSinSeguirEnlace(const std::string& ruta);

// Modification time and size of the file at a path, links followed; and which
// file it is and when anything about it last changed, so that a file put in its
// place or rewritten with its old time and size, or whose rights changed, is
// told apart.
struct DatosArchivo {
    std::int64_t segundos = 0;       // since 1970-01-01T00:00:00Z, rounded down
    std::uint32_t nanosegundos = 0;  // 0..999999999, added to `segundos`
    std::uint64_t tamano = 0;
    // The file's identity: its volume (Linux st_dev; Windows the volume serial
    // number) and its number there (st_ino; the file index).
    std::uint64_t volumen = 0;
    std::uint64_t indice = 0;
    // The last change of its data or metadata, rights included (st_ctim; the
    // change time), in the units of `segundos` and `nanosegundos`. No call sets
    // it back: restoring a modification time moves it forward.
    std::int64_t cambioSegundos = 0;
    std::uint32_t cambioNanosegundos = 0;
};
std::optional<DatosArchivo> consultarSiguiendoEnlaces(const std::string& ruta);

// The contents of a regular file. With `seguirEnlace` false a link at the end
// of the path is not followed and the read fails. Anything that is not a
// regular file fails too (a pipe never blocks the call). At most `maximo`
// bytes are kept; `excede` says that the file held more.
struct LecturaArchivo {
    EstadoArchivo estado = EstadoArchivo::otraFalla;
    std::string datos;
    bool excede = false;
};
LecturaArchivo leerArchivo(const std::string& ruta, std::size_t maximo, bool seguirEnlace);

// Keeps `n` more bytes of a reading, up to `maximo` in all. False once the file
// turns out to hold more: `excede` is set and the reading ends there.
inline bool anadirLeido(LecturaArchivo& l, const char* datos, std::size_t n, std::size_t maximo) {
    const std::size_t cabe = maximo - l.datos.size();
    if (n > cabe) {
        l.datos.append(datos, cabe);
        l.excede = true;
        return false;
    }
    l.datos.append(datos, n);
    return true;
}

// The data folder used when the environment does not name one.
std::string_view carpetaDatosPredeterminada();

// The separator that joins path components, and whether a character separates them.
char separadorRuta();
bool esSeparadorRuta(char c);

// One entry of a discretionary access list.
struct EntradaAcceso {
    // The entry type as the platform numbers it (0: access allowed).
    std::uint8_t tipo = 0;
    // The security identifier in its standard string form; filled for
    // access-allowed entries only.
    std::string sid;
};
inline constexpr std::uint8_t kTipoPermitido = 0;
inline constexpr std::uint8_t kTipoDenegado = 1;

enum class EstadoListaAcceso {
    lista,            // `entradas` holds the whole list (possibly empty)
    sinLista,         // no list, a null list, or the list could not be taken out
    accesoDenegado,   // the platform refused to hand the security information out
    otraFalla,        // any other failure asking for it
    entradaIlegible,  // `entradas` holds the entries before `indiceIlegible`
};

struct ListaAcceso {
    EstadoListaAcceso estado = EstadoListaAcceso::otraFalla;
    std::vector<EntradaAcceso> entradas;
    std::size_t indiceIlegible = 0;
};
ListaAcceso leerListaAcceso(const std::string& ruta);

// A file opened once, the last component of its path not followed. Every
// question below is asked of that open file, so what it is, its access list and
// its contents all belong to the same file, whatever is done to the path
// meanwhile. Closed by the destructor.
class ArchivoAbierto {
public:
    virtual ~ArchivoAbierto() = default;
    // What the open file is (`enlace` for a reparse point opened as itself).
    virtual EntradaArchivo entrada() = 0;
    virtual ListaAcceso listaAcceso() = 0;
    // Its owner's SID in string form (Linux: root as "S-1-5-18", any other uid
    // as "S-1-22-1-<uid>"); none when it cannot be read.
    virtual std::optional<std::string> propietario() = 0;
    // Its contents from the start, as leerArchivo reads them.
    virtual LecturaArchivo leer(std::size_t maximo) = 0;
};
struct AperturaArchivo {
    EstadoArchivo estado = EstadoArchivo::otraFalla;
    bool enlace = false;  // the path ends in a symbolic link: nothing was opened
    std::unique_ptr<ArchivoAbierto> archivo;  // when `estado` is ok and not `enlace`
};
// Opens for reading without waiting (a pipe does not hold the open) and without
// following a link at the end of the path.
AperturaArchivo abrirSinSeguirEnlace(const std::string& ruta);

}  // namespace norvek::plataforma
