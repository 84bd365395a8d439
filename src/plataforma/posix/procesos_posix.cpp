// The process list on Linux, from /proc: each process's parent, command name,
// start time (clock ticks since boot) and session. Zombies, which have ended
// and only wait to be reaped, are not listed.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/procesos.hpp"

namespace norvek::plataforma {

namespace {

// /proc/<id>/stat (none for a zombie): "id (name) state ppid pgrp session ... starttime(22nd) ...".
std::optional<ProcesoListado> leerStat(std::uint32_t id) {
    std::ifstream f("/proc/" + std::to_string(id) + "/stat");
    std::string texto;
    if (!f || !std::getline(f, texto)) return std::nullopt;
    const auto abre = texto.find('('), cierra = texto.rfind(')');
    if (abre == std::string::npos || cierra == std::string::npos || cierra < abre)
        return std::nullopt;
    ProcesoListado p{.id = id, .nombre = texto.substr(abre + 1, cierra - abre - 1)};
    std::istringstream resto(texto.substr(cierra + 1));
    std::string campo;
    // Fields 3 to 22; the 3rd is the state.
    for (int n = 3; n <= 22 && resto >> campo; ++n) {
        // A zombie has ended; it holds no file and is left out.
        if (n == 3 && campo == "Z") return std::nullopt;
        if (n == 4) p.padre = static_cast<std::uint32_t>(std::stoul(campo));
        if (n == 6) p.sesion = static_cast<std::uint32_t>(std::stoul(campo));
        if (n == 22) p.creacion = std::stoull(campo);
    }
    return p;
}

}  // namespace

ResultadoSistema<std::vector<ProcesoListado>> listarProcesos() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return posix::fallaErrno(ec.value());
    std::vector<ProcesoListado> lista;
    for (const auto& e : it) {
        const std::string nombre = e.path().filename().string();
        if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string::npos) continue;
        try {
            if (auto p = leerStat(static_cast<std::uint32_t>(std::stoul(nombre))))
                lista.push_back(std::move(*p));
        } catch (const std::exception&) {
            // A field that is not a number: the process is left out.
        }
    }
    return lista;
}

std::uint32_t idProcesoActual() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace norvek::plataforma
