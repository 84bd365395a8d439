// The service side of the simulated manager (servicios_simulados.hpp): the
// process knows it is the service when NORVEK_SERVICIO names a service whose
// record holds this process id. Stop controls arrive as SIGTERM (SIGINT too);
// status reports are written to the service's record.
#include <unistd.h>

#include <mutex>

#include "plataforma/despachador.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/interrupcion.hpp"
#include "plataforma/posix/servicios_simulados.hpp"

namespace norvek::plataforma {

namespace {

constexpr std::string_view kSinControlador =
    "El proceso del servicio no pudo conectarse al controlador de servicios.";

// The record of this process, when the manager started it as `nombre`.
std::optional<simulacion::Registro> registroPropio(std::string_view nombre) {
    if (!simulacion::nombreValido(nombre)) return std::nullopt;
    auto r = simulacion::leerRegistro(nombre);
    if (!r || r->pid != ::getpid()) return std::nullopt;
    return r;
}

class ReporteArchivo : public ReporteEstados {
public:
    ReporteArchivo(std::string nombre, simulacion::Registro r)
        : nombre_(std::move(nombre)), registro_(r) {}

    void reportar(const EstadoServicio& e) override {
        const std::lock_guard l(mu_);
        registro_.estado = e;
        (void)simulacion::escribirRegistro(nombre_, registro_);
    }
    EstadoServicio ultimo() {
        const std::lock_guard l(mu_);
        return registro_.estado;
    }

private:
    std::mutex mu_;
    std::string nombre_;
    simulacion::Registro registro_;
};

}  // namespace

OrigenProceso iniciadoPorAdministradorServicios() {
    const auto nombre = variableEntorno(simulacion::kVariableServicio);
    if (!nombre || nombre->empty()) return OrigenProceso::consola;
    return registroPropio(*nombre) ? OrigenProceso::servicio : OrigenProceso::consola;
}

HechoSistema ejecutarDespachador(std::string_view nombre, ManejadorServicio& m) {
    const auto marcado = variableEntorno(simulacion::kVariableServicio);
    const auto registro = registroPropio(nombre);
    if (!marcado || *marcado != nombre || !registro) {
        return fallaSistema(kErrorSinControlador, std::string(kSinControlador));
    }
    ColaPeticiones cola;
    ReporteArchivo reporte{std::string(nombre), *registro};
    FinServicio fin;
    {
        const VigiaInterrupcion vigia(
            [&] { cola.poner({.control = Control::detener, .actual = reporte.ultimo()}); });
        // The service routine receives only the service's name.
        fin = m.Execute({std::string(nombre)}, cola, reporte);
    }
    reporte.reportar(estadoFinal(fin));
    return {};
}

std::vector<std::string> argumentosDelProceso() {
    std::vector<std::string> args;
    const auto texto = simulacion::leerTexto("/proc/self/cmdline");
    if (!texto) return args;
    std::string_view resto(*texto);
    while (!resto.empty()) {
        const auto fin = resto.find('\0');
        args.emplace_back(resto.substr(0, fin));
        if (fin == std::string_view::npos) break;
        resto.remove_prefix(fin + 1);
    }
    return args;
}

}  // namespace norvek::plataforma
