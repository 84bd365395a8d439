/*
 * Leads a person at the console through a SOAT registration. The patient is validated first, so no
 * document is asked for or uploaded for someone the system does not know; then each document is
 * resolved to the value stored in the request body, which is sent last. Both requests go through
 * the caller's `llamar`, and prompts, notices and results go through `salida`, so the flow itself
 * is tied to neither a transport nor a terminal. A failed call or the end of input abandons the
 * registration.
 */
#include "soat/asistente.hpp"

#include <array>

#include "chequeo/lectores.hpp"

namespace norvek {

namespace {

constexpr std::string_view kRequerido =
    "Este campo es requerido. Por favor ingrese el valor solicitado.\n";
constexpr std::string_view kTitulo = "\n=== NORVEK-OCR: Registro de Solicitud SOAT ===\n";
constexpr std::string_view kPideDocumento = "Número de documento del paciente: ";
constexpr std::string_view kValidando = "Validando paciente %s en el sistema...\n";
constexpr std::string_view kNoEncontrado =
    "\nNo encontrado, por favor verifique el número de documento que esté registrado\n";
constexpr std::string_view kVerificado = "✓ Paciente verificado: %s (Doc: %s)\n\n";
constexpr std::string_view kReintento = "  ⚠ %s\n";
constexpr std::string_view kProcesando =
    "\nProcesando documentos (OCR a orden y autorización, almacenamiento de SOAT sin OCR)...\n";

// `pregunta` is the prompt, `tipo` goes to the resolver with the file, and `clave` is the field of
// the request body that receives the result.
struct DocumentoPedido {
    std::string_view pregunta;
    std::string_view tipo;
    std::string_view clave;
};

constexpr std::array<DocumentoPedido, 3> kDocumentos{{
    {"URL o ruta local de la Orden Médica (URL o ruta .pdf/.jpg): ", "orden", "url_orden"},
    {"URL o ruta local de la Autorización (URL o ruta .pdf/.jpg): ", "autorizacion",
     "url_autorizacion"},
    {"URL o ruta local del documento SOAT (URL o ruta .pdf/.jpg): ", "soat", "url_soat"},
}};

// A missing field or one of another type counts as false, so the string "true" does not pass.
bool verdadero(const json::Valor& r, const char* clave) {
    const auto it = r.find(clave);
    return it != r.end() && it->is_boolean() && it->get<bool>();
}

// Asks for one document until it resolves to a URL. A value that cannot be
// used is reported and asked again; only the end of input ends the loop.
Resultado<std::string> pedirDocumento(LectorLineas& lector, const Escritor& salida,
                                      const DocumentoPedido& d) {
    for (;;) {
        auto respuesta = leerLinea(lector, salida, d.pregunta);
        if (!respuesta) return falla(respuesta.error());
        auto url = resolverURLoSubirLocal(salida, *respuesta, d.tipo);
        if (!url) {
            salida(formato(kReintento, {url.error().mensaje()}));
            continue;
        }
        // The resolver gives an empty string without an error when nothing is left of the value
        // after cleaning; the question is then repeated with no notice.
        if (!url->empty()) return std::move(*url);
    }
}

}  // namespace

Resultado<std::string> leerLinea(LectorLineas& lector, const Escritor& salida,
                                 std::string_view pregunta) {
    for (;;) {
        salida(pregunta);
        const LineaLeida l = lector.leer();
        std::string_view t = l.texto;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
        std::string respuesta = recortar(t);
        // Text typed before the end of input without a line break is still a valid answer. With
        // nothing typed the loop must stop here, because asking again would never bring a line.
        if (l.fin) {
            if (respuesta.empty()) return falla(Error::interrumpida());
            return respuesta;
        }
        if (!respuesta.empty()) return respuesta;
        salida(kRequerido);
    }
}

ResultadoComando asistenteSoat(LectorLineas& lector, const Escritor& salida,
                               const LlamadaSoat& llamar, std::string_view documentoInicial) {
    salida(kTitulo);
    std::string documento(documentoInicial);
    if (documento.empty()) {
        auto d = leerLinea(lector, salida, kPideDocumento);
        // Failures travel as the error with code 0; a negative answer from the server, further
        // down, travels as a code with no error.
        if (!d) return {0, d.error()};
        documento = recortar(*d);
    }
    salida(formato(kValidando, {documento}));
    json::Valor consulta = json::Valor::object();
    consulta["documento"] = documento;
    auto validacion = llamar(kRutaValidarPaciente, consulta);
    if (!validacion) return {0, validacion.error()};
    if (!esOk(*validacion) || !verdadero(*validacion, "encontrado")) {
        salida(kNoEncontrado);
        return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
    }
    const auto p = validacion->find("paciente");
    // An answer without "paciente" gives a null value, so the lookups below work on that instead
    // of dereferencing end().
    const json::Valor paciente = p == validacion->end() ? json::Valor() : *p;
    salida(formato(kVerificado, {textoDe(paciente, "nombre"), textoDe(paciente, "documento")}));

    json::Valor cuerpo = json::Valor::object();
    cuerpo["documento"] = documento;
    for (const auto& d : kDocumentos) {
        // A local file is uploaded as soon as it is named, so input that ends at a later question
        // leaves earlier uploads made but no request registered.
        auto url = pedirDocumento(lector, salida, d);
        if (!url) return {0, url.error()};
        cuerpo[std::string(d.clave)] = std::move(*url);
    }
    salida(kProcesando);
    auto r = llamar(kRutaSolicitud, cuerpo);
    if (!r) return {0, r.error()};
    return {mostrarResultadoSoat(salida, *r), std::nullopt};
}

}  // namespace norvek
