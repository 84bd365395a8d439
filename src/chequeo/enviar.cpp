/*
 * Builds the remote call for a waitlist route and sends it with the client it is given; when the
 * call cannot be built, that error goes back and nothing is sent.
 */
#include "chequeo/enviar.hpp"

namespace norvek {

Resultado<llamadaRemota> prepararChequeo(const Contexto& ctx, const mapaConfig& cfg,
                                         std::string_view ruta, std::string_view cuerpo) {
    // The last two arguments are the same for every `ruta`.
    return llamadaJSONRemoto(ctx, cfg, ruta, cuerpo, "chequeo-registrar",
                             std::chrono::seconds(120));
}

Resultado<respuestaRemota> enviarChequeo(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         const mapaConfig& cfg, std::string_view ruta,
                                         std::string_view cuerpo) {
    auto llamada = prepararChequeo(ctx, cfg, ruta, cuerpo);
    if (!llamada) return falla(llamada.error());
    return enviarLlamada(cliente, *llamada);
}

}  // namespace norvek
