// The client examples of docs/api-puente.md, taken from the document itself and
// run against the real bridge in front of the sandbox, so that what the
// back-end developers copy works. Only the port changes; the environment names
// a proxy that does not exist, exempted by the NO_PROXY the document advises.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "entorno_norvek.hpp"

namespace norvek::pruebas {
namespace {

struct Lenguaje {
    std::string etiqueta;  // in the document's "<!-- probado: X -->" marker
    std::string archivo;   // the name the example is written to
    std::string orden;     // the command that runs it, in its folder
};

// The example the marker `etiqueta` introduces: the fenced block right after it.
std::string ejemploDelDocumento(const std::string& etiqueta) {
    std::ifstream f(std::string(NORVEK_FUENTES) + "/docs/api-puente.md");
    std::stringstream s;
    s << f.rdbuf();
    const std::string doc = s.str();
    const std::string marca = "<!-- probado: " + etiqueta + " -->\n```";
    const auto m = doc.find(marca);
    if (m == std::string::npos) return "";
    const auto inicio = doc.find('\n', m + marca.size());
    const auto fin = doc.find("\n```", inicio);
    if (inicio == std::string::npos || fin == std::string::npos) return "";
    return doc.substr(inicio + 1, fin - inicio);
}

std::string reemplazarTodo(std::string t, const std::string& de, const std::string& a) {
    for (auto p = t.find(de); p != std::string::npos; p = t.find(de, p + a.size()))
        t.replace(p, de.size(), a);
    return t;
}

class EjemplosAPI : public testing::TestWithParam<Lenguaje> {};

TEST_P(EjemplosAPI, ElEjemploDelDocumentoFuncionaContraElPuente) {
    const auto& l = GetParam();
    const std::string ejemplo = ejemploDelDocumento(l.etiqueta);
    ASSERT_FALSE(ejemplo.empty()) << "docs/api-puente.md no tiene el ejemplo " << l.etiqueta;
    ASSERT_NE(ejemplo.find("127.0.0.1:8585"), std::string::npos) << ejemplo;

    EntornoNorvek e({.sandbox = {.argumentos = {"--hoy", "2025-03-10"}}});
    e.iniciarPuente();
    const std::string hostPuerto = e.urlPuente().substr(std::string("http://").size());

    CarpetaTemporal carpeta;
    {
        std::ofstream(carpeta.ruta() + "/" + l.archivo)
            << reemplazarTodo(ejemplo, "127.0.0.1:8585", hostPuerto);
        std::ofstream(carpeta.ruta() + "/orden.pdf") << "%PDF-1.4 orden medica CUPS 890701\n";
    }
    const std::string nada = "http://127.0.0.1:9";  // nothing listens there
    Opciones o{.entorno = {"http_proxy=" + nada, "HTTP_PROXY=" + nada, "ALL_PROXY=" + nada,
                           "all_proxy=" + nada, "NO_PROXY=127.0.0.1,localhost,::1",
                           "no_proxy=127.0.0.1,localhost,::1", "HOME=" + carpeta.ruta(),
                           "GOCACHE=" + carpeta.ruta() + "/go-cache",
                           "GOPATH=" + carpeta.ruta() + "/go", "GOFLAGS=", "GO111MODULE=auto"},
               .limiteSegundos = 180};
    const auto s =
        correrPrograma("/bin/sh", {"-c", "cd '" + carpeta.ruta() + "' && exec " + l.orden}, o);
    ASSERT_EQ(s.codigo, 0) << s.salida << s.error;
    EXPECT_NE(s.salida.find("\"dias\""), std::string::npos) << s.salida;
    EXPECT_NE(s.salida.find("\"url\""), std::string::npos) << s.salida;

    // The remote service got the document once, with its key and both fields.
    int documentos = 0;
    for (const auto& r : e.sandbox().solicitudes()) {
        if (r["ruta"] != "/api/v1/norvek-ocr/subir-documento") continue;
        ++documentos;
        EXPECT_EQ(r["encabezados"]["idempotency-key"], "orden-2025-000123-a") << r.dump();
        ASSERT_TRUE(r["multipart"].is_array()) << r.dump();
        ASSERT_EQ(r["multipart"].size(), 2u) << r.dump();
        EXPECT_EQ(r["multipart"][0]["nombre"], "tipo");
        EXPECT_EQ(r["multipart"][0]["valor"], "orden");
        EXPECT_EQ(r["multipart"][1]["nombre"], "archivo");
        EXPECT_EQ(r["multipart"][1]["archivo"], "orden.pdf");
        EXPECT_EQ(r["multipart"][1]["tipo_contenido"], "application/pdf");
    }
    EXPECT_EQ(documentos, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Documento, EjemplosAPI,
    testing::Values(Lenguaje{"curl", "ejemplo.sh", "sh -e ejemplo.sh"},
                    Lenguaje{"python", "ejemplo.py", "/usr/bin/python3 ejemplo.py"},
                    Lenguaje{"node", "ejemplo.mjs", "node ejemplo.mjs"},
                    Lenguaje{"php", "ejemplo.php", "php ejemplo.php"},
                    Lenguaje{"java", "Ejemplo.java", "java Ejemplo.java"},
                    Lenguaje{"go", "ejemplo.go", "go run ejemplo.go"}),
    [](const testing::TestParamInfo<Lenguaje>& i) { return i.param.etiqueta; });

}  // namespace
}  // namespace norvek::pruebas
