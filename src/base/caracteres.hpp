// The characters that a terminal acts on instead of showing: what may not
// reach a console line from a text the program did not write itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvek {

// Decodes one well-formed UTF-8 sequence at the start of `s` into `r`; returns
// its length, or 0 when the bytes there are not one (overlong, surrogate, cut).
std::size_t decodificarUTF8(std::string_view s, char32_t& r);

// C0 controls (line breaks and tabs included), DEL, C1 controls, and the marks,
// embeddings, overrides and isolates that reorder bidirectional text.
bool caracterDeControl(char32_t r);

// `s` with every control character of the set above, and every byte that is not
// part of well-formed UTF-8, replaced by U+FFFD. Every text that came from the
// remote service or the bridge passes through here before it is printed.
std::string textoSeguro(std::string_view s);

}  // namespace norvek
