// The command `subir`: its arguments, help text and readable result.
#include <array>
#include <cstdio>

#include "base/caracteres.hpp"
#include "consola/consola.hpp"
#include "consola/opciones.hpp"
#include "documentos/subir.hpp"
#include "remoto/salida_json.hpp"

namespace norvek {

namespace {

constexpr std::string_view kAyuda =
    "NORVEK-OCR: Subida de Documentos (Función Independiente)\n"
    "\n"
    "Permite subir órdenes médicas, autorizaciones o documentos clínicos/administrativos\n"
    "(PDF o imágenes) y entrega la dirección URL pública/accesible directa.\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe subir <ruta_del_archivo> [--tipo orden|autorizacion|soat|general] "
    "[--json]\n"
    "\n"
    "Opciones:\n"
    "  --tipo   Tipo de documento: orden (predeterminado), autorizacion, soat, general.\n"
    "  --json   Imprime la respuesta estructurada en formato JSON.\n"
    "\n"
    "Ejemplos:\n"
    "  norvek-ocr.exe subir C:\\archivos\\orden_medica.pdf\n"
    "  norvek-ocr.exe subir C:\\archivos\\autorizacion.jpg --tipo autorizacion\n"
    "  norvek-ocr.exe subir C:\\archivos\\documento_soat.pdf --tipo soat\n";

constexpr std::string_view kDebeIndicarRuta = "Debe indicar la ruta del archivo a subir.";
constexpr std::string_view kPalabra = "subir";

constexpr std::string_view kDivisoria = "=======================================================\n";
constexpr std::string_view kSubido = " ✓ DOCUMENTO SUBIDO EXITOSAMENTE\n";
constexpr std::string_view kLineaURL = " URL:     %s\n";
constexpr std::string_view kLineaArchivo = " Archivo: %s (%s, %s KB)\n";
constexpr std::string_view kLineaTipo = " Tipo:    %s\n";
constexpr std::string_view kCopieURL =
    " Copie la URL anterior para usarla en solicitudes o agendamiento.\n";

// Used when the path came first. "archivo" and "file" are absent, so a second path given as an
// option is reported as an undefined option.
constexpr std::array<DefinicionOpcion, 3> kOpciones{{
    {"tipo", TipoOpcion::valor},
    {"json", TipoOpcion::interruptor},
    {"raw", TipoOpcion::interruptor},
}};
// With no path before the options, the path may also come as an option.
constexpr std::array<DefinicionOpcion, 5> kOpcionesConArchivo{{
    {"tipo", TipoOpcion::valor},
    {"json", TipoOpcion::interruptor},
    {"raw", TipoOpcion::interruptor},
    {"archivo", TipoOpcion::valor},
    {"file", TipoOpcion::valor},
}};

// The size comes from the answer, so a missing or non-numeric one counts as 0 and prints "0.0";
// 1536 gives "1.5". snprintf cuts a number too long for the buffer instead of writing past it.
std::string kilobytes(const json::Valor& tamano) {
    const double bytes = tamano.is_number() ? tamano.get<double>() : 0.0;
    char b[64];
    std::snprintf(b, sizeof b, "%.1f", bytes / 1024.0);
    return b;
}

}  // namespace

// Builds the whole text first and writes it in one call. A text field that is absent or not a
// string prints as empty, so an incomplete answer still gives the full frame. tipo is the caller's
// value, not one read from r.
void imprimirSubida(const Escritor& salida, const json::Valor& r, std::string_view tipo) {
    auto cadena = [&r](const char* clave) {
        const auto it = r.find(clave);
        return it != r.end() && it->is_string() ? textoSeguro(it->get_ref<const std::string&>())
                                                : std::string();
    };
    const auto tamano = r.find("tamano_bytes");
    std::string s = "\n";
    s += kDivisoria;
    s += kSubido;
    s += kDivisoria;
    s += formato(kLineaURL, {cadena("url")});
    s += formato(kLineaArchivo, {cadena("archivo_nombre"), cadena("mime"),
                                 kilobytes(tamano == r.end() ? json::Valor() : *tamano)});
    s += formato(kLineaTipo, {tipo});
    s += kDivisoria;
    s += kCopieURL;
    s += "\n";
    salida(s);
}

// Works on a copy because a leading path is erased before the options are read. The reader keeps a
// reference to resto, so resto must not change or go away while the reader is in use.
Resultado<ArgumentosSubir> analizarSubir(const std::vector<std::string>& args) {
    ArgumentosSubir a;
    std::vector<std::string> resto = args;
    if (!resto.empty() && !resto.front().starts_with("-")) {
        a.ruta = resto.front();
        resto.erase(resto.begin());
    }
    // The two tables are arrays of different sizes, so each is converted to a span to give the
    // conditional a single type.
    const std::span<const DefinicionOpcion> definiciones =
        a.ruta.empty() ? std::span<const DefinicionOpcion>(kOpcionesConArchivo)
                       : std::span<const DefinicionOpcion>(kOpciones);
    LectorOpciones lector(resto, definiciones);
    std::string_view nombre;
    std::string valor;
    while (lector.siguiente(nombre, valor)) {
        if (nombre == "tipo") {
            a.tipo = valor;
        } else if (nombre == "json" || nombre == "raw") {
            a.json = valor == "true";
        } else {
            a.ruta = valor;
        }
    }
    if (!lector.fallo.empty()) return falla(errOpcionNoValida(kPalabra, lector.fallo));
    // This serves a path placed after the options: "--tipo soat x.pdf" stops the reader at index
    // 2, and that argument becomes the path. After "--" the path may even start with a dash.
    if (a.ruta.empty() && lector.posicion() < resto.size()) a.ruta = resto[lector.posicion()];
    return a;
}

// Failures travel in the second member with the first at 0, so a caller has to look at the error
// and not just the number. Help is recognised only as the first argument; right after a path,
// "--help" becomes an option fault.
ResultadoComando comandoSubir(const std::vector<std::string>& args) {
    const Escritor salida = salidaEstandar();
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "ayuda") {
        salida(kAyuda);
        return {0, std::nullopt};
    }
    auto a = analizarSubir(args);
    if (!a) return {0, a.error()};
    // A path of blanks counts as none: the help is printed and the error is returned as well. The
    // path itself is passed on untrimmed.
    if (recortar(a->ruta).empty()) {
        salida(kAyuda);
        return {0, errEntrada(std::string(kDebeIndicarRuta))};
    }
    auto r = subirArchivoLocal(a->ruta, a->tipo);
    if (!r) return {0, r.error()};
    // In JSON mode the readable frame is not written, and the result of imprimirJSON becomes the
    // first member.
    if (a->json) return {imprimirJSON(*r, true), std::nullopt};
    imprimirSubida(salida, *r, a->tipo);
    return {0, std::nullopt};
}

}  // namespace norvek
