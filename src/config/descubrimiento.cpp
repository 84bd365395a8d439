#include "config/descubrimiento.hpp"

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "plataforma/archivos.hpp"

namespace norvek {

std::string rutaDescubrimiento() {
    return unirRuta(unirRuta(programData(), kCarpetaNorvek), kArchivoDescubrimiento);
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
    return url->get<std::string>();
}

}  // namespace norvek
