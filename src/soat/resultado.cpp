// The result block of a SOAT registration.
#include "base/caracteres.hpp"
#include "chequeo/lectores.hpp"
#include "documentos/texto.hpp"
#include "soat/soat.hpp"

namespace norvek {

namespace {

// Its single trailing newline ends one row. The block is built as one string, so each template
// below carries its own line ends and nothing is added at the joints.
constexpr std::string_view kDivisoria = "=======================================================\n";
constexpr std::string_view kAutorizada = " ✓ SOLICITUD SOAT REGISTRADA Y AUTORIZADA EXITOSAMENTE\n";
constexpr std::string_view kAviso = " ⚠ %s\n";
constexpr std::string_view kAvisoPredeterminado =
    "Este procedimiento no puede ser procesado con el SOAT";
constexpr std::string_view kIdSolicitud = " ID Solicitud: #%s\n";
constexpr std::string_view kPaciente = " Paciente:     %s (Doc: %s)\n";
constexpr std::string_view kCupsActivoConDescripcion = " CUPS Activo:  %s - %s\n";
constexpr std::string_view kCupsActivo = " CUPS Activo:  %s\n";
constexpr std::string_view kCupsSinSoat = " CUPS:         %s (Sin SOAT activo en catálogo)\n";
constexpr std::string_view kEstadoAutorizada =
    " Estado:       AUTORIZADA (SOAT Activo)\n"
    " Gestión:      Disponible en panel web para agendamiento.\n\n";
constexpr std::string_view kEstadoNoAutorizada =
    " Estado:       ORDEN NO AUTORIZADA\n"
    " Almacenada:   Registro guardado con marcado de orden no autorizada.\n\n";
// Matched exactly, case included: "Autorizada" would give the not-authorised block.
constexpr std::string_view kEstadoAutorizado = "AUTORIZADA";

// A member that is a non-empty string, else "".
std::string cadena(const json::Valor& r, const char* clave) {
    const auto it = r.find(clave);
    // The type test comes before get_ref, which throws on a value of another type. A null or
    // numeric member therefore reads as "".
    if (it == r.end() || !it->is_string()) return {};
    return textoSeguro(it->get_ref<const std::string&>());
}

std::string lineaPaciente(const json::Valor& r) {
    const auto p = r.find("paciente");
    // An empty string here lets the caller append the result unconditionally: no patient, no line.
    if (p == r.end() || !p->is_object()) return {};
    return formato(kPaciente, {textoDe(*p, "nombre"), textoDe(*p, "documento")});
}

}  // namespace

int mostrarResultadoSoat(const Escritor& salida, const json::Valor& respuesta) {
    static const json::Valor kVacio = json::Valor::object();
    // An answer that is not an object is read as {}, so the lookups find nothing and the
    // not-authorised block comes out with the default warning. Both operands are const lvalues, so
    // the reference binds without a copy.
    const json::Valor& r = respuesta.is_object() ? respuesta : kVacio;
    // Both conditions are needed: an ok answer with another `estado` is still shown as not
    // authorised.
    const bool autorizada = esOk(r) && cadena(r, "estado") == kEstadoAutorizado;
    const std::string cups = cadena(r, "cups");
    std::string s = "\n";
    s += kDivisoria;
    if (autorizada) {
        s += kAutorizada;
        s += kDivisoria;
        s += formato(kIdSolicitud, {textoDe(r, "solicitud_id")});
        s += lineaPaciente(r);
        if (!cups.empty()) {
            const std::string descripcion = cadena(r, "cups_descripcion");
            // Without a description the short template avoids a dangling " - " after the code.
            s += descripcion.empty() ? formato(kCupsActivo, {cups})
                                     : formato(kCupsActivoConDescripcion, {cups, descripcion});
        }
        s += kEstadoAutorizada;
        salida(s);
        return 0;
    }
    std::string aviso = cadena(r, "aviso");
    // `aviso` wins over `error`; a member that is missing, empty or not a string falls through to
    // the next source.
    if (aviso.empty()) aviso = cadena(r, "error");
    if (aviso.empty()) aviso = kAvisoPredeterminado;
    s += formato(kAviso, {enMayusculas(aviso)});
    s += kDivisoria;
    // A refused request may carry no ID, and then the row is dropped instead of showing an empty
    // "#".
    if (r.contains("solicitud_id")) s += formato(kIdSolicitud, {textoDe(r, "solicitud_id")});
    s += lineaPaciente(r);
    if (!cups.empty()) s += formato(kCupsSinSoat, {cups});
    s += kEstadoNoAutorizada;
    salida(s);
    return codigoDeTipo(TipoError::resultadoNoOk);
}

}  // namespace norvek
