// The file facility on Windows: wide file APIs and the discretionary access
// list of a named file.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "plataforma/archivos.hpp"
#include "plataforma/windows/falla_windows.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma {

namespace {

constexpr std::string_view kDatosPredeterminados = "C:\\ProgramData";

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kDesfaseEpoca = 116444736000000000LL;
constexpr std::int64_t kIntervalosPorSegundo = 10000000LL;

using windows::PropietarioW;

// Entries carry the raw type byte of the Windows ACE, so the portable constants must have the same
// values; if one differed, the build stops here.
static_assert(kTipoPermitido == ACCESS_ALLOWED_ACE_TYPE);
static_assert(kTipoDenegado == ACCESS_DENIED_ACE_TYPE);

// A missing file and a missing parent folder give the same answer. Unlisted codes, such as a
// sharing violation, end as otraFalla.
EstadoArchivo estadoDeError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return EstadoArchivo::noExiste;
        case ERROR_ACCESS_DENIED:
            return EstadoArchivo::accesoDenegado;
        default:
            return EstadoArchivo::otraFalla;
    }
}

// Joins two 32-bit halves: high 1 and low 5 give 4294967301. The cast must come before the shift,
// since shifting a 32-bit DWORD by 32 is undefined. File indexes and FILETIME values are joined
// here too.
std::uint64_t tamanoDe(DWORD alto, DWORD bajo) {
    return (static_cast<std::uint64_t>(alto) << 32) | bajo;
}

bool esArchivoComun(DWORD atributos) {
    return (atributos &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Reads from the handle's current position, so a caller that reuses a handle must rewind it first.
LecturaArchivo leerArchivoAbierto(HANDLE h, std::size_t maximo) {
    LecturaArchivo lectura;
    char bloque[16384];
    for (;;) {
        DWORD leidos = 0;
        // A failed read drops the bytes gathered so far: the result returned is a fresh one that
        // carries only the error.
        if (!ReadFile(h, bloque, sizeof bloque, &leidos, nullptr)) {
            return {.estado = estadoDeError(GetLastError())};
        }
        // A successful read of zero bytes is the end of the file. When anadirLeido returns false
        // the loop stops as well, and the state is still ok.
        if (leidos == 0 || !anadirLeido(lectura, bloque, leidos, maximo)) break;
    }
    lectura.estado = EstadoArchivo::ok;
    return lectura;
}

// The list of a security descriptor, entry by entry.
ListaAcceso listaDeDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    // The descriptor says whether a list is present at all; a present but null
    // list grants everything and counts as none.
    BOOL presente = FALSE;
    BOOL predeterminada = FALSE;
    PACL lista = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &presente, &lista, &predeterminada) || !presente ||
        lista == nullptr) {
        return {.estado = EstadoListaAcceso::sinLista};
    }

    ListaAcceso resultado{.estado = EstadoListaAcceso::lista};
    for (DWORD i = 0; i < lista->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(lista, i, &ace) || ace == nullptr) {
            // The walk stops at the first entry it cannot read but keeps those before it: if entry
            // 2 fails, the result holds entries 0 and 1 and indiceIlegible is 2.
            resultado.estado = EstadoListaAcceso::entradaIlegible;
            resultado.indiceIlegible = i;
            return resultado;
        }
        // Every ACE begins with an ACE_HEADER, so its type can be read before its full layout is
        // known. Entries other than plain allow ones are still added, without filling in sid, so
        // positions in the result match those in the list.
        EntradaAcceso entrada{.tipo = static_cast<const ACE_HEADER*>(ace)->AceType};
        if (entrada.tipo == ACCESS_ALLOWED_ACE_TYPE) {
            auto* permitida = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            LPWSTR texto = nullptr;
            // The SID is stored inside the ACE and SidStart is its first word, so the address of
            // that field is the address of the SID.
            const BOOL convertido = ConvertSidToStringSidW(&permitida->SidStart, &texto);
            const windows::LocalW liberarTexto(texto);
            if (!convertido || texto == nullptr) {
                resultado.estado = EstadoListaAcceso::entradaIlegible;
                resultado.indiceIlegible = i;
                return resultado;
            }
            entrada.sid = windows::aUTF8(texto);
        }
        resultado.entradas.push_back(std::move(entrada));
    }
    return resultado;
}

// The list from a security look-up's answer; the descriptor is freed here.
ListaAcceso listaDeConsulta(DWORD r, PSECURITY_DESCRIPTOR descriptor) {
    // Takes ownership before the checks, so every return frees the descriptor. The list lies
    // inside that memory, so listaDeDescriptor must copy what it needs before this function
    // returns.
    const windows::LocalW liberarDescriptor(descriptor);
    if (r == ERROR_ACCESS_DENIED) return {.estado = EstadoListaAcceso::accesoDenegado};
    if (r != ERROR_SUCCESS || descriptor == nullptr)
        return {.estado = EstadoListaAcceso::otraFalla};
    return listaDeDescriptor(descriptor);
}

}  // namespace

// Reads attributes by path without opening a handle for the caller. For a link they are those of
// the link itself, so enlace is true and regular is false; junctions count as links too.
EntradaArchivo buscarSinSeguirEnlace(const std::string& ruta) {
    const std::wstring ancho = windows::aAncho(ruta);
    WIN32_FILE_ATTRIBUTE_DATA datos{};
    if (!GetFileAttributesExW(ancho.c_str(), GetFileExInfoStandard, &datos)) {
        return {.estado = estadoDeError(GetLastError())};
    }
    return {.estado = EstadoArchivo::ok,
            .regular = esArchivoComun(datos.dwFileAttributes),
            .enlace = (datos.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
            .tamano = tamanoDe(datos.nFileSizeHigh, datos.nFileSizeLow)};
}

// Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through links, so size, times and identity
// are those of the target. Any failure gives nullopt, with no distinction between a missing file
// and a denied one.
std::optional<DatosArchivo> consultarSiguiendoEnlaces(const std::string& ruta) {
    const std::wstring ancho = windows::aAncho(ruta);
    // Only the metadata is read: the one right asked for is reading attributes,
    // which the change time needs (FileBasicInfo) and every account that may read
    // the file has. Backup semantics let a folder be opened too.
    const PropietarioW h(CreateFileW(ancho.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valido()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    FILE_BASIC_INFO basica{};
    if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basica, sizeof basica))
        return std::nullopt;

    // A FILETIME as seconds and nanoseconds since 1970.
    auto desde1970 = [](std::int64_t intervalos100ns, std::int64_t& segundos,
                        std::uint32_t& nanos) {
        const std::int64_t intervalos = intervalos100ns - kDesfaseEpoca;
        segundos = intervalos / kIntervalosPorSegundo;
        std::int64_t resto = intervalos % kIntervalosPorSegundo;
        // Division truncates toward zero, so times before 1970 need a borrow to keep the
        // nanoseconds non-negative. One interval before the epoch gives 0 seconds and remainder
        // -1, which becomes -1 second and 999999900 nanoseconds.
        if (resto < 0) {
            resto += kIntervalosPorSegundo;
            --segundos;
        }
        nanos = static_cast<std::uint32_t>(resto * 100);
    };
    // The volume serial number and the file index together identify the file, so two paths that
    // lead to the same file give the same pair.
    DatosArchivo d{.tamano = tamanoDe(info.nFileSizeHigh, info.nFileSizeLow),
                   .volumen = info.dwVolumeSerialNumber,
                   .indice = tamanoDe(info.nFileIndexHigh, info.nFileIndexLow)};
    desde1970(static_cast<std::int64_t>(tamanoDe(info.ftLastWriteTime.dwHighDateTime,
                                                 info.ftLastWriteTime.dwLowDateTime)),
              d.segundos, d.nanosegundos);
    // The change time also moves when only metadata changes, which the last write time does not
    // show. BY_HANDLE_FILE_INFORMATION lacks it, hence the second query.
    desde1970(basica.ChangeTime.QuadPart, d.cambioSegundos, d.cambioNanosegundos);
    return d;
}

LecturaArchivo leerArchivo(const std::string& ruta, std::size_t maximo, bool seguirEnlace) {
    const std::wstring ancho = windows::aAncho(ruta);
    // Not following, a reparse point at the path is opened as itself and refused
    // below, as is anything that is not a file on disk.
    const DWORD banderas =
        FILE_FLAG_SEQUENTIAL_SCAN | (seguirEnlace ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Without backup semantics a folder cannot be opened, so it normally fails here as
    // accesoDenegado and does not reach the attribute check.
    const PropietarioW h(CreateFileW(ancho.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, banderas, nullptr));
    if (!h.valido()) return {.estado = estadoDeError(GetLastError())};
    // Checked before any read, so a pipe or console is never read from. This refusal and the next
    // return a default LecturaArchivo, so callers see that type's initial state and no system
    // error.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info) || !esArchivoComun(info.dwFileAttributes)) {
        return {};
    }

    return leerArchivoAbierto(h.get(), maximo);
}

// The view points at a string literal, so it stays valid for the whole run. The path is fixed and
// is not looked up in the system.
std::string_view carpetaDatosPredeterminada() {
    return kDatosPredeterminados;
}

char separadorRuta() {
    return '\\';
}
// Windows accepts both separators in paths, so both are recognised here, while separadorRuta gives
// only the backslash.
bool esSeparadorRuta(char c) {
    return c == '\\' || c == '/';
}

// Resolves the path at the moment of the call, so it may describe a different object from a handle
// opened earlier. ArchivoAbierto's listaAcceso answers for the open handle itself.
ListaAcceso leerListaAcceso(const std::string& ruta) {
    const std::wstring ancho = windows::aAncho(ruta);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD r = GetNamedSecurityInfoW(ancho.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &dacl, nullptr, &descriptor);
    return listaDeConsulta(r, descriptor);
}

namespace {

// Answers every question from one handle, so type, access list, owner and content belong to the
// same object even if the path is replaced in the meantime. It owns the handle and closes it on
// destruction.
class ArchivoAbiertoWindows : public ArchivoAbierto {
public:
    explicit ArchivoAbiertoWindows(HANDLE h) : h_(h) {}
    EntradaArchivo entrada() override {
        // Something that is not a disk file is no error here: the state is ok and the other fields
        // keep their defaults, so callers must look at regular as well as the state.
        if (GetFileType(h_.get()) != FILE_TYPE_DISK) return {.estado = EstadoArchivo::ok};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h_.get(), &info))
            return {.estado = estadoDeError(GetLastError())};
        return {.estado = EstadoArchivo::ok,
                .regular = esArchivoComun(info.dwFileAttributes),
                .enlace = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                .tamano = tamanoDe(info.nFileSizeHigh, info.nFileSizeLow)};
    }
    ListaAcceso listaAcceso() override {
        // The handle was opened with READ_CONTROL, which this call needs.
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD r = GetSecurityInfo(h_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &dacl, nullptr, &descriptor);
        return listaDeConsulta(r, descriptor);
    }
    std::optional<std::string> propietario() override {
        // READ_CONTROL, which the handle holds, is what this call needs.
        PSID sid = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD r = GetSecurityInfo(h_.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid,
                                        nullptr, nullptr, nullptr, &descriptor);
        // sid points into the descriptor, so the descriptor must live until the SID has been
        // turned into text.
        const windows::LocalW liberar(descriptor);
        if (r != ERROR_SUCCESS || sid == nullptr) return std::nullopt;
        LPWSTR texto = nullptr;
        if (!ConvertSidToStringSidW(sid, &texto)) return std::nullopt;
        const windows::LocalW liberarTexto(texto);
        return windows::aUTF8(texto);
    }
    // The file position belongs to the handle and stays where the last read left it. Rewinding
    // first lets each call start at the beginning; without it, a second call after a full read
    // would find nothing.
    LecturaArchivo leer(std::size_t maximo) override {
        LARGE_INTEGER inicio{};
        if (!SetFilePointerEx(h_.get(), inicio, nullptr, FILE_BEGIN))
            return {.estado = estadoDeError(GetLastError())};
        return leerArchivoAbierto(h_.get(), maximo);
    }

private:
    PropietarioW h_;
};

}  // namespace

// An ok state means only that the open succeeded. Callers ask entrada what was opened before they
// rely on leer. Sharing is fully open, so other programs can still write, rename or delete the
// file while it is held.
AperturaArchivo abrirSinSeguirEnlace(const std::string& ruta) {
    const std::wstring ancho = windows::aAncho(ruta);
    // A reparse point at the path is opened as itself, and a folder opens too
    // (backup semantics): both are told apart by `entrada`.
    const HANDLE h = CreateFileW(
        ancho.c_str(), GENERIC_READ | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
        nullptr);
    if (h == INVALID_HANDLE_VALUE) return {.estado = estadoDeError(GetLastError())};
    return {.estado = EstadoArchivo::ok, .archivo = std::make_unique<ArchivoAbiertoWindows>(h)};
}

}  // namespace norvek::plataforma
