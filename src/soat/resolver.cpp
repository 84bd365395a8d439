// A document of a SOAT request: a URL, or a local file uploaded first.
#include <filesystem>
#include <system_error>

#include "base/caracteres.hpp"
#include "documentos/subir.hpp"
#include "documentos/texto.hpp"
#include "soat/soat.hpp"

namespace norvek {

namespace {

constexpr std::string_view kCargando = "  Cargando archivo local '%s' (%s) al servidor...\n";
constexpr std::string_view kSubido = "  ✓ Archivo subido exitosamente: %s\n";
constexpr std::string_view kErrorSubida = "error al subir el archivo local: ";
constexpr std::string_view kNoEncontrado =
    "No se encontró el archivo local '%s'. Verifique la ruta o ingrese una URL válida.";

}  // namespace

// Returns what goes in the request body. Progress notices go to `salida`, while failures are only
// returned, leaving the caller to ask again or stop.
Resultado<std::string> resolverURLoSubirLocal(const Escritor& salida, std::string_view valor,
                                              std::string_view tipo) {
    std::string limpio = rutaSinComillas(valor);
    // Empty is not an error here; the wizard relies on it to repeat its question.
    if (limpio.empty()) return limpio;
    if (limpio.starts_with("http://") || limpio.starts_with("https://")) return limpio;

    std::error_code ec;
    // The error_code form does not throw on an unreadable path; that case and a missing file get
    // the same message.
    const auto estado = std::filesystem::status(rutaNativa(limpio), ec);
    if (ec || !std::filesystem::exists(estado))
        return falla(errEntrada(formato(kNoEncontrado, {limpio})));
    if (std::filesystem::is_directory(estado)) return limpio;

    salida(formato(kCargando, {nombreBase(limpio), tipo}));
    auto r = subirArchivoLocal(limpio, tipo);
    if (!r) return falla(r.error().envolver(kErrorSubida));
    const auto url = r->find("url");
    if (url == r->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
        return limpio;
    // textoSeguro is applied only to the text shown; the value returned is the URL exactly as the
    // server gave it.
    salida(formato(kSubido, {textoSeguro(url->get_ref<const std::string&>())}));
    return url->get<std::string>();
}

}  // namespace norvek
