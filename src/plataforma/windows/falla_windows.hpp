// A Windows error number as the portable failure record, with the system's text.
#pragma once

#include <windows.h>

#include <string>

#include "plataforma/sistema.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma::windows {

inline std::string textoError(DWORD codigo) {
    wchar_t* bufer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&bufer), 0, nullptr);
    std::wstring texto = n > 0 && bufer != nullptr ? std::wstring(bufer, n) : std::wstring();
    if (bufer != nullptr) LocalFree(bufer);
    while (!texto.empty() &&
           (texto.back() == L'\r' || texto.back() == L'\n' || texto.back() == L' '))
        texto.pop_back();
    if (texto.empty()) return "Error de Windows " + std::to_string(codigo) + ".";
    return aUTF8(texto);
}

inline std::unexpected<FallaSistema> fallaWindows(DWORD codigo = GetLastError()) {
    return std::unexpected<FallaSistema>(FallaSistema{codigo, textoError(codigo)});
}

// A kernel handle, closed by the destructor.
class ManejadorW {
public:
    explicit ManejadorW(HANDLE h = nullptr) : h_(h) {}
    ManejadorW(const ManejadorW&) = delete;
    ManejadorW& operator=(const ManejadorW&) = delete;
    ~ManejadorW() { cerrar(); }
    bool valido() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    bool cerrar() {
        const bool ok = !valido() || CloseHandle(h_) != 0;
        h_ = nullptr;
        return ok;
    }

private:
    HANDLE h_;
};

// A handle of the service control manager, closed by the destructor.
class ManejadorSC {
public:
    explicit ManejadorSC(SC_HANDLE h) : h_(h) {}
    ManejadorSC(const ManejadorSC&) = delete;
    ManejadorSC& operator=(const ManejadorSC&) = delete;
    ~ManejadorSC() {
        if (h_ != nullptr) CloseServiceHandle(h_);
    }
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_;
};

// Memory handed out with LocalAlloc, freed by the destructor.
class LocalW {
public:
    explicit LocalW(void* p = nullptr) : p_(p) {}
    LocalW(const LocalW&) = delete;
    LocalW& operator=(const LocalW&) = delete;
    ~LocalW() {
        if (p_ != nullptr) LocalFree(p_);
    }

private:
    void* p_;
};

}  // namespace norvek::plataforma::windows
