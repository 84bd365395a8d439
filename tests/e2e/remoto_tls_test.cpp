// The remote client against the sandbox over real TLS, and its misbehaviour switches.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "remoto/solicitud.hpp"
#include "sandbox_cliente.hpp"

namespace norvek::pruebas {
namespace {

class VariableTemporal {
public:
    VariableTemporal(const char* nombre, const std::string& valor) : nombre_(nombre) {
        setenv(nombre, valor.c_str(), 1);
    }
    ~VariableTemporal() { unsetenv(nombre_); }

private:
    const char* nombre_;
};

Resultado<respuestaRemota> estado(const std::string& base, const std::string& token) {
    auto cliente = clienteHTTP("");
    EXPECT_TRUE(cliente.has_value());
    return solicitarJSON(Contexto::fondo().conPlazo(std::chrono::seconds(20)), **cliente, "GET",
                         base + "/api/v1/norvek-ocr/estado", std::nullopt, "", token, "");
}

TEST(RemotoTLS, IntercambioConCertificadoDePrueba) {
    CertificadoPrueba cert;
    Sandbox sb({.tls = &cert});
    const std::string base = "https://localhost:" + std::to_string(sb.puerto());
    {
        // The test certificate is trusted only when named, as other programs take SSL_CERT_FILE.
        VariableTemporal ca("SSL_CERT_FILE", cert.certificado());
        auto r = estado(base, sb.token());
        ASSERT_TRUE(r.has_value()) << r.error().mensaje();
        EXPECT_EQ(r->objeto["ok"], true);
        EXPECT_EQ(r->objeto["protocolo_agendamiento"], "validado-idempotente-v2");
        const auto enviadas = sb.solicitudes();
        ASSERT_EQ(enviadas.size(), 1u);
    }
    // Without it the peer is not verified, and nothing is sent.
    auto r = estado(base, sb.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
    EXPECT_EQ(codigoSalida(r.error()), 3);
    EXPECT_EQ(sb.solicitudes().size(), 1u);
}

TEST(RemotoTLS, CredencialRechazadaYConexionCortada) {
    Sandbox sb;
    auto r = estado(sb.url(), "otra-credencial-no-valida");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(estadoHTTPDe(r.error()), 401);
    EXPECT_EQ(codigoSalida(r.error()), 4);
    EXPECT_EQ(r.error().mensaje().find("otra-credencial"), std::string::npos);

    sb.control({{"cortar", "a_medias"}});
    r = estado(sb.url(), sb.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().mensaje(), "No se obtuvo respuesta del servidor.");
    sb.reiniciarControl();

    sb.control({{"redireccion", "http://127.0.0.1:1/robar"}});
    r = estado(sb.url(), sb.token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(estadoHTTPDe(r.error()), 302);
    EXPECT_EQ(sb.solicitudes().size(), 3u);  // the redirection was not followed
}

}  // namespace
}  // namespace norvek::pruebas
