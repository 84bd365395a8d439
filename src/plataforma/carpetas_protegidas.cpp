/*
 * Accepts an owner only if its SID text exactly equals a listed one.
 */
#include "plataforma/carpetas_protegidas.hpp"

namespace norvek::plataforma {

bool propietarioDeConfianza(std::string_view sid) {
    return sid == kSIDSistema || sid == kSIDAdministradores || sid == kSIDTrustedInstaller;
}

}  // namespace norvek::plataforma
