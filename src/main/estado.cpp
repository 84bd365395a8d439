/*
 * Obtains the remote service's status and builds a diagnosis of the installation, both for
 * printing as JSON. A status query goes either straight to the server or through the local bridge,
 * and the result records which way was taken. The diagnosis runs in stages, bridge probe,
 * configuration, then remote query, and a standing error stops the remote query while the findings
 * so far are still reported. Both commands take the configuration path and bridge URL from the
 * same helpers, so they examine the same installation.
 */
#include "main/estado.hpp"

#include "config/config.hpp"
#include "config/descubrimiento.hpp"
#include "constantes/constantes.hpp"
#include "remoto/caminos.hpp"
#include "remoto/cliente_puente.hpp"
#include "remoto/rutas.hpp"
#include "remoto/salida_json.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

namespace {

constexpr std::string_view kProtocolo = "validado-idempotente-v2";

// A missing key yields null, so callers can copy the result into the report or test its type
// without handling absence separately.
json::Valor miembro(const json::Valor& v, std::string_view clave) {
    const auto it = v.find(std::string(clave));
    return it == v.end() ? json::Valor(nullptr) : *it;
}

}  // namespace

Resultado<EstadoConModo> estadoRemoto(const std::string& rutaConfig, std::string_view urlPuente) {
    auto camino = elegirCamino(rutaConfig, [urlPuente] { return std::string(urlPuente); });
    if (!camino) return falla(camino.error());
    if (!camino->directo()) {
        auto doc = estadoPorPuente(camino->urlPuente);
        if (!doc) return falla(doc.error());
        return EstadoConModo{std::move(*doc), "puente"};
    }
    auto r = consultarEstado(Contexto::fondo(), *camino->cliente, camino->cfg);
    if (!r) return falla(r.error());
    return EstadoConModo{std::move(r->objeto), "directo"};
}

InformeDoctor diagnosticar(const std::string& rutaConfig, std::string_view urlPuente) {
    json::Valor c = json::Valor::object();
    c["version"] = constantes::kVersion;
    c["config"] = rutaConfig;
    bool puenteActivo = false;
    // A program that is not the service, holding the health probe's connection
    // or listening on the bridge's port, is reported as the error, unless an
    // earlier one stands; nothing is sent to it.
    std::optional<Error> errorPuente;
    if (!urlPuente.empty()) {
        c["puente"] = urlPuente;
        auto sondeo = sondearPuente(urlPuente);
        puenteActivo = sondeo.responde;
        errorPuente = std::move(sondeo.rechazo);
        // Looks for a foreign listener only if the probe gave no rejection, so the probe's own
        // error is kept.
        if (!errorPuente) errorPuente = escuchaAjena(fuentesDelSistema(), urlPuente);
        if (errorPuente) puenteActivo = false;
        c["puente_activo"] = puenteActivo;
    }
    std::optional<Error> error;
    auto cfg = cargarConfig(rutaConfig);
    if (!cfg) {
        error = cfg.error();
    } else if (auto t = exigirToken(*cfg); !t) {
        error = t.error();
    }
    // With a bridge URL, lack of permission to read the configuration becomes a notice and the
    // error is cleared, letting the remote query go ahead. The endpoint checks must stay in the
    // else branch, since cfg may hold no value here.
    if (error && esSinPermiso(*error) && !urlPuente.empty()) {
        c["config_legible"] = false;
        c["aviso"] = textos::kAvisoSinAdministrador;
        error.reset();
    } else if (!error) {
        c["config_segura"] = true;
        for (const auto ruta : {rutaFija("procesar").nombre, rutaFija("agendar").nombre}) {
            if (auto e = endpoint(*cfg, ruta); !e) {
                error = e.error();
                break;
            }
        }
    }
    // Placed after the configuration checks so that their error wins, and before the remote query
    // so that a rejected bridge prevents it.
    if (!error && errorPuente) error = errorPuente;
    bool servidorActivo = false, compatible = false;
    if (!error) {
        auto est = estadoRemoto(rutaConfig, urlPuente);
        if (!est) {
            error = est.error();
        } else {
            const auto& d = est->documento;
            servidorActivo = okVerdadero(d);
            const auto p = miembro(d, "protocolo_agendamiento");
            const auto r = miembro(d, "registro_operaciones_disponible");
            // The type tests come first so that a null or mistyped member counts as incompatible
            // and get<bool> only runs on a boolean.
            compatible = p.is_string() && p == kProtocolo && r.is_boolean() && r.get<bool>();
            c["verificado_por"] = est->modo;
            c["servidor_activo"] = servidorActivo;
            c["cliente"] = miembro(d, "cliente");
            c["instalacion_id"] = miembro(d, "instalacion_id");
            c["protocolo_agendamiento"] = p;
            c["agendamiento_compatible"] = compatible;
        }
    }
    json::Valor informe = json::Valor::object();
    informe["comprobaciones"] = std::move(c);
    if (error) {
        informe["error"] = error->mensaje();
        if (estadoHTTPDe(*error) != 0) informe["codigo_http"] = estadoHTTPDe(*error);
    }
    // With a bridge URL set, a silent bridge makes this false even when error is empty and the
    // server answered directly.
    informe["ok"] = !error && servidorActivo && compatible && (urlPuente.empty() || puenteActivo);
    return {std::move(informe), std::move(error)};
}

ResultadoComando comandoStatus(const opcionesComunes& o) {
    auto est = estadoRemoto(rutaConfig(), leerURLPuente());
    if (!est) return {0, est.error()};
    return {imprimirJSON(est->documento, o.raw), std::nullopt};
}

ResultadoComando comandoDoctor(const opcionesComunes& o) {
    auto d = diagnosticar(rutaConfig(), leerURLPuente());
    const int codigo = imprimirJSON(d.informe, o.raw);
    // The error is already inside the printed report, so only its exit code is passed on.
    return {d.error ? codigoSalida(*d.error) : codigo, std::nullopt};
}

}  // namespace norvek
