/*
 * Builds a throwaway installation and runs the program under test in it. The constructor starts
 * the sandbox and, unless told otherwise, writes a configuration with its token and URL.
 * iniciarPuente then launches the bridge, waits for its listening line and publishes the address
 * in the discovery file. Later runs find both files through ProgramData, and the file modes decide
 * which account can read them.
 */
#include "entorno_norvek.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace norvek::pruebas {

namespace {
std::string ejecutable() {
    const char* exe = std::getenv("NORVEK_EJECUTABLE");
    if (exe == nullptr || *exe == '\0') throw std::runtime_error("NORVEK_EJECUTABLE sin definir");
    return exe;
}

void escribirArchivo(const std::string& ruta, const std::string& contenido, mode_t modo) {
    // Opening an existing file would keep its old mode and owner, so each write starts from a new
    // one.
    std::filesystem::remove(ruta);
    {
        std::ofstream f(ruta, std::ios::binary);
        f << contenido;
    }
    ::chmod(ruta.c_str(), modo);
}
}  // namespace

EntornoNorvek::EntornoNorvek(OpcionesEntorno o) : sandbox_(std::make_unique<Sandbox>(o.sandbox)) {
    // The tree must be reachable by the unprivileged account; only the files decide.
    ::chmod(carpeta_.ruta().c_str(), 0755);
    std::filesystem::create_directories(carpetaNorvek());
    ::chmod(carpetaNorvek().c_str(), 0755);
    if (o.conConfig) {
        auto cfg = configBase();
        // In a merge patch null removes a key, so {"token": null} gives a configuration without a
        // token.
        cfg.merge_patch(o.configExtra);
        escribirConfig(cfg);
    }
}

EntornoNorvek::~EntornoNorvek() {
    // Runs before the members are destroyed, so the bridge is signalled while the sandbox and the
    // folder still exist.
    if (puente_) puente_->terminar(SIGKILL);
}

nlohmann::json EntornoNorvek::configBase() const {
    return {{"token", sandbox_->token()}, {"base_url", sandbox_->url()}};
}

void EntornoNorvek::escribirConfig(const nlohmann::json& cfg) {
    escribirArchivo(rutaConfig(), cfg.dump(), 0600);
}

void EntornoNorvek::borrarConfig() {
    std::filesystem::remove(rutaConfig());
}

void EntornoNorvek::escribirDescubrimiento(const std::string& url) {
    escribirArchivo(rutaDescubrimiento(),
                    "{\n  \"version\": 1,\n  \"url\": \"" + url +
                        "\",\n  \"instalado_por\": \"norvek-ocr-windows 1.0.4\"\n}\n",
                    0644);
}

Opciones EntornoNorvek::opcionesPara(Opciones o) const {
    o.entorno.push_back("ProgramData=" + programData());
    // An inherited configuration path or proxy could lead the program away from this folder and
    // the local sandbox.
    o.quitar.push_back("NORVEK_OCR_CONFIG");
    for (const char* v :
         {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
        o.quitar.push_back(v);
    return o;
}

int puertoLibre() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the kernel pick one, which getsockname reads back; closing
    // the socket releases it again.
    socklen_t l = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string direccionesActivo(int puerto) {
    std::string r = "http://127.0.0.1:" + std::to_string(puerto);
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        r += " y http://[::1]:" + std::to_string(puerto);
    ::close(fd);
    return r;
}

// Unlike puertoLibre, keeps the socket listening, so the port stays taken.
Ocupante::Ocupante() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_.get(), 1);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
}

void EntornoNorvek::iniciarPuente() {
    // serve takes ports from 1 on; a port the system just handed out is free.
    puente_ = std::make_unique<ProcesoFondo>(
        ejecutable(), std::vector<std::string>{"serve", "--puerto", std::to_string(puertoLibre())},
        opcionesPara({}));
    const std::string linea =
        puente_->esperarLinea("NORVEK-OCR en http://", std::chrono::seconds(20));
    const auto pos = linea.find("http://");
    if (pos == std::string::npos)
        throw std::runtime_error("el puente no escucha: " + puente_->error());
    urlPuente_ = linea.substr(pos);
    escribirDescubrimiento(urlPuente_);
}

int EntornoNorvek::detenerPuente() {
    // -1 means no bridge was started. After a stop, puente.json still names the old address.
    if (!puente_) return -1;
    return puente_->terminar(SIGINT);
}

Salida EntornoNorvek::correr(const std::vector<std::string>& args, Opciones o,
                             bool sinPrivilegios) {
    o = opcionesPara(std::move(o));
    if (!sinPrivilegios) return correrPrograma(ejecutable(), args, o);
    // Changing the account needs root. Root's extra groups are dropped too, and "--" keeps setpriv
    // from taking the program's arguments as its own.
    std::vector<std::string> todos{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   ejecutable()};
    todos.insert(todos.end(), args.begin(), args.end());
    return correrPrograma("/usr/bin/setpriv", todos, o);
}

}  // namespace norvek::pruebas
