/*
 * Turns the waitlist service's JSON answers into lines of Spanish text and hands them to whatever
 * writer the caller supplies. The day, hour and consultation printers first pass the answer
 * through one check that writes the failure line and stops them, while the registration printer
 * words its own failure. Values are pulled out by tolerant readers that replace missing members
 * with defaults, then placed into fixed templates by a small text-only formatter. No printer
 * returns a result, so the caller must inspect `ok` itself to learn the outcome.
 */
#include "chequeo/imprimir.hpp"

#include <array>
#include <chrono>
#include <vector>

#include "chequeo/lectores.hpp"

namespace norvek {

namespace {

// These templates may use only the placeholders formatear knows: %s, %d, %3d and %%. Any other
// directive would be printed literally.
constexpr std::string_view kNoDisponible = "No disponible: %s\n";
constexpr std::string_view kLineaDia = "%3d) %s · %s\n";
constexpr std::string_view kLibres = "%d libres";
constexpr std::string_view kCompleto = "completo";
constexpr std::string_view kCabeceraHoras = "%s · %d turnos libres\n";
constexpr std::string_view kSinAsignaciones = "Sin asignaciones con ese filtro.\n";
constexpr std::string_view kLineaAsignacion = "%s · %s · %s · caso #%d · %s\n";
constexpr std::string_view kRegistrado =
    "%s: caso #%d · fecha tentativa %s. No es una cita en TQV.\n";
constexpr std::string_view kRegistroFallido = "%s: %s\n";
constexpr std::size_t kHorasPorFila = 8;

// Sunday comes first because the table is indexed by weekday::c_encoding, where Sunday is 0 and
// Saturday 6.
constexpr std::array<std::string_view, 7> kDiasSemana{"Dom", "Lun", "Mar", "Mié",
                                                      "Jue", "Vie", "Sáb"};

// False when the answer failed; then the failure line has been written.
bool disponible(const Escritor& salida, const json::Valor& respuesta) {
    if (esOk(respuesta)) return true;
    imprimirNoDisponible(salida, respuesta);
    return false;
}

// Only the JSON boolean true counts; an absent member, the number 1 or the string "true" gives
// false, so such an hour is not listed as free.
bool esVerdadero(const json::Valor& objeto, std::string_view clave) {
    const auto it = objeto.find(std::string(clave));
    return it != objeto.end() && it->is_boolean() && it->get<bool>();
}

// An absent member reads as 0, so a day without `libres` is shown as full.
long long numeroDe(const json::Valor& objeto, std::string_view clave) {
    const auto it = objeto.find(std::string(clave));
    return it == objeto.end() ? 0 : numero(*it);
}

// An identifier, with all its digits.
std::string identificadorDe(const json::Valor& objeto, std::string_view clave) {
    const auto it = objeto.find(std::string(clave));
    return it == objeto.end() ? std::string("0") : enteroTexto(*it);
}

bool digitos(std::string_view s) {
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Needs digits only, so callers run digitos first. It has no overflow check; the slices passed
// here have at most four digits.
int entero(std::string_view s) {
    int n = 0;
    for (const char c : s) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

std::string formatear(std::string_view plantilla, std::initializer_list<std::string_view> args) {
    std::string salida;
    salida.reserve(plantilla.size() + 32);
    auto arg = args.begin();
    for (std::size_t i = 0; i < plantilla.size(); ++i) {
        const std::string_view resto = plantilla.substr(i);
        // Tested before the placeholders, so "%%s" comes out as a literal "%s" and uses up no
        // argument.
        if (resto.starts_with("%%")) {
            salida.push_back('%');
            ++i;
            continue;
        }
        // Arguments are copied in without being scanned again, so a "%" inside a patient's name
        // prints as it is. Once the arguments run out, the remaining placeholders are copied
        // literally.
        if (arg != args.end() && (resto.starts_with("%s") || resto.starts_with("%d"))) {
            salida.append(*arg++);
            ++i;
            continue;
        }
        if (arg != args.end() && resto.starts_with("%3d")) {
            // "7" becomes "  7" and "12" becomes " 12"; three or more characters go in whole,
            // never cut. Width is counted in bytes, which suits digits.
            if (arg->size() < 3) salida.append(3 - arg->size(), ' ');
            salida.append(*arg++);
            i += 2;
            continue;
        }
        salida.push_back(plantilla[i]);
    }
    return salida;
}

void imprimirNoDisponible(const Escritor& salida, const json::Valor& respuesta) {
    salida(formatear(kNoDisponible, {mensajeDe(respuesta)}));
}

std::string fechaLegible(std::string_view texto) {
    // The length test must come first, as it makes the fixed positions and slices below valid.
    if (texto.size() != 10 || texto[4] != '-' || texto[7] != '-') return std::string(texto);
    const std::string_view a = texto.substr(0, 4), m = texto.substr(5, 2), d = texto.substr(8, 2);
    if (!digitos(a) || !digitos(m) || !digitos(d)) return std::string(texto);
    const std::chrono::year_month_day fecha{std::chrono::year{entero(a)},
                                            std::chrono::month{static_cast<unsigned>(entero(m))},
                                            std::chrono::day{static_cast<unsigned>(entero(d))}};
    // Rejects days that have the right shape but do not exist, such as 2025-02-31, before the
    // conversion to a weekday, which needs a real date.
    if (!fecha.ok()) return std::string(texto);
    const std::chrono::weekday dia{std::chrono::sys_days{fecha}};
    std::string r(kDiasSemana[dia.c_encoding()]);
    // The original slices are reused, which keeps the leading zeros: 2025-03-05 ends in
    // "05-03-2025".
    r.append(" ").append(d).append("-").append(m).append("-").append(a);
    return r;
}

void imprimirDias(const Escritor& salida, const json::Valor& respuesta) {
    if (!disponible(salida, respuesta)) return;
    long long n = 0;
    for (const auto& dia : lista(respuesta, "dias")) {
        const long long libres = numeroDe(dia, "libres");
        const std::string cupo =
            libres != 0 ? formatear(kLibres, {std::to_string(libres)}) : std::string(kCompleto);
        // The position comes from the order of the answer, starting at 1, and full days are
        // numbered too, so the numbers match places in the whole list. Each day is a separate
        // write.
        salida(
            formatear(kLineaDia, {std::to_string(++n), fechaLegible(textoDe(dia, "fecha")), cupo}));
    }
}

void imprimirHoras(const Escritor& salida, const json::Valor& respuesta) {
    if (!disponible(salida, respuesta)) return;
    std::vector<std::string> libres;
    for (const auto& h : lista(respuesta, "horas")) {
        if (esVerdadero(h, "libre")) libres.push_back(textoDe(h, "hora"));
    }
    // The header counts only the hours kept above, not all those in the answer. With none free, it
    // is the whole output.
    std::string texto = formatear(
        kCabeceraHoras, {fechaLegible(textoDe(respuesta, "fecha")), std::to_string(libres.size())});
    for (std::size_t i = 0; i < libres.size(); ++i) {
        texto.append("  ").append(libres[i]);
        // A row closes after its eighth hour or after the last one. Ten hours break after indexes
        // 7 and 9; exactly eight meet both conditions at index 7 and still get a single line
        // break.
        if (i % kHorasPorFila == kHorasPorFila - 1 || i + 1 == libres.size()) texto += '\n';
    }
    salida(texto);
}

void imprimirAsignaciones(const Escritor& salida, const json::Valor& respuesta) {
    if (!disponible(salida, respuesta)) return;
    const auto asignaciones = lista(respuesta, "asignaciones");
    if (asignaciones.empty()) {
        salida(kSinAsignaciones);
        return;
    }
    // All the lines are gathered first and go to the writer in one call.
    std::string texto;
    for (const auto& a : asignaciones) {
        texto +=
            formatear(kLineaAsignacion,
                      {textoDe(a, "fecha_hora"), textoDe(a, "documento"), textoDe(a, "paciente"),
                       identificadorDe(a, "lista_espera_id"), textoDe(a, "estado")});
    }
    salida(texto);
}

void imprimirRegistro(const Escritor& salida, const json::Valor& respuesta) {
    // Does not go through disponible, because a refused registration also carries an `estado`,
    // which is printed ahead of the message.
    if (esOk(respuesta)) {
        salida(formatear(kRegistrado, {textoDe(respuesta, "estado"),
                                       identificadorDe(respuesta, "lista_espera_id"),
                                       textoDe(respuesta, "fecha_hora")}));
        return;
    }
    salida(formatear(kRegistroFallido, {textoDe(respuesta, "estado"), mensajeDe(respuesta)}));
}

}  // namespace norvek
