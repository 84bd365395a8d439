// Access lists of named files from SDDL strings, and account look-ups.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "plataforma/seguridad.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

// Replaces the file's DACL with the one in the SDDL string; owner, group and SACL are not touched.
// With protegido the file stops inheriting entries from its parent folder, without it inheritance
// is switched on.
HechoSistema aplicarSDDL(const std::string& ruta, std::string_view sddl, bool protegido) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            windows::aAncho(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return windows::fallaWindows();
    // dacl, obtained below, points inside this descriptor, so the descriptor must stay allocated
    // until SetNamedSecurityInfoW has returned.
    const windows::LocalW liberar(descriptor);
    BOOL presente = FALSE, predeterminada = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &presente, &dacl, &predeterminada))
        return windows::fallaWindows();
    // An SDDL string without a D: part converts correctly but carries no DACL, so there would be
    // nothing to apply.
    if (!presente) return windows::fallaWindows(ERROR_OBJECT_NOT_FOUND);
    const SECURITY_INFORMATION info =
        DACL_SECURITY_INFORMATION |
        (protegido ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring nombre = windows::aAncho(ruta);
    const DWORD r =
        SetNamedSecurityInfoW(nombre.data(), SE_FILE_OBJECT, info, nullptr, nullptr, dacl, nullptr);
    if (r != ERROR_SUCCESS) return windows::fallaWindows(r);
    return {};
}

std::optional<std::string> sidDeCuenta(std::string_view cuenta) {
    const std::wstring nombre = windows::aAncho(cuenta);
    DWORD tamSid = 0, tamDominio = 0;
    SID_NAME_USE uso{};
    // Called to learn the two sizes, so its failure is expected. If tamSid is still 0, the account
    // was not found or the look-up failed.
    LookupAccountNameW(nullptr, nombre.c_str(), nullptr, &tamSid, nullptr, &tamDominio, &uso);
    if (tamSid == 0) return std::nullopt;
    // The string serves as a byte buffer for the binary SID; the text form is made further down.
    std::string sid(tamSid, '\0');
    std::wstring dominio(tamDominio + 1, L'\0');
    if (!LookupAccountNameW(nullptr, nombre.c_str(), sid.data(), &tamSid, dominio.data(),
                            &tamDominio, &uso))
        return std::nullopt;
    // The conversion allocates the text with LocalAlloc, hence the LocalW owner; the result is
    // copied to UTF-8 before it is freed.
    wchar_t* texto = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &texto)) return std::nullopt;
    const windows::LocalW liberar(texto);
    return windows::aUTF8(texto);
}

std::optional<std::string> sidCuentaActual() {
    HANDLE token = nullptr;
    // This is the token of the process, so a thread that impersonates another user still gets the
    // process's account.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    const windows::PropietarioW cerrar(token);
    DWORD tam = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &tam);
    if (tam == 0) return std::nullopt;
    std::vector<unsigned char> bufer(tam);
    if (!GetTokenInformation(token, TokenUser, bufer.data(), tam, &tam)) return std::nullopt;
    wchar_t* texto = nullptr;
    // TOKEN_USER holds a pointer to a SID stored in the same buffer, so bufer must outlive the
    // conversion.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(bufer.data())->User.Sid, &texto))
        return std::nullopt;
    const windows::LocalW liberar(texto);
    return windows::aUTF8(texto);
}

}  // namespace norvek::plataforma
