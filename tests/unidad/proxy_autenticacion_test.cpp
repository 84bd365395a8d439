// The answer to a proxy's 407: schemes offered × credential given.
#include "plataforma/proxy_autenticacion.hpp"

#include <gtest/gtest.h>

namespace norvek::plataforma::http {
namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// characters that GoogleTest accepts there.
struct Caso {
    const char* nombre;
    // A bit mask of schemes, combined with |; 0 means that the proxy offered none.
    std::uint32_t ofrecidos;
    bool conCredencial;
    // Empty when the 407 cannot be answered with what is at hand.
    std::optional<AutenticacionProxy> esperado;
};

class ProxyAutenticacion : public testing::TestWithParam<Caso> {};

TEST_P(ProxyAutenticacion, EsquemaYCredencial) {
    const auto& c = GetParam();
    EXPECT_EQ(autenticacionParaProxy(c.ofrecidos, c.conCredencial), c.esperado);
}

constexpr auto kURL = CredencialProxy::urlDelProxy;
constexpr auto kSesion = CredencialProxy::sesionDelProceso;
constexpr std::uint32_t kTodos = kEsquemaBasic | kEsquemaNTLM | kEsquemaDigest | kEsquemaNegotiate;
// A scheme that gets no answer, with a credential or without one.
constexpr std::uint32_t kPassport = 0x4;

// Negotiate goes before NTLM, and both can use the process's logon. Basic and Digest need a name
// and password, so without a credential they give nothing: NTLM | Basic still answers with NTLM,
// but Basic | Digest is empty. With a credential in the URL, that one is used even for Negotiate
// and NTLM, and Basic is taken only when it stands alone.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ProxyAutenticacion,
    testing::Values(
        // Without a credential in the URL: only what the process's logon can answer.
        Caso{"sinCredencialNegotiate", kEsquemaNegotiate, false,
             AutenticacionProxy{kEsquemaNegotiate, kSesion}},
        Caso{"sinCredencialNTLM", kEsquemaNTLM, false, AutenticacionProxy{kEsquemaNTLM, kSesion}},
        Caso{"sinCredencialNegotiateAntesQueNTLM", kEsquemaNTLM | kEsquemaNegotiate, false,
             AutenticacionProxy{kEsquemaNegotiate, kSesion}},
        Caso{"sinCredencialTodos", kTodos, false, AutenticacionProxy{kEsquemaNegotiate, kSesion}},
        Caso{"sinCredencialNTLMYBasic", kEsquemaNTLM | kEsquemaBasic, false,
             AutenticacionProxy{kEsquemaNTLM, kSesion}},
        Caso{"sinCredencialSoloBasic", kEsquemaBasic, false, std::nullopt},
        Caso{"sinCredencialSoloDigest", kEsquemaDigest, false, std::nullopt},
        Caso{"sinCredencialBasicYDigest", kEsquemaBasic | kEsquemaDigest, false, std::nullopt},
        Caso{"sinCredencialNada", 0, false, std::nullopt},
        Caso{"sinCredencialPassport", kPassport, false, std::nullopt},
        // With one: the strongest scheme offered, answered with it.
        Caso{"conCredencialTodos", kTodos, true, AutenticacionProxy{kEsquemaNegotiate, kURL}},
        Caso{"conCredencialNTLMYBasic", kEsquemaNTLM | kEsquemaBasic, true,
             AutenticacionProxy{kEsquemaNTLM, kURL}},
        Caso{"conCredencialDigestYBasic", kEsquemaDigest | kEsquemaBasic, true,
             AutenticacionProxy{kEsquemaDigest, kURL}},
        Caso{"conCredencialSoloBasic", kEsquemaBasic, true,
             AutenticacionProxy{kEsquemaBasic, kURL}},
        Caso{"conCredencialSoloNegotiate", kEsquemaNegotiate, true,
             AutenticacionProxy{kEsquemaNegotiate, kURL}},
        Caso{"conCredencialPassport", kPassport, true, std::nullopt},
        Caso{"conCredencialNada", 0, true, std::nullopt}),
    [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace
}  // namespace norvek::plataforma::http
