// Files that only grow, with the wide file APIs.
#include <windows.h>

#include "plataforma/anexos.hpp"
#include "plataforma/windows/escritura_windows.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

using windows::fallaWindows;
using windows::PropietarioW;

// Owns an append handle that abrirAnexo has already checked, so neither method looks at the file
// type again. Destroying the object closes the handle.
class AnexoWindows : public ArchivoAnexo {
public:
    explicit AnexoWindows(HANDLE h) : h_(h) {}
    HechoSistema anexar(std::string_view datos) override {
        // Opened with FILE_APPEND_DATA and without FILE_WRITE_DATA: every write
        // goes to the end of the file.
        return windows::escribirTodo(h_.get(), datos);
    }
    // Asks the open handle on each call instead of keeping a count, so the answer includes
    // whatever anexar has added.
    ResultadoSistema<std::uint64_t> tamano() override {
        LARGE_INTEGER t{};
        if (!GetFileSizeEx(h_.get(), &t)) return fallaWindows();
        return static_cast<std::uint64_t>(t.QuadPart);
    }

private:
    PropietarioW h_;
};

}  // namespace

// OPEN_ALWAYS creates a missing file and opens an existing one without truncating it. Leaving out
// FILE_SHARE_WRITE keeps a second writer from opening the file while this handle lives, and makes
// this open fail if one is already there.
ResultadoSistema<std::unique_ptr<ArchivoAnexo>> abrirAnexo(const std::string& ruta) {
    // A reparse point at the name is opened as itself, and refused below.
    const HANDLE h = CreateFileW(windows::aAncho(ruta).c_str(),
                                 FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fallaWindows();
    // From here each refusal closes the handle on return; only soltar, at the end, passes it on.
    PropietarioW propio(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK) return fallaWindows(ERROR_ACCESS_DENIED);
    if (!GetFileInformationByHandle(h, &info)) return fallaWindows();
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return fallaWindows(ERROR_ACCESS_DENIED);
    return std::make_unique<AnexoWindows>(propio.soltar());
}

ResultadoSistema<std::vector<ArchivoEnCarpeta>> listarArchivos(const std::string& carpeta) {
    std::wstring patron = windows::aAncho(carpeta);
    // "C:\logs" and "C:\logs\" both become "C:\logs\*". An empty folder name becomes "*", which
    // lists the current directory.
    if (!patron.empty() && patron.back() != L'\\' && patron.back() != L'/') patron += L'\\';
    patron += L'*';
    WIN32_FIND_DATAW datos{};
    const HANDLE h = FindFirstFileExW(patron.c_str(), FindExInfoBasic, &datos,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // No match at all is an empty list. A missing folder reports ERROR_PATH_NOT_FOUND instead
        // and stays a failure.
        if (error == ERROR_FILE_NOT_FOUND) return std::vector<ArchivoEnCarpeta>{};
        return fallaWindows(error);
    }
    std::vector<ArchivoEnCarpeta> r;
    do {
        // This also drops the "." and ".." entries, which are directories.
        if ((datos.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0)
            continue;
        r.push_back({windows::aUTF8(datos.cFileName),
                     (static_cast<std::uint64_t>(datos.nFileSizeHigh) << 32) | datos.nFileSizeLow});
    } while (FindNextFileW(h, &datos));
    // Read before FindClose, which may overwrite the last error. An end other than
    // ERROR_NO_MORE_FILES means the listing was cut short, so the partial result is discarded.
    const DWORD fin = GetLastError();
    FindClose(h);
    if (fin != ERROR_NO_MORE_FILES) return fallaWindows(fin);
    return r;
}

HechoSistema restringirCarpetaAnexos(const std::string&) {
    return {};
}

}  // namespace norvek::plataforma
