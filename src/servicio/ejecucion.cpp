/*
 * Runs the bridge as a system service and reports its life to the service manager. Execute starts
 * servirPuente on a thread of its own and stays in atender, which handles the manager's controls.
 * The bridge thread passes its port and its result through SenalesPuente, and messages through
 * pendientes_; each wakes the same request queue, so one wait covers them all. A stop cancels the
 * shared context, and atender returns only once the bridge has given its result, so the thread can
 * then be joined. ejecutarComoServicioSiCorresponde decides whether the process runs this way at
 * all.
 */
#include "servicio/ejecucion.hpp"

#include <system_error>
#include <thread>

#include "config/config.hpp"
#include "consola/opciones.hpp"
#include "constantes/constantes.hpp"
#include "puente/servidor.hpp"
#include "remoto/urls.hpp"
#include "servicio/servicio.hpp"

namespace norvek {

namespace {

using plataforma::Control;
using plataforma::EstadoServicio;
using plataforma::FinServicio;
using Reloj = std::chrono::steady_clock;

// How long one wait lasts when nothing is due; the loops simply wait again.
constexpr std::chrono::hours kEsperaLarga{1};

// A bridge that ended without an error gives an empty text, leaving the entry with its fixed
// sentence alone.
std::string mensajeDe(const Hecho& r) {
    return r ? std::string() : r.error().mensaje();
}

}  // namespace

void SenalesPuente::listo(long long puerto) {
    {
        // The value is stored before the queue is woken, so the woken loop finds it. The lock is
        // released first, so that loop does not have to wait for it.
        const std::lock_guard l(mu_);
        if (!puerto_) puerto_ = puerto;
    }
    cola_.despertar();
}

void SenalesPuente::terminado(Hecho resultado) {
    {
        const std::lock_guard l(mu_);
        // The first result is kept and later ones are ignored.
        if (!resultado_) resultado_ = std::move(resultado);
    }
    cola_.despertar();
}

std::optional<long long> SenalesPuente::puertoListo() const {
    const std::lock_guard l(mu_);
    return puerto_;
}

// Reading does not clear the result. A bridge that ends just after it starts listening is
// therefore still noticed in atender's second loop.
std::optional<Hecho> SenalesPuente::resultado() const {
    const std::lock_guard l(mu_);
    return resultado_;
}

void manejadorServicio::fallo(std::string_view mensaje) {
    // Without an open event log the message is dropped, and a failed write is ignored: logging
    // does not stop the service.
    if (registro) (void)registro->escribir(plataforma::TipoEvento::error, kEventoError, mensaje);
}

void manejadorServicio::info(std::string_view mensaje) {
    if (registro)
        (void)registro->escribir(plataforma::TipoEvento::informacion, kEventoInformacion, mensaje);
}

void manejadorServicio::falloDesdeOtroHilo(std::string mensaje,
                                           plataforma::ColaPeticiones& despertar) {
    {
        const std::lock_guard l(muPendientes_);
        // The message waits here for the routine's thread, which writes it after the wake-up
        // below.
        pendientes_.push_back(std::move(mensaje));
    }
    despertar.despertar();
}

void manejadorServicio::escribirPendientes() {
    std::vector<std::string> ahora;
    {
        const std::lock_guard l(muPendientes_);
        // Swapping takes the whole batch in one short lock. The event log is then written without
        // it, so threads adding messages are not held up.
        ahora.swap(pendientes_);
    }
    for (const auto& m : ahora) fallo(m);
}

void manejadorServicio::advertencia(std::string_view mensaje) {
    if (registro)
        (void)registro->escribir(plataforma::TipoEvento::advertencia, kEventoRemotoCaido, mensaje);
}

std::unique_ptr<BitacoraSolicitudes> crearBitacora(
    puente& p, std::string_view plantilla, std::function<void(const std::string&)> alFallar) {
    OpcionesBitacora o;
    o.carpeta = carpetaBitacora(p.almacen->ruta);
    o.metricas = &p.metricas;
    // The callback keeps its own copies: `o` is moved from below, and the text behind `plantilla`
    // need not live as long as the log.
    o.alFallar = [carpeta = o.carpeta, plantilla = std::string(plantilla),
                  alFallar = std::move(alFallar)](std::string texto) {
        // The system's text without its own closing period: the sentence goes on.
        while (!texto.empty() && (texto.back() == '.' || texto.back() == ' ' ||
                                  texto.back() == '\r' || texto.back() == '\n'))
            texto.pop_back();
        // A system text such as "Acceso denegado.\r\n" arrives here as "Acceso denegado".
        alFallar(formato(plantilla, {carpeta, texto}));
    };
    return std::make_unique<BitacoraSolicitudes>(std::move(o));
}

void manejadorServicio::revisarRemoto() {
    if (!metricas) return;
    // Without a notice this pass logs nothing. A notice with `caido` set becomes a warning that
    // includes the failure count; otherwise it is an information entry with the duration alone.
    const auto aviso = vigia_.revisar(metricas->estadoRemoto(), metricas->ahora());
    if (!aviso) return;
    const std::string segundos = std::to_string(aviso->duracion.count());
    if (aviso->caido) {
        advertencia(formato(textos::kRemotoCaido, {segundos, std::to_string(aviso->fallos)}));
    } else {
        info(formato(textos::kRemotoVuelve, {segundos}));
    }
}

FinServicio manejadorServicio::atender(plataforma::ColaPeticiones& peticiones,
                                       plataforma::ReporteEstados& estados, SenalesPuente& puente,
                                       const Contexto& parada) {
    // Until the bridge listens. The manager sends no stop while the service
    // starts; one that comes anyway (a signal on Linux) is kept for later.
    bool paradaPendiente = false;
    std::optional<long long> escucha;
    // The port is looked at before the result. If both are already there, the service is reported
    // as running and the loop below handles its end, with code 2 instead of 1.
    while (!(escucha = puente.puertoListo())) {
        escribirPendientes();
        if (const auto r = puente.resultado()) {
            fallo(std::string(textos::kNoSePudoIniciarPuente) + mensajeDe(*r));
            return {.especifico = true, .codigo = 1};
        }
        const auto p = peticiones.esperar(Reloj::now() + kEsperaLarga);
        // A wake-up from the signals, or the hour running out, brings no control; the loop goes
        // back to check the port and the result.
        if (!p) continue;
        if (p->control == Control::interrogar) estados.reportar(p->actual);
        if (p->control == Control::detener || p->control == Control::preapagado ||
            p->control == Control::apagado)
            paradaPendiente = true;
    }
    estados.reportar({.estado = plataforma::kServicioEnEjecucion,
                      .controlesAceptados = plataforma::kAceptaDetener |
                                            plataforma::kAceptaPreapagado |
                                            plataforma::kAceptaApagado});
    // escuchaIPv6 was written by the bridge thread before it called listo, and the mutex behind
    // the port makes that value visible here.
    const std::string puertoEscucha = std::to_string(*escucha);
    info(std::string(textos::kPuenteActivo) + puertoEscucha +
         (escuchaIPv6.value_or(false) ? std::string(textos::kTambienIPv6) + puertoEscucha
                                      : std::string()) +
         (origenProxy.empty() ? std::string() : " (" + origenProxy + ")"));
    // An optional without a value is not equal to false, so this entry appears only when IPv6 is
    // known to be off.
    if (escuchaIPv6 == false) info(textos::kSoloIPv4);

    bool deteniendo = false;
    std::uint32_t punto = 0;
    Reloj::time_point siguiente{};
    auto reportarDeteniendo = [&] {
        estados.reportar({.estado = plataforma::kServicioDeteniendo,
                          .puntoControl = punto,
                          .esperaMs = kEsperaDeteniendoMs});
    };
    auto detener = [&] {
        // The bridge is told to stop before the manager hears of it, and the checkpoint starts at
        // 1 so that each later report can raise it as a sign of progress.
        parada.cancelar();
        deteniendo = true;
        punto = 1;
        reportarDeteniendo();
        siguiente = Reloj::now() + intervaloParada;
    };
    // A stop kept from the start phase is carried out now, after the running state has been
    // reported.
    if (paradaPendiente) detener();
    for (;;) {
        escribirPendientes();
        if (!deteniendo) revisarRemoto();
        if (const auto r = puente.resultado()) {
            // After a requested stop the end counts as normal, whatever the result holds. Without
            // a request it is a failure, even if the bridge returned no error.
            if (deteniendo) {
                info(textos::kPuenteDetenido);
                return {.especifico = false, .codigo = 0};
            }
            fallo(std::string(textos::kPuenteSeDetuvo) + mensajeDe(*r));
            return {.especifico = true, .codigo = 2};
        }
        if (deteniendo && Reloj::now() >= siguiente) {
            ++punto;
            reportarDeteniendo();
            // The next report is counted from the one that was due, not from now, so a late
            // wake-up does not shift the rest. If several are overdue, they follow one another
            // without a wait.
            siguiente += intervaloParada;
            continue;
        }
        // While stopping, the wait ends when the next progress report is due. Otherwise it lasts
        // until the next look at the remote service, or an hour when there are no metrics to look
        // at.
        const auto p = peticiones.esperar(
            deteniendo
                ? siguiente
                : Reloj::now() +
                      (metricas ? std::chrono::duration_cast<Reloj::duration>(intervaloRevision)
                                : Reloj::duration(kEsperaLarga)));
        if (!p) continue;
        switch (p->control) {
            case Control::detener:
            case Control::preapagado:
            case Control::apagado:
                // A shutdown control that follows a stop changes nothing: the checkpoint must not
                // go back to 1.
                if (!deteniendo) detener();
                break;
            case Control::interrogar:
                estados.reportar(p->actual);
                break;
            case Control::otro:
                break;
        }
    }
}

FinServicio manejadorServicio::Execute(const std::vector<std::string>&,
                                       plataforma::ColaPeticiones& peticiones,
                                       plataforma::ReporteEstados& estados) {
    // The manager is told first, because loading the configuration and opening the port take time.
    estados.reportar({.estado = plataforma::kServicioIniciando,
                      .puntoControl = 1,
                      .esperaMs = kEsperaIniciandoMs});
    auto p = nuevoPuente(rutaConfig(), puerto);
    // Only a configuration the system, the Administrators or TrustedInstaller own.
    p->almacen = std::make_shared<almacenConfig>(p->almacen->ruta, DuenoConfig::deConfianza);
    // This points into `p`, so it has to be cleared before Execute returns and the bridge is
    // destroyed.
    metricas = &p->metricas;
    auto cfg = p->almacen->obtener();
    // An unavailable configuration is logged but does not prevent the start; the proxy is then
    // described from an empty one.
    if (!cfg) {
        fallo(std::string(textos::kConfigNoDisponibleServicio) + cfg.error().mensaje() +
              std::string(textos::kPuenteResponde503));
    }
    origenProxy = proxyDeArranque(cfg ? *cfg : MapaConfig());
    const Contexto parada = Contexto::fondo().conCancelacion();
    SenalesPuente senales(peticiones);
    std::thread tarea;
    try {
        // The thread uses `p`, `parada` and `senales` by reference, so it must be joined before
        // they go out of scope.
        tarea = std::thread([&] {
            senales.terminado(servirPuente(parada, *p, [&](const std::string&) {
                // Read by the routine, which writes the entries, once the port
                // is signalled below.
                escuchaIPv6 = p->escuchaIPv6.load();
                // Requests are logged from the first one on; the log is made only
                // once the bridge listens, so a failed start says nothing of it.
                p->bitacora = crearBitacora(*p, textos::kBitacoraNoEscribe,
                                            [this, &peticiones](const std::string& m) {
                                                falloDesdeOtroHilo(m, peticiones);
                                            });
                senales.listo(p->puerto.load());
            }));
        });
    } catch (const std::system_error& e) {
        fallo(std::string(textos::kNoSePudoIniciarPuente) + e.what());
        // No thread exists on this path, so there is nothing to join; the rest of the cleanup
        // matches the normal end.
        metricas = nullptr;
        p->bitacora.reset();
        escribirPendientes();
        return {.especifico = true, .codigo = 1};
    }
    const FinServicio fin = atender(peticiones, estados, senales, parada);
    parada.cancelar();
    // The bridge's result is already in when atender returns, so this waits only for the thread to
    // finish unwinding.
    tarea.join();
    metricas = nullptr;
    // The log is closed before the last write of pending messages, so failures it queued up to its
    // end still reach the event log.
    p->bitacora.reset();
    escribirPendientes();
    return fin;
}

bool noIniciadoPorAdministrador(plataforma::OrigenProceso origen,
                                const plataforma::FallaSistema& falla) {
    // The missing controller means a console start only when the origin was in doubt. If the
    // manager was known to have started the process, the same code is a real error.
    return origen == plataforma::OrigenProceso::preguntarDespachador &&
           falla.codigo == plataforma::kErrorSinControlador;
}

EjecucionServicio ejecutarComoServicioSiCorresponde() {
    const auto origen = plataforma::iniciadoPorAdministradorServicios();
    // An empty result tells the caller to go on as a console program.
    if (origen == plataforma::OrigenProceso::consola) return {};

    manejadorServicio m;
    const auto args = plataforma::argumentosDelProceso();
    if (args.size() > 2) {
        // From "programa servicio --puerto 9000" only "--puerto" and "9000" are parsed; with two
        // arguments or fewer the default port is used.
        m.puerto = leerPuertoServicio(std::vector<std::string>(args.begin() + 2, args.end()),
                                      constantes::kPuertoPredeterminado);
    } else {
        m.puerto = constantes::kPuertoPredeterminado;
    }
    if (auto r = plataforma::abrirRegistroEventos(constantes::kNombreServicio)) {
        m.registro = std::move(*r);
    }
    const auto d = plataforma::ejecutarDespachador(constantes::kNombreServicio, m);
    m.registro.reset();
    // This test comes before the general error, so a console start found out only by the
    // dispatcher is not reported as a failed service.
    if (!d && noIniciadoPorAdministrador(origen, d.error())) return {};
    if (!d) return {.fueServicio = true, .error = plataforma::errorDe(d.error())};
    return {.fueServicio = true, .error = std::nullopt};
}

}  // namespace norvek
