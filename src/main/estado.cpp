#include "main/estado.hpp"

#include "config/config.hpp"
#include "config/descubrimiento.hpp"
#include "consola/caracteres.hpp"
#include "constantes/constantes.hpp"
#include "main/comandos.hpp"
#include "plataforma/consola.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

namespace {

constexpr std::string_view kProtocolo = "validado-idempotente-v2";

Resultado<respuestaPuente> pedirAlPuente(std::string metodo, std::string url,
                                         std::optional<std::string_view> cuerpo,
                                         std::string_view tipo, std::chrono::milliseconds plazo) {
    auto cliente = plataforma::crearClienteHTTP(plataforma::EleccionProxy{.directo = true});
    if (!cliente) return falla(cliente.error());
    plataforma::SolicitudHTTP s{std::move(metodo), std::move(url), {}, cuerpo};
    s.cabeceras.emplace_back("User-Agent", constantes::kUserAgent);
    if (cuerpo) s.cabeceras.emplace_back("Content-Type", std::string(tipo));
    auto r = (*cliente)->enviar(Contexto::fondo().conPlazo(plazo), s, kLimiteRespuesta,
                                kLimiteRespuesta);
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&r)) {
        return falla(Error::plataforma(sin->detalle));
    }
    auto& http = std::get<plataforma::RespuestaHTTP>(r);
    respuestaPuente res;
    res.estado = http.estado;
    // A body that is cut, empty or not an object leaves the object empty.
    if (!http.cuerpoIncompleto) {
        if (auto v = json::leer(http.cuerpo, json::kProfundidadMaxima); v && v->is_object()) {
            res.objeto = std::move(*v);
            res.esObjeto = true;
        }
    }
    return res;
}

bool okVerdadero(const json::Valor& v) {
    if (!v.is_object()) return false;
    const auto ok = v.find("ok");
    return ok != v.end() && ok->is_boolean() && ok->get<bool>();
}

json::Valor miembro(const json::Valor& v, std::string_view clave) {
    const auto it = v.find(std::string(clave));
    return it == v.end() ? json::Valor(nullptr) : *it;
}

}  // namespace

int imprimirJSON(const json::Valor& valor, bool compacto) {
    plataforma::escribirSalida(json::escribir(valor, compacto) + "\n");
    if (valor.is_object() && !okVerdadero(valor)) return 5;
    return 0;
}

Resultado<respuestaPuente> consultarPuente(std::string_view baseURL, std::string_view ruta,
                                           std::chrono::milliseconds plazo) {
    return pedirAlPuente("GET", std::string(baseURL) + std::string(ruta), std::nullopt, "", plazo);
}

Resultado<respuestaPuente> enviarPuente(std::string_view url, std::string_view cuerpo,
                                        std::string_view tipo, std::chrono::milliseconds plazo) {
    return pedirAlPuente("POST", std::string(url), cuerpo, tipo, plazo);
}

Resultado<respuestaPuente> borrarEnPuente(std::string_view url, std::chrono::milliseconds plazo) {
    return pedirAlPuente("DELETE", std::string(url), std::nullopt, "", plazo);
}

Error errRespuestaPuente(const respuestaPuente& r) {
    const auto e = r.objeto.find("error");
    std::string mensaje = (e != r.objeto.end() && e->is_string())
                              ? textoSeguro(e->get_ref<const std::string&>())
                              : std::string();
    if (mensaje.empty())
        mensaje = formato(textos::kPuenteRespondioHTTP, {std::to_string(r.estado)});
    return errorNorvek{
        .mensaje = std::move(mensaje), .tipo = tipoError::respuestaFallida, .estadoHTTP = r.estado};
}

bool puenteResponde(std::string_view urlPuente) {
    if (!comprobarPuente(urlPuente)) return false;
    auto r = consultarPuente(urlPuente, "/v1/health", std::chrono::seconds(3));
    return r && r->estado == 200;
}

Resultado<json::Valor> estadoPorPuente(std::string_view urlPuente) {
    if (auto c = comprobarPuente(urlPuente); !c) return falla(c.error());
    auto r = consultarPuente(urlPuente, "/v1/estado", std::chrono::seconds(30));
    if (!r) return falla(errPuenteNoResponde(urlPuente));
    if (r->estado == 200 && okVerdadero(r->objeto)) return std::move(r->objeto);
    return falla(errRespuestaPuente(*r));
}

Resultado<estadoConModo> estadoRemoto(const std::string& rutaConfig, std::string_view urlPuente) {
    auto cfg = cargarConfig(rutaConfig);
    std::optional<Error> error;
    if (!cfg) {
        error = cfg.error();
    } else if (auto t = exigirToken(*cfg); !t) {
        error = t.error();
    }
    if (error) {
        if (esSinPermiso(*error) && !urlPuente.empty()) {
            auto doc = estadoPorPuente(urlPuente);
            if (!doc) return falla(doc.error());
            return estadoConModo{std::move(*doc), "puente"};
        }
        return falla(*error);
    }
    auto cliente = clienteHTTP(texto(*cfg, "proxy"));
    if (!cliente) return falla(cliente.error());
    auto r = consultarEstado(Contexto::fondo(), **cliente, *cfg);
    if (!r) return falla(r.error());
    return estadoConModo{std::move(r->objeto), "directo"};
}

informeDoctor diagnosticar(const std::string& rutaConfig, std::string_view urlPuente) {
    json::Valor c = json::Valor::object();
    c["version"] = constantes::kVersion;
    c["config"] = rutaConfig;
    bool puenteActivo = false;
    // A program at the bridge's address that is not the service is reported as
    // the error, unless an earlier one stands; nothing is sent to it.
    std::optional<Error> errorPuente;
    if (!urlPuente.empty()) {
        c["puente"] = urlPuente;
        if (auto comprobado = comprobarPuente(urlPuente); !comprobado) {
            if (codigoSalida(comprobado.error()) == 2) errorPuente = comprobado.error();
        } else {
            puenteActivo = puenteResponde(urlPuente);
        }
        c["puente_activo"] = puenteActivo;
    }
    std::optional<Error> error;
    auto cfg = cargarConfig(rutaConfig);
    if (!cfg) {
        error = cfg.error();
    } else if (auto t = exigirToken(*cfg); !t) {
        error = t.error();
    }
    if (error && esSinPermiso(*error) && !urlPuente.empty()) {
        c["config_legible"] = false;
        c["aviso"] = textos::kAvisoSinAdministrador;
        error.reset();
    } else if (!error) {
        c["config_segura"] = true;
        for (const char* ruta : {"procesar", "agendar"}) {
            if (auto e = endpoint(*cfg, ruta); !e) {
                error = e.error();
                break;
            }
        }
    }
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
    return {d.error ? codigoSalida(*d.error) : codigo, std::nullopt};
}

namespace comandos {
ResultadoComando status(const opcionesComunes& o) {
    return comandoStatus(o);
}
ResultadoComando doctor(const opcionesComunes& o) {
    return comandoDoctor(o);
}
}  // namespace comandos

}  // namespace norvek
