// Protected folders and files on Windows: CreateDirectoryW and CreateFileW
// with the security descriptor of the SDDL string from the start; existing
// objects opened with FILE_FLAG_OPEN_REPARSE_POINT (a junction or symbolic
// link is seen, never followed) and their owner and DACL read and set with
// GetSecurityInfo/SetSecurityInfo on that handle. The held folder is a handle
// opened without FILE_SHARE_DELETE; files in it are opened by the folder's
// final path, and each handle's own final path is checked to lie in it. Moves
// are SetFileInformationByHandle(FileRenameInfo) on the moved object's handle.
//
// An object that another account owns may deny the Administrators everything
// in its DACL; the elevated installer holds the backup and restore
// privileges, which let it open the object to read its owner and move it
// aside anyway. They are enabled once, in this process only.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "plataforma/carpetas_protegidas.hpp"
#include "plataforma/windows/escritura_windows.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

using windows::fallaWindows;

// A security descriptor from an SDDL string, freed with its owner.
class Descriptor {
public:
    HechoSistema leer(std::string_view sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                windows::aAncho(sddl).c_str(), SDDL_REVISION_1, p_.receptor(), nullptr))
            return fallaWindows();
        return {};
    }
    PSECURITY_DESCRIPTOR get() const { return p_.get(); }

private:
    windows::LocalW p_;
};

void habilitarPrivilegios() {
    static const bool hecho = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
        const windows::PropietarioW cerrar(token);
        for (const wchar_t* nombre : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
            TOKEN_PRIVILEGES tp{};
            tp.PrivilegeCount = 1;
            tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            // A privilege the token lacks stays off; the open then fails on its own.
            if (LookupPrivilegeValueW(nullptr, nombre, &tp.Privileges[0].Luid))
                AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        }
        return true;
    }();
    (void)hecho;
}

// The owner every object the installer creates gets: the Administrators, not
// the account that happens to run it (an elevated administrator's token names
// the Administrators as default owner, but a policy may change that).
constexpr std::string_view kPropietarioNuevo = "O:BA";

// The path a handle is open on, as GetFinalPathNameByHandleW gives it
// ("\\?\C:\..."); empty when it cannot tell.
std::wstring rutaFinal(HANDLE h) {
    std::wstring r(MAX_PATH, L'\0');
    for (int intento = 0; intento < 2; ++intento) {
        const DWORD n = GetFinalPathNameByHandleW(h, r.data(), static_cast<DWORD>(r.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < r.size()) {
            r.resize(n);
            return r;
        }
        r.resize(n + 1);
    }
    return {};
}

bool mismoNombre(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Renames the object open as `h` (with DELETE access) to the full path `destino`.
HechoSistema renombrarAbierto(HANDLE h, const std::wstring& destino, bool reemplazar) {
    const std::size_t bytes = destino.size() * sizeof(wchar_t);
    std::vector<unsigned char> bufer(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(bufer.data());
    info->ReplaceIfExists = reemplazar ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, destino.c_str(), bytes);
    if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(bufer.size()))) {
        const DWORD e = GetLastError();
        return fallaWindows(e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : e);
    }
    return {};
}

class ObjetoWindows : public ObjetoProtegible {
public:
    explicit ObjetoWindows(HANDLE h) : h_(h) {}

    ResultadoSistema<std::string> propietario() override {
        PSID sid = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD r = GetSecurityInfo(h_.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid,
                                        nullptr, nullptr, nullptr, &descriptor);
        const windows::LocalW liberar(descriptor);
        if (r != ERROR_SUCCESS) return fallaWindows(r);
        wchar_t* texto = nullptr;
        if (sid == nullptr || !ConvertSidToStringSidW(sid, &texto)) return fallaWindows();
        const windows::LocalW liberarTexto(texto);
        return windows::aUTF8(texto);
    }

    ResultadoSistema<std::uint32_t> nombres() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h_.get(), &info)) return fallaWindows();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 1u;
        return static_cast<std::uint32_t>(info.nNumberOfLinks);
    }

    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        Descriptor d;
        if (auto r = d.leer(sddl); !r) return r;
        BOOL presente = FALSE, predeterminada = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(d.get(), &presente, &dacl, &predeterminada))
            return fallaWindows();
        if (!presente) return fallaWindows(ERROR_OBJECT_NOT_FOUND);
        const SECURITY_INFORMATION info =
            DACL_SECURITY_INFORMATION | (protegido ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD r =
            SetSecurityInfo(h_.get(), SE_FILE_OBJECT, info, nullptr, nullptr, dacl, nullptr);
        if (r != ERROR_SUCCESS) return fallaWindows(r);
        return {};
    }

    ResultadoSistema<std::string> leer(std::size_t maximo) override {
        LARGE_INTEGER inicio{};
        if (!SetFilePointerEx(h_.get(), inicio, nullptr, FILE_BEGIN)) return fallaWindows();
        std::string datos;
        char bloque[16384];
        while (datos.size() <= maximo) {
            DWORD leidos = 0;
            if (!ReadFile(h_.get(), bloque, sizeof bloque, &leidos, nullptr)) return fallaWindows();
            if (leidos == 0) break;
            datos.append(bloque, leidos);
        }
        if (datos.size() > maximo + 1) datos.resize(maximo + 1);
        return datos;
    }

    HANDLE get() const { return h_.get(); }

private:
    windows::PropietarioW h_;
};

// A plain file name: no separator, no drive or stream, not "." or "..".
bool nombreSimple(std::string_view nombre) {
    return !nombre.empty() && nombre != "." && nombre != ".." &&
           nombre.find_first_of("\\/:") == std::string_view::npos &&
           nombre.find('\0') == std::string_view::npos;
}

std::unexpected<FallaSistema> fueraDeLaCarpeta() {
    return fallaSistema(kErrorAccesoDenegado,
                        "El archivo abierto no está en la carpeta protegida.");
}

class CarpetaWindows : public CarpetaRetenida {
public:
    CarpetaWindows(HANDLE h, std::wstring final) : objeto_(h), final_(std::move(final)) {}

    ResultadoSistema<std::string> propietario() override { return objeto_.propietario(); }
    ResultadoSistema<std::uint32_t> nombres() override { return objeto_.nombres(); }
    HechoSistema aplicarSDDL(std::string_view sddl, bool protegido) override {
        return objeto_.aplicarSDDL(sddl, protegido);
    }
    ResultadoSistema<std::string> leer(std::size_t) override {
        return fallaWindows(ERROR_DIRECTORY);
    }

    ResultadoSistema<AperturaProtegible> abrir(std::string_view nombre) override {
        if (!nombreSimple(nombre)) return fallaWindows(ERROR_INVALID_NAME);
        // Backup semantics with the privileges enabled: a file whose list
        // denies the Administrators is still opened, to be judged and moved.
        const HANDLE h = CreateFileW(
            rutaDe(nombre).c_str(),
            READ_CONTROL | WRITE_DAC | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fallaWindows();
        auto objeto = std::make_unique<ObjetoWindows>(h);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info)) return fallaWindows();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return AperturaProtegible{.enlace = true};
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fallaWindows(ERROR_DIRECTORY);
        if (!enEstaCarpeta(h, nombre)) return fueraDeLaCarpeta();
        return AperturaProtegible{.objeto = std::move(objeto)};
    }

    ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crear(std::string_view nombre,
                                                              std::string_view sddl) override {
        if (!nombreSimple(nombre)) return fallaWindows(ERROR_INVALID_NAME);
        Descriptor d;
        if (auto r = d.leer(std::string(kPropietarioNuevo) + std::string(sddl)); !r)
            return std::unexpected(r.error());
        const std::wstring ruta = rutaDe(nombre);
        // DeleteFileW removes a symbolic link itself, not its target. A
        // read-only file refuses it until the attribute is cleared.
        if (!DeleteFileW(ruta.c_str())) {
            DWORD e = GetLastError();
            if (e == ERROR_ACCESS_DENIED && SetFileAttributesW(ruta.c_str(), FILE_ATTRIBUTE_NORMAL))
                e = DeleteFileW(ruta.c_str()) ? ERROR_SUCCESS : GetLastError();
            if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return fallaWindows(e);
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, d.get(), FALSE};
        const HANDLE h = CreateFileW(ruta.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fallaWindows();
        if (!enEstaCarpeta(h, nombre)) {
            CloseHandle(h);
            return fueraDeLaCarpeta();
        }
        return windows::escrituraDeArchivoAbierto(h);
    }

    HechoSistema renombrar(std::string_view origen, std::string_view destino,
                           bool reemplazar) override {
        if (!nombreSimple(origen) || !nombreSimple(destino))
            return fallaWindows(ERROR_INVALID_NAME);
        const windows::PropietarioW h(CreateFileW(
            rutaDe(origen).c_str(), DELETE | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h.valido()) return fallaWindows();
        if (!enEstaCarpeta(h.get(), origen)) return fueraDeLaCarpeta();
        return renombrarAbierto(h.get(), rutaDe(destino), reemplazar);
    }

    HechoSistema borrar(std::string_view nombre) override {
        if (!nombreSimple(nombre)) return fallaWindows(ERROR_INVALID_NAME);
        if (!DeleteFileW(rutaDe(nombre).c_str())) return fallaWindows();
        return {};
    }

private:
    // The folder cannot be renamed while it is held, so its final path names
    // it, and every name below it is joined to that path.
    std::wstring rutaDe(std::string_view nombre) const {
        return final_ + L"\\" + windows::aAncho(nombre);
    }
    bool enEstaCarpeta(HANDLE h, std::string_view nombre) const {
        const std::wstring ruta = rutaFinal(h);
        return !ruta.empty() && mismoNombre(ruta, rutaDe(nombre));
    }

    ObjetoWindows objeto_;
    std::wstring final_;
};

class SeguridadWindows : public SeguridadArchivos {
public:
    HechoSistema crearCarpetas(const std::string& ruta) override {
        return plataforma::crearCarpetas(ruta);
    }

    HechoSistema crearCarpetaProtegida(const std::string& ruta, std::string_view sddl) override {
        Descriptor d;
        if (auto r = d.leer(std::string(kPropietarioNuevo) + std::string(sddl)); !r) return r;
        SECURITY_ATTRIBUTES sa{sizeof sa, d.get(), FALSE};
        if (!CreateDirectoryW(windows::aAncho(ruta).c_str(), &sa)) return fallaWindows();
        return {};
    }

    ResultadoSistema<AperturaCarpeta> retenerCarpeta(const std::string& ruta) override {
        habilitarPrivilegios();
        // Without FILE_SHARE_DELETE: while this handle lives nobody can rename
        // or delete the folder, and the open fails with a sharing violation
        // when a handle with DELETE access is already open. FILE_SHARE_WRITE
        // stays: renaming a file into the folder opens it for writing.
        const HANDLE h = CreateFileW(
            windows::aAncho(ruta).c_str(),
            READ_CONTROL | WRITE_DAC | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fallaWindows();
        windows::PropietarioW propio(h);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info)) return fallaWindows();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return AperturaCarpeta{.enlace = true};
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return fallaWindows(ERROR_DIRECTORY);
        std::wstring final = rutaFinal(h);
        if (final.empty()) return fallaWindows();
        return AperturaCarpeta{
            .carpeta = std::make_unique<CarpetaWindows>(propio.soltar(), std::move(final))};
    }

    HechoSistema apartar(const std::string& ruta, const std::string& destino) override {
        habilitarPrivilegios();
        // A handle another program holds without FILE_SHARE_DELETE makes this
        // open fail with a sharing violation.
        const windows::PropietarioW h(CreateFileW(
            windows::aAncho(ruta).c_str(), DELETE | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h.valido()) return fallaWindows();
        wchar_t completa[MAX_PATH * 4];
        const DWORD n =
            GetFullPathNameW(windows::aAncho(destino).c_str(), MAX_PATH * 4, completa, nullptr);
        if (n == 0 || n >= MAX_PATH * 4) return fallaWindows(ERROR_INVALID_NAME);
        return renombrarAbierto(h.get(), std::wstring(completa, n), /*reemplazar=*/false);
    }

    std::string nombreCuenta(std::string_view sid) override {
        PSID binario = nullptr;
        if (!ConvertStringSidToSidW(windows::aAncho(sid).c_str(), &binario))
            return std::string(sid);
        const windows::LocalW liberar(binario);
        wchar_t nombre[256], dominio[256];
        DWORD tamNombre = 256, tamDominio = 256;
        SID_NAME_USE uso{};
        if (!LookupAccountSidW(nullptr, binario, nombre, &tamNombre, dominio, &tamDominio, &uso))
            return std::string(sid);
        std::wstring completo = tamDominio > 0 ? std::wstring(dominio) + L"\\" : std::wstring();
        return windows::aUTF8(completo + nombre);
    }
};

}  // namespace

SeguridadArchivos& seguridadArchivos() {
    static SeguridadWindows s;
    return s;
}

ResultadoSistema<std::unique_ptr<ArchivoEscritura>> crearArchivoNuevo(const std::string& ruta,
                                                                      std::string_view sddl) {
    Descriptor d;
    if (auto r = d.leer(sddl); !r) return std::unexpected(r.error());
    const std::wstring ancho = windows::aAncho(ruta);
    // DeleteFileW removes a symbolic link itself, not its target. A read-only
    // file refuses it until the attribute is cleared.
    if (!DeleteFileW(ancho.c_str())) {
        DWORD e = GetLastError();
        if (e == ERROR_ACCESS_DENIED && SetFileAttributesW(ancho.c_str(), FILE_ATTRIBUTE_NORMAL))
            e = DeleteFileW(ancho.c_str()) ? ERROR_SUCCESS : GetLastError();
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return fallaWindows(e);
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, d.get(), FALSE};
    const HANDLE h = CreateFileW(ancho.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fallaWindows();
    return windows::escrituraDeArchivoAbierto(h);
}

}  // namespace norvek::plataforma
