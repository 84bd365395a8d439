// The service side of the service control manager: whether this process is a
// service, and the dispatcher that runs one and carries the manager's requests
// to it and its status reports back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/procesos.hpp"
#include "plataforma/servicios.hpp"
#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// `preapagado`: Windows is shutting down and waits for the service up to its
// preshutdown timeout; `apagado` comes instead on systems without it.
enum class Control { detener, preapagado, apagado, interrogar, otro };

// One change request from the manager, with the status last reported.
struct PeticionCambio {
    Control control = Control::otro;
    EstadoServicio actual;
};

// The manager's requests, in order. The dispatcher puts; the service routine
// takes. `despertar` ends a wait without a request, so that the routine can
// wait for its own events on the same queue.
class ColaPeticiones {
public:
    void poner(const PeticionCambio& p) {
        {
            const std::lock_guard l(mu_);
            pendientes_.push_back(p);
        }
        cv_.notify_all();
    }

    void despertar() {
        {
            const std::lock_guard l(mu_);
            avisado_ = true;
        }
        cv_.notify_all();
    }

    // The oldest request; none when woken without one or when `hasta` passed.
    std::optional<PeticionCambio> esperar(std::chrono::steady_clock::time_point hasta) {
        std::unique_lock l(mu_);
        cv_.wait_until(l, hasta, [this] { return avisado_ || !pendientes_.empty(); });
        if (!pendientes_.empty()) {
            PeticionCambio p = pendientes_.front();
            pendientes_.pop_front();
            return p;
        }
        avisado_ = false;
        return std::nullopt;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<PeticionCambio> pendientes_;
    bool avisado_ = false;
};

// Where the service routine sends its status reports.
class ReporteEstados {
public:
    virtual ~ReporteEstados() = default;
    virtual void reportar(const EstadoServicio& e) = 0;
};

// How the service routine ended: the code, and whether it is service-specific.
struct FinServicio {
    bool especifico = false;
    std::uint32_t codigo = 0;

    bool operator==(const FinServicio&) const = default;
};

// The stopped status that the dispatcher reports once the routine returned.
inline EstadoServicio estadoFinal(const FinServicio& f) {
    EstadoServicio e{.estado = kServicioDetenido};
    if (f.especifico) {
        e.codigoSalida = kErrorEspecificoServicio;
        e.codigoEspecifico = f.codigo;
    } else {
        e.codigoSalida = f.codigo;
    }
    return e;
}

class ManejadorServicio {
public:
    virtual ~ManejadorServicio() = default;
    // The service's main routine, run by the dispatcher.
    virtual FinServicio Execute(const std::vector<std::string>& args, ColaPeticiones& peticiones,
                                ReporteEstados& estados) = 0;
};

// Whether the service control manager started this process, decided without
// opening any other process; when that cannot be told, the dispatcher decides.
OrigenProceso iniciadoPorAdministradorServicios();

// Runs the dispatcher for the service `nombre` with `m`; returns once the
// service has stopped. Fails when the process was not started as that service
// (kErrorSinControlador).
HechoSistema ejecutarDespachador(std::string_view nombre, ManejadorServicio& m);

// The process's command-line arguments, the program first.
std::vector<std::string> argumentosDelProceso();

}  // namespace norvek::plataforma
