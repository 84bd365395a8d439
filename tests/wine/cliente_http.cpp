// norvek-prueba-http [opciones] URL
//
// Sends one request through the product's HTTP client and prints the outcome
// as one JSON line: {"estado","cabeceras","cuerpo","cuerpo_incompleto"} for an
// answer, {"sin_respuesta":true,"cancelado","detalle"} otherwise.
//
//   --metodo M          GET by default
//   --cabecera "N: V"   one request header (repeatable)
//   --cuerpo TEXTO      the request body
//   --limite-2xx N      body limit of a 2xx answer (default 1 MiB)
//   --limite-otros N    body limit of any other answer (default 1 MiB)
//   --plazo-ms N        the context's deadline
//   --proxy URL         a fixed proxy; --directo: none; neither: the environment's
#include <windows.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plataforma/cliente_http.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/windows/texto_windows.hpp"

using namespace norvek;

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(plataforma::windows::aUTF8(argv[i]));

    plataforma::SolicitudHTTP s{"GET", "", {}, std::nullopt};
    std::string cuerpo;
    std::size_t limite2xx = 1 << 20, limiteOtros = 1 << 20;
    Contexto ctx = Contexto::fondo();
    plataforma::EleccionProxy proxy;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hayValor = i + 1 < args.size();
        if (a == "--directo") {
            proxy.directo = true;
        } else if (a.starts_with("--") && !hayValor) {
            plataforma::escribirError("falta el valor de " + a + "\n");
            return 2;
        } else if (a == "--metodo") {
            s.metodo = args[++i];
        } else if (a == "--cabecera") {
            const std::string c = args[++i];
            const auto dp = c.find(": ");
            s.cabeceras.emplace_back(c.substr(0, dp),
                                     dp == std::string::npos ? "" : c.substr(dp + 2));
        } else if (a == "--cuerpo") {
            cuerpo = args[++i];
            s.cuerpo = cuerpo;
        } else if (a == "--limite-2xx") {
            limite2xx = std::stoul(args[++i]);
        } else if (a == "--limite-otros") {
            limiteOtros = std::stoul(args[++i]);
        } else if (a == "--plazo-ms") {
            ctx = ctx.conPlazo(std::chrono::milliseconds(std::stol(args[++i])));
        } else if (a == "--proxy") {
            proxy.fijo = args[++i];
        } else {
            s.url = a;
        }
    }

    auto cliente = plataforma::crearClienteHTTP(proxy);
    if (!cliente) {
        plataforma::escribirError(cliente.error().mensaje() + "\n");
        return 1;
    }
    const auto r = (*cliente)->enviar(ctx, s, limite2xx, limiteOtros);
    nlohmann::json salida;
    if (const auto* sin = std::get_if<plataforma::SinRespuesta>(&r)) {
        salida = {
            {"sin_respuesta", true}, {"cancelado", sin->cancelado}, {"detalle", sin->detalle}};
    } else {
        const auto& h = std::get<plataforma::RespuestaHTTP>(r);
        salida = {{"estado", h.estado},
                  {"cabeceras", h.cabeceras},
                  {"cuerpo", h.cuerpo},
                  {"cuerpo_incompleto", h.cuerpoIncompleto}};
    }
    plataforma::escribirSalida(
        salida.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return 0;
}
