// The readable printers of the waitlist answers, shared by the subcommands and the wizard.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "consola/consola.hpp"
#include "remoto/json.hpp"

namespace norvek {

// Days with their free slots: "%3d) %s · %s" per day ("%d libres" or "completo").
void imprimirDias(const Escritor& salida, const json::Valor& respuesta);
// The free hours of one day: a header with their count, then rows of at most 8.
void imprimirHoras(const Escritor& salida, const json::Valor& respuesta);
// The registrations found by a consultation, one per line.
void imprimirAsignaciones(const Escritor& salida, const json::Valor& respuesta);
// The outcome of a registration.
void imprimirRegistro(const Escritor& salida, const json::Valor& respuesta);

// "No disponible: " and the failure text of an answer whose `ok` is not true.
void imprimirNoDisponible(const Escritor& salida, const json::Valor& respuesta);

// "AAAA-MM-DD" of a date that exists becomes its weekday and "DD-MM-AAAA"
// (2025-03-14 → "Vie 14-03-2025"); any other text is returned unchanged.
std::string fechaLegible(std::string_view texto);

// printf-style filling with text arguments, in order: "%s" and "%d" take the
// argument as it is, "%3d" right-aligns it in three columns, "%%" is a percent sign.
std::string formatear(std::string_view plantilla, std::initializer_list<std::string_view> args);

}  // namespace norvek
