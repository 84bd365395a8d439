/*
 * Builds a SOAT request and sends it with the client it is given; building is separate from
 * sending, so a request can be prepared without any traffic.
 */
#include "soat/enviar.hpp"

namespace norvek {

Resultado<llamadaRemota> prepararSoat(const Contexto& ctx, const mapaConfig& cfg,
                                      std::string_view ruta, std::string_view cuerpo) {
    return llamadaJSONRemoto(ctx, cfg, ruta, cuerpo, "soat-solicitud", std::chrono::seconds(180));
}

Resultado<respuestaRemota> enviarSoat(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                      const mapaConfig& cfg, std::string_view ruta,
                                      std::string_view cuerpo) {
    auto llamada = prepararSoat(ctx, cfg, ruta, cuerpo);
    // A request that could not be prepared is never sent.
    if (!llamada) return falla(llamada.error());
    return enviarLlamada(cliente, *llamada);
}

}  // namespace norvek
