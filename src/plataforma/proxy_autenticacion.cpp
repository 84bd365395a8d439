/*
 * Tests the offered scheme bits in a fixed order of preference, so the order of each list is the
 * policy.
 */
#include "plataforma/proxy_autenticacion.hpp"

namespace norvek::plataforma::http {

std::optional<AutenticacionProxy> autenticacionParaProxy(std::uint32_t ofrecidos,
                                                         bool conCredencial) {
    if (conCredencial) {
        for (const std::uint32_t e :
             {kEsquemaNegotiate, kEsquemaNTLM, kEsquemaDigest, kEsquemaBasic}) {
            // Offered 0x3 (Basic and NTLM) gives NTLM, listed before Basic; without a credential,
            // 0x9 gives none.
            if ((ofrecidos & e) != 0) return AutenticacionProxy{e, CredencialProxy::urlDelProxy};
        }
        return std::nullopt;
    }
    for (const std::uint32_t e : {kEsquemaNegotiate, kEsquemaNTLM}) {
        if ((ofrecidos & e) != 0) return AutenticacionProxy{e, CredencialProxy::sesionDelProceso};
    }
    return std::nullopt;
}

}  // namespace norvek::plataforma::http
