#include "instalador/configuracion.hpp"

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "constantes/constantes.hpp"
#include "plataforma/carpetas_protegidas.hpp"
#include "plataforma/consola.hpp"
#include "remoto/solicitud.hpp"
#include "remoto/urls.hpp"

namespace norvek {

namespace {

constexpr std::string_view kSufijoTemporal = ".nuevo";
constexpr std::string_view kSDDLArchivoConfigNuevo = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// An unfinished entry: sddlArchivoConfig adds the service's SID and the closing parenthesis.
constexpr std::string_view kSDDLServicioArchivoConfig = "(A;;0x1200a9;;;";
constexpr std::size_t kTrozoEntrada = 1024;

// Standard input to its end, at most kMaximoToken bytes and a line end (more
// is kept by one byte, so that it is seen to be too long).
std::string leerTodaLaEntrada(const FuenteToken& fuente) {
    // 4096 + 2 = 4098 bytes: the longest token and CR LF. The loop may read one more, 4099; even
    // if those end in CR LF, 4097 remain and tokenAceptable refuses them.
    const std::size_t limite = kMaximoToken + 2;
    std::string datos;
    while (datos.size() <= limite) {
        std::string trozo = fuente.leerEntrada(std::min(kTrozoEntrada, limite + 1 - datos.size()));
        if (trozo.empty()) break;
        datos += trozo;
    }
    // LF goes before CR, because CR LF ends in LF. Only one line end is removed and nothing else
    // is trimmed, unlike at the console.
    if (datos.ends_with('\n')) datos.pop_back();
    if (datos.ends_with('\r')) datos.pop_back();
    return datos;
}

bool tokenAceptable(std::string_view token) {
    return token.size() <= kMaximoToken && tokenValido(token);
}

Resultado<std::string> preguntarToken(const FuenteToken& fuente) {
    for (int intento = 0; intento < kIntentosToken; ++intento) {
        const auto linea = fuente.leerOculta(textos::kPideToken);
        // Ctrl+C or the end of input leaves at once, whatever attempts remain.
        if (!linea) return falla(Error::interrumpida());
        std::string token = recortar(*linea);
        if (tokenAceptable(token)) return token;
        fuente.error(std::string(textos::kTokenNoValido) + "\n");
    }
    return falla(errConfig(std::string(textos::kSinTokenValido)));
}

}  // namespace

FuenteToken FuenteToken::real() {
    return {[] { return plataforma::entradaEsConsola(); },
            [](std::string_view pregunta) {
                return plataforma::leerLineaOculta(pregunta, kMaximoToken);
            },
            [](std::size_t maximo) { return plataforma::leerEntrada(maximo); }, errorEstandar()};
}

Resultado<std::optional<std::string>> obtenerToken(bool silencioso, const FuenteToken& fuente) {
    if (fuente.esConsola()) {
        // A silent run must not wait for someone to type, so it reports no token rather than an
        // error.
        if (silencioso) return std::optional<std::string>();
        auto token = preguntarToken(fuente);
        if (!token) return falla(token.error());
        return std::optional<std::string>(std::move(*token));
    }
    std::string token = leerTodaLaEntrada(fuente);
    // Input holding only a line end also counts as no token; anything else that fails the rules is
    // an error.
    if (token.empty()) return std::optional<std::string>();
    if (!tokenAceptable(token)) return falla(errConfig(std::string(textos::kTokenEntradaNoValido)));
    return std::optional<std::string>(std::move(token));
}

Hecho validarOpcionesConfig(const opcionesComunes& o) {
    if (!o.url.empty()) {
        if (auto r = validarURL(o.url); !r) return falla(r.error());
    }
    // The client that would use the proxy is the judge of it.
    if (!o.proxy.empty()) {
        if (auto r = clienteHTTP(o.proxy); !r) return falla(r.error());
    }
    return {};
}

CambiosConfig combinarConfig(const nlohmann::json* actual, const opcionesComunes& o,
                             const std::optional<std::string>& token) {
    CambiosConfig c;
    // Works on a copy, so the caller's document is unchanged; anything but an object starts as an
    // empty one.
    nlohmann::json cfg =
        actual != nullptr && actual->is_object() ? *actual : nlohmann::json::object();
    if (token) cfg["token"] = *token;
    const std::pair<std::string_view, const std::string&> opciones[] = {{"base_url", o.url},
                                                                        {"proxy", o.proxy}};
    for (const auto& [clave, valor] : opciones) {
        if (valor.empty()) continue;
        const auto it = cfg.find(clave);
        // An equal value is not a change: if the options only repeat what the file holds and there
        // is no new token, nothing is written. A member that is not a string is replaced.
        if (it != cfg.end() && it->is_string() && it->get_ref<const std::string&>() == valor)
            continue;
        cfg[std::string(clave)] = valor;
        c.actualizados.emplace_back(clave);
    }
    // Runs after the options, so a given URL wins over the default. The default is not named in
    // `actualizados`.
    if (token) {
        const auto it = cfg.find("base_url");
        if (it == cfg.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            cfg["base_url"] = std::string(constantes::kURLBasePredeterminada);
    }
    c.escribir = token.has_value() || !c.actualizados.empty();
    if (c.escribir) c.contenido = cfg.dump(2) + "\n";
    return c;
}

std::string sddlArchivoConfig(std::string_view sid) {
    std::string s(kSDDLArchivoConfigNuevo);
    if (!sid.empty()) s.append(kSDDLServicioArchivoConfig).append(sid).append(")");
    return s;
}

Hecho escribirArchivoConfig(plataforma::CarpetaRetenida& carpeta, std::string_view nombre,
                            const std::string& ruta, std::string_view contenido,
                            std::string_view sid) {
    const Error noEscrita = errConfig(formato(textos::kNoEscribirConfig, {ruta}));
    const std::string temporal = std::string(nombre) + std::string(kSufijoTemporal);
    auto archivo = carpeta.crear(temporal, sddlArchivoConfig(sid));
    if (!archivo) return falla(noEscrita);
    const bool escrito =
        (*archivo)->escribir(contenido) && (*archivo)->sincronizar() && (*archivo)->cerrar();
    archivo->reset();
    if (!escrito || !carpeta.renombrar(temporal, nombre, /*reemplazar=*/true)) {
        (void)carpeta.borrar(temporal);
        return falla(noEscrita);
    }
    return {};
}

Resultado<ConfigInstalada> instalarConfig(PreparacionConfig& preparada, const std::string& ruta,
                                          const opcionesComunes& o, std::string_view sid,
                                          const FuenteToken& fuente) {
    // Only what preparing the folder read through the handle it checked.
    MapaConfig leido;
    if (preparada.contenidoConfig) {
        if (auto d = decodificarConfig(*preparada.contenidoConfig)) leido = std::move(*d);
    }
    const nlohmann::json* actual = leido ? leido.get() : nullptr;
    const bool usable = actual != nullptr && tokenAceptable(texto(leido, "token"));

    std::optional<std::string> token;
    if (!usable) {
        auto obtenido = obtenerToken(o.silencioso, fuente);
        if (!obtenido) return falla(obtenido.error());
        // Without a token there is nothing to run the bridge with: nothing is written.
        if (!*obtenido) return ConfigInstalada{.sinToken = true};
        token = std::move(*obtenido);
    }
    const CambiosConfig cambios = combinarConfig(actual, o, token);
    if (!cambios.escribir) return ConfigInstalada{};
    if (auto r = escribirArchivoConfig(*preparada.carpeta, preparada.nombreConfig, ruta,
                                       cambios.contenido, sid);
        !r)
        return falla(r.error());
    ConfigInstalada hecho{.escrita = true};
    if (usable) hecho.actualizados = cambios.actualizados;
    return hecho;
}

}  // namespace norvek
