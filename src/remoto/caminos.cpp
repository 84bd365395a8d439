#include "remoto/caminos.hpp"

#include "config/descubrimiento.hpp"
#include "remoto/dueno_puente.hpp"

namespace norvek {

Resultado<caminoRemoto> elegirCamino() {
    return elegirCamino(rutaConfig(), leerURLPuente, /*sinEscuchaPasa=*/true);
}

Resultado<caminoRemoto> elegirCamino(const std::string& rutaConfig,
                                     const std::function<std::string()>& urlPuente,
                                     bool sinEscuchaPasa) {
    auto cfg = cargarConfig(rutaConfig);
    if (cfg) {
        if (auto t = exigirToken(*cfg); !t) return falla(t.error());
        auto cliente = clienteHTTP(texto(*cfg, "proxy"));
        if (!cliente) return falla(cliente.error());
        return caminoRemoto{caminoRemoto::Tipo::directo, *cfg, *cliente, {}};
    }
    if (esSinPermiso(cfg.error())) {
        std::string url = urlPuente();
        if (!url.empty()) {
            // Nothing goes to a program that is not the bridge.
            if (auto c = comprobarPuente(url, sinEscuchaPasa); !c) return falla(c.error());
            return caminoRemoto{caminoRemoto::Tipo::puente, nullptr, nullptr, std::move(url)};
        }
    }
    return falla(cfg.error());
}

Resultado<llamadaRemota> llamadaJSONRemoto(const Contexto& ctx, const mapaConfig& cfg,
                                           std::string_view ruta, std::string_view cuerpo) {
    const rutaAPI* r = buscarRuta(ruta);
    if (r == nullptr || (r->tipo != tipoRuta::chequeo && r->tipo != tipoRuta::soat))
        return falla(Error::plataforma("ruta sin envío JSON: " + std::string(ruta)));
    auto url = endpoint(cfg, r->nombre);
    if (!url) return falla(url.error());
    return prepararJSON(contextoDeLlamada(ctx, *r), "POST", *url, cuerpo, "application/json",
                        texto(cfg, "token"), "", /*consulta=*/r->soloLee);
}

std::shared_ptr<const destinosRemotos> calcularDestinos(const mapaConfig& cfg) {
    auto d = std::make_shared<destinosRemotos>();
    d->cfg = cfg;
    d->token = texto(cfg, "token");
    for (std::size_t i = 0; i < kRutas.size(); ++i) d->urls[i] = endpoint(cfg, kRutas[i].nombre);
    return d;
}

Resultado<llamadaRemota> llamadaJSONRemoto(const Contexto& ctx, const destinosRemotos& destinos,
                                           std::string_view ruta, std::string_view cuerpo) {
    const rutaAPI* r = buscarRuta(ruta);
    if (r == nullptr || (r->tipo != tipoRuta::chequeo && r->tipo != tipoRuta::soat))
        return falla(Error::plataforma("ruta sin envío JSON: " + std::string(ruta)));
    const auto& url = destinos.urls[static_cast<std::size_t>(r - kRutas.data())];
    if (!url) return falla(url.error());
    return prepararJSONComprobada(contextoDeLlamada(ctx, *r), "POST", *url, cuerpo,
                                  "application/json", destinos.token, "",
                                  /*consulta=*/r->soloLee);
}

Resultado<respuestaRemota> enviarJSONRemoto(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                            const mapaConfig& cfg, std::string_view ruta,
                                            std::string_view cuerpo) {
    auto llamada = llamadaJSONRemoto(ctx, cfg, ruta, cuerpo);
    if (!llamada) return falla(llamada.error());
    return enviarLlamada(cliente, *llamada);
}

namespace {

Resultado<respuestaRemota> enviarDeTipo(tipoRuta tipo, const Contexto& ctx,
                                        plataforma::ClienteHTTP& cliente, const mapaConfig& cfg,
                                        std::string_view ruta, std::string_view cuerpo) {
    const rutaAPI* r = buscarRuta(ruta);
    if (r == nullptr || r->tipo != tipo)
        return falla(Error::plataforma("ruta sin envío JSON: " + std::string(ruta)));
    return enviarJSONRemoto(ctx, cliente, cfg, ruta, cuerpo);
}

}  // namespace

Resultado<respuestaRemota> enviarChequeo(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         const mapaConfig& cfg, std::string_view ruta,
                                         std::string_view cuerpo) {
    return enviarDeTipo(tipoRuta::chequeo, ctx, cliente, cfg, ruta, cuerpo);
}

Resultado<respuestaRemota> enviarSoat(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                      const mapaConfig& cfg, std::string_view ruta,
                                      std::string_view cuerpo) {
    return enviarDeTipo(tipoRuta::soat, ctx, cliente, cfg, ruta, cuerpo);
}

}  // namespace norvek
