/*
 * Sends the console's requests to the local bridge and turns its answers into a status plus a JSON
 * object. The GET, POST and DELETE functions all go through pedirAlPuente, which builds a client
 * for each request. An HTTP refusal is still a successful result there, so callers must look at
 * the status and can build the error with errRespuestaPuente.
 */
#include "remoto/cliente_puente.hpp"

#include "base/caracteres.hpp"
#include "constantes/constantes.hpp"
#include "remoto/rutas.hpp"
#include "remoto/salida_json.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

namespace {

Resultado<RespuestaPuente> pedirAlPuente(std::string metodo, std::string url,
                                         std::optional<std::string_view> cuerpo,
                                         std::string_view tipo, std::chrono::milliseconds plazo) {
    // The proxy choice is fixed to direct, so a configured proxy does not come between the console
    // and the loopback address.
    auto cliente = plataforma::crearClienteHTTP(plataforma::EleccionProxy{.directo = true});
    if (!cliente) return falla(cliente.error());
    plataforma::SolicitudHTTP s{std::move(metodo), std::move(url), {}, cuerpo};
    s.cabeceras.emplace_back("User-Agent", constantes::kUserAgent);
    if (cuerpo) s.cabeceras.emplace_back("Content-Type", std::string(tipo));
    // The context starts from the background one, so the time limit is what ends a slow request,
    // not a cancellation by the caller.
    auto r = (*cliente)->enviar(Contexto::fondo().conPlazo(plazo), s, kLimiteRespuesta,
                                kLimiteRespuesta);
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&r)) {
        return falla(Error::plataforma(sin->detalle));
    }
    auto& http = std::get<plataforma::RespuestaHTTP>(r);
    RespuestaPuente res;
    res.estado = http.estado;
    // A body that is cut, empty or not an object leaves the object empty.
    if (!http.cuerpoIncompleto) {
        if (auto v = json::leer(http.cuerpo, json::kProfundidadMaxima); v && v->is_object()) {
            res.objeto = std::move(*v);
            // Tells a body of {} from one that could not be decoded, since both leave an empty
            // object.
            res.esObjeto = true;
        }
    }
    return res;
}

}  // namespace

Resultado<RespuestaPuente> consultarPuente(std::string_view baseURL, std::string_view ruta,
                                           std::chrono::milliseconds plazo) {
    // The two parts are joined as they are, so the route must bring its own leading slash.
    return pedirAlPuente("GET", std::string(baseURL) + std::string(ruta), std::nullopt, "", plazo);
}

Resultado<RespuestaPuente> enviarPuente(std::string_view url, std::string_view cuerpo,
                                        std::string_view tipo, std::chrono::milliseconds plazo) {
    return pedirAlPuente("POST", std::string(url), cuerpo, tipo, plazo);
}

Resultado<RespuestaPuente> borrarEnPuente(std::string_view url, std::chrono::milliseconds plazo) {
    return pedirAlPuente("DELETE", std::string(url), std::nullopt, "", plazo);
}

Error errRespuestaPuente(const RespuestaPuente& r) {
    const auto e = r.objeto.find("error");
    std::string mensaje = (e != r.objeto.end() && e->is_string())
                              ? textoSeguro(e->get_ref<const std::string&>())
                              : std::string();
    // Covers a missing error member, one that is not a string and one with no text left. A 503
    // without a JSON body gives "El servicio local respondió HTTP 503."
    if (mensaje.empty())
        mensaje = formato(textos::kPuenteRespondioHTTP, {std::to_string(r.estado)});
    return errorNorvek{
        .mensaje = std::move(mensaje), .tipo = TipoError::respuestaFallida, .estadoHTTP = r.estado};
}

bool puenteResponde(std::string_view urlPuente) {
    // Nobody listening counts as a failure here, so the health request is not sent to a free port.
    if (!comprobarPuente(urlPuente)) return false;
    auto r = consultarPuente(urlPuente, kLocalSalud, std::chrono::seconds(3));
    return r && r->estado == 200;
}

Resultado<json::Valor> estadoPorPuente(std::string_view urlPuente) {
    auto r = consultarPuente(urlPuente, rutaFija("estado").local, std::chrono::seconds(30));
    // The transport detail is dropped for the message that names the URL and the service to check.
    if (!r) return falla(errPuenteNoResponde(urlPuente));
    // Status 200 is not enough: an object that okVerdadero rejects becomes an error too, carrying
    // estadoHTTP 200.
    if (r->estado == 200 && okVerdadero(r->objeto)) return std::move(r->objeto);
    return falla(errRespuestaPuente(*r));
}

}  // namespace norvek
