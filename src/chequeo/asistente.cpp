/*
 * Leads an operator through one waitlist registration: document, day, hour, observation and
 * confirmation, then the sending itself. The free days are read once before the first round, while
 * the hours of the chosen day are asked for anew in each round. A single body, `registro`, is
 * filled step by step and lives across rounds, so a document type or a replacement agreed on once
 * goes with later sends too. The calls run through the `llamar` callback, and an error from it
 * ends the dialogue at once. The readers above the wizard turn answers into plain lists, and the
 * choosers accept only what is in those lists.
 */
#include "chequeo/asistente.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/caracteres.hpp"
#include "chequeo/imprimir.hpp"
#include "chequeo/lectores.hpp"

namespace norvek {

namespace {

constexpr std::string_view kTitulo =
    "Chequeo General (CUPS 891010) · lista de espera con fecha tentativa. No es una cita en "
    "TQV.\n";
constexpr std::string_view kPideDocumento = "Número de documento: ";
constexpr std::string_view kDocumentoNoValido = "Documento no válido: use solo números (3 a 20).";
constexpr std::string_view kSinTurnos = "La agenda tentativa no tiene turnos libres.\n";
constexpr std::string_view kTituloDias = "\nDías con turnos libres:\n";
constexpr std::string_view kLineaDia = "%3d) %s\n";
constexpr std::string_view kMasDias = "     … y %d días más (escriba la fecha AAAA-MM-DD).\n";
constexpr std::string_view kPideFecha = "Fecha tentativa (número o AAAA-MM-DD): ";
constexpr std::string_view kElijaDia = "  Elija un día de la lista.\n";
constexpr std::string_view kPideHora = "Hora (HH:MM): ";
constexpr std::string_view kElijaHora = "  Elija una hora libre de la lista.\n";
constexpr std::string_view kPideObservacion = "Observación (opcional, Enter para omitir): ";
constexpr std::string_view kConfirmar =
    "¿Registrar el documento %s en lista de espera con fecha tentativa %s %s?";
constexpr std::string_view kSiNo = " (s/n): ";
constexpr std::string_view kNadaRegistrado = "No se registró nada.\n";
constexpr std::string_view kVariasPersonas = "Varias personas tienen este número:\n";
constexpr std::string_view kLineaPersona = "%3d) tipo %d · %s\n";
constexpr std::string_view kPidePersona = "¿Cuál es? (número): ";
constexpr std::string_view kCambiarFecha = "¿Cambiar a la nueva fecha? La anterior queda libre";
constexpr std::string_view kSeConserva = "Se conserva la fecha anterior.\n";

// Compared byte for byte with `estado` in the registration answer; these three lead to a further
// step, and any other value ends the dialogue.
constexpr std::string_view kSeleccionTipo = "SELECCION_TIPO_DOCUMENTO";
constexpr std::string_view kYaEnLista = "YA_EN_LISTA_ESPERA";
constexpr std::string_view kTurnoOcupado = "TURNO_OCUPADO";

constexpr int kIntentosDocumento = 3;
constexpr std::size_t kDiasMostrados = 14;
constexpr int kCiclos = 5;
// Enough for the longest chain of decisions in one round: a send answered with several persons,
// one answered with already on the list, and a last one with both settled.
constexpr int kLlamadasPorCiclo = 3;

// Writes the prompt and reads one answer, trimmed; input that ends before
// anything was read is the interrupted-operation error.
Resultado<std::string> preguntar(LectorLineas& lector, const Escritor& salida,
                                 std::string_view pregunta) {
    salida(pregunta);
    const LineaLeida linea = lector.leer();
    // Both conditions are needed: when `fin` comes together with some text, that text is still
    // taken as the answer.
    if (linea.fin && linea.texto.empty()) return falla(Error::interrumpida());
    return recortar(linea.texto);
}

// Only the first byte counts, so "s", "Si" and "sí" all agree; an empty answer is a no, so that
// Enter alone confirms nothing.
bool esSi(const std::string& respuesta) {
    return !respuesta.empty() && (respuesta[0] == 's' || respuesta[0] == 'S');
}

// A decimal whole number with an optional sign; none for anything else or a
// number too long to be any list's position.
std::optional<long long> enteroDecimal(std::string_view s) {
    bool negativo = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negativo = s[0] == '-';
        s.remove_prefix(1);
    }
    // A sign alone is refused, and 18 digits at most keep `n` below 10^18, which fits in long
    // long, so the loop cannot overflow.
    if (s.empty() || s.size() > 18) return std::nullopt;
    long long n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return negativo ? -n : n;
}

// The position 1..cuantos that `respuesta` names, as an index from 0.
std::optional<std::size_t> posicion(std::string_view respuesta, std::size_t cuantos) {
    const auto n = enteroDecimal(respuesta);
    // With 5 entries "1" gives index 0 and "5" gives 4, while "0", "6" and "-1" give none. The
    // test for less than 1 must come before the cast, which would turn a negative number into a
    // huge one.
    if (!n || *n < 1 || static_cast<unsigned long long>(*n) > cuantos) return std::nullopt;
    return static_cast<std::size_t>(*n - 1);
}

bool contiene(const std::vector<std::string>& lista, std::string_view texto) {
    return std::ranges::find(lista, texto) != lista.end();
}

// Keeps the days whose `libres` count is above zero, in the order of the answer; a day without
// that field is dropped. The order matters because the numbers shown to the operator are positions
// in this list.
std::vector<std::string> diasLibres(const json::Valor& respuesta) {
    std::vector<std::string> dias;
    for (const auto& d : lista(respuesta, "dias")) {
        const auto libres = d.find("libres");
        if (libres != d.end() && numero(*libres) > 0) dias.push_back(textoDe(d, "fecha"));
    }
    return dias;
}

// An hour counts as free only when `libre` is the boolean true; a missing field or another type
// leaves it out, so a doubtful slot is not offered.
std::vector<std::string> horasLibres(const json::Valor& respuesta) {
    std::vector<std::string> horas;
    for (const auto& h : lista(respuesta, "horas")) {
        const auto libre = h.find("libre");
        if (libre != h.end() && libre->is_boolean() && libre->get<bool>())
            horas.push_back(textoDe(h, "hora"));
    }
    return horas;
}

// Empty when the answer is not an object or `estado` is not text. An empty state matches none of
// the three constants, so such an answer goes to the final printer.
std::string estadoDe(const json::Valor& respuesta) {
    const auto e = respuesta.is_object() ? respuesta.find("estado") : respuesta.end();
    return (e != respuesta.end() && e->is_string()) ? textoSeguro(e->get_ref<const std::string&>())
                                                    : std::string();
}

// Lists at most 14 days, numbered from 1, and sums up the rest: with 20 days it writes 14 lines
// and then "6 días más".
void mostrarDias(const Escritor& salida, const std::vector<std::string>& dias) {
    std::string texto(kTituloDias);
    for (std::size_t i = 0; i < dias.size() && i < kDiasMostrados; ++i)
        texto += formatear(kLineaDia, {std::to_string(i + 1), fechaLegible(dias[i])});
    if (dias.size() > kDiasMostrados)
        texto += formatear(kMasDias, {std::to_string(dias.size() - kDiasMostrados)});
    salida(texto);
}

Resultado<std::string> elegirDia(LectorLineas& lector, const Escritor& salida,
                                 const std::vector<std::string>& dias) {
    for (;;) {
        auto r = preguntar(lector, salida, kPideFecha);
        if (!r) return r;
        // The bound is the whole list and not the 14 days on screen, so with 20 days "17" is
        // accepted. A typed date never passes as a position, since its inner "-" is not a digit.
        if (const auto i = posicion(*r, dias.size())) return dias[*i];
        // The shape check alone would let 2025-02-31 through; being in the list is what makes the
        // date a free day.
        if (fechaValida(*r) && contiene(dias, *r)) return *r;
        salida(kElijaDia);
    }
}

Resultado<std::string> elegirHora(LectorLineas& lector, const Escritor& salida,
                                  const std::vector<std::string>& horas) {
    for (;;) {
        auto r = preguntar(lector, salida, kPideHora);
        if (!r) return r;
        std::string hora = std::move(*r);
        // Pads a one-digit hour to the form of the list: "8:30" has 4 characters and becomes
        // "08:30". Text such as "0830" has no colon, stays as it is and is asked for again.
        if (hora.size() == 4 && hora.find(':') != std::string::npos) hora = "0" + hora;
        if (contiene(horas, hora)) return hora;
        salida(kElijaHora);
    }
}

}  // namespace

ResultadoComando asistenteChequeo(LectorLineas& lector, const Escritor& salida,
                                  const LlamadaChequeo& llamar, std::string_view documentoInicial) {
    salida(kTitulo);

    std::string documento(documentoInicial);
    // A valid initial document skips the question. Otherwise up to three answers are read, and the
    // third is still checked, because the loop condition runs before the count is compared.
    for (int preguntas = 0; !documentoValido(documento); ++preguntas) {
        if (preguntas == kIntentosDocumento)
            return {0, errEntrada(std::string(kDocumentoNoValido))};
        auto r = preguntar(lector, salida, kPideDocumento);
        if (!r) return {0, r.error()};
        documento = std::move(*r);
    }

    // An empty body asks for the days; the same route with `fecha` gives the hours of that day.
    const auto disponibilidad = llamar(kRutaDisponibilidad, json::Valor::object());
    if (!disponibilidad) return {0, disponibilidad.error()};
    if (!esOk(*disponibilidad)) {
        imprimirNoDisponible(salida, *disponibilidad);
        return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
    }
    const std::vector<std::string> dias = diasLibres(*disponibilidad);
    if (dias.empty()) {
        salida(kSinTurnos);
        return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
    }

    json::Valor registro = json::Valor::object();
    registro["documento"] = documento;

    // A round is used up by a day without free hours or by a slot taken meanwhile, so the dialogue
    // ends after five rounds at the latest.
    for (int ciclo = 0; ciclo < kCiclos; ++ciclo) {
        mostrarDias(salida, dias);
        const auto dia = elegirDia(lector, salida, dias);
        if (!dia) return {0, dia.error()};

        json::Valor consulta = json::Valor::object();
        consulta["fecha"] = *dia;
        const auto respuestaHoras = llamar(kRutaDisponibilidad, consulta);
        if (!respuestaHoras) return {0, respuestaHoras.error()};
        imprimirHoras(salida, *respuestaHoras);
        const std::vector<std::string> horas = horasLibres(*respuestaHoras);
        // The answer has already been printed, so the operator sees it before the list of days
        // comes up again.
        if (horas.empty()) continue;

        const auto hora = elegirHora(lector, salida, horas);
        if (!hora) return {0, hora.error()};
        const auto observacion = preguntar(lector, salida, kPideObservacion);
        if (!observacion) return {0, observacion.error()};

        registro["fecha"] = *dia;
        registro["hora"] = *hora;
        if (!observacion->empty()) registro["observaciones"] = *observacion;

        const auto confirmacion = preguntar(
            lector, salida,
            formatear(kConfirmar, {documento, fechaLegible(*dia), *hora}) + std::string(kSiNo));
        // End of input counts as a no here: the operator is told that nothing was registered
        // before the error goes back.
        if (!confirmacion || !esSi(*confirmacion)) {
            salida(kNadaRegistrado);
            if (!confirmacion)
                return {codigoDeTipo(TipoError::resultadoNoOk), confirmacion.error()};
            return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
        }

        // Sends the same `registro` again after each decision, with the field that the decision
        // added.
        for (int llamada = 0; llamada < kLlamadasPorCiclo; ++llamada) {
            const auto r = llamar(kRutaRegistrar, registro);
            if (!r) return {0, r.error()};
            const std::string estado = estadoDe(*r);
            if (estado == kSeleccionTipo) {
                const auto personas = lista(*r, "personas");
                std::string texto(kVariasPersonas);
                for (std::size_t i = 0; i < personas.size(); ++i) {
                    const auto tipo = personas[i].find("tipo_documento");
                    texto +=
                        formatear(kLineaPersona,
                                  {std::to_string(i + 1),
                                   std::to_string(tipo == personas[i].end() ? 0 : numero(*tipo)),
                                   textoDe(personas[i], "nombre")});
                }
                salida(texto);
                const auto eleccion = preguntar(lector, salida, kPidePersona);
                if (!eleccion) return {0, eleccion.error()};
                const auto i = posicion(*eleccion, personas.size());
                // A choice outside the list ends the dialogue instead of asking again, so no
                // person is picked by guesswork.
                if (!i) {
                    salida(kNadaRegistrado);
                    return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
                }
                const auto tipo = personas[*i].find("tipo_documento");
                // Sent as text, the same type the `--tipo-documento` option gives this field; a
                // person without the field yields "0".
                registro["tipo_documento"] =
                    std::to_string(tipo == personas[*i].end() ? 0 : numero(*tipo));
                continue;
            }
            if (estado == kYaEnLista) {
                salida(mensajeDe(*r) + "\n");
                const auto cambiar =
                    preguntar(lector, salida, std::string(kCambiarFecha) + std::string(kSiNo));
                // Refusing the change is a normal outcome with code 0, since the earlier date
                // stands; only input that ends here adds an error.
                if (!cambiar || !esSi(*cambiar)) {
                    salida(kSeConserva);
                    if (!cambiar) return {0, cambiar.error()};
                    return {0, std::nullopt};
                }
                registro["reemplazar"] = true;
                continue;
            }
            if (estado == kTurnoOcupado) {
                salida(mensajeDe(*r) + "\n");
                // Leaves only the sending loop, so the next round starts from the choice of day
                // and reads fresh hours.
                break;
            }
            imprimirRegistro(salida, *r);
            return {esOk(*r) ? 0 : 5, std::nullopt};
        }
    }
    salida(kNadaRegistrado);
    return {codigoDeTipo(TipoError::resultadoNoOk), std::nullopt};
}

}  // namespace norvek
