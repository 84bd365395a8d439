#include "errores/errores.hpp"

#include <gtest/gtest.h>

#include "plataforma/sistema.hpp"
#include "puente/desenlaces.hpp"

namespace norvek {
namespace {

TEST(Errores, InspectoresMiranATravesDeEnvolturas) {
    const Error base = errRespuesta("falló");
    const Error envuelto = base.envolver("SOAT: ").envolver("paso 2: ");
    EXPECT_EQ(envuelto.mensaje(), "paso 2: SOAT: falló");
    EXPECT_EQ(codigoSalida(envuelto), 4);
    EXPECT_EQ(codigoSalida(Error::plataforma("disco lleno")), 2);
    EXPECT_EQ(codigoSalida(Error::plataforma("x").envolver("y: ")), 2);
    EXPECT_EQ(estadoHTTPDe(errHTTP(429, "").envolver("a: ")), 429);
    EXPECT_EQ(estadoHTTPDe(errRed("sin red", "")), 0);
    EXPECT_EQ(estadoHTTPDe(Error::plataforma("x")), 0);
}

// Each kind has one exit code and one status of the bridge; each maker gives its kind.
TEST(Errores, CadaTipoTieneSuCodigoDeSalidaYSuEstadoHTTP) {
    struct Caso {
        TipoError tipo;
        int codigo;
        unsigned estado;
    };
    for (const auto& c :
         {Caso{TipoError::entrada, 2, 400}, Caso{TipoError::sinRespuesta, 3, 504},
          Caso{TipoError::respuestaFallida, 4, 502}, Caso{TipoError::resultadoNoOk, 5, 502}}) {
        EXPECT_EQ(codigoDeTipo(c.tipo), c.codigo);
        EXPECT_EQ(estadoHTTPDeTipo(c.tipo), c.estado);
        const Error e = errDeTipo("x", c.tipo).envolver("y: ");
        EXPECT_EQ(tipoDe(e), c.tipo);
        EXPECT_EQ(codigoSalida(e), c.codigo);
        EXPECT_EQ(e.registro()->codigo(), c.codigo);
    }
    EXPECT_EQ(tipoDe(errEntrada("x")), TipoError::entrada);
    EXPECT_EQ(tipoDe(errConfig("x")), TipoError::entrada);
    EXPECT_EQ(tipoDe(errSinPermiso()), TipoError::entrada);
    EXPECT_EQ(tipoDe(errSinToken()), TipoError::entrada);
    EXPECT_EQ(tipoDe(errRed("x", "")), TipoError::sinRespuesta);
    EXPECT_EQ(tipoDe(errRespuesta("x")), TipoError::respuestaFallida);
    EXPECT_EQ(tipoDe(errHTTP(500, "")), TipoError::respuestaFallida);
    EXPECT_EQ(tipoDe(Error::plataforma("x")), TipoError::entrada);
}

// A failure of the operating system keeps its error number through the chain,
// and still gives exit code 2.
TEST(Errores, LaFallaDelSistemaConservaSuNumero) {
    const Error e =
        plataforma::errorDe(plataforma::FallaSistema{5, "Acceso denegado."}).envolver("paso: ");
    EXPECT_EQ(e.mensaje(), "paso: Acceso denegado.");
    EXPECT_EQ(e.numeroSistema(), 5u);
    EXPECT_EQ(e.registro(), nullptr);
    EXPECT_EQ(codigoSalida(e), 2);
    EXPECT_EQ(errEntrada("x").numeroSistema(), 0u);
}

TEST(Errores, SinPermisoSoloParaSuRegistro) {
    EXPECT_TRUE(esSinPermiso(errSinPermiso()));
    EXPECT_TRUE(esSinPermiso(errSinPermiso().envolver("x: ")));
    EXPECT_FALSE(esSinPermiso(errSinToken()));
    EXPECT_FALSE(esSinPermiso(errConfig(std::string(textos::kSinPermiso))));
    EXPECT_EQ(errSinPermiso().mensaje(),
              "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola como "
              "Administrador.");
    EXPECT_EQ(codigoSalida(errSinToken()), 2);
}

TEST(Errores, ErrRedConYSinClave) {
    EXPECT_EQ(errRed("No se obtuvo respuesta del servidor.", "").mensaje(),
              "No se obtuvo respuesta del servidor.");
    const Error e = errRed("No se obtuvo respuesta del servidor.", "ABCDEFGH12345678");
    EXPECT_EQ(
        e.mensaje(),
        "No se obtuvo respuesta del servidor. El resultado puede estar pendiente. Conserve la "
        "clave de operación ABCDEFGH12345678 y los mismos archivos; no genere otra clave.");
    ASSERT_NE(e.registro(), nullptr);
    EXPECT_EQ(e.registro()->clave, "ABCDEFGH12345678");
    EXPECT_EQ(codigoSalida(e), 3);
}

TEST(Errores, InterrumpidaSeReconoceEnLaCadena) {
    EXPECT_TRUE(esInterrumpida(Error::interrumpida()));
    EXPECT_TRUE(esInterrumpida(Error::interrumpida().envolver("asistente: ")));
    EXPECT_FALSE(esInterrumpida(errEntrada("Operación interrumpida.")));
}

struct CasoHTTP {
    int estado;
    const char* mensaje;
};

class ErrHTTP : public testing::TestWithParam<CasoHTTP> {};

TEST_P(ErrHTTP, MensajeYCampos) {
    const auto& c = GetParam();
    const Error e = errHTTP(c.estado, "clave-de-prueba-0001");
    EXPECT_EQ(e.mensaje(), c.mensaje);
    ASSERT_NE(e.registro(), nullptr);
    EXPECT_EQ(e.registro()->codigo(), 4);
    EXPECT_EQ(e.registro()->estadoHTTP, c.estado);
    EXPECT_EQ(e.registro()->clave, "clave-de-prueba-0001");
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ErrHTTP,
    testing::Values(
        CasoHTTP{302,
                 "HTTP 302: el servidor respondió con una redirección; no se envían credenciales a "
                 "otro destino."},
        CasoHTTP{300,
                 "HTTP 300: el servidor respondió con una redirección; no se envían credenciales a "
                 "otro destino."},
        CasoHTTP{399,
                 "HTTP 399: el servidor respondió con una redirección; no se envían credenciales a "
                 "otro destino."},
        CasoHTTP{409,
                 "HTTP 409: conflicto con una operación registrada. Conserve la clave de operación "
                 "y consulte su estado."},
        CasoHTTP{413, "HTTP 413: archivo o solicitud demasiado grande."},
        CasoHTTP{422,
                 "HTTP 422: no fue posible procesar el documento. Verifique que sea un archivo "
                 "legible."},
        CasoHTTP{
            403,
            "HTTP 403: solicitud rechazada. Revise autenticación, campos o estado del servicio."},
        CasoHTTP{
            100,
            "HTTP 100: solicitud rechazada. Revise autenticación, campos o estado del servicio."},
        CasoHTTP{
            499,
            "HTTP 499: solicitud rechazada. Revise autenticación, campos o estado del servicio."},
        CasoHTTP{500, "HTTP 500: el servicio NORVEK-OCR no está disponible en este momento."},
        CasoHTTP{503, "HTTP 503: el servicio NORVEK-OCR no está disponible en este momento."}));

TEST(Errores, ErrHTTP401Y429TienenTextoPropio) {
    const std::string otros =
        "solicitud rechazada. Revise autenticación, campos o estado del servicio.";
    EXPECT_NE(errHTTP(401, "").mensaje(), "HTTP 401: " + otros);
    EXPECT_NE(errHTTP(429, "").mensaje(), "HTTP 429: " + otros);
    EXPECT_TRUE(errHTTP(401, "").mensaje().starts_with("HTTP 401: "));
    EXPECT_TRUE(errHTTP(429, "").mensaje().starts_with("HTTP 429: "));
}

}  // namespace
}  // namespace norvek
