// What the tests of the Windows executable under Wine share.
//
// They run only when NORVEK_ENVOLTORIO names the Wine runner (scripts/wine.sh),
// NORVEK_EJECUTABLE the Windows executable and WINEPREFIX a prepared prefix
// with its wineserver running (the `wine` fixture of CTest does both);
// otherwise each test is skipped. The helper programs built beside the
// executable (norvek-prueba-raiz, norvek-prueba-http) run the same way.
//
//     InstalacionWine w;                    // sandbox + C:\ProgramData\NorvekOCR\config.json
//     auto s = w.correr({"status", "--raw"});
//     int puerto = w.iniciarPuente();       // serve in the foreground
//     EXPECT_EQ(w.detenerPuente(), 0);      // Ctrl+C
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "proceso.hpp"
#include "sandbox_cliente.hpp"

namespace norvek::pruebas::wine {

// Whether the Windows executable can be run under Wine here.
bool disponible();

// Skips each test when Wine is not available.
class PruebaWine : public testing::Test {
protected:
    void SetUp() override {
        if (!disponible())
            GTEST_SKIP()
                << "sin Wine: NORVEK_ENVOLTORIO, NORVEK_EJECUTABLE o WINEPREFIX sin definir";
    }
};

// A Linux path as a Windows program sees it (drive Z: is the Linux root).
std::string rutaWindows(std::string_view rutaLinux);

// The C:\ folder of the prefix, as a Linux path.
std::string unidadC();

// Runs a helper program built beside the executable (name without ".exe").
Salida correrAyudante(std::string_view nombre, const std::vector<std::string>& args,
                      const Opciones& opciones = {});

// A certificate trusted as a root by the prefix's local machine while this lives.
class RaizConfiable {
public:
    explicit RaizConfiable(std::string pem);
    ~RaizConfiable();
    RaizConfiable(const RaizConfiable&) = delete;
    RaizConfiable& operator=(const RaizConfiable&) = delete;

private:
    std::string pem_;
};

// An installation in the prefix: the sandbox as the remote service and
// C:\ProgramData\NorvekOCR\config.json (mode 0600), removed on destruction.
class InstalacionWine {
public:
    // `host` names the sandbox in base_url ("localhost" for HTTPS: Wine matches
    // only DNS names of certificates).
    explicit InstalacionWine(OpcionesSandbox sandbox = {}, std::string host = "127.0.0.1");
    ~InstalacionWine();
    InstalacionWine(const InstalacionWine&) = delete;
    InstalacionWine& operator=(const InstalacionWine&) = delete;

    Sandbox& sandbox() { return *sandbox_; }
    std::string urlBase() const;
    void escribirConfig(const nlohmann::json& cfg);

    // Runs the executable with this installation's environment.
    Salida correr(const std::vector<std::string>& args, Opciones o = {}) const;

    // `serve --puerto N` on a free port; returns N once it listens. Throws when it does not.
    int iniciarPuente();
    // SIGINT to the Wine process, which Wine turns into Ctrl+C; returns the exit code.
    int detenerPuente();
    ProcesoFondo* puente() { return puente_.get(); }

private:
    Opciones opcionesPara(Opciones o) const;
    std::unique_ptr<Sandbox> sandbox_;
    std::string host_;
    std::unique_ptr<ProcesoFondo> puente_;
};

}  // namespace norvek::pruebas::wine
