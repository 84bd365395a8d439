// The upload of a local file: the file checks, the direct road against a
// scripted peer, and the bridge road's judgement of answers.
#include "documentos/subir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "documentos/multipart.hpp"
#include "documentos_prueba.hpp"
#include "servidor_prueba.hpp"

namespace norvek {
namespace {

using prueba::Instalacion;
using pruebas::Guion;
using pruebas::PeticionVista;
using pruebas::ServidorPrueba;

// Long enough and without spaces or line breaks, so it passes the credential check that refuses
// the tokens tried further down.
const std::string kToken = "token-de-prueba-123456";
// Also serves as a marker: with no configuration written, getting this error proves that the file
// passed all its checks.
constexpr std::string_view kSinToken =
    "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.";

// Scripts one complete answer. The extra text is raw header lines, and each must bring its own
// CRLF.
Guion responder(int estado, std::string cuerpo, std::string extra = "") {
    return Guion{ServidorPrueba::respuesta(estado, std::move(cuerpo), extra)};
}

// Checks the message, the process exit code and the HTTP status together; a status of 0 means that
// the error came from no HTTP answer. The ASSERT leaves only this helper, so a loop that calls it
// goes on to its next case.
void esperarError(const Resultado<json::Valor>& r, std::string_view mensaje, int codigo,
                  int estado = 0) {
    ASSERT_FALSE(r.has_value()) << json::escribir(*r);
    EXPECT_EQ(r.error().mensaje(), mensaje);
    EXPECT_EQ(codigoSalida(r.error()), codigo);
    EXPECT_EQ(estadoHTTPDe(r.error()), estado);
}

TEST(SubirArchivoLocal, ElArchivoSeCompruebaAntesDeLeerLaConfiguracion) {
    Instalacion inst;  // no config.json: reaching it gives the missing-token error
    const std::string vacio = inst.archivo("vacio.pdf", "");
    const std::string carpeta = inst.ruta("");
    const std::string ausente = inst.ruta("no-existe.pdf");
    // The limit is 20 * 1024 * 1024 = 20971520 bytes and is inclusive: this file has one byte more
    // and is refused, while the next one has exactly that size and passes.
    const std::string grande = inst.archivoDisperso("grande.pdf", 20 * 1024 * 1024 + 1);
    const std::string justo = inst.archivoDisperso("justo.pdf", 20 * 1024 * 1024);
    const std::string bueno = inst.archivo("orden medica.pdf", "%PDF");
    struct Caso {
        std::string ruta;
        std::string mensaje;
    };
    // The second path has only spaces and quotes, so nothing is left after cleaning and it is
    // reported like an empty one. The last two show that the cleaned path, without its quotes, is
    // the one opened.
    const Caso casos[] = {
        {"", "Indique la ruta del archivo a subir."},
        {"  \"'' \t", "Indique la ruta del archivo a subir."},
        {ausente, "No se puede acceder al archivo " + ausente + ": No such file or directory"},
        {carpeta, carpeta + " es una carpeta, se requiere un archivo PDF o imagen."},
        {vacio, "El archivo " + vacio + " está vacío."},
        {grande, "El archivo supera el tamaño máximo permitido de 20 MB."},
        // These pass every file check and stop at the configuration.
        {justo, std::string(kSinToken)},
        {"  \"" + bueno + "\"  ", std::string(kSinToken)},
        {"'" + bueno + "'", std::string(kSinToken)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ruta);
        esperarError(subirArchivoLocal(c.ruta, "orden"), c.mensaje, 2);
    }
}

// A named pipe, or a link to one, put where the file was: refused at once
// (the open does not wait for a writer), before any configuration or network.
TEST(SubirArchivoLocal, UnaTuberiaNoBloqueaYSeRechaza) {
    // Nobody writes to the pipe, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    Instalacion inst;
    const std::string tuberia = inst.ruta("orden.pdf");
    ASSERT_EQ(::mkfifo(tuberia.c_str(), 0644), 0);
    const std::string enlace = inst.ruta("enlace.pdf");
    ASSERT_EQ(::symlink(tuberia.c_str(), enlace.c_str()), 0);
    // The message names the path as it was given, so for the link it shows the link and not the
    // pipe behind it.
    for (const std::string& ruta : {tuberia, enlace}) {
        esperarError(subirArchivoLocal(ruta, "orden"),
                     "No se puede acceder al archivo " + ruta + ": no es un archivo regular", 2);
    }
}

// A link is followed once, to the file it names then; what is read is that file.
TEST(SubirArchivoLocal, UnEnlaceAUnArchivoSeLeeUnaVez) {
    Instalacion inst;
    const std::string bueno = inst.archivo("orden.pdf", "%PDF");
    const std::string enlace = inst.ruta("enlace.pdf");
    ASSERT_EQ(::symlink(bueno.c_str(), enlace.c_str()), 0);
    // The missing-token error is the sign of success here: the link was followed, and its target
    // was accepted as a regular, non-empty file.
    esperarError(subirArchivoLocal(enlace, "orden"), kSinToken, 2);
}

// Gives each test its own installation, whose configuration points at a scripted server on this
// machine.
class SubidaDirecta : public testing::Test {
protected:
    // The extra keys are merged last, so they can replace the token or the base address. Calling
    // it again rewrites the file, which lets a loop change the server or the token between
    // uploads.
    void configurar(const std::string& base, std::string token = kToken,
                    json::Valor extra = json::Valor::object()) {
        json::Valor cfg = {{"token", std::move(token)}, {"base_url", base}};
        cfg.update(extra);
        inst_.configurar(cfg);
    }
    Instalacion inst_;
};

TEST_F(SubidaDirecta, EnviaElMultipartConLaCredencialYDevuelveLaRespuesta) {
    ServidorPrueba srv([](const PeticionVista&) {
        return responder(200, R"({"ok":true,"url":"https://d/x.pdf","tamano_bytes":4})");
    });
    configurar(srv.url(""));
    // The length is explicit because the content has a NUL: 4 letters and 3 more bytes make 7,
    // whereas reading it as a C string would keep only "%PDF". The last byte is not valid UTF-8,
    // so any treatment of the file as text would show.
    const std::string contenido("%PDF\0\x01\xff", 7);
    const std::string ruta = inst_.archivo("orden \"a\".pdf", contenido);
    auto r = subirArchivoLocal(ruta, "  AUTORIZACION ");
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ((*r)["url"], "https://d/x.pdf");

    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    const auto& v = vistas[0];
    EXPECT_EQ(v.lineaInicial, "POST /api/v1/norvek-ocr/subir-documento HTTP/1.1");
    EXPECT_EQ(v.cabecera("Authorization"), "Bearer " + kToken);
    EXPECT_FALSE(v.tiene("Idempotency-Key"));
    const std::string tipo = v.cabecera("Content-Type");
    const std::string prefijo = "multipart/form-data; boundary=";
    ASSERT_TRUE(tipo.starts_with(prefijo)) << tipo;
    const std::string limite = tipo.substr(prefijo.size());
    // The boundary is new in each upload, so it is taken from the Content-Type header and the
    // expected body is rebuilt with it. The encoder's exact bytes are fixed by its own test; this
    // one proves that the normalized type, base name and content reach it intact.
    EXPECT_EQ(v.cuerpo, codificarSubida(limite, "autorizacion", "orden \"a\".pdf", contenido));
}

TEST_F(SubidaDirecta, RechazosDelServidor) {
    struct Caso {
        int estado;
        std::string cuerpo;
        std::string mensaje;
    };
    // Success takes both status 200 and a boolean true in "ok": the string "true" is not enough,
    // nor is a 201 with a correct body. The message is the first non-empty string of "detail" and
    // "error", in that order, so a detail of 7 with an empty error falls back to the generic text
    // with the status.
    const Caso casos[] = {
        {200, R"({"ok":false})", "El servidor respondió HTTP 200 al subir el archivo."},
        {200, R"({"ok":"true","url":"u"})", "El servidor respondió HTTP 200 al subir el archivo."},
        {200, "<html>", "El servidor respondió HTTP 200 al subir el archivo."},
        {201, R"({"ok":true,"url":"u"})", "El servidor respondió HTTP 201 al subir el archivo."},
        {400, R"({"ok":false,"detail":"D","error":"E"})", "D"},
        {422, R"({"ok":false,"detail":"","error":"E"})", "E"},
        {503, R"({"ok":false,"detail":7,"error":""})",
         "El servidor respondió HTTP 503 al subir el archivo."},
        {302, "", "El servidor respondió HTTP 302 al subir el archivo."},
    };
    const std::string ruta = inst_.archivo("a.pdf", "x");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cuerpo);
        // The handler holds the case by reference, which is valid because the server is destroyed
        // at the end of each turn, before the case changes.
        ServidorPrueba srv([&c](const PeticionVista&) {
            return responder(c.estado, c.cuerpo,
                             c.estado == 302 ? "Location: https://otro.example/\r\n" : "");
        });
        configurar(srv.url(""));
        // Exit code 4 marks an answer that the server gave and the upload did not accept, and the
        // error keeps its HTTP status.
        esperarError(subirArchivoLocal(ruta, "orden"), c.mensaje, 4, c.estado);
        EXPECT_EQ(srv.peticiones().size(), 1u);  // not retried, redirection not followed
    }
}

TEST_F(SubidaDirecta, CredencialConSaltoDeLineaNoSeEnvia) {
    ServidorPrueba srv([](const PeticionVista&) { return responder(200, R"({"ok":true})"); });
    const std::string ruta = inst_.archivo("a.pdf", "x");
    // A line break would end the Authorization header and let the rest of the token pass as
    // another one. Spaces and a token that is too short are refused with the same message.
    for (const std::string token :
         {"token-de-prueba-1\r\nX-Inyectada: si", "token de prueba con espacios", "corto"}) {
        configurar(srv.url(""), token);
        esperarError(subirArchivoLocal(ruta, "orden"), "La credencial configurada no es válida.",
                     2);
    }
    // Checked after all the tokens: each was refused before anything was sent.
    EXPECT_TRUE(srv.peticiones().empty());
}

TEST_F(SubidaDirecta, LaURLSeValidaComoTodaURLRemota) {
    ServidorPrueba srv([](const PeticionVista&) { return responder(200, R"({"ok":true})"); });
    const std::string ruta = inst_.archivo("a.pdf", "x");
    // Plain HTTP is accepted for the scripted server in the other tests because it is on loopback;
    // the same scheme with another host is refused.
    configurar("http://documentos.example");
    esperarError(subirArchivoLocal(ruta, "orden"),
                 "Use HTTPS; HTTP solo está permitido en loopback, sin credenciales en la URL.", 2);
    // A configured endpoint replaces the default address of the command, but must stay on the
    // server of base_url, or the credential would go to another host.
    configurar(srv.url(""), kToken,
               {{"endpoint_subir-documento", "https://otro.example/api/v1/norvek-ocr/subir"}});
    esperarError(subirArchivoLocal(ruta, "orden"),
                 "El endpoint no pertenece al servidor configurado.", 2);
    EXPECT_TRUE(srv.peticiones().empty());
}

TEST_F(SubidaDirecta, SinRespuestaEsErrorDeRed) {
    ServidorPrueba srv([](const PeticionVista&) {
        Guion g;
        // The peer accepts the request and closes without a status line, so there is no HTTP
        // answer to judge.
        g.cerrarSinResponder = true;
        return g;
    });
    configurar(srv.url(""));
    auto r = subirArchivoLocal(inst_.archivo("a.pdf", "x"), "orden");
    ASSERT_FALSE(r.has_value());
    // Only the start is fixed, since the rest is the detail of the network failure; the size check
    // below requires that detail to be present. Exit code 3 separates no answer from a refused
    // one, which gives 4.
    const std::string inicio =
        "Error al subir archivo a " + srv.url("/api/v1/norvek-ocr/subir-documento") + ": ";
    EXPECT_TRUE(r.error().mensaje().starts_with(inicio)) << r.error().mensaje();
    EXPECT_GT(r.error().mensaje().size(), inicio.size());
    EXPECT_EQ(codigoSalida(r.error()), 3);
}

// The trailing slashes of the bridge address are dropped before the route is added, so "///" still
// gives a path with a single slash. Body and content type travel unchanged, and no Authorization
// header is sent on this road.
TEST(SubirPorPuente, SinCredencialALaRutaDeDocumentos) {
    ServidorPrueba srv([](const PeticionVista&) {
        return responder(200, R"({"ok":true,"url":"https://d/x.pdf"})");
    });
    auto r = subirPorPuente(srv.url("///"), "CUERPO", "multipart/form-data; boundary=b");
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ((*r)["url"], "https://d/x.pdf");
    const auto vistas = srv.peticiones();
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].lineaInicial, "POST /v1/subir-documento HTTP/1.1");
    EXPECT_EQ(vistas[0].cabecera("Content-Type"), "multipart/form-data; boundary=b");
    EXPECT_FALSE(vistas[0].tiene("Authorization"));
    EXPECT_EQ(vistas[0].cuerpo, "CUERPO");
}

TEST(SubirPorPuente, RechazosMiranPrimeroError) {
    struct Caso {
        int estado;
        std::string cuerpo;
        std::string mensaje;
    };
    // The order is the reverse of the direct upload: "error" is read first and "detail" only when
    // it is empty. A body that is not JSON gives the generic message with the status.
    const Caso casos[] = {
        {502, R"({"ok":false,"detail":"D","error":"E"})", "E"},
        {400, R"({"ok":false,"detail":"D","error":""})", "D"},
        {200, R"({"ok":false})", "El servicio local respondió HTTP 200 al subir documento."},
        {404, "no es JSON", "El servicio local respondió HTTP 404 al subir documento."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cuerpo);
        ServidorPrueba srv([&c](const PeticionVista&) { return responder(c.estado, c.cuerpo); });
        esperarError(subirPorPuente(srv.url(""), "x", "multipart/form-data; boundary=b"), c.mensaje,
                     4, c.estado);
    }
}

TEST(SubirPorPuente, PuenteQueNoRespondeSeNombraComoSeRecibio) {
    int puerto = 0;
    {
        // Started only to obtain a port that was free. The inner block destroys the server before
        // the upload, so nothing is listening there when the connection is tried.
        ServidorPrueba cerrado([](const PeticionVista&) { return Guion{}; });
        puerto = cerrado.puerto();
    }
    // The final slash is there on purpose: the message must repeat the address as it was received,
    // not the form trimmed for the request.
    const std::string url = "http://127.0.0.1:" + std::to_string(puerto) + "/";
    esperarError(
        subirPorPuente(url, "x", "multipart/form-data; boundary=b"),
        "El servicio local NORVEK-OCR no responde en " + url + ". Verifique el servicio NorvekOCR.",
        3);
}

}  // namespace
}  // namespace norvek
