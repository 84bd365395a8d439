// status of the Windows executable under Wine on the direct road: plain HTTP to
// a loopback sandbox, and HTTPS checked against the machine's trusted roots.
#include <sys/stat.h>

#include "wine_comun.hpp"

namespace norvek::pruebas::wine {
namespace {

using nlohmann::json;

class WineEstado : public PruebaWine {};

TEST_F(WineEstado, DirectoPorHTTP) {
    InstalacionWine w;
    const auto s = w.correr({"status", "--raw"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    const json doc = json::parse(s.salida);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["protocolo_agendamiento"], "validado-idempotente-v2");
    EXPECT_EQ(s.error, "");
    const json enviadas = w.sandbox().solicitudes();
    ASSERT_EQ(enviadas.size(), 1u);
    EXPECT_EQ(enviadas[0]["metodo"], "GET");
    EXPECT_EQ(enviadas[0]["ruta"], "/api/v1/norvek-ocr/estado");
    EXPECT_EQ(enviadas[0]["encabezados"]["authorization"], "Bearer " + w.sandbox().token());
    EXPECT_EQ(enviadas[0]["encabezados"]["accept"], "application/json");
}

TEST_F(WineEstado, ConfiguracionLegiblePorTodosNoSeUsa) {
    // Wine shows a file of mode 0644 with an entry for Everyone: the permission
    // walk refuses it before anything is sent.
    InstalacionWine w;
    ASSERT_EQ(::chmod((unidadC() + "/ProgramData/NorvekOCR/config.json").c_str(), 0644), 0);
    const auto s = w.correr({"status", "--raw"});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_NE(s.error.find("La configuración contiene credenciales y otros usuarios pueden "
                           "leerla. Ejecute de nuevo el instalador como Administrador."),
              std::string::npos)
        << s.error;
    EXPECT_EQ(w.sandbox().solicitudes(), json::array());
}

TEST_F(WineEstado, HTTPSSoloConLaRaizDePruebaEnElAlmacenDeLaMaquina) {
    CertificadoPrueba cert;
    InstalacionWine w({.tls = &cert}, "localhost");
    ASSERT_TRUE(w.urlBase().starts_with("https://localhost:"));

    // Not trusted yet: the TLS check fails and nothing is sent.
    auto s = w.correr({"status", "--raw"});
    EXPECT_EQ(s.codigo, 3);
    EXPECT_EQ(s.error, "No se obtuvo respuesta del servidor.\n");
    EXPECT_EQ(w.sandbox().solicitudes(), json::array());

    {
        RaizConfiable raiz(cert.certificado());
        s = w.correr({"status", "--raw"});
        ASSERT_EQ(s.codigo, 0) << s.error;
        EXPECT_EQ(json::parse(s.salida)["ok"], true);
        const json enviadas = w.sandbox().solicitudes();
        ASSERT_EQ(enviadas.size(), 1u);
        EXPECT_EQ(enviadas[0]["tls"], true);
        EXPECT_EQ(enviadas[0]["encabezados"]["authorization"], "Bearer " + w.sandbox().token());
    }

    // Taken out again: refused again.
    s = w.correr({"status", "--raw"});
    EXPECT_EQ(s.codigo, 3);
    EXPECT_EQ(w.sandbox().solicitudes().size(), 1u);
}

}  // namespace
}  // namespace norvek::pruebas::wine
