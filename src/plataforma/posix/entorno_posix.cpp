#include <cstdlib>
#include <string>

#include "plataforma/eleccion_proxy.hpp"
#include "plataforma/entorno.hpp"

namespace norvek::plataforma {

std::optional<std::string> variableEntorno(std::string_view nombre) {
    const char* v = std::getenv(std::string(nombre).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace norvek::plataforma

namespace norvek::plataforma {

// Linux keeps no machine-wide proxy of its own beside the environment: the
// choice ends there.
std::optional<ProxyMaquina> proxyDeMaquina() {
    return std::nullopt;
}

}  // namespace norvek::plataforma
