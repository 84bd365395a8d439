#include "config/descubrimiento.hpp"

#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "config/config.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas_protegidas.hpp"
#include "plataforma/escritura.hpp"
#include "plataforma/seguridad.hpp"

namespace norvek {

namespace {
// Malformed UTF-8 is written as U+FFFD instead of failing.
constexpr auto kReemplazar = nlohmann::json::error_handler_t::replace;
}  // namespace

std::string rutaDescubrimiento() {
    return unirRuta(unirRuta(programData(), kCarpetaNorvek), kArchivoDescubrimiento);
}

std::string textoDescubrimiento(std::string_view url) {
    // The values are written as JSON strings, which is what the readers expect.
    return "{\n  \"version\": 1,\n  \"url\": " +
           nlohmann::json(url).dump(-1, ' ', false, kReemplazar) + ",\n  \"instalado_por\": " +
           nlohmann::json(textos::kInstaladoPor).dump(-1, ' ', false, kReemplazar) + "\n}\n";
}

std::string sddlDescubrimiento(std::string_view sid) {
    std::string s(textos::kSDDLDescubrimiento);
    if (!sid.empty()) s.append(textos::kSDDLServicioDescubrimiento).append(sid).append(")");
    return s;
}

namespace {

// Writes the file that `crear` makes anew with its list: a file left there
// before (another owner, another list, a link) is replaced, never written
// through.
template <class Crear>
Hecho escribirNuevo(const std::string& ruta, std::string_view url, Crear crear) {
    const Error noEscrito = errConfig(formato(textos::kNoEscribirDescubrimiento, {ruta}));
    auto archivo = crear();
    if (!archivo) {
        // The list itself could not be built.
        if (archivo.error().codigo == plataforma::kErrorParametro ||
            archivo.error().codigo == plataforma::kErrorObjetoNoEncontrado)
            return falla(errConfig(formato(textos::kNoPermisosDescubrimiento, {ruta})));
        return falla(noEscrito);
    }
    if (!(*archivo)->escribir(textoDescubrimiento(url)) || !(*archivo)->cerrar())
        return falla(noEscrito);
    return {};
}

}  // namespace

Hecho escribirDescubrimiento(std::string_view url, std::string_view sid) {
    const std::string ruta = rutaDescubrimiento();
    return escribirNuevo(
        ruta, url, [&] { return plataforma::crearArchivoNuevo(ruta, sddlDescubrimiento(sid)); });
}

Hecho escribirDescubrimiento(std::string_view url, std::string_view sid,
                             plataforma::CarpetaRetenida& carpeta) {
    return escribirNuevo(rutaDescubrimiento(), url, [&] {
        return carpeta.crear(kArchivoDescubrimiento, sddlDescubrimiento(sid));
    });
}

std::optional<DireccionPuente> direccionDePuente(std::string_view url) {
    // Taken apart by the program's one URL reader, then held to the two
    // loopback literals, written exactly so, with no user information.
    const auto p = partirURL(url);
    if (!p || !url.starts_with("http://") || p->usuario) return std::nullopt;
    const bool v4 = !p->entreCorchetes && p->host == "127.0.0.1";
    const bool v6 = p->entreCorchetes && p->host == "::1";
    if (!v4 && !v6) return std::nullopt;
    if (p->puertoDado && (p->puertoEscrito.empty() || p->puertoEscrito.size() > 5))
        return std::nullopt;
    const auto puerto = p->puerto();
    if (!puerto) return std::nullopt;
    if (!p->ruta.empty() && p->ruta.front() != '/') return std::nullopt;
    return DireccionPuente{.ipv6 = v6, .puerto = static_cast<std::uint16_t>(*puerto)};
}

std::string leerURLPuente() {
    const auto lectura = plataforma::leerArchivo(rutaDescubrimiento(), kTamanoMaximoDescubrimiento,
                                                 /*seguirEnlace=*/true);
    if (lectura.estado != plataforma::EstadoArchivo::ok || lectura.excede) return {};
    // The file is written without a byte-order mark; the decoder would accept one.
    if (lectura.datos.starts_with("\xEF\xBB\xBF")) return {};
    const auto valor = nlohmann::json::parse(lectura.datos, nullptr, false);
    if (valor.is_discarded() || !valor.is_object()) return {};
    const auto url = valor.find("url");
    if (url == valor.end() || !url->is_string()) return {};
    if (!direccionDePuente(url->get_ref<const std::string&>())) return {};
    return url->get<std::string>();
}

}  // namespace norvek
