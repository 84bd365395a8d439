/*
 * Runs Windows programs for the tests by passing "ejecutar" and a program path to the wrapper that
 * NORVEK_ENVOLTORIO names. An installation starts its sandbox first, writes a configuration
 * pointing at it, and then runs commands or a background bridge against that file. The
 * configuration folder belongs to the prefix, so two installations alive at once would erase each
 * other's files.
 */
#include "wine_comun.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "entorno_norvek.hpp"

namespace norvek::pruebas::wine {

namespace {

// Unset and empty variables both come back as "", which also avoids building a string from a null
// pointer.
std::string variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    return v == nullptr ? std::string() : std::string(v);
}

std::string carpetaNorvek() {
    return unidadC() + "/ProgramData/NorvekOCR";
}

}  // namespace

bool disponible() {
    return !variable("NORVEK_ENVOLTORIO").empty() && !variable("NORVEK_EJECUTABLE").empty() &&
           !variable("WINEPREFIX").empty();
}

// "/tmp/a.pem" becomes "Z:\tmp\a.pem". The path must be absolute: "a.pem" would give "Z:a.pem",
// which Windows resolves against the drive's current folder.
std::string rutaWindows(std::string_view rutaLinux) {
    std::string r = "Z:";
    for (char c : rutaLinux) r.push_back(c == '/' ? '\\' : c);
    return r;
}

std::string unidadC() {
    return variable("WINEPREFIX") + "/drive_c";
}

Salida correrAyudante(std::string_view nombre, const std::vector<std::string>& args,
                      const Opciones& opciones) {
    const std::filesystem::path exe = variable("NORVEK_EJECUTABLE");
    std::vector<std::string> todos{"ejecutar",
                                   (exe.parent_path() / (std::string(nombre) + ".exe")).string()};
    todos.insert(todos.end(), args.begin(), args.end());
    return correrPrograma(variable("NORVEK_ENVOLTORIO"), todos, opciones);
}

// `pem` is the Linux path of the certificate file, not its text. If adding fails, the constructor
// throws and the destructor never runs.
RaizConfiable::RaizConfiable(std::string pem) : pem_(std::move(pem)) {
    const Salida s = correrAyudante("norvek-prueba-raiz", {"agregar", rutaWindows(pem_)});
    if (s.codigo != 0) throw std::runtime_error("norvek-prueba-raiz agregar: " + s.error);
}

RaizConfiable::~RaizConfiable() {
    correrAyudante("norvek-prueba-raiz", {"quitar", rutaWindows(pem_)});
}

InstalacionWine::InstalacionWine(OpcionesSandbox sandbox, std::string host)
    : sandbox_(std::make_unique<Sandbox>(std::move(sandbox))), host_(std::move(host)) {
    std::filesystem::remove_all(carpetaNorvek());
    std::filesystem::create_directories(carpetaNorvek());
    escribirConfig({{"token", sandbox_->token()}, {"base_url", urlBase()}});
}

// The bridge is killed before its folder goes, and the error_code overload keeps a failed removal
// from throwing out of the destructor.
InstalacionWine::~InstalacionWine() {
    if (puente_) puente_->terminar(SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(carpetaNorvek(), ec);
}

std::string InstalacionWine::urlBase() const {
    const std::string url = sandbox_->url();
    return url.substr(0, url.find("://") + 3) + host_ + ":" + std::to_string(sandbox_->puerto());
}

void InstalacionWine::escribirConfig(const nlohmann::json& cfg) {
    const std::string ruta = carpetaNorvek() + "/config.json";
    std::filesystem::remove(ruta);
    {
        // The inner block closes the stream, so the text is on file before the mode changes and a
        // program reads it.
        std::ofstream f(ruta, std::ios::binary);
        f << cfg.dump();
    }
    // 0644 would show Windows programs an entry for Everyone, which the program refuses.
    ::chmod(ruta.c_str(), 0600);
}

Opciones InstalacionWine::opcionesPara(Opciones o) const {
    o.quitar.push_back("NORVEK_OCR_CONFIG");
    for (const char* v :
         {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
        o.quitar.push_back(v);
    return o;
}

// The qualifier is needed: a bare `correr` would find this member instead.
Salida InstalacionWine::correr(const std::vector<std::string>& args, Opciones o) const {
    return pruebas::correr(args, opcionesPara(std::move(o)));
}

int InstalacionWine::iniciarPuente() {
    const int puerto = puertoLibre();
    puente_ = std::make_unique<ProcesoFondo>(
        variable("NORVEK_ENVOLTORIO"),
        std::vector<std::string>{"ejecutar", variable("NORVEK_EJECUTABLE"), "serve", "--puerto",
                                 std::to_string(puerto)},
        opcionesPara({}));
    const std::string linea =
        puente_->esperarLinea("NORVEK-OCR en http://", std::chrono::seconds(60));
    // `puente_` stays set after the throw, so the destructor still kills the process.
    if (linea.empty()) throw std::runtime_error("el puente no escucha: " + puente_->error());
    return puerto;
}

// Gives -1 when no bridge was started. The object is kept, so its error output can still be read
// afterwards.
int InstalacionWine::detenerPuente() {
    return puente_ ? puente_->terminar(SIGINT) : -1;
}

}  // namespace norvek::pruebas::wine
