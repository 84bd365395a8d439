// The Windows event log: RegisterEventSource/ReportEvent, and the source's
// registry key under the Application log.
#include <windows.h>

#include "plataforma/registro_eventos.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

// The entry types are ReportEventW's own numbers.
static_assert(static_cast<WORD>(TipoEvento::error) == EVENTLOG_ERROR_TYPE);
static_assert(static_cast<WORD>(TipoEvento::advertencia) == EVENTLOG_WARNING_TYPE);
static_assert(static_cast<WORD>(TipoEvento::informacion) == EVENTLOG_INFORMATION_TYPE);

// Ends in a backslash because the source name is appended to it directly.
constexpr std::wstring_view kClaveAplicacion =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// A handle of an event source.
struct RasgosFuente {
    using Tipo = HANDLE;
    // RegisterEventSourceW reports failure with null, not INVALID_HANDLE_VALUE, and its handle is
    // released by DeregisterEventSource, not CloseHandle.
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo h) noexcept { return h != nullptr; }
    static bool cerrar(Tipo h) noexcept { return DeregisterEventSource(h) != 0; }
};

// Takes ownership of a handle that abrirRegistroEventos has already checked for null.
class RegistroWindows : public RegistroEventos {
public:
    explicit RegistroWindows(HANDLE h) : h_(h) {}

    HechoSistema escribir(TipoEvento tipo, std::uint32_t id, std::string_view mensaje) override {
        // cadenas points into texto, so texto must live until ReportEventW returns. The message
        // travels as the single insertion string, with category 0, no user SID and no raw data.
        const std::wstring texto = windows::aAncho(mensaje);
        LPCWSTR cadenas[1] = {texto.c_str()};
        if (!ReportEventW(h_.get(), static_cast<WORD>(tipo), 0, id, nullptr, 1, 0, cadenas,
                          nullptr))
            return windows::fallaWindows();
        return {};
    }

private:
    Propietario<RasgosFuente> h_;
};

// An open registry key.
struct RasgosClave {
    using Tipo = HKEY;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo h) noexcept { return h != nullptr; }
    // Registry calls return an error code in which zero is success, the reverse of the BOOL calls.
    static bool cerrar(Tipo h) noexcept { return RegCloseKey(h) == ERROR_SUCCESS; }
};
using ClaveRegistro = Propietario<RasgosClave>;

// A missing value, another type or a size other than four bytes gives nullopt, so callers see a
// malformed value as an absent one.
std::optional<std::uint32_t> leerDWORD(HKEY clave, const wchar_t* nombre) {
    DWORD tipo = 0, valor = 0, tam = sizeof valor;
    if (RegQueryValueExW(clave, nombre, nullptr, &tipo, reinterpret_cast<BYTE*>(&valor), &tam) !=
            ERROR_SUCCESS ||
        tipo != REG_DWORD || tam != sizeof valor)
        return std::nullopt;
    return valor;
}

// An expandable string, as stored (not expanded).
std::optional<std::string> leerExpandible(HKEY clave, const wchar_t* nombre) {
    DWORD tipo = 0, tam = 0;
    // This first call passes no buffer: it fetches only the type and the size in bytes.
    if (RegQueryValueExW(clave, nombre, nullptr, &tipo, nullptr, &tam) != ERROR_SUCCESS ||
        tipo != REG_EXPAND_SZ)
        return std::nullopt;
    // tam counts bytes, the string counts characters, and one character is added as spare room.
    // For 40 bytes that is 21 characters, and tam becomes 42 as the capacity for the second call.
    std::wstring texto(tam / sizeof(wchar_t) + 1, L'\0');
    tam = static_cast<DWORD>(texto.size() * sizeof(wchar_t));
    if (RegQueryValueExW(clave, nombre, nullptr, &tipo, reinterpret_cast<BYTE*>(texto.data()),
                         &tam) != ERROR_SUCCESS ||
        tipo != REG_EXPAND_SZ)
        return std::nullopt;
    // Registry strings may be stored with or without their NUL, so the text is cut to the bytes
    // actually read and trailing NULs are then dropped.
    texto.resize(tam / sizeof(wchar_t));
    while (!texto.empty() && texto.back() == L'\0') texto.pop_back();
    return windows::aUTF8(texto);
}

// A value that cannot be read leaves its own field empty and does not stop the others.
ValoresOrigenEventos leerValores(HKEY clave) {
    return {.propio = leerDWORD(clave, L"CustomSource"),
            .archivoMensajes = leerExpandible(clave, L"EventMessageFile"),
            .tiposAdmitidos = leerDWORD(clave, L"TypesSupported")};
}

}  // namespace

ResultadoSistema<std::unique_ptr<RegistroEventos>> abrirRegistroEventos(std::string_view origen) {
    const HANDLE h = RegisterEventSourceW(nullptr, windows::aAncho(origen).c_str());
    if (h == nullptr) return windows::fallaWindows();
    return std::make_unique<RegistroWindows>(h);
}

// Creates the source's key or completes an existing one. A key whose values origenCompleto accepts
// is left untouched and reported as ERROR_ALREADY_EXISTS; otherwise the three values are written
// over whatever is there.
HechoSistema registrarOrigenEventos(std::string_view origen) {
    const std::wstring ruta = std::wstring(kClaveAplicacion) + windows::aAncho(origen);
    ClaveRegistro clave;
    DWORD disposicion = 0;
    // Query access serves leerValores and set access the writes below. The error comes back in r,
    // which is why it is passed on explicitly.
    LSTATUS r =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, ruta.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, clave.receptor(), &disposicion);
    if (r != ERROR_SUCCESS) return windows::fallaWindows(static_cast<DWORD>(r));
    if (disposicion == REG_OPENED_EXISTING_KEY && origenCompleto(leerValores(clave.get())))
        return windows::fallaWindows(ERROR_ALREADY_EXISTS);
    const DWORD propio = kOrigenPropio, tipos = kTiposAdmitidos;
    const std::wstring archivo = windows::aAncho(kArchivoMensajesEventos);
    r = RegSetValueExW(clave.get(), L"CustomSource", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&propio), sizeof propio);
    // Each write runs only if the one before succeeded, so r keeps the first error. Values already
    // written stay in the key. The size of a string value is in bytes and includes its NUL.
    if (r == ERROR_SUCCESS)
        r = RegSetValueExW(clave.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(archivo.c_str()),
                           static_cast<DWORD>((archivo.size() + 1) * sizeof(wchar_t)));
    if (r == ERROR_SUCCESS)
        r = RegSetValueExW(clave.get(), L"TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&tipos), sizeof tipos);
    if (r != ERROR_SUCCESS) return windows::fallaWindows(static_cast<DWORD>(r));
    return {};
}

// RegDeleteKeyW removes the key together with its values, but refuses one that has subkeys. A
// source that is not registered also comes back as a failure.
HechoSistema eliminarOrigenEventos(std::string_view origen) {
    const std::wstring ruta = std::wstring(kClaveAplicacion) + windows::aAncho(origen);
    const LSTATUS r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, ruta.c_str());
    if (r != ERROR_SUCCESS) return windows::fallaWindows(static_cast<DWORD>(r));
    return {};
}

}  // namespace norvek::plataforma
