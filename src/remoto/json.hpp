// The one JSON writer of the program, and the strict reader.
//
// Everything that users, scripts or local clients read as JSON is written here:
// keys in ascending byte order at every level; "<", ">", "&", U+2028 and U+2029
// escaped, and so are DEL, the C1 controls and the bidirectional overrides;
// whole numbers that were decoded as such with all their digits, other numbers
// as double-precision values in their shortest round-trip form, in exponent
// notation only below 1e-6 or from 1e21.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvek::json {

using Valor = nlohmann::json;

// Compact: one line, no spaces. Otherwise every member and element on its own
// line, two spaces per level, one space after each colon.
std::string escribir(const Valor& v, bool compacto = true);

// A number as the writer prints it.
std::string numero(double d);

// Decodes exactly one JSON value, optionally surrounded by white space; a byte
// order mark in front or a NUL byte anywhere makes the text no JSON value.
std::optional<Valor> leer(std::string_view texto);

// Whether `texto` is what `leer` decodes to an object, found without decoding it.
bool esObjeto(std::string_view texto);

// What `leer` would make of a text, found without decoding it: whether it
// decodes to an object or to null, and whether that object's "ok" (the last
// member of that name, the one the reader keeps) is a boolean. None when it
// does not decode.
struct Forma {
    bool objetoONulo = false;
    bool okBooleano = false;
    bool okVerdadero = false;  // that boolean is true
};
std::optional<Forma> formaDe(std::string_view texto);
// The same, none too for a text `profundidadHasta` finds deeper than
// `profundidadMaxima`; in one pass.
std::optional<Forma> formaDe(std::string_view texto, std::size_t profundidadMaxima);

// How deep the answers of the remote service and of the bridge may nest:
// far beyond any real answer, and shallow enough for every reader and for the
// writer, which recurse.
inline constexpr std::size_t kProfundidadMaxima = 64;

// Whether no array or object in `texto` lies more than `maxima` levels deep
// (brackets inside strings do not count).
bool profundidadHasta(std::string_view texto, std::size_t maxima);
// `leer`, but a text nested deeper than `profundidadMaxima` is not decoded.
std::optional<Valor> leer(std::string_view texto, std::size_t profundidadMaxima);

}  // namespace norvek::json
