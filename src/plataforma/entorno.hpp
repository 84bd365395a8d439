// Environment variables of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvek::plataforma {

// The variable's value, or none when it is not set.
std::optional<std::string> variableEntorno(std::string_view nombre);

}  // namespace norvek::plataforma
