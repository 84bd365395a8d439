// Answers nested far deeper than any real one: the console reads them as
// answers that are not JSON, with the usual text and code, and never crashes.
#include <gtest/gtest.h>

#include "../unidad/servidor_prueba.hpp"
#include "entorno_norvek.hpp"
#include "pty.hpp"

namespace norvek::pruebas {
namespace {

using nlohmann::json;

// `ok` true, with `niveles` arrays nested under `clave`: the whole answer is
// `niveles` + 1 levels deep.
std::string anidada(const char* clave, std::size_t niveles) {
    return std::string(R"({"ok":true,"protocolo_agendamiento":"validado-idempotente-v2",)") +
           R"("registro_operaciones_disponible":true,"dias":[],")" + clave +
           "\":" + std::string(niveles, '[') + std::string(niveles, ']') + "}";
}

struct CasoProfundo {
    const char* nombre;
    std::size_t niveles;
    bool aceptada;
};

class JSONProfundo : public testing::TestWithParam<CasoProfundo> {
protected:
    JSONProfundo()
        : servidor_([this](const PeticionVista&) {
              return Guion{ServidorPrueba::respuesta(200, cuerpo_)};
          }) {}
    ServidorPrueba servidor_;
    std::string cuerpo_;
};

constexpr std::string_view kNoJSON = "El servidor no devolvió JSON válido.";

TEST_P(JSONProfundo, StatusDoctorImpresoraYAsistente) {
    const auto& c = GetParam();
    std::string base = servidor_.url("");
    while (base.ends_with('/')) base.pop_back();
    EntornoNorvek e({.configExtra = {{"base_url", base}}});

    cuerpo_ = anidada("cliente", c.niveles);
    const auto s = e.correr({"status", "--raw"});
    const auto d = e.correr({"doctor", "--raw"});
    cuerpo_ = anidada("dias", c.niveles);
    const auto p = e.correr({"chequeo-general", "dias"});
    // The wizard, on a terminal: its first call is the availability.
    auto t = TerminalPrueba::delEntorno(e, {"chequeo-general"});
    ASSERT_TRUE(t.esperar("Número de documento: ")) << t.mostrado();
    t.escribirLinea("1020304050");
    Salida a;
    a.codigo = t.esperarFin();
    a.error = t.mostrado();
    if (c.aceptada) {
        EXPECT_EQ(s.codigo, 0) << s.error;
        EXPECT_EQ(json::parse(s.salida)["cliente"].is_array(), true);
        EXPECT_EQ(d.codigo, 0) << d.salida;
        EXPECT_EQ(p.codigo, 0) << p.error;
        EXPECT_EQ(a.codigo, 5) << a.error;  // no day with free slots
        return;
    }
    EXPECT_EQ(s.codigo, 4);
    EXPECT_EQ(s.error, std::string(kNoJSON) + "\n");
    EXPECT_EQ(d.codigo, 4);
    EXPECT_EQ(json::parse(d.salida)["error"], kNoJSON);
    for (const Salida* r : {&p, static_cast<const Salida*>(&a)}) {
        EXPECT_EQ(r->codigo, 4) << r->salida << r->error;
        EXPECT_NE(r->error.find(kNoJSON), std::string::npos) << r->error;
    }
}

INSTANTIATE_TEST_SUITE_P(Tabla, JSONProfundo,
                         testing::Values(CasoProfundo{"EnElLimite", 63, true},
                                         CasoProfundo{"UnoMas", 64, false},
                                         CasoProfundo{"Cienmil", 100000, false}),
                         [](const testing::TestParamInfo<CasoProfundo>& i) {
                             return std::string(i.param.nombre);
                         });

// Through the bridge the same answer is refused the same way.
TEST(JSONProfundoPuente, StatusPorElPuente) {
    std::string cuerpo = anidada("cliente", 100000);
    ServidorPrueba servidor(
        [&cuerpo](const PeticionVista&) { return Guion{ServidorPrueba::respuesta(200, cuerpo)}; });
    std::string base = servidor.url("");
    while (base.ends_with('/')) base.pop_back();
    EntornoNorvek e({.configExtra = {{"base_url", base}}});
    e.iniciarPuente();
    const auto s = e.correr({"status", "--raw"}, {}, true);
    EXPECT_NE(s.codigo, 0);
    EXPECT_LT(s.codigo, 128) << "terminado por una señal";
    EXPECT_EQ(s.salida, "");
    const auto d = e.correr({"doctor", "--raw"}, {}, true);
    EXPECT_LT(d.codigo, 128) << "terminado por una señal";
    EXPECT_EQ(json::parse(d.salida)["ok"], false);
}

}  // namespace
}  // namespace norvek::pruebas
