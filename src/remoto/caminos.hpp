// The direct-or-bridge rule, and the JSON senders the commands and the bridge share.
//
// A console command reads the configuration: with a token it calls the remote
// service itself; when this account may not read the file it goes through the
// bridge named by the discovery file; any other failure is its result.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/contexto.hpp"
#include "config/config.hpp"
#include "errores/errores.hpp"
#include "remoto/rutas.hpp"
#include "remoto/solicitud.hpp"
#include "remoto/urls.hpp"

namespace norvek {

struct CaminoRemoto {
    enum class Tipo { directo, puente } tipo = Tipo::directo;
    // Direct road: the configuration and a client built with its proxy.
    MapaConfig cfg;
    ClienteRemoto cliente;
    // Bridge road: the bridge's base URL from the discovery file.
    std::string urlPuente;

    bool directo() const { return tipo == Tipo::directo; }
};

// Decides the road of one console command. On the bridge road each request
// checks its own connection before it sends anything (cliente_puente.hpp).
Resultado<CaminoRemoto> elegirCamino();
// The same rule for the configuration at `rutaConfig` and the bridge URL that
// `urlPuente` gives (read only when the bridge road is open; empty: no bridge).
Resultado<CaminoRemoto> elegirCamino(const std::string& rutaConfig,
                                     const std::function<std::string()>& urlPuente);

// One JSON POST on a waitlist or SOAT route of the route table, with the
// configuration's token and no key, under the route's time limit: detached from
// the caller's cancellation when the call outlives its client, under the
// caller's context otherwise. The bridge and the commands send with it.
// `cuerpo` must outlive the call.
Resultado<LlamadaRemota> llamadaJSONRemoto(const Contexto& ctx, const MapaConfig& cfg,
                                           std::string_view ruta, std::string_view cuerpo);
Resultado<RespuestaRemota> enviarJSONRemoto(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                            const MapaConfig& cfg, std::string_view ruta,
                                            std::string_view cuerpo);

// What a JSON send takes from one configuration map, worked out once for it: the
// token and, for each route of the table, in its order, the URL that `endpoint`
// gives or the error that refuses it. It stands for that map only: a changed
// configuration is a new map and needs its own.
struct DestinosRemotos {
    MapaConfig cfg;
    std::string token;
    std::array<Resultado<std::string>, kRutas.size()> urls;
};
std::shared_ptr<const DestinosRemotos> calcularDestinos(const MapaConfig& cfg);
// `llamadaJSONRemoto` with the URL and token of `destinos`.
Resultado<LlamadaRemota> llamadaJSONRemoto(const Contexto& ctx, const DestinosRemotos& destinos,
                                           std::string_view ruta, std::string_view cuerpo);

// The same send, named by the kind of route it is for: the waitlist's routes
// and the SOAT routes. A route of the other kind is refused before anything is sent.
Resultado<RespuestaRemota> enviarChequeo(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                         const MapaConfig& cfg, std::string_view ruta,
                                         std::string_view cuerpo);
Resultado<RespuestaRemota> enviarSoat(const Contexto& ctx, plataforma::ClienteHTTP& cliente,
                                      const MapaConfig& cfg, std::string_view ruta,
                                      std::string_view cuerpo);

}  // namespace norvek
