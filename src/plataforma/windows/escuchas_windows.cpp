// Windows: the TCP tables with their owning process ids (GetExtendedTcpTable
// needs no privilege) and the service manager's status of the service, asked
// with the least rights (SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS), which the
// default security of the manager and of a service grant to every
// authenticated user.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <vector>

#include "plataforma/escuchas.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

namespace {

using windows::PropietarioSC;

// The whole table of one family's listeners or connections; it may grow between
// the two calls.
ResultadoSistema<std::vector<unsigned char>> tablaTCP(ULONG familia, TCP_TABLE_CLASS clase) {
    std::vector<unsigned char> bufer(16 * 1024);
    for (int intento = 0; intento < 8; ++intento) {
        DWORD tamano = static_cast<DWORD>(bufer.size());
        const DWORD r = GetExtendedTcpTable(bufer.data(), &tamano, FALSE, familia, clase, 0);
        if (r == NO_ERROR) return bufer;
        if (r != ERROR_INSUFFICIENT_BUFFER) return windows::fallaWindows(r);
        bufer.resize(static_cast<std::size_t>(tamano) + 4096);
    }
    return windows::fallaWindows(ERROR_INSUFFICIENT_BUFFER);
}

ResultadoSistema<std::vector<unsigned char>> tablaEscuchas(ULONG familia) {
    return tablaTCP(familia, TCP_TABLE_OWNER_PID_LISTENER);
}

std::uint16_t puertoDe(DWORD puertoRed) {
    return ntohs(static_cast<u_short>(puertoRed & 0xFFFF));
}

HechoSistema escuchasV4(std::uint16_t puerto, std::vector<std::uint64_t>& duenos) {
    auto bufer = tablaEscuchas(AF_INET);
    if (!bufer) return std::unexpected(bufer.error());
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bufer->data());
    const DWORD bucle = htonl(INADDR_LOOPBACK);
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& f = t->table[i];
        if (puertoDe(f.dwLocalPort) != puerto) continue;
        if (f.dwLocalAddr == bucle || f.dwLocalAddr == INADDR_ANY) duenos.push_back(f.dwOwningPid);
    }
    return {};
}

HechoSistema escuchasV6(std::uint16_t puerto, bool paraIPv4, std::vector<std::uint64_t>& duenos) {
    auto bufer = tablaEscuchas(AF_INET6);
    if (!bufer) {
        // No IPv6 stack: nobody listens on it.
        if (bufer.error().codigo == ERROR_NOT_SUPPORTED) return {};
        return std::unexpected(bufer.error());
    }
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bufer->data());
    static const unsigned char cualquiera[16] = {};
    static const unsigned char bucle[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapeada[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                              0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& f = t->table[i];
        if (puertoDe(f.dwLocalPort) != puerto) continue;
        const bool aceptada = std::memcmp(f.ucLocalAddr, cualquiera, 16) == 0 ||
                              (paraIPv4 ? std::memcmp(f.ucLocalAddr, mapeada, 16) == 0
                                        : std::memcmp(f.ucLocalAddr, bucle, 16) == 0);
        if (aceptada) duenos.push_back(f.dwOwningPid);
    }
    return {};
}

ExtremoTCP extremoV4(DWORD direccion, DWORD puerto) {
    ExtremoTCP e;
    e.direccion[10] = e.direccion[11] = 0xFF;
    std::memcpy(e.direccion.data() + 12, &direccion, 4);  // already in network order
    e.puerto = puertoDe(puerto);
    return e;
}

ExtremoTCP extremoV6(const UCHAR (&direccion)[16], DWORD puerto) {
    ExtremoTCP e;
    std::memcpy(e.direccion.data(), direccion, 16);
    e.puerto = puertoDe(puerto);
    return e;
}

FilaTCP fila(ExtremoTCP local, ExtremoTCP remoto, DWORD estado, DWORD pid) {
    // No connection belongs to process 0 (the idle process): a row that names it
    // does not say who holds it (Wine 8 fills every row so).
    return FilaTCP{.local = local,
                   .remoto = remoto,
                   .establecida = estado == MIB_TCP_STATE_ESTAB,
                   .duenoConocido = pid != 0,
                   .aceptada = true,
                   .dueno = pid};
}

}  // namespace

ResultadoSistema<std::vector<FilaTCP>> conexionesTCP() {
    std::vector<FilaTCP> filas;
    auto v4 = tablaTCP(AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (!v4) return std::unexpected(v4.error());
    const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& f = t4->table[i];
        filas.push_back(fila(extremoV4(f.dwLocalAddr, f.dwLocalPort),
                             extremoV4(f.dwRemoteAddr, f.dwRemotePort), f.dwState, f.dwOwningPid));
    }
    auto v6 = tablaTCP(AF_INET6, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (!v6) {
        // No IPv6 stack: no connection on it.
        if (v6.error().codigo == ERROR_NOT_SUPPORTED) return filas;
        return std::unexpected(v6.error());
    }
    const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& f = t6->table[i];
        filas.push_back(fila(extremoV6(f.ucLocalAddr, f.dwLocalPort),
                             extremoV6(f.ucRemoteAddr, f.dwRemotePort), f.dwState, f.dwOwningPid));
    }
    return filas;
}

ResultadoSistema<std::vector<std::uint64_t>> duenosEscucha(Bucle b, std::uint16_t puerto) {
    std::vector<std::uint64_t> duenos;
    if (b == Bucle::ipv4) {
        if (auto r = escuchasV4(puerto, duenos); !r) return std::unexpected(r.error());
    }
    if (auto r = escuchasV6(puerto, b == Bucle::ipv4, duenos); !r)
        return std::unexpected(r.error());
    // No listener belongs to process 0 (the idle process): a table that names
    // it does not say who listens (Wine 8 fills every row so).
    for (const std::uint64_t d : duenos) {
        if (d == 0)
            return fallaSistema(ERROR_NOT_SUPPORTED,
                                "el sistema no indica qué proceso escucha en el puerto");
    }
    return duenos;
}

ResultadoSistema<std::optional<std::uint64_t>> duenoServicio(std::string_view nombre) {
    PropietarioSC scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (scm.get() == nullptr) return windows::fallaWindows();
    PropietarioSC servicio(
        OpenServiceW(scm.get(), windows::aAncho(nombre).c_str(), SERVICE_QUERY_STATUS));
    if (servicio.get() == nullptr) {
        const DWORD e = GetLastError();
        if (e == ERROR_SERVICE_DOES_NOT_EXIST) return std::optional<std::uint64_t>();
        return windows::fallaWindows(e);
    }
    SERVICE_STATUS_PROCESS estado{};
    DWORD necesario = 0;
    if (!QueryServiceStatusEx(servicio.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<LPBYTE>(&estado), sizeof estado, &necesario))
        return windows::fallaWindows();
    // The process id is valid only while the service runs, is paused or is on its
    // way between the two; starting or stopping it may not be, stopped it never
    // is (QueryServiceStatusEx, Remarks). Outside those states the service holds
    // no connection the console may use: a new one is not accepted while it stops.
    switch (estado.dwCurrentState) {
        case SERVICE_RUNNING:
        case SERVICE_PAUSE_PENDING:
        case SERVICE_PAUSED:
        case SERVICE_CONTINUE_PENDING:
            break;
        default:
            return std::optional<std::uint64_t>();
    }
    if (estado.dwProcessId == 0) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(estado.dwProcessId);
}

}  // namespace norvek::plataforma
