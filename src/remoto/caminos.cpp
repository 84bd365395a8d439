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
                                           std::string_view ruta, std::string_view cuerpo,
                                           std::string_view rutaLarga,
                                           std::chrono::seconds plazoLargo) {
    auto url = endpoint(cfg, ruta);
    if (!url) return falla(url.error());
    // A registration that reached the remote service finishes or times out on
    // its own, even when whoever asked for it goes away.
    const bool registro = ruta == rutaLarga;
    const Contexto llamada = registro ? ctx.separado(plazoLargo) : ctx.conPlazo(kPlazoConsulta);
    return prepararJSON(llamada, "POST", *url, cuerpo, "application/json", texto(cfg, "token"), "",
                        /*consulta=*/!registro);
}

Resultado<respuestaRemota> enviarJSONRemoto(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                            const mapaConfig& cfg, std::string_view ruta,
                                            std::string_view cuerpo, std::string_view rutaLarga,
                                            std::chrono::seconds plazoLargo) {
    auto llamada = llamadaJSONRemoto(ctx, cfg, ruta, cuerpo, rutaLarga, plazoLargo);
    if (!llamada) return falla(llamada.error());
    return enviarLlamada(cliente, *llamada);
}

}  // namespace norvek
