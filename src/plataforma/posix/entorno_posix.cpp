/*
 * Looks up an environment variable, telling an unset one (nullopt) from one set to empty text.
 */
#include <cstdlib>
#include <string>

#include "plataforma/entorno.hpp"

namespace norvek::plataforma {

std::optional<std::string> variableEntorno(std::string_view nombre) {
    const char* v = std::getenv(std::string(nombre).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace norvek::plataforma
