// A whole installation for end-to-end tests: the sandbox as the remote
// service, a private ProgramData with NorvekOCR/config.json (mode 0600, so only
// root may read it), optionally the real bridge running with `serve` and its
// discovery file, and a way to run the program as root or as an unprivileged
// account that may not read the configuration.
//
//     EntornoNorvek e;                       // sandbox + configuration
//     auto s = e.correr({"status"});         // direct road
//     e.iniciarPuente();                     // serve on a free port, writes puente.json
//     auto t = e.correr({"status"}, {}, true);   // as nobody: through the bridge
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plataforma/posix/falla_posix.hpp"
#include "proceso.hpp"
#include "sandbox_cliente.hpp"

namespace norvek::pruebas {

struct OpcionesEntorno {
    bool conConfig = true;
    nlohmann::json configExtra = nlohmann::json::object();  // merged into config.json
    OpcionesSandbox sandbox;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int puertoLibre();

// The addresses the service's "activo en" entry names for the bridge at
// http://127.0.0.1:<puerto>: [::1] as well where this machine has IPv6 loopback.
std::string direccionesActivo(int puerto);

// A listener of another program on 127.0.0.1, on a port of its own.
class Ocupante {
public:
    Ocupante();
    int puerto() const { return puerto_; }

private:
    plataforma::posix::Descriptor fd_;
    int puerto_ = 0;
};

class EntornoNorvek {
public:
    explicit EntornoNorvek(OpcionesEntorno o = {});
    ~EntornoNorvek();

    Sandbox& sandbox() { return *sandbox_; }
    const std::string& programData() const { return carpeta_.ruta(); }
    std::string carpetaNorvek() const { return carpeta_.ruta() + "/NorvekOCR"; }
    std::string rutaConfig() const { return carpetaNorvek() + "/config.json"; }
    std::string rutaDescubrimiento() const { return carpetaNorvek() + "/puente.json"; }

    // Writes config.json (0600, owned by root).
    void escribirConfig(const nlohmann::json& cfg);
    // The configuration the environment starts with: token and base URL of the sandbox.
    nlohmann::json configBase() const;
    void borrarConfig();

    // Starts `norvek-ocr serve` on a free port as root and writes puente.json
    // (readable by everyone) with its URL. Throws when it does not listen.
    void iniciarPuente();
    // Ctrl+C to the bridge; returns its exit code.
    int detenerPuente();
    const std::string& urlPuente() const { return urlPuente_; }
    ProcesoFondo* puente() { return puente_.get(); }
    // Writes puente.json naming `url` (no bridge needs to run there).
    void escribirDescubrimiento(const std::string& url);

    // Runs the program under test with this installation's environment; with
    // `sinPrivilegios`, as the account nobody (uid 65534).
    Salida correr(const std::vector<std::string>& args, Opciones o = {},
                  bool sinPrivilegios = false);

    // `o` with this installation's environment added (what `correr` runs with).
    Opciones opcionesPara(Opciones o) const;

private:
    CarpetaTemporal carpeta_;
    std::unique_ptr<Sandbox> sandbox_;
    std::unique_ptr<ProcesoFondo> puente_;
    std::string urlPuente_;
};

}  // namespace norvek::pruebas
