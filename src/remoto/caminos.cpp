#include "remoto/caminos.hpp"

#include "config/descubrimiento.hpp"
#include "remoto/dueno_puente.hpp"

namespace norvek {

Resultado<CaminoRemoto> elegirCamino() {
    return elegirCamino(rutaConfig(), leerURLPuente);
}

Resultado<CaminoRemoto> elegirCamino(const std::string& rutaConfig,
                                     const std::function<std::string()>& urlPuente) {
    auto cfg = cargarConfig(rutaConfig);
    if (cfg) {
        if (auto t = exigirToken(*cfg); !t) return falla(t.error());
        auto cliente = clienteHTTP(texto(*cfg, "proxy"));
        if (!cliente) return falla(cliente.error());
        return CaminoRemoto{CaminoRemoto::Tipo::directo, *cfg, *cliente, {}};
    }
    if (esSinPermiso(cfg.error())) {
        std::string url = urlPuente();
        if (!url.empty()) {
            // Nothing goes to an address off the loopback; who holds the
            // connection is checked on the connection itself.
            if (!direccionDePuente(url)) return falla(errPuenteNoLocal(url));
            return CaminoRemoto{CaminoRemoto::Tipo::puente, nullptr, nullptr, std::move(url)};
        }
    }
    return falla(cfg.error());
}

Resultado<LlamadaRemota> llamadaJSONRemoto(const Contexto& ctx, const MapaConfig& cfg,
                                           std::string_view ruta, std::string_view cuerpo) {
    const RutaAPI* r = buscarRuta(ruta);
    if (r == nullptr || (r->tipo != TipoRuta::chequeo && r->tipo != TipoRuta::soat))
        return falla(Error::plataforma("ruta sin envío JSON: " + std::string(ruta)));
    auto url = endpoint(cfg, r->nombre);
    if (!url) return falla(url.error());
    return prepararJSON(contextoDeLlamada(ctx, *r), {.metodo = "POST",
                                                     .url = *url,
                                                     .cuerpo = cuerpo,
                                                     .tipo = "application/json",
                                                     .token = texto(cfg, "token"),
                                                     .consulta = r->soloLee});
}

std::shared_ptr<const DestinosRemotos> calcularDestinos(const MapaConfig& cfg) {
    auto d = std::make_shared<DestinosRemotos>();
    d->cfg = cfg;
    d->token = texto(cfg, "token");
    // A refused URL is kept as an error in its own slot, so one bad route does not spoil the
    // others; the error surfaces when that route is called.
    for (std::size_t i = 0; i < kRutas.size(); ++i) d->urls[i] = endpoint(cfg, kRutas[i].nombre);
    return d;
}

Resultado<LlamadaRemota> llamadaJSONRemoto(const Contexto& ctx, const DestinosRemotos& destinos,
                                           std::string_view ruta, std::string_view cuerpo) {
    const RutaAPI* r = buscarRuta(ruta);
    if (r == nullptr || (r->tipo != TipoRuta::chequeo && r->tipo != TipoRuta::soat))
        return falla(Error::plataforma("ruta sin envío JSON: " + std::string(ruta)));
    const auto& url = destinos.urls[static_cast<std::size_t>(r - kRutas.data())];
    if (!url) return falla(url.error());
    return prepararJSONComprobada(contextoDeLlamada(ctx, *r), {.metodo = "POST",
                                                               .url = *url,
                                                               .cuerpo = cuerpo,
                                                               .tipo = "application/json",
                                                               .token = destinos.token,
                                                               .consulta = r->soloLee});
}

Resultado<RespuestaRemota> enviarJSONRemoto(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                            const MapaConfig& cfg, std::string_view ruta,
                                            std::string_view cuerpo) {
    auto llamada = llamadaJSONRemoto(ctx, cfg, ruta, cuerpo);
    if (!llamada) return falla(llamada.error());
    return enviarLlamada(cliente, *llamada);
}

namespace {

// The kind is checked here because enviarJSONRemoto accepts both kinds and would let a SOAT route
// through enviarChequeo.
Resultado<RespuestaRemota> enviarDeTipo(TipoRuta tipo, const Contexto& ctx,
                                        plataforma::ClienteHTTP& cliente, const MapaConfig& cfg,
                                        std::string_view ruta, std::string_view cuerpo) {
    const RutaAPI* r = buscarRuta(ruta);
    if (r == nullptr || r->tipo != tipo)
        return falla(Error::plataforma("ruta sin envío JSON: " + std::string(ruta)));
    return enviarJSONRemoto(ctx, cliente, cfg, ruta, cuerpo);
}

}  // namespace

Resultado<RespuestaRemota> enviarChequeo(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         const MapaConfig& cfg, std::string_view ruta,
                                         std::string_view cuerpo) {
    return enviarDeTipo(TipoRuta::chequeo, ctx, cliente, cfg, ruta, cuerpo);
}

Resultado<RespuestaRemota> enviarSoat(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                      const MapaConfig& cfg, std::string_view ruta,
                                      std::string_view cuerpo) {
    return enviarDeTipo(TipoRuta::soat, ctx, cliente, cfg, ruta, cuerpo);
}

}  // namespace norvek
