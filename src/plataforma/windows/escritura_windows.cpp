// Writing the installation's files with the wide file APIs.
#include <windows.h>

#include <algorithm>

#include "plataforma/escritura.hpp"
#include "plataforma/windows/escritura_windows.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

using windows::fallaWindows;
using windows::PropietarioW;

// Win32 paths accept both slashes, so crearCarpetas has to cut at either.
bool esSeparador(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A path that is missing or can't be queried counts as no folder. The query can overwrite the
// thread's last error, so callers that still need that code must save it first.
bool esCarpeta(const std::wstring& ruta) {
    const DWORD a = GetFileAttributesW(ruta.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class LecturaWindows : public ArchivoLectura {
public:
    explicit LecturaWindows(HANDLE h) : h_(h) {}
    ResultadoSistema<std::string> leer(std::size_t maximo) override {
        // The cap keeps the size within ReadFile's 32-bit count: a request for 5 GiB yields at
        // most 1 GiB per call. The buffer is allocated in full before the read.
        std::string datos(std::min<std::size_t>(maximo, 1u << 30), '\0');
        DWORD leidos = 0;
        if (!ReadFile(h_.get(), datos.data(), static_cast<DWORD>(datos.size()), &leidos, nullptr))
            return fallaWindows();
        // A read may return less than asked. At the end of a disk file ReadFile succeeds with 0
        // bytes, so the caller gets an empty string, not a failure.
        datos.resize(leidos);
        return datos;
    }
    // Asks the open handle, not the path, so the answer holds for the same file that leer reads
    // even if it has been renamed since. The read position does not move.
    ResultadoSistema<ClaseArchivo> clase() override {
        // A pipe, a console or another device is not a file to read whole.
        if (GetFileType(h_.get()) != FILE_TYPE_DISK) return ClaseArchivo{};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h_.get(), &info)) return fallaWindows();
        const bool carpeta = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301.
        return ClaseArchivo{
            .carpeta = carpeta,
            .regular = !carpeta,
            .tamano = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
    }

private:
    PropietarioW h_;
};

class EscrituraWindows : public ArchivoEscritura {
public:
    explicit EscrituraWindows(HANDLE h) : h_(h) {}
    HechoSistema escribir(std::string_view datos) override {
        return windows::escribirTodo(h_.get(), datos);
    }
    // WriteFile may leave data in the system's cache; this returns once it has been flushed to the
    // device. It must come before cerrar, while the handle is still open.
    HechoSistema sincronizar() override {
        if (!FlushFileBuffers(h_.get())) return fallaWindows();
        return {};
    }
    // Closing explicitly lets a failed close reach the caller as a result, which a destructor
    // could not return.
    HechoSistema cerrar() override {
        if (!h_.cerrar()) return fallaWindows();
        return {};
    }

private:
    PropietarioW h_;
};

}  // namespace

namespace windows {
// Empty input succeeds without touching the handle. After a failure, the parts already written
// stay in the file.
HechoSistema escribirTodo(HANDLE h, std::string_view datos) {
    while (!datos.empty()) {
        // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const auto parte = static_cast<DWORD>(std::min<std::size_t>(datos.size(), 1u << 30));
        DWORD escritos = 0;
        if (!WriteFile(h, datos.data(), parte, &escritos, nullptr)) return fallaWindows();
        // Advances by the count written, not the count asked, so a short write resumes at the
        // first unwritten byte.
        datos.remove_prefix(escritos);
    }
    return {};
}

std::unique_ptr<ArchivoEscritura> escrituraDeArchivoAbierto(HANDLE h) {
    return std::make_unique<EscrituraWindows>(h);
}
}  // namespace windows

HechoSistema crearCarpetas(const std::string& ruta) {
    const std::wstring w = windows::aAncho(ruta);
    // Every parent in turn; their failures (roots, existing folders) show in the last one.
    for (std::size_t i = 1; i < w.size(); ++i) {
        // For C:\a\b this tries "C:" and "C:\a", leaving the full path to the call below. Of
        // doubled separators only the first cuts, and starting at 1 avoids an empty prefix.
        if (esSeparador(w[i]) && !esSeparador(w[i - 1]))
            CreateDirectoryW(w.substr(0, i).c_str(), nullptr);
    }
    if (CreateDirectoryW(w.c_str(), nullptr)) return {};
    // Saved before esCarpeta runs, whose own system call could replace it.
    const DWORD error = GetLastError();
    // A plain file of that name gives the same error, so only an existing folder counts as
    // success.
    if (error == ERROR_ALREADY_EXISTS && esCarpeta(w)) return {};
    return fallaWindows(error);
}

// Sharing everything lets others write, rename or delete the file while it is being read, so its
// size may change between clase and leer.
ResultadoSistema<std::unique_ptr<ArchivoLectura>> abrirLectura(const std::string& ruta) {
    // Backup semantics open a folder as well, so that it can be told apart.
    const HANDLE h =
        CreateFileW(windows::aAncho(ruta).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fallaWindows();
    return std::make_unique<LecturaWindows>(h);
}

// An existing file is emptied at once, before anything is written. Share mode 0 keeps every other
// open out until the writer closes. The flag is ignored here.
ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crearEscritura(const std::string& ruta, bool) {
    const HANDLE h = CreateFileW(windows::aAncho(ruta).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fallaWindows();
    return std::make_unique<EscrituraWindows>(h);
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy, so both
// paths must be on one volume.
HechoSistema reemplazarArchivo(const std::string& origen, const std::string& destino) {
    if (!MoveFileExW(windows::aAncho(origen).c_str(), windows::aAncho(destino).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fallaWindows();
    return {};
}

HechoSistema renombrarArchivo(const std::string& origen, const std::string& destino) {
    // Without MOVEFILE_REPLACE_EXISTING an existing destination fails with 183.
    if (!MoveFileExW(windows::aAncho(origen).c_str(), windows::aAncho(destino).c_str(),
                     MOVEFILE_WRITE_THROUGH))
        return fallaWindows();
    return {};
}

// A missing file is a failure, not a success. A file still open in abrirLectura can be deleted,
// because that handle shares deletion.
HechoSistema borrarArchivo(const std::string& ruta) {
    if (!DeleteFileW(windows::aAncho(ruta).c_str())) return fallaWindows();
    return {};
}

// RemoveDirectoryW refuses a folder that still has entries, so contents are never deleted along
// with it.
HechoSistema borrarCarpetaVacia(const std::string& ruta) {
    if (!RemoveDirectoryW(windows::aAncho(ruta).c_str())) return fallaWindows();
    return {};
}

}  // namespace norvek::plataforma
