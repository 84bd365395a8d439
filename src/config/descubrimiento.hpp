// The discovery file `puente.json`: where the bridge listens, for accounts that
// may not read the configuration. This side only reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvek {

inline constexpr std::string_view kArchivoDescubrimiento = "puente.json";
// The file holds a few dozen bytes; anything larger is not one we wrote.
inline constexpr std::size_t kTamanoMaximoDescubrimiento = 65536;

// The data folder joined with NorvekOCR and puente.json; the configuration
// override does not move it.
std::string rutaDescubrimiento();

// The `url` member of the discovery file, unchanged; "" when the file is missing,
// unreadable, not a JSON object, or its `url` is not a string. Never fails.
std::string leerURLPuente();

}  // namespace norvek
