// The SOAT sender: one JSON request on the direct road.
#pragma once

#include "remoto/caminos.hpp"

namespace norvek {

// "soat-solicitud" runs 180 s detached from the caller's cancellation; the
// other SOAT routes 15 s under the caller's context.
Resultado<llamadaRemota> prepararSoat(const Contexto& ctx, const mapaConfig& cfg,
                                      std::string_view ruta, std::string_view cuerpo);
Resultado<respuestaRemota> enviarSoat(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                      const mapaConfig& cfg, std::string_view ruta,
                                      std::string_view cuerpo);

}  // namespace norvek
