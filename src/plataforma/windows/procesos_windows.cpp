// The process list on Windows, read without opening any process: the system's
// process information (NtQuerySystemInformation with SystemProcessInformation),
// which any account may read, and a Toolhelp snapshot, which lacks the
// creation times, when that call fails.
#include <windows.h>
// After windows.h, which declares their types.
#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

#include "plataforma/procesos.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

constexpr NTSTATUS kLongitudInsuficiente = static_cast<NTSTATUS>(0xC0000004L);
constexpr int kIntentos = 8;

std::uint32_t idDe(HANDLE h) {
    return static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(h));
}

ResultadoSistema<std::vector<ProcesoListado>> desdeInformacionSistema() {
    // The list grows between the two calls; a few retries with room to spare.
    ULONG tam = 1 << 18;
    std::vector<ULONGLONG> bufer;  // 8-byte aligned, as the records need
    NTSTATUS r = kLongitudInsuficiente;
    for (int i = 0; i < kIntentos && r == kLongitudInsuficiente; ++i) {
        bufer.assign(tam / sizeof(ULONGLONG) + 1, 0);
        ULONG necesario = 0;
        r = NtQuerySystemInformation(SystemProcessInformation, bufer.data(),
                                     static_cast<ULONG>(bufer.size() * sizeof(ULONGLONG)),
                                     &necesario);
        tam = std::max<ULONG>(tam * 2, necesario + (1 << 16));
    }
    if (r < 0) return windows::fallaWindows(RtlNtStatusToDosError(r));

    std::vector<ProcesoListado> lista;
    const auto* base = reinterpret_cast<const BYTE*>(bufer.data());
    for (std::size_t desde = 0;;) {
        const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(base + desde);
        ProcesoListado e{.id = idDe(p->UniqueProcessId),
                         .padre = idDe(p->InheritedFromUniqueProcessId),
                         .creacion = static_cast<std::uint64_t>(p->CreateTime.QuadPart),
                         .sesion = p->SessionId};
        if (p->ImageName.Buffer != nullptr)
            e.nombre = windows::aUTF8(
                std::wstring(p->ImageName.Buffer, p->ImageName.Length / sizeof(wchar_t)));
        lista.push_back(std::move(e));
        if (p->NextEntryOffset == 0) break;
        desde += p->NextEntryOffset;
    }
    return lista;
}

ResultadoSistema<std::vector<ProcesoListado>> desdeFoto() {
    const windows::PropietarioW foto(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!foto.valido()) return windows::fallaWindows();
    std::vector<ProcesoListado> lista;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL hay = Process32FirstW(foto.get(), &e); hay; hay = Process32NextW(foto.get(), &e)) {
        lista.push_back({.id = e.th32ProcessID,
                         .padre = e.th32ParentProcessID,
                         .nombre = windows::aUTF8(e.szExeFile)});
    }
    if (lista.empty()) return windows::fallaWindows();
    return lista;
}

}  // namespace

ResultadoSistema<std::vector<ProcesoListado>> listarProcesos() {
    auto lista = desdeInformacionSistema();
    if (lista) return lista;
    return desdeFoto();
}

std::uint32_t idProcesoActual() {
    return GetCurrentProcessId();
}

}  // namespace norvek::plataforma
