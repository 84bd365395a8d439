/*
 * Keeps the status of simulated services in JSON files and decides from /proc whether a recorded
 * process is still the same one. Paths start from carpetaServicios, which reads the environment at
 * each call. Writing through escribirAtomico and reading through leerRegistro both check the
 * services' folder first; leerTexto by itself does not. A record as read is only what was last
 * reported: vigente compares its pid and start time with inicioDeProceso to get the present state.
 * Names must pass nombreValido before carpetaServicio, which joins them unchecked.
 */
#include "plataforma/posix/servicios_simulados.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "plataforma/entorno.hpp"
#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma::simulacion {

namespace {
constexpr std::uint32_t kTerminoInesperado = 1067;  // the process ended unexpectedly
}

// An empty variable counts as unset. The path is normalised as text only: /srv/./a/../b becomes
// /srv/b.
std::string carpetaServicios() {
    auto valor = variableEntorno(kVariableCarpeta);
    std::string carpeta = valor && !valor->empty() ? *valor : std::string(kCarpetaPredeterminada);
    std::error_code ec;
    auto absoluta = std::filesystem::absolute(carpeta, ec);
    return ec ? carpeta : absoluta.lexically_normal().string();
}

// The name becomes one component of a path: without '/' it cannot reach another folder, and the
// rule on the first dot also excludes "." and "..". 256 characters are accepted, 257 are not.
bool nombreValido(std::string_view nombre) {
    if (nombre.empty() || nombre.front() == '.' || nombre.size() > 256) return false;
    for (const char c : nombre) {
        const bool valido = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!valido) return false;
    }
    return true;
}

std::string carpetaServicio(std::string_view nombre) {
    return carpetaServicios() + "/" + std::string(nombre);
}

HechoSistema comprobarCarpetaServicios() {
    const std::string carpeta = carpetaServicios();
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder shows as a link and fails the S_ISDIR
    // test below.
    if (::lstat(carpeta.c_str(), &st) != 0) {
        // Not there yet: whoever creates it makes it root's (crearCarpeta).
        if (errno == ENOENT) return {};
        return posix::fallaErrno();
    }
    // Writing by the group is tolerated only for group 0. For a folder owned by root, mode 0775
    // passes with group 0 and is refused with group 1000; mode 0777 is refused in both cases.
    const bool otrosEscriben =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || otrosEscriben)
        return fallaSistema(kErrorAccesoDenegado, std::string(kCarpetaInsegura) + carpeta);
    return {};
}

// A folder that already exists is no error. The check comes afterwards because a folder just
// created belongs to whoever ran this, so for a user other than root it fails here.
HechoSistema crearCarpeta(const std::string& ruta) {
    std::error_code ec;
    std::filesystem::create_directories(ruta, ec);
    if (ec) return posix::fallaErrno(ec.value());
    return comprobarCarpetaServicios();
}

HechoSistema escribirAtomico(const std::string& ruta, std::string_view contenido) {
    if (auto c = comprobarCarpetaServicios(); !c) return c;
    // A name nobody can guess, created anew (never an existing file or link).
    std::string temporal = ruta + ".tmp-XXXXXX";
    {
        posix::Descriptor fd(::mkostemp(temporal.data(), O_CLOEXEC));
        if (!fd.valido()) return posix::fallaErrno();
        // mkostemp creates the file for its owner alone; this lets other users read it, whatever
        // the umask.
        if (::fchmod(fd.get(), 0644) != 0) {
            // Saved first, because unlink may change errno.
            const int error = errno;
            ::unlink(temporal.c_str());
            return posix::fallaErrno(error);
        }
        while (!contenido.empty()) {
            const ssize_t n = ::write(fd.get(), contenido.data(), contenido.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                ::unlink(temporal.c_str());
                return posix::fallaErrno(error);
            }
            // write may take fewer bytes than asked; the loop goes on with the rest.
            contenido.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    if (::rename(temporal.c_str(), ruta.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporal.c_str());
        return posix::fallaErrno(error);
    }
    return {};
}

// Reads to the end without asking for the size, which files in /proc give as 0. An empty file
// gives an empty text; none means that it could not be opened.
std::optional<std::string> leerTexto(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// None covers a refused folder, a missing file and damaged JSON alike. Keys that are absent take
// the values of a stopped service, and the names must match those of escribirRegistro.
std::optional<Registro> leerRegistro(std::string_view nombre) {
    if (!comprobarCarpetaServicios()) return std::nullopt;
    const auto texto = leerTexto(carpetaServicio(nombre) + "/estado.json");
    if (!texto) return std::nullopt;
    const auto j = nlohmann::json::parse(*texto, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Registro r;
    r.estado.estado = j.value("estado", kServicioDetenido);
    r.estado.controlesAceptados = j.value("controles", 0u);
    r.estado.codigoSalida = j.value("salida", 0u);
    r.estado.codigoEspecifico = j.value("especifico", 0u);
    r.estado.puntoControl = j.value("punto", 0u);
    r.estado.esperaMs = j.value("espera", 0u);
    r.pid = j.value("pid", 0LL);
    r.inicio = j.value("inicio", 0ULL);
    return r;
}

HechoSistema escribirRegistro(std::string_view nombre, const Registro& r) {
    const nlohmann::json j = {{"estado", r.estado.estado},
                              {"controles", r.estado.controlesAceptados},
                              {"salida", r.estado.codigoSalida},
                              {"especifico", r.estado.codigoEspecifico},
                              {"punto", r.estado.puntoControl},
                              {"espera", r.estado.esperaMs},
                              {"pid", r.pid},
                              {"inicio", r.inicio}};
    return escribirAtomico(carpetaServicio(nombre) + "/estado.json", j.dump() + "\n");
}

std::optional<unsigned long long> inicioDeProceso(long long pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = leerTexto("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // "pid (name) S ppid ...": the name may hold spaces and parentheses.
    const auto cierre = stat->rfind(')');
    if (cierre == std::string::npos) return std::nullopt;
    // Cutting after the last ')' copes with any name: "812 (a) b) S 1 ..." leaves " S 1 ...", so
    // the first word is the state, field 3.
    std::istringstream campos(stat->substr(cierre + 1));
    std::string estado;
    campos >> estado;
    // A process that has ended keeps its entry until its parent collects it, so the entry alone
    // does not prove that it lives.
    if (estado == "Z" || estado == "X") return std::nullopt;
    // Fields 4 to 21 come before the start time (field 22).
    std::string campo;
    for (int i = 4; i <= 21; ++i) campos >> campo;
    unsigned long long inicio = 0;
    if (!(campos >> inicio)) return std::nullopt;
    return inicio;
}

// A pid alone is not enough: if the record says 812 started at 5000 and /proc now gives 9000 for
// 812, the number was reused and the service counts as stopped. The result is not written back to
// estado.json.
Registro vigente(const Registro& r) {
    if (r.estado.estado == kServicioDetenido) return r;
    const auto inicio = inicioDeProceso(r.pid);
    if (inicio && *inicio == r.inicio) return r;
    Registro fin = r;
    fin.estado = EstadoServicio{.estado = kServicioDetenido, .codigoSalida = kTerminoInesperado};
    return fin;
}

}  // namespace norvek::plataforma::simulacion
