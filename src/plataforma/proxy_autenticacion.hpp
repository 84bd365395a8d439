// How the client answers a proxy that asks for authentication (407): which of
// the schemes it offers, and with which credential. Kept apart from the
// backend's calls so that the choice is one table.
#pragma once

#include <cstdint>
#include <optional>

namespace norvek::plataforma::http {

// Schemes as bit flags (the values WinHTTP uses, so that its answer is used as is).
inline constexpr std::uint32_t kEsquemaBasic = 0x1;
inline constexpr std::uint32_t kEsquemaNTLM = 0x2;
inline constexpr std::uint32_t kEsquemaDigest = 0x8;
inline constexpr std::uint32_t kEsquemaNegotiate = 0x10;

enum class CredencialProxy {
    urlDelProxy,      // the user and password written in the proxy URL
    sesionDelProceso  // the logon of the process (for the service, the machine account)
};

struct AutenticacionProxy {
    std::uint32_t esquema = 0;
    CredencialProxy credencial = CredencialProxy::urlDelProxy;
    bool operator==(const AutenticacionProxy&) const = default;
};

// With a credential in the proxy URL: the strongest scheme offered among
// Negotiate, NTLM, Digest and Basic, answered with it. Without one: Negotiate,
// else NTLM, answered with the process's own logon; Basic and Digest need a
// user and password that were not given. None when nothing offered can be
// answered. The remote service's token is never a proxy credential.
std::optional<AutenticacionProxy> autenticacionParaProxy(std::uint32_t ofrecidos,
                                                         bool conCredencial);

}  // namespace norvek::plataforma::http
