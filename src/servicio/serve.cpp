// The bridge in the foreground: `serve` and `servicio` typed at a console.
#include "config/config.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/interrupcion.hpp"
#include "puente/servidor.hpp"
#include "remoto/urls.hpp"
#include "servicio/ejecucion.hpp"
#include "servicio/servicio.hpp"

namespace norvek {

ResultadoComando comandoServe(const opcionesComunes& o) {
    const Contexto parada = Contexto::fondo().conCancelacion();
    auto vigia = std::make_unique<plataforma::VigiaInterrupcion>([parada] { parada.cancelar(); });
    auto p = nuevoPuente(rutaConfig(), o.puerto);
    // Run by hand, the bridge may use a configuration of the account running it.
    p->almacen = std::make_shared<almacenConfig>(p->almacen->ruta, DuenoConfig::deConfianzaOPropio);
    // Unlike the service, the foreground bridge does not start without a usable configuration.
    auto cfg = p->almacen->obtener();
    if (!cfg) {
        vigia.reset();
        return {0, cfg.error()};
    }
    // The proxy on a line of its own: scripts read the address from the first.
    const std::string proxy = proxyDeArranque(*cfg);
    auto r = servirPuente(parada, *p, [&p, &proxy](const std::string& direccion) {
        plataforma::escribirError("NORVEK-OCR en http://" + direccion + "\n" +
                                  std::string(textos::kConexionRemota) + proxy + "\n");
        if (!p->escuchaIPv6) plataforma::escribirError(std::string(textos::kSoloIPv4) + "\n");
        // Once it listens (before it serves), requests are logged where the service logs
        // them, when this account may write there; said once otherwise.
        auto dicho = std::make_shared<std::atomic<bool>>(false);
        p->bitacora =
            crearBitacora(*p, textos::kBitacoraNoEscribeServe, [dicho](const std::string& m) {
                if (!dicho->exchange(true)) plataforma::escribirError(m);
            });
    });
    vigia.reset();
    if (!r) return {0, r.error()};
    return {};
}

}  // namespace norvek
