// Environment variables of the process, and the proxy they name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvek::plataforma {

// The variable's value, or none when it is not set.
std::optional<std::string> variableEntorno(std::string_view nombre);

// The proxy the process environment names for `url` (the rule: norvek::proxyDelEntorno),
// or empty for a direct connection.
std::string proxyDelEntorno(std::string_view url);

}  // namespace norvek::plataforma
