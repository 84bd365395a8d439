// Protected folders and files on Windows: CreateDirectoryW and CreateFileW
// with the security descriptor of the SDDL string from the start; existing
// objects opened with FILE_FLAG_OPEN_REPARSE_POINT (a junction or symbolic
// link is seen, never followed) and their owner and DACL read and set with
// GetSecurityInfo/SetSecurityInfo on that handle.
//
// An object that another account owns may deny the Administrators everything
// in its DACL; the elevated installer holds the backup, restore and
// take-ownership privileges, which let it open the object for its owner and
// DACL anyway. They are enabled once, in this process only.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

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
        const windows::ManejadorW cerrar(token);
        for (const wchar_t* nombre : {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME}) {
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

    HechoSistema tomarPropiedad() override {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD tam = sizeof sid;
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &tam))
            return fallaWindows();
        const DWORD r = SetSecurityInfo(h_.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid,
                                        nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) return fallaWindows(r);
        return {};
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

private:
    windows::ManejadorW h_;
};

class SeguridadWindows : public SeguridadArchivos {
public:
    HechoSistema crearCarpetas(const std::string& ruta) override {
        return plataforma::crearCarpetas(ruta);
    }

    HechoSistema crearCarpetaProtegida(const std::string& ruta, std::string_view sddl) override {
        Descriptor d;
        if (auto r = d.leer(sddl); !r) return r;
        SECURITY_ATTRIBUTES sa{sizeof sa, d.get(), FALSE};
        if (!CreateDirectoryW(windows::aAncho(ruta).c_str(), &sa)) return fallaWindows();
        return {};
    }

    ResultadoSistema<AperturaProtegible> abrirSinSeguir(const std::string& ruta,
                                                        bool carpeta) override {
        habilitarPrivilegios();
        const HANDLE h = CreateFileW(
            windows::aAncho(ruta).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fallaWindows();
        auto objeto = std::make_unique<ObjetoWindows>(h);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info)) return fallaWindows();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return AperturaProtegible{.enlace = true};
        const bool esCarpeta = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (esCarpeta != carpeta)
            return fallaWindows(carpeta ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
        return AperturaProtegible{.objeto = std::move(objeto)};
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
    return windows::escrituraDeManejador(h);
}

}  // namespace norvek::plataforma
