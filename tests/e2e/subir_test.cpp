// subir through the real executable against the sandbox, on both roads.
#include <gtest/gtest.h>

#include "subir_prueba.hpp"

namespace norvek::pruebas {
namespace {

using namespace std::string_literals;

constexpr std::string_view kDivisoria = "=======================================================\n";

constexpr std::string_view kAyuda =
    "NORVEK-OCR: Subida de Documentos (Función Independiente)\n"
    "\n"
    "Permite subir órdenes médicas, autorizaciones o documentos clínicos/administrativos\n"
    "(PDF o imágenes) y entrega la dirección URL pública/accesible directa.\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe subir <ruta_del_archivo> [--tipo orden|autorizacion|soat|general] "
    "[--json]\n"
    "\n"
    "Opciones:\n"
    "  --tipo   Tipo de documento: orden (predeterminado), autorizacion, soat, general.\n"
    "  --json   Imprime la respuesta estructurada en formato JSON.\n"
    "\n"
    "Ejemplos:\n"
    "  norvek-ocr.exe subir C:\\archivos\\orden_medica.pdf\n"
    "  norvek-ocr.exe subir C:\\archivos\\autorizacion.jpg --tipo autorizacion\n"
    "  norvek-ocr.exe subir C:\\archivos\\documento_soat.pdf --tipo soat\n";

// 1536 bytes that look like a PDF, with bytes a text encoding would spoil.
std::string documentoPDF() {
    std::string s = "%PDF-1.4\n\0\r\n--boundary\r\n\xff\xfe"s;
    while (s.size() < 1536) s += static_cast<char>(s.size() % 251);
    return s;
}

std::string lineaURL(const std::string& salida) {
    const std::string marca = " URL:     ";
    const auto i = salida.find(marca);
    if (i == std::string::npos) return {};
    const auto fin = salida.find('\n', i);
    return salida.substr(i + marca.size(), fin - i - marca.size());
}

TEST(SubirE2E, AyudaYFaltaDeRuta) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"subir"}, {"subir", "--help"}, {"subir", "ayuda", "x.pdf"}}) {
        const auto s = correr(args);
        EXPECT_EQ(s.codigo, 0);
        EXPECT_EQ(s.salida, kAyuda);
        EXPECT_EQ(s.error, "");
    }
    const auto s = correr({"subir", "--json"});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.salida, kAyuda);
    EXPECT_EQ(s.error, "Debe indicar la ruta del archivo a subir.\n");
}

enum class Camino { directo, puente };

class SubirCaminos : public testing::TestWithParam<Camino> {
protected:
    SubirCaminos() : docs_(e_) {
        if (puente()) e_.iniciarPuente();
    }
    bool puente() const { return GetParam() == Camino::puente; }
    Salida subir(std::vector<std::string> args) {
        args.insert(args.begin(), "subir");
        return e_.correr(args, {}, puente());
    }
    EntornoNorvek e_;
    Documentos docs_;
};

TEST_P(SubirCaminos, SubeElArchivoYSuURLLoDevuelve) {
    const std::string contenido = documentoPDF();
    const std::string ruta = docs_.escribir("orden medica.pdf", contenido);
    const auto s = subir({"  \"" + ruta + "\" ", "--tipo", " AUTORIZACION "});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.error, "");
    const std::string url = lineaURL(s.salida);
    EXPECT_EQ(s.salida,
              "\n"s + std::string(kDivisoria) + " ✓ DOCUMENTO SUBIDO EXITOSAMENTE\n" +
                  std::string(kDivisoria) + " URL:     " + url + "\n" +
                  " Archivo: orden medica.pdf (application/pdf, 1.5 KB)\n" +
                  " Tipo:     AUTORIZACION \n" + std::string(kDivisoria) +
                  " Copie la URL anterior para usarla en solicitudes o agendamiento.\n\n");
    EXPECT_EQ(descargar(e_.sandbox(), url), contenido);

    const auto enviadas = recibidas(e_.sandbox(), kRutaSubida);
    ASSERT_EQ(enviadas.size(), 1u);
    const auto& h = enviadas[0]["encabezados"];
    EXPECT_EQ(h["authorization"], "Bearer " + e_.sandbox().token());
    EXPECT_FALSE(h.contains("idempotency-key"));
    EXPECT_TRUE(h["content-type"].get<std::string>().starts_with("multipart/form-data; boundary="));
    const auto& partes = enviadas[0]["multipart"];
    ASSERT_EQ(partes.size(), 2u) << enviadas[0].dump();
    EXPECT_EQ(partes[0]["nombre"], "tipo");
    EXPECT_EQ(partes[0]["valor"], "autorizacion");
    EXPECT_FALSE(partes[0].contains("archivo"));
    EXPECT_EQ(partes[1]["nombre"], "archivo");
    EXPECT_EQ(partes[1]["archivo"], "orden medica.pdf");
    EXPECT_EQ(partes[1]["tipo_contenido"], "application/octet-stream");
    EXPECT_EQ(partes[1]["tamano"], contenido.size());
}

TEST_P(SubirCaminos, JSONCompactoYNombreConComillas) {
    const std::string ruta = docs_.escribir(R"(acta "final".txt)", "texto de la orden");
    const auto s = subir({"--json", "--archivo", ruta});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(s.salida.find('\n'), s.salida.size() - 1) << s.salida;
    const auto j = nlohmann::json::parse(s.salida);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["tipo"], "orden");
    EXPECT_EQ(j["archivo_nombre"], R"(acta "final".txt)");
    EXPECT_EQ(descargar(e_.sandbox(), j["url"]), "texto de la orden");
    // Keys in ascending byte order.
    EXPECT_LT(s.salida.find("\"archivo_nombre\""), s.salida.find("\"mime\""));
    EXPECT_LT(s.salida.find("\"ok\""), s.salida.find("\"url\""));
    const auto enviadas = recibidas(e_.sandbox(), kRutaSubida);
    ASSERT_EQ(enviadas.size(), 1u);
    EXPECT_EQ(enviadas[0]["multipart"][1]["archivo"], R"(acta "final".txt)");
}

TEST_P(SubirCaminos, LimiteDe20MiB) {
    const std::string justo = docs_.deTamano("justo.pdf", 20 * 1024 * 1024);
    auto s = subir({justo, "--json"});
    ASSERT_EQ(s.codigo, 0) << s.error;
    EXPECT_EQ(nlohmann::json::parse(s.salida)["tamano_bytes"], 20 * 1024 * 1024);

    const std::string excede = docs_.deTamano("excede.pdf", 20 * 1024 * 1024 + 1);
    s = subir({excede});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error, "El archivo supera el tamaño máximo permitido de 20 MB.\n");
    EXPECT_EQ(s.salida, "");
    EXPECT_EQ(recibidas(e_.sandbox(), kRutaSubida).size(), 1u);
}

// The remote service refuses an unknown type with both `detail` and `error`:
// the direct road shows the service's `detail`; the bridge answers with its
// own envelope, whose `error` is shown.
TEST_P(SubirCaminos, RechazoDelServicio) {
    const std::string ruta = docs_.escribir("a.pdf", "%PDF-1.4");
    const auto s = subir({ruta, "--tipo", "receta"});
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, puente() ? "HTTP 400: solicitud rechazada. Revise autenticación, campos o "
                                  "estado del servicio.\n"
                                : "El tipo debe ser orden, autorizacion, soat o general.\n");
    EXPECT_EQ(s.salida, "");
}

INSTANTIATE_TEST_SUITE_P(Caminos, SubirCaminos, testing::Values(Camino::directo, Camino::puente),
                         [](const auto& i) {
                             return i.param == Camino::directo ? "Directo" : "Puente";
                         });

TEST(SubirE2E, ArchivosInvalidosAntesDeLaRed) {
    EntornoNorvek e;
    Documentos docs(e);
    const std::string vacio = docs.escribir("vacio.pdf", "");
    const std::string ausente = docs.carpeta() + "/no-existe.pdf";
    struct Caso {
        std::string ruta;
        std::string error;
    };
    for (const auto& c : {
             Caso{vacio, "El archivo " + vacio + " está vacío.\n"},
             Caso{docs.carpeta(),
                  docs.carpeta() + " es una carpeta, se requiere un archivo PDF o imagen.\n"},
             Caso{ausente,
                  "No se puede acceder al archivo " + ausente + ": No such file or directory\n"},
         }) {
        const auto s = e.correr({"subir", c.ruta});
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(s.error, c.error);
    }
    // A file this account may not open.
    const std::string privado = docs.escribir("privado.pdf", "%PDF");
    ::chmod(privado.c_str(), 0600);
    const auto s = e.correr({"subir", privado}, {}, true);
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error, "Error al leer el archivo: Permission denied\n");
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

TEST(SubirE2E, SinConfiguracionNoPruebaElPuente) {
    EntornoNorvek e({.conConfig = false});
    // Were the bridge tried, the sandbox would see the upload on the bridge's path.
    e.escribirDescubrimiento(e.sandbox().url());
    Documentos docs(e);
    const auto s = e.correr({"subir", docs.escribir("a.pdf", "%PDF")});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error,
              "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.\n");
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

TEST(SubirE2E, SinPrivilegiosNiDescubrimiento) {
    EntornoNorvek e;
    Documentos docs(e);
    const auto s = e.correr({"subir", docs.escribir("a.pdf", "%PDF")}, {}, true);
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error,
              "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola como "
              "Administrador.\n");
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

TEST(SubirE2E, PuenteDetenido) {
    EntornoNorvek e;
    e.iniciarPuente();
    const std::string url = e.urlPuente();
    ASSERT_EQ(e.detenerPuente(), 0);
    Documentos docs(e);
    const auto s = e.correr({"subir", docs.escribir("a.pdf", "%PDF")}, {}, true);
    EXPECT_EQ(s.codigo, 3);
    EXPECT_EQ(s.error, "El servicio local NORVEK-OCR no responde en " + url +
                           ". Verifique el servicio NorvekOCR.\n");
}

TEST(SubirE2E, CredencialConSaltoDeLineaNoLlegaAUnaCabecera) {
    EntornoNorvek e;
    auto cfg = e.configBase();
    cfg["token"] = e.sandbox().token() + "\r\nX-Inyectada: si";
    e.escribirConfig(cfg);
    Documentos docs(e);
    const auto s = e.correr({"subir", docs.escribir("a.pdf", "%PDF")});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.error, "La credencial configurada no es válida.\n");
    EXPECT_TRUE(e.sandbox().solicitudes().empty());
}

}  // namespace
}  // namespace norvek::pruebas
