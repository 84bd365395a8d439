#include "soat/enviar.hpp"

namespace norvek {

Resultado<respuestaRemota> enviarSoat(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                      const mapaConfig& cfg, std::string_view ruta,
                                      std::string_view cuerpo) {
    return enviarJSONRemoto(ctx, cliente, cfg, ruta, cuerpo, "soat-solicitud",
                            std::chrono::seconds(180));
}

}  // namespace norvek
