/*
 * Writes the service's registration and waits for its state to change. registrarServicio updates
 * the service it can open or creates a new one, and both paths write the same main values,
 * extended settings and failure actions, so repeating it leads to the same registration. The two
 * waits poll the manager every kPausaSondeo and take time only from the RelojEspera they are
 * given. Stopping also follows the service's process, since the manager can report the stop before
 * that process has ended.
 */
#include "servicio/control.hpp"

#include <algorithm>
#include <thread>

#include "constantes/constantes.hpp"
#include "plataforma/linea_comandos.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/registro_eventos.hpp"
#include "plataforma/sddl.hpp"

namespace norvek {

namespace {

using plataforma::errorDe;

constexpr std::chrono::seconds kReinicioContador{86400};

// The prefixes passed here end in ": ", so the system's text completes the sentence.
Error errSistema(std::string_view prefijo, const plataforma::FallaSistema& f) {
    return errConfig(std::string(prefijo) + f.texto);
}

// The values that every registration writes into the main configuration.
void ponerValores(plataforma::ConfigServicio& c, const std::string& linea) {
    // Fields not set here keep what the caller holds: the values read from an existing service, or
    // the type alone for a new one.
    c.inicio = plataforma::kInicioAutomatico;
    c.controlErrores = plataforma::kControlErroresNormal;
    c.lineaComandos = linea;
    c.cuenta = std::string(textos::kCuentaServicio);
    c.nombreVisible = std::string(textos::kNombreVisibleServicio);
}

// SID type, delayed start, description, privileges and access list.
plataforma::HechoSistema escribirExtendida(plataforma::Servicio& s) {
    // The first failure ends the sequence and earlier writes stay in place. registrarServicio
    // deals with that by removing the service if it has just created it.
    if (auto r = s.escribirTipoSID(plataforma::kSIDSinRestriccion); !r) return r;
    if (auto r = s.escribirInicioDiferido(true); !r) return r;
    if (auto r = s.escribirDescripcion(textos::kDescripcionServicio); !r) return r;
    if (auto r = s.escribirPrivilegiosRequeridos({std::string(kPrivilegioServicio)}); !r) return r;
    const auto lista = s.leerListaAcceso();
    if (!lista) return std::unexpected(lista.error());
    const std::string nueva = listaConConsultaAutenticados(*lista);
    // An unchanged list is not written back, so a second registration leaves the access list
    // alone.
    if (nueva == *lista) return {};
    return s.escribirListaAcceso(nueva);
}

// Where the DACL's entries end in an SDDL string: before a following "S:"
// (system list) part, outside any entry.
std::size_t finDACL(std::string_view sddl) {
    // In "D:(A;;GA;;;SY)S:(...)" the entry closes at index 13 and the result is 14, where "S:"
    // begins. Counting parentheses keeps an "S:" inside an entry from being taken for the next
    // part.
    const auto d = sddl.find("D:");
    if (d == std::string_view::npos) return sddl.size();
    int nivel = 0;
    for (std::size_t i = d + 2; i < sddl.size(); ++i) {
        if (sddl[i] == '(') ++nivel;
        if (sddl[i] == ')') --nivel;
        if (nivel == 0 && sddl.substr(i, 2) == "S:") return i;
    }
    return sddl.size();
}

}  // namespace

RelojEspera RelojEspera::real() {
    // A steady clock keeps a change of the system time from stretching or cutting short a wait.
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::string lineaComandosServicio(const std::string& programa, long long puerto) {
    // ejecutarComoServicioSiCorresponde reads its options from the third argument on, so the
    // program and "servicio" must stay the first two.
    return plataforma::unirLineaComandos(
        {programa, "servicio", "--puerto", std::to_string(puerto)});
}

plataforma::AccionesFallo accionesFalloServicio() {
    using plataforma::kAccionReiniciar;
    // The reset period is in seconds but the delays are in milliseconds. Windows repeats the last
    // action, here the 60-second one, for further failures within the period.
    return {.reinicioSegundos = static_cast<std::uint32_t>(kReinicioContador.count()),
            .acciones = {
                {kAccionReiniciar, 10000}, {kAccionReiniciar, 30000}, {kAccionReiniciar, 60000}}};
}

std::string listaConConsultaAutenticados(std::string_view actual) {
    constexpr std::string_view kAutenticados = "S-1-5-11";
    constexpr std::uint32_t kConsultarEstado = 0x4;  // SERVICE_QUERY_STATUS, "LC"
    // A list that cannot be parsed is treated as lacking the right, and the entry is added to its
    // text.
    if (const auto d = plataforma::leerSDDL(actual)) {
        for (const auto& e : d->dacl) {
            // An inherit-only entry does not apply to the service itself, so it does not count as
            // granting the query.
            if (e.permitida && !e.soloHerencia && e.sid == kAutenticados &&
                (e.derechos & kConsultarEstado) != 0)
                return std::string(actual);
        }
    }
    std::string r(actual);
    // A list with only a system part gains an empty DACL in front, and the entry then lands
    // between the two: "S:(...)" becomes "D:(A;;LC;;;AU)S:(...)".
    if (r.find("D:") == std::string::npos) r.insert(0, "D:");
    r.insert(finDACL(r), kConsultaAutenticados);
    return r;
}

std::unique_ptr<plataforma::Servicio> abrirServicio(plataforma::AdministradorServicios& adm,
                                                    std::string_view nombre, std::uint32_t acceso) {
    auto s = adm.abrir(nombre, acceso);
    if (!s) return nullptr;
    return std::move(*s);
}

Resultado<std::unique_ptr<plataforma::Servicio>> registrarServicio(
    plataforma::AdministradorServicios& adm, const std::string& programa, long long puerto) {
    const std::string linea = lineaComandosServicio(programa, puerto);
    // The reason for a failed open is lost here. A service that exists but cannot be opened also
    // goes to creation, and the caller sees the creation error.
    auto servicio = abrirServicio(adm, constantes::kNombreServicio, kAccesoRegistro);
    if (servicio) {
        auto config = servicio->leerConfig();
        if (!config) return falla(errConfig(std::string(textos::kNoLeerServicio)));
        ponerValores(*config, linea);
        if (auto r = servicio->cambiarConfig(*config); !r)
            return falla(errSistema(textos::kNoActualizarServicio, r.error()));
        if (auto r = escribirExtendida(*servicio); !r)
            return falla(errSistema(textos::kNoActualizarServicio, r.error()));
    } else {
        plataforma::ConfigServicio config{.tipo = plataforma::kServicioProcesoPropio};
        ponerValores(config, linea);
        auto creado = adm.crear(constantes::kNombreServicio, config, kAccesoCreacion);
        if (!creado) return falla(errSistema(textos::kNoRegistrarServicio, creado.error()));
        servicio = std::move(*creado);
        // A new service whose extended settings fail is removed, which needs the delete right in
        // kAccesoCreacion. An existing service is not removed on the same failure.
        if (auto r = escribirExtendida(*servicio); !r) {
            (void)servicio->eliminar();
            return falla(errSistema(textos::kNoRegistrarServicio, r.error()));
        }
    }
    // The restart actions need the start right on this handle. Failing here returns an error but
    // leaves the service registered.
    if (!servicio->escribirAccionesFallo(accionesFalloServicio())) {
        return falla(errConfig(std::string(textos::kNoReinicioAutomatico)));
    }
    // Older systems do not know this setting; the restarts after crashes stay.
    (void)servicio->escribirAccionesSinCaida(true);
    // Without it Windows waits its own default for the preshutdown control;
    // the service still stops, and a shutdown control remains its fallback.
    (void)servicio->escribirPreapagado(
        static_cast<std::uint32_t>(std::chrono::milliseconds(kEsperaPreapagado).count()));
    // An existing source is left as it is.
    (void)plataforma::registrarOrigenEventos(constantes::kNombreServicio);
    return servicio;
}

bool procesoEnLista(std::uint32_t id) {
    return plataforma::procesoPresente(plataforma::listarProcesos(), id);
}

Hecho detenerServicio(plataforma::Servicio& s, std::chrono::milliseconds limite,
                      const RelojEspera& reloj, const ProcesoVivo& vivo) {
    const auto estado = s.consultarEstado();
    // Only this first query turns a failure into an error; in the loop below a failed query is
    // just tried again at the next poll.
    if (!estado) return falla(errorDe(estado.error()));
    if (estado->estado == plataforma::kServicioDetenido) return {};
    std::uint32_t proceso = estado->idProceso;
    // Sends the stop unless it is already on its way. A service that cannot
    // take it yet (start pending) is asked again at the next poll.
    bool enviado = estado->estado == plataforma::kServicioDeteniendo;
    auto enviar = [&]() -> Hecho {
        const auto control = s.enviarDetener();
        // A service that is no longer active counts as asked, and the next poll sees it stopped. A
        // control not accepted yet leaves `enviado` false, so the loop tries again; other errors
        // end the wait.
        if (control || control.error().codigo == plataforma::kErrorServicioNoActivo) {
            enviado = true;
            return {};
        }
        if (control.error().codigo == plataforma::kErrorControlNoAceptado) return {};
        return falla(errorDe(control.error()));
    };
    if (!enviado) {
        if (auto r = enviar(); !r) return r;
    }
    const auto fin = reloj.ahora() + limite;
    while (reloj.ahora() < fin) {
        const auto e = s.consultarEstado();
        if (e && e->estado == plataforma::kServicioDetenido) {
            // The manager says stopped before the process has quite ended.
            const auto hasta = std::min(fin, reloj.ahora() + kEsperaFinProceso);
            while (proceso != 0 && vivo(proceso) && reloj.ahora() < hasta)
                reloj.dormir(kPausaSondeo);
            return {};
        }
        // The id is remembered while the service has one, since a stopped service no longer
        // reports it.
        if (e && e->idProceso != 0) proceso = e->idProceso;
        // A stop that someone else started shows as stopping, and no second control is sent for
        // it.
        if (e && !enviado && e->estado != plataforma::kServicioDeteniendo) {
            if (auto r = enviar(); !r) return r;
        }
        reloj.dormir(kPausaSondeo);
    }
    return falla(errConfig(std::string(textos::kNoSeDetuvo)));
}

Hecho esperarEjecucion(plataforma::Servicio& s, std::chrono::milliseconds limite,
                       const RelojEspera& reloj) {
    // The start must have been requested before this call: a service still reported as stopped at
    // the first poll ends the wait with the failure. A query that fails is repeated until the
    // limit, and a limit of zero fails without asking.
    const auto fin = reloj.ahora() + limite;
    while (reloj.ahora() < fin) {
        const auto e = s.consultarEstado();
        if (e && e->estado == plataforma::kServicioEnEjecucion) return {};
        if (e && e->estado == plataforma::kServicioDetenido) break;
        reloj.dormir(kPausaSondeo);
    }
    return falla(errConfig(std::string(textos::kNoQuedoEnEjecucion)));
}

}  // namespace norvek
