// The command `soat`: its arguments, subcommands and help text.
#include <array>

#include "base/caracteres.hpp"
#include "chequeo/lectores.hpp"
#include "consola/opciones.hpp"
#include "plataforma/consola.hpp"
#include "remoto/salida_json.hpp"
#include "soat/asistente.hpp"
#include "soat/soat.hpp"

namespace norvek {

namespace {

constexpr std::string_view kPalabra = "soat";

// Printed to standard output when asked for, and to standard error when the subcommand is unknown.
constexpr std::string_view kAyuda =
    "NORVEK-OCR: Registro de Solicitud SOAT\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe soat\n"
    "      Asistente interactivo: valida documento del paciente y solicita URLs de orden, "
    "autorización y SOAT.\n"
    "  norvek-ocr-windows.exe soat registrar --documento N --orden-url URL --autorizacion-url URL "
    "--soat-url URL [--json]\n"
    "  norvek-ocr-windows.exe soat validar-paciente --documento N [--json]\n"
    "  norvek-ocr-windows.exe soat borrar <ID> [--json]\n"
    "      Elimina permanentemente una solicitud SOAT y sus archivos asociados.\n"
    "\n"
    "Reglas SOAT:\n"
    "  - Si el documento no existe en el sistema, informa:\n"
    "    \"No encontrado, por favor verifique el número de documento que esté registrado\"\n"
    "  - La Orden Médica y la Autorización pasan por OCR normal.\n"
    "  - El documento SOAT se almacena en el sistema tal cual, sin realizarle OCR.\n"
    "  - Si el CUPS de la orden médica tiene activo el SOAT en el catálogo, se autoriza.\n"
    "  - Si el CUPS NO tiene activo el SOAT, se reporta:\n"
    "    \"Este procedimiento no puede ser procesado con el SOAT\"\n"
    "    y se almacena con el marcado de \"orden no autorizada\".\n";

constexpr std::string_view kNecesitaConsola =
    "El asistente interactivo necesita una consola. En modo desatendido use: soat registrar "
    "--documento N --orden-url URL --autorizacion-url URL --soat-url URL";
constexpr std::string_view kIndiqueID =
    "Indique el ID de la solicitud a eliminar (ej: norvek-ocr.exe soat borrar 1).";
constexpr std::string_view kEliminada = "\n✓ Solicitud SOAT #%s eliminada exitosamente.\n\n";
constexpr std::string_view kNoEliminada = "No se pudo eliminar la solicitud SOAT #%s.";
constexpr std::string_view kIndiqueDocumento = "Indique --documento N.";
constexpr std::string_view kTresDocumentos =
    "Se requieren las tres URLs o rutas: --orden-url URL, --autorizacion-url URL, --soat-url URL.";
constexpr std::string_view kIndiqueDocumentoValidar =
    "Indique el número de documento con --documento N.";
constexpr std::string_view kEncontrado = "✓ Paciente encontrado: %s (Documento: %s)\n";
constexpr std::string_view kNoEncontrado =
    "No encontrado, por favor verifique el número de documento que esté registrado";

// Standard input is read in chunks of this size by the wizard.
constexpr std::size_t kBuferEntrada = 4096;

// Several names are synonyms, such as "orden-url" and "orden"; analizarSoat folds them into one
// field. A new entry here also needs its line there, or its value is read and dropped.
constexpr std::array<DefinicionOpcion, 9> kOpciones{{
    {"documento", TipoOpcion::valor},
    {"orden-url", TipoOpcion::valor},
    {"orden", TipoOpcion::valor},
    {"autorizacion-url", TipoOpcion::valor},
    {"autorizacion", TipoOpcion::valor},
    {"soat-url", TipoOpcion::valor},
    {"soat", TipoOpcion::valor},
    {"json", TipoOpcion::interruptor},
    {"raw", TipoOpcion::interruptor},
}};

// Shared by the parser, which takes an ID after these words, and by the dispatcher, so both accept
// the same synonyms.
bool esBorrado(std::string_view subcomando) {
    return subcomando == "borrar" || subcomando == "eliminar";
}

// Also the common exit for failed calls: an error is handed back as an error even when --json was
// given, and only an answer that arrived is printed.
ResultadoComando comoJSON(const Resultado<json::Valor>& r) {
    if (!r) return {0, r.error()};
    return {imprimirJSON(*r, true), std::nullopt};
}

ResultadoComando asistente(const OrdenSoat& o) {
    // Checked before the first prompt, since redirected input has nobody to answer; the error
    // names the unattended form instead.
    if (!plataforma::entradaEsConsola()) return {0, errEntrada(std::string(kNecesitaConsola))};
    const auto lector = lectorEntradaEstandar(kBuferEntrada);
    // A document given with --documento skips the first question; an empty one makes the wizard
    // ask.
    return asistenteSoat(*lector, salidaEstandar(), llamarSoat, recortar(o.documento));
}

ResultadoComando borrar(const OrdenSoat& o) {
    std::string id = recortar(o.id);
    // The number may also come through --documento: `soat borrar --documento 7` deletes request 7.
    // A positional ID takes precedence.
    if (id.empty()) id = recortar(o.documento);
    if (id.empty()) return {0, errEntrada(std::string(kIndiqueID))};
    auto r = llamarSoatEliminar(id);
    // With --json the answer is printed as it came, before its `ok` is looked at here.
    if (o.json || !r) return comoJSON(r);
    // Success is what the answer says, not merely that one arrived.
    if (!esOk(*r)) {
        // The server's own reason is preferred; the fixed text with the ID is used only when it
        // gives none.
        std::string motivo = mensajeDe(*r);
        if (motivo.empty()) motivo = formato(kNoEliminada, {id});
        salidaEstandar()(motivo + "\n");
        return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
    }
    salidaEstandar()(formato(kEliminada, {id}));
    return {0, std::nullopt};
}

ResultadoComando registrar(const OrdenSoat& o) {
    const std::string documento = recortar(o.documento);
    if (documento.empty()) return {0, errEntrada(std::string(kIndiqueDocumento))};
    // All three are required before any is resolved, so a missing option is reported without
    // having uploaded the others.
    if (o.orden.empty() || o.autorizacion.empty() || o.soat.empty())
        return {0, errEntrada(std::string(kTresDocumentos))};
    const Escritor salida = salidaEstandar();
    json::Valor cuerpo = json::Valor::object();
    cuerpo["documento"] = documento;
    // Each row holds the value typed, the type passed to the upload and the body field. The views
    // point into `o`, which outlives the loop.
    const std::array<std::array<std::string_view, 3>, 3> documentos{{
        {o.orden, "orden", "url_orden"},
        {o.autorizacion, "autorizacion", "url_autorizacion"},
        {o.soat, "soat", "url_soat"},
    }};
    for (const auto& [valor, tipo, clave] : documentos) {
        auto url = resolverURLoSubirLocal(salida, valor, tipo);
        // Unlike the wizard, nothing is asked again: the first document that fails ends the
        // command and the request is not sent.
        if (!url) return {0, url.error()};
        cuerpo[std::string(clave)] = *url;
    }
    auto r = llamarSoat(kRutaSolicitud, cuerpo);
    if (o.json || !r) return comoJSON(r);
    // The code comes from the result block, so an answer that arrived can still end the command
    // with a failure.
    return {mostrarResultadoSoat(salida, *r), std::nullopt};
}

ResultadoComando validarPaciente(const OrdenSoat& o) {
    const std::string documento = recortar(o.documento);
    if (documento.empty()) return {0, errEntrada(std::string(kIndiqueDocumentoValidar))};
    json::Valor cuerpo = json::Valor::object();
    cuerpo["documento"] = documento;
    auto r = llamarSoat(kRutaValidarPaciente, cuerpo);
    if (o.json || !r) return comoJSON(r);
    const Escritor salida = salidaEstandar();
    const auto encontrado = r->find("encontrado");
    // Both `ok` and a boolean true in "encontrado" are needed; a missing or differently typed
    // field is treated as not found.
    if (esOk(*r) && encontrado != r->end() && encontrado->is_boolean() && encontrado->get<bool>()) {
        const auto p = r->find("paciente");
        const json::Valor paciente = p == r->end() ? json::Valor() : *p;
        salida(formato(kEncontrado, {textoDe(paciente, "nombre"), textoDe(paciente, "documento")}));
        return {0, std::nullopt};
    }
    const auto mensaje = r->find("mensaje");
    // get_ref throws on a value that is not a string, so the type is tested first and the && order
    // must stay.
    const bool conMensaje = mensaje != r->end() && mensaje->is_string() &&
                            !mensaje->get_ref<const std::string&>().empty();
    salida((conMensaje ? textoSeguro(mensaje->get_ref<const std::string&>())
                       : std::string(kNoEncontrado)) +
           "\n");
    // The request worked but the patient was not confirmed, so scripts get a non-zero outcome
    // without an error being reported.
    return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
}

}  // namespace

// Takes the leading words first and leaves the rest to the option reader: `borrar 7 --json` gives
// subcomando "borrar", id "7" and json true. Whether the required values are present is left to
// each subcommand.
Resultado<OrdenSoat> analizarSoat(const std::vector<std::string>& args) {
    OrdenSoat o;
    std::vector<std::string> resto = args;
    // A first argument starting with a dash is an option, so `soat --documento 5` has an empty
    // subcommand and opens the wizard with that document.
    if (!resto.empty() && !resto.front().starts_with("-")) {
        o.subcomando = resto.front();
        resto.erase(resto.begin());
    }
    if (esBorrado(o.subcomando) && !resto.empty() && !resto.front().starts_with("-")) {
        o.id = resto.front();
        resto.erase(resto.begin());
    }
    LectorOpciones lector(resto, kOpciones);
    std::string_view nombre;
    std::string valor;
    // Each match overwrites the field, so when an option or its synonym is repeated the last one
    // wins.
    while (lector.siguiente(nombre, valor)) {
        if (nombre == "documento") o.documento = valor;
        if (nombre == "orden-url" || nombre == "orden") o.orden = valor;
        if (nombre == "autorizacion-url" || nombre == "autorizacion") o.autorizacion = valor;
        if (nombre == "soat-url" || nombre == "soat") o.soat = valor;
        if (nombre == "json" || nombre == "raw") o.json = valor == "true";
    }
    // `fallo` is looked at only after the loop, because siguiente() also returns false when it
    // stops at a bad option.
    if (!lector.fallo.empty()) return falla(errOpcionNoValida(kPalabra, lector.fallo));
    // Leftover arguments are no fault; the first one may be the ID.
    if (o.id.empty() && lector.posicion() < resto.size()) o.id = resto[lector.posicion()];
    return o;
}

ResultadoComando comandoSoat(const std::vector<std::string>& args) {
    auto orden = analizarSoat(args);
    if (!orden) return {0, orden.error()};
    const std::string& sub = orden->subcomando;
    // An empty subcommand means the wizard, so plain `soat` is interactive.
    if (sub.empty() || sub == "asistente") return asistente(*orden);
    if (sub == "help" || sub == "ayuda") {
        salidaEstandar()(kAyuda);
        return {0, std::nullopt};
    }
    if (esBorrado(sub)) return borrar(*orden);
    if (sub == "registrar") return registrar(*orden);
    if (sub == "validar-paciente") return validarPaciente(*orden);
    // An unknown subcommand counts as an input error, and the help takes the place of a message.
    errorEstandar()(kAyuda);
    return {codigoDeTipo(TipoError::entrada), std::nullopt};
}

}  // namespace norvek
