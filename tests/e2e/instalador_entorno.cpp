/*
 * Runs the program against a private Program Files and service folder, and reads back what it left
 * there. Both ways of running it pass through opcionesPara, which adds these folders to the
 * environment that norvek_ supplies. The service is observed through its files: esperarEstado and
 * the destructor both decide from what estadoServicio parses out of estado.json.
 */
#include "instalador_entorno.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace norvek::pruebas {

std::string leerArchivo(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return "";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int modoDe(const std::string& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return -1;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
    // becomes 0600.
    return static_cast<int>(st.st_mode & 07777);
}

EntornoInstalacion::EntornoInstalacion(OpcionesEntorno o) : norvek_(std::move(o)) {
    ::chmod(raiz_.ruta().c_str(), 0755);
    std::filesystem::create_directories(programFiles());
}

EntornoInstalacion::~EntornoInstalacion() {
    const auto e = estadoServicio();
    // The pid must be positive, as kill with 0 would signal this test's own process group. The
    // is_object check comes first because value throws on anything else.
    if (e.is_object() && e.value("estado", 1) != 1 && e.value("pid", 0) > 0) {
        ::kill(e.value("pid", 0), SIGKILL);
    }
}

Opciones EntornoInstalacion::opcionesPara(Opciones o) const {
    // A value the caller gave wins.
    const bool dado = std::any_of(o.entorno.begin(), o.entorno.end(), [](const std::string& v) {
        return v.starts_with("ProgramFiles=");
    });
    // Only ProgramFiles yields to the caller; the entries below are added regardless.
    if (!dado) o.entorno.push_back("ProgramFiles=" + programFiles());
    o.entorno.push_back("ProgramW6432=");
    o.entorno.push_back("NORVEK_SERVICIOS_DIR=" + servicios());
    o.quitar.push_back("NORVEK_SERVICIO");
    return o;
}

Salida EntornoInstalacion::correr(const std::vector<std::string>& args, Opciones o,
                                  bool sinPrivilegios) {
    return norvek_.correr(args, opcionesPara(std::move(o)), sinPrivilegios);
}

Salida EntornoInstalacion::correrInstalado(const std::vector<std::string>& args, Opciones o) {
    return correrPrograma(programa(), args, norvek_.opcionesPara(opcionesPara(std::move(o))));
}

bool EntornoInstalacion::registrado() const {
    return std::filesystem::exists(carpetaServicio() + "/config.json");
}

nlohmann::json EntornoInstalacion::estadoServicio() const {
    // Parses without exceptions: an absent or half-written file gives a discarded value, for which
    // is_object is false.
    return nlohmann::json::parse(leerArchivo(carpetaServicio() + "/estado.json"), nullptr, false);
}

nlohmann::json EntornoInstalacion::configServicio() const {
    return nlohmann::json::parse(leerArchivo(carpetaServicio() + "/config.json"), nullptr, false);
}

bool EntornoInstalacion::esperarEstado(int estado, std::chrono::milliseconds limite) const {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    for (;;) {
        const auto e = estadoServicio();
        if (e.is_object() && e.value("estado", 0) == estado) return true;
        // Checked after reading, so even a zero limit gets one look.
        if (std::chrono::steady_clock::now() >= hasta) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> EntornoInstalacion::eventos() const {
    std::vector<std::string> lineas;
    std::istringstream s(leerArchivo(servicios() + "/eventos.log"));
    // A last line without a newline still counts, and a missing log gives an empty list.
    for (std::string l; std::getline(s, l);) lineas.push_back(l);
    return lineas;
}

}  // namespace norvek::pruebas
