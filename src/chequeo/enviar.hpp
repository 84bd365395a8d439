// The waitlist sender: one JSON request on the direct road.
#pragma once

#include "remoto/caminos.hpp"

namespace norvek {

// "chequeo-registrar" runs 120 s detached from the caller's cancellation; the
// other waitlist routes 15 s under the caller's context.
Resultado<llamadaRemota> prepararChequeo(const Contexto& ctx, const mapaConfig& cfg,
                                         std::string_view ruta, std::string_view cuerpo);
Resultado<respuestaRemota> enviarChequeo(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         const mapaConfig& cfg, std::string_view ruta,
                                         std::string_view cuerpo);

}  // namespace norvek
