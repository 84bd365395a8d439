// The SOAT calls on both roads.
#include <chrono>

#include "constantes/constantes.hpp"
#include "remoto/caminos.hpp"
#include "remoto/cliente_puente.hpp"
#include "soat/soat.hpp"

namespace norvek {

namespace {

// The bridge forwards a registration for up to its time limit; this waits a little longer.
constexpr std::chrono::seconds kPlazoPuente =
    rutaFija(kRutaSolicitud).plazo + std::chrono::seconds(10);
// Deletion uses this limit on both roads, instead of the long wait above.
constexpr std::chrono::seconds kPlazoBorrado{15};

std::string sinBarrasFinales(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

// The answer of the bridge as the SOAT calls judge it: a status-200 JSON
// object, whatever its `ok`.
Resultado<json::Valor> juzgarPuente(Resultado<RespuestaPuente>&& r) {
    // `r` is read unchecked, so callers must have returned a failed transfer already. A 200 whose
    // body is not an object ends in the error below, as a 502 does.
    if (r->estado == 200 && r->esObjeto) return std::move(r->objeto);
    return falla(errRespuestaPuente(*r));
}

}  // namespace

Resultado<json::Valor> soatPorPuente(std::string_view urlPuente, std::string_view ruta,
                                     std::string_view cuerpo) {
    // An unknown route fails here, before anything is sent.
    const RutaAPI* camino = buscarRuta(ruta);
    if (camino == nullptr)
        return falla(Error::plataforma("ruta sin camino en el puente: " + std::string(ruta)));
    // The long limit covers every route, so a patient validation that stalls can wait 190 s here,
    // against 15 s on the direct road.
    auto r = enviarPuente(std::string(urlPuente) + std::string(camino->local), cuerpo,
                          "application/json", kPlazoPuente);
    if (!r) return falla(errEnvioPuente(r.error(), urlPuente));
    return juzgarPuente(std::move(r));
}

Resultado<json::Valor> llamarSoat(std::string_view ruta, const json::Valor& cuerpo) {
    const std::string bytes = json::escribir(cuerpo);
    auto camino = elegirCamino();
    if (!camino) return falla(camino.error());
    // Only the direct road uses the configuration and client in `camino`; the bridge needs just
    // its URL.
    if (!camino->directo()) return soatPorPuente(camino->urlPuente, ruta, bytes);
    auto r = enviarSoat(Contexto::fondo(), *camino->cliente, camino->cfg, ruta, bytes);
    if (!r) return falla(r.error());
    return std::move(r->objeto);
}

Resultado<json::Valor> llamarSoatEliminar(std::string_view id) {
    auto camino = elegirCamino();
    if (!camino) return falla(camino.error());
    // Escaped, the ID cannot reach another path ("..", "/", "?") with the token.
    const std::string segmento = escaparSegmento(id);
    if (!camino->directo()) {
        // The ID is part of the path here, and a failed transfer is returned as borrarEnPuente
        // gives it.
        auto r = borrarEnPuente(sinBarrasFinales(camino->urlPuente) +
                                    std::string(rutaFija(kRutaSolicitud).local) + "/" + segmento,
                                kPlazoBorrado);
        if (!r) return falla(r.error());
        return juzgarPuente(std::move(r));
    }
    const std::string url = urlBase(camino->cfg) + std::string(constantes::kPrefijoAPI) +
                            std::string(rutaFija(kRutaSolicitud).remota) + "/" + segmento;
    // Has to come before the request below, which carries the token: a URL refused here is never
    // sent it.
    if (auto o = exigirOrigen(camino->cfg, url); !o) return falla(o.error());
    auto r = solicitarJSON(Contexto::fondo().conPlazo(kPlazoBorrado), *camino->cliente, "DELETE",
                           url, std::nullopt, "", texto(camino->cfg, "token"), "");
    if (!r) return falla(r.error());
    return std::move(r->objeto);
}

}  // namespace norvek
