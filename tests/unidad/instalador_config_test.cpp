// The installer's configuration: where the token comes from, and what is
// written over an existing configuration.
#include "instalador/configuracion.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

namespace norvek {
namespace {

using json = nlohmann::json;

// The case conCRLFEnTrozos spells this same text out in two pieces, so a change here has to be
// made there too.
constexpr std::string_view kToken = "token-de-pruebas-0123456789abcdef";

// A console whose answers are given in order (none for Ctrl+C), or standard
// input given in pieces.
struct Fuente {
    bool consola = true;
    // An entry without a value interrupts at that question, and so does running out of entries. A
    // test that lists too few answers therefore sees an interruption, not a hang.
    std::deque<std::optional<std::string>> respuestas;
    std::deque<std::string> trozos;
    int preguntas = 0;
    std::string error;
    // The largest size asked for in one read, kept so that a test can check that input is read in
    // bounded amounts.
    std::size_t mayorLectura = 0;

    // The callbacks hold `this`, so the Fuente must outlive the source it hands out. They come in
    // a fixed order: whether there is a console, ask, read, write an error.
    FuenteToken fuente() {
        return {[this] { return consola; },
                [this](std::string_view p) -> std::optional<std::string> {
                    // The prompt is checked here, so every question in every test has to use the
                    // same text.
                    EXPECT_EQ(p, textos::kPideToken);
                    ++preguntas;
                    if (respuestas.empty()) return std::nullopt;
                    auto r = respuestas.front();
                    respuestas.pop_front();
                    return r;
                },
                [this](std::size_t maximo) {
                    mayorLectura = std::max(mayorLectura, maximo);
                    // An empty string stands for the end of the input; a piece in the queue should
                    // therefore not be empty unless the test means to end it there.
                    if (trozos.empty()) return std::string();
                    std::string t = trozos.front();
                    trozos.pop_front();
                    if (t.size() > maximo) {
                        // The rest goes back to the front before the piece is cut, so the next
                        // read goes on where this one stopped and no byte is lost. Cutting first
                        // would leave nothing to put back.
                        trozos.push_front(t.substr(maximo));
                        t.resize(maximo);
                    }
                    return t;
                },
                [this](std::string_view t) { error += t; }};
    }
};

// What is expected on the error output for one refused console answer; two refusals give it twice.
const std::string kNoValido = std::string(textos::kTokenNoValido) + "\n";

TEST(InstaladorToken, LaConsolaPreguntaHastaUnTokenValido) {
    Fuente f;
    // The first answer is refused as too short and the second for its inner space. The third is
    // accepted although two spaces follow it, because the console's answer is trimmed at the end.
    f.respuestas = {"corto", "con espacio 0123456789abcdef", std::string(kToken) + "  "};
    const auto t = obtenerToken(false, f.fuente());
    ASSERT_TRUE(t);
    // The result has two layers: the outer one tells success from error, the inner one tells a
    // token from none. Hence `*t` is compared with an optional.
    EXPECT_EQ(*t, std::optional<std::string>(kToken));
    EXPECT_EQ(f.preguntas, 3);
    EXPECT_EQ(f.error, kNoValido + kNoValido);
}

TEST(InstaladorToken, TresRespuestasMalasOInterrumpirTerminan) {
    Fuente f;
    // The fourth answer is valid but must never be asked for: after three refusals the call gives
    // up, so `preguntas` stays at 3.
    f.respuestas = {"", "a", "b", std::string(kToken)};
    auto t = obtenerToken(false, f.fuente());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().mensaje(), textos::kSinTokenValido);
    EXPECT_EQ(f.preguntas, 3);

    Fuente g;
    // The interruption comes at the second question, while attempts remain. It has to come back as
    // an interruption, not as the error for having no valid token.
    g.respuestas = {"corto", std::nullopt};
    t = obtenerToken(false, g.fuente());
    ASSERT_FALSE(t);
    EXPECT_TRUE(esInterrumpida(t.error()));
    // A token too long for the rules is refused too.
    Fuente h;
    // The limit is inclusive: kMaximoToken + 1 characters are refused and the question is asked
    // again, while exactly kMaximoToken are accepted.
    h.respuestas = {std::string(kMaximoToken + 1, 'x'), std::string(kMaximoToken, 'x')};
    t = obtenerToken(false, h.fuente());
    ASSERT_TRUE(t);
    EXPECT_EQ(**t, std::string(kMaximoToken, 'x'));
}

// A valid token waits both as an answer and on the input, yet a silent run on a console takes
// neither. It succeeds with an empty inner optional, which is not an error.
TEST(InstaladorToken, SilenciosoEnConsolaNoPregunta) {
    Fuente f;
    f.respuestas = {std::string(kToken)};
    f.trozos = {std::string(kToken)};
    const auto t = obtenerToken(true, f.fuente());
    ASSERT_TRUE(t);
    EXPECT_FALSE(*t);
    EXPECT_EQ(f.preguntas, 0);
}

struct CasoEntrada {
    const char* nombre;
    std::deque<std::string> trozos;
    std::optional<std::string> token;  // none: no token
    // When true the call must fail with kTokenEntradaNoValido, and `token` is not looked at.
    bool falla = false;
};

class InstaladorTokenEntrada : public testing::TestWithParam<CasoEntrada> {};

TEST_P(InstaladorTokenEntrada, SeLeeUnaVezYSinElFinDeLinea) {
    const auto& c = GetParam();
    // Without a console the silent option changes nothing, so both values must give the same
    // result. The source is built anew each time because reading uses up its pieces.
    for (const bool silencioso : {true, false}) {
        Fuente f;
        f.consola = false;
        f.trozos = c.trozos;
        const auto t = obtenerToken(silencioso, f.fuente());
        EXPECT_EQ(f.preguntas, 0);
        // The longest token with its CRLF takes kMaximoToken + 2 bytes, so it fits within this
        // bound, while the input of 1 << 20 bytes can never be asked for in one read.
        EXPECT_LE(f.mayorLectura, kMaximoToken + 3);
        if (c.falla) {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error().mensaje(), textos::kTokenEntradaNoValido);
            // There is no token to compare after an error; the loop still has to try the other
            // value of `silencioso`.
            continue;
        }
        ASSERT_TRUE(t) << t.error().mensaje();
        EXPECT_EQ(*t, c.token);
    }
}

// One line ending, LF or CRLF, is removed even when CR and LF arrive in different pieces. A second
// one makes the input invalid, and so does a trailing space, which the console would have trimmed.
// No input, or a line ending alone, is success without a token rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorTokenEntrada,
    testing::Values(
        CasoEntrada{"nada", {}, std::nullopt},
        CasoEntrada{"soloFinDeLinea", {"\r\n"}, std::nullopt},
        CasoEntrada{"conLF", {std::string(kToken) + "\n"}, std::string(kToken)},
        CasoEntrada{"conCRLFEnTrozos",
                    {"token-de-", "pruebas-0123456789abcdef\r", "\n"},
                    std::string(kToken)},
        CasoEntrada{"sinFinDeLinea", {std::string(kToken)}, std::string(kToken)},
        CasoEntrada{"dosLineas", {std::string(kToken) + "\n\n"}, std::nullopt, true},
        CasoEntrada{"espacioAlFinal", {std::string(kToken) + " \n"}, std::nullopt, true},
        CasoEntrada{"corto", {"corto\n"}, std::nullopt, true},
        CasoEntrada{"justoElMaximo",
                    {std::string(kMaximoToken, 'x') + "\r\n"},
                    std::string(kMaximoToken, 'x')},
        CasoEntrada{"unoDeMas", {std::string(kMaximoToken + 1, 'x')}, std::nullopt, true},
        CasoEntrada{"muyLargo", {std::string(1 << 20, 'x')}, std::nullopt, true}),
    [](const auto& i) { return std::string(i.param.nombre); });

struct CasoCombinar {
    const char* nombre;
    // Without a value there is no configuration yet, and the call receives a null pointer.
    std::optional<json> actual;
    opcionesComunes opciones;
    std::optional<std::string> token;
    bool escribir;
    // The keys changed because of an option, in order. The token and the default address are
    // written without being listed here.
    std::vector<std::string> actualizados;
    json resultado;  // the file written, when written
};

class InstaladorCombinar : public testing::TestWithParam<CasoCombinar> {};

TEST_P(InstaladorCombinar, SoloCambiaLoQueSeDio) {
    const auto& c = GetParam();
    const auto r = combinarConfig(c.actual ? &*c.actual : nullptr, c.opciones, c.token);
    EXPECT_EQ(r.escribir, c.escribir);
    EXPECT_EQ(r.actualizados, c.actualizados);
    // When nothing is to be written the content must be empty, and the case's `resultado` is
    // ignored.
    if (!c.escribir) {
        EXPECT_EQ(r.contenido, "");
        return;
    }
    ASSERT_TRUE(r.contenido.ends_with("\n"));
    // The text is parsed before comparing, so key order and spacing are free; only the final
    // newline is fixed.
    EXPECT_EQ(json::parse(r.contenido), c.resultado);
}

// No option touches `endpoint_estado` or `n`, so they show whether unrelated keys survive a merge.
const json kExistente = {{"token", "t0ken-existente-0123"},
                         {"base_url", "https://a.example"},
                         {"endpoint_estado", "https://a.example/e"},
                         {"n", 1}};

INSTANTIATE_TEST_SUITE_P(
    Tabla, InstaladorCombinar,
    testing::Values(
        CasoCombinar{"nuevaConLoPredeterminado",
                     std::nullopt,
                     {},
                     std::string(kToken),
                     true,
                     {},
                     {{"token", kToken}, {"base_url", "https://api.norvek-ocr.com"}}},
        CasoCombinar{
            "nuevaConOpciones",
            std::nullopt,
            {.url = "https://b.example", .proxy = "http://p:3128"},
            std::string(kToken),
            true,
            {"base_url", "proxy"},
            {{"token", kToken}, {"base_url", "https://b.example"}, {"proxy", "http://p:3128"}}},
        CasoCombinar{"sinTokenConservaLoDemas",
                     json{{"base_url", "https://a.example"}, {"token", 5}, {"n", 1}},
                     {},
                     std::string(kToken),
                     true,
                     {},
                     {{"token", kToken}, {"base_url", "https://a.example"}, {"n", 1}}},
        CasoCombinar{"existenteSinOpciones", kExistente, {}, std::nullopt, false, {}, {}},
        CasoCombinar{"existenteConLaMismaURL",
                     kExistente,
                     {.url = "https://a.example"},
                     std::nullopt,
                     false,
                     {},
                     {}},
        CasoCombinar{"existenteConOtraURL",
                     kExistente,
                     {.url = "https://b.example"},
                     std::nullopt,
                     true,
                     {"base_url"},
                     {{"token", "t0ken-existente-0123"},
                      {"base_url", "https://b.example"},
                      {"endpoint_estado", "https://a.example/e"},
                      {"n", 1}}},
        CasoCombinar{"existenteConProxy",
                     kExistente,
                     {.proxy = "http://p:3128"},
                     std::nullopt,
                     true,
                     {"proxy"},
                     {{"token", "t0ken-existente-0123"},
                      {"base_url", "https://a.example"},
                      {"endpoint_estado", "https://a.example/e"},
                      {"n", 1},
                      {"proxy", "http://p:3128"}}},
        CasoCombinar{"proxyQueNoEraTexto",
                     json{{"token", "t0ken-existente-0123"}, {"proxy", 8080}},
                     {.proxy = "http://p:3128"},
                     std::nullopt,
                     true,
                     {"proxy"},
                     {{"token", "t0ken-existente-0123"}, {"proxy", "http://p:3128"}}}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(InstaladorOpcionesConfig, URLYProxySeComprueban) {
    EXPECT_TRUE(validarOpcionesConfig({}));
    EXPECT_TRUE(validarOpcionesConfig({.url = "https://b.example", .proxy = "http://p:3128"}));
    // Plain HTTP passes here because the host is loopback; the same scheme with b.example is
    // refused just below.
    EXPECT_TRUE(validarOpcionesConfig({.url = "http://127.0.0.1:8080"}));
    auto r = validarOpcionesConfig({.url = "http://b.example"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(),
              "Use HTTPS; HTTP solo está permitido en loopback, sin credenciales en la URL.");
    // HTTPS is right here, but port 0 makes the address itself invalid, which has its own message.
    r = validarOpcionesConfig({.url = "https://b.example:0"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "URL inválida.");
    r = validarOpcionesConfig({.proxy = "socks5://p:1080"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "Proxy inválido: use http://servidor:puerto.");
}

// The service's entry is the last one and appears only when a SID is given; the two entries before
// it do not change.
TEST(InstaladorOpcionesConfig, ListaDelArchivoNuevo) {
    EXPECT_EQ(sddlArchivoConfig("S-1-5-80-1"),
              "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;S-1-5-80-1)");
    EXPECT_EQ(sddlArchivoConfig(""), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
}

}  // namespace
}  // namespace norvek
