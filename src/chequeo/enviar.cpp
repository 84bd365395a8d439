#include "chequeo/enviar.hpp"

namespace norvek {

Resultado<respuestaRemota> enviarChequeo(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         const mapaConfig& cfg, std::string_view ruta,
                                         std::string_view cuerpo) {
    return enviarJSONRemoto(ctx, cliente, cfg, ruta, cuerpo, "chequeo-registrar",
                            std::chrono::seconds(120));
}

}  // namespace norvek
