// The Windows event log: RegisterEventSource/ReportEvent, and the source's
// registry key under the Application log.
#include <windows.h>

#include "plataforma/registro_eventos.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

constexpr std::wstring_view kClaveAplicacion =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr std::wstring_view kArchivoMensajes = L"%SystemRoot%\\System32\\EventCreate.exe";

class RegistroWindows : public RegistroEventos {
public:
    explicit RegistroWindows(HANDLE h) : h_(h) {}
    RegistroWindows(const RegistroWindows&) = delete;
    RegistroWindows& operator=(const RegistroWindows&) = delete;
    ~RegistroWindows() override { DeregisterEventSource(h_); }

    HechoSistema escribir(TipoEvento tipo, std::uint32_t id, std::string_view mensaje) override {
        const std::wstring texto = windows::aAncho(mensaje);
        LPCWSTR cadenas[1] = {texto.c_str()};
        if (!ReportEventW(h_, static_cast<WORD>(tipo), 0, id, nullptr, 1, 0, cadenas, nullptr))
            return windows::fallaWindows();
        return {};
    }

private:
    HANDLE h_;
};

class ClaveRegistro {
public:
    ClaveRegistro() = default;
    ClaveRegistro(const ClaveRegistro&) = delete;
    ClaveRegistro& operator=(const ClaveRegistro&) = delete;
    ~ClaveRegistro() {
        if (h != nullptr) RegCloseKey(h);
    }
    HKEY h = nullptr;
};

}  // namespace

ResultadoSistema<std::unique_ptr<RegistroEventos>> abrirRegistroEventos(std::string_view origen) {
    const HANDLE h = RegisterEventSourceW(nullptr, windows::aAncho(origen).c_str());
    if (h == nullptr) return windows::fallaWindows();
    return std::make_unique<RegistroWindows>(h);
}

HechoSistema registrarOrigenEventos(std::string_view origen) {
    const std::wstring ruta = std::wstring(kClaveAplicacion) + windows::aAncho(origen);
    ClaveRegistro clave;
    DWORD disposicion = 0;
    LSTATUS r =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, ruta.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &clave.h, &disposicion);
    if (r != ERROR_SUCCESS) return windows::fallaWindows(static_cast<DWORD>(r));
    if (disposicion == REG_OPENED_EXISTING_KEY) return windows::fallaWindows(ERROR_ALREADY_EXISTS);
    const DWORD propio = 1,
                tipos = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    const std::wstring archivo(kArchivoMensajes);
    r = RegSetValueExW(clave.h, L"CustomSource", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&propio), sizeof propio);
    if (r == ERROR_SUCCESS)
        r = RegSetValueExW(clave.h, L"EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(archivo.c_str()),
                           static_cast<DWORD>((archivo.size() + 1) * sizeof(wchar_t)));
    if (r == ERROR_SUCCESS)
        r = RegSetValueExW(clave.h, L"TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&tipos), sizeof tipos);
    if (r != ERROR_SUCCESS) return windows::fallaWindows(static_cast<DWORD>(r));
    return {};
}

HechoSistema eliminarOrigenEventos(std::string_view origen) {
    const std::wstring ruta = std::wstring(kClaveAplicacion) + windows::aAncho(origen);
    const LSTATUS r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, ruta.c_str());
    if (r != ERROR_SUCCESS) return windows::fallaWindows(static_cast<DWORD>(r));
    return {};
}

}  // namespace norvek::plataforma
