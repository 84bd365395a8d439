// The bridge in the foreground: `serve` and `servicio` typed at a console.
#include "config/config.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/interrupcion.hpp"
#include "puente/servidor.hpp"
#include "servicio/ejecucion.hpp"
#include "servicio/servicio.hpp"

namespace norvek {

ResultadoComando comandoServe(const opcionesComunes& o) {
    const Contexto parada = Contexto::fondo().conCancelacion();
    auto vigia = std::make_unique<plataforma::VigiaInterrupcion>([parada] { parada.cancelar(); });
    auto p = nuevoPuente(rutaConfig(), o.puerto);
    // Unlike the service, the foreground bridge does not start without a usable configuration.
    if (auto cfg = p->almacen->obtener(); !cfg) {
        vigia.reset();
        return {0, cfg.error()};
    }
    auto r = servirPuente(parada, *p, [&p](const std::string& direccion) {
        plataforma::escribirError("NORVEK-OCR en http://" + direccion + "\n");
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
