/*
 * Answers by handing variableEntorno to the shared proxy rule as its lookup.
 */
#include "plataforma/entorno.hpp"

#include "base/url.hpp"

namespace norvek::plataforma {

std::string proxyDelEntorno(std::string_view url) {
    return norvek::proxyDelEntorno(url, variableEntorno);
}

}  // namespace norvek::plataforma
