// The OpenAPI description of the bridge's local API stays true to the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "errores/errores.hpp"
#include "puente/puente.hpp"
#include "remoto/json.hpp"
#include "remoto/rutas.hpp"

namespace norvek {
namespace {

// Holds the written documentation against the program in both directions. The API tests read
// docs/openapi.json, put each documented method and path to a bridge built without a
// configuration, then go back from the route table to the description and the guide. The operator
// tests scan the sources for text constants, cut each message into its fixed pieces and look for
// those pieces in docs/operador.md. The kClasificadas list decides how strictly a constant is
// looked for, and a constant outside it must be in the troubleshooting table. Files are found
// under NORVEK_FUENTES, so the tests need the source tree at run time.
json::Valor leerDocumento() {
    std::ifstream f(std::string(NORVEK_FUENTES) + "/docs/openapi.json");
    std::stringstream s;
    s << f.rdbuf();
    auto v = json::leer(s.str());
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function
    // and this one returns a value.
    EXPECT_TRUE(v.has_value());
    return v ? *v : json::Valor::object();
}

// Precondition: only the letters a to z. The shift by 'A' - 'a' turns "get" into "GET" but would
// turn any other character into an unrelated one, so each key under a path of the description has
// to be a lowercase method name.
std::string metodoEnMayusculas(std::string m) {
    for (auto& c : m) c = static_cast<char>(c - 'a' + 'A');
    return m;
}

// What the server does with a request whose header passes the guard.
std::variant<unsigned, std::string> rutaDelServidor(puente& p, const std::string& metodo,
                                                    const std::string& ruta) {
    // Only this header is handed over. The length of 2 announces a body that is never supplied,
    // since the plan is asked for before any body is read.
    CabeceraLocal c{
        metodo,
        ruta,
        {{"Host", "127.0.0.1"}, {"Content-Length", "2"}, {"Content-Type", "application/json"}}};
    auto plan = p.ServeHTTP(c);
    // An immediate plan is reduced to its status. Whatever other plan comes back counts as
    // "reenvio", so callers can tell answered from forwarded but not one kind of forwarding from
    // another.
    if (auto* i = std::get_if<PlanInmediato>(&plan)) return i->respuesta.estado;
    return std::string("reenvio");
}

// Goes from the document to the server first and from the server's routes to the document second.
// The first pass catches a documented route that is gone, the second a served route nobody
// described.
TEST(DocumentacionAPI, CadaRutaDocumentadaExisteYNingunaFalta) {
    const auto doc = leerDocumento();
    // The configuration path does not exist, which is what makes the health routes answer 503
    // below. Nothing is sent: the test only asks for plans.
    auto p = nuevoPuente("/nonexistent/config.json", 8585);
    // Pairs of uppercase method and path as documented, with "{clave}" still in it, so that the
    // second pass can look up its own templates unchanged.
    std::set<std::pair<std::string, std::string>> documentadas;
    for (const auto& [ruta, item] : doc["paths"].items()) {
        for (const auto& [metodo, op] : item.items()) {
            std::string destino = ruta;
            // A real request carries a key and not the template, so the 7 characters of "{clave}"
            // give way to a sample key. A path without the placeholder goes as it is.
            if (const auto llave = destino.find("{clave}"); llave != std::string::npos)
                destino.replace(llave, 7, "clave-de-ejemplo-0001");
            const std::string m = metodoEnMayusculas(metodo);
            documentadas.insert({m, ruta});
            // Health answers 503 here (no configuration); every other route is forwarded.
            const auto r = rutaDelServidor(*p, m, destino);
            // std::get throws if the variant holds the string, so these two branches also demand
            // that the bridge answered by itself and did not forward.
            if (ruta == "/" || ruta == "/v1/health") {
                EXPECT_EQ(std::get<unsigned>(r), 503u) << m << " " << ruta;
            } else if (ruta == kLocalMetricas) {
                // The bridge answers it itself, configuration or not.
                EXPECT_EQ(std::get<unsigned>(r), 200u) << m << " " << ruta;
            } else {
                // The order of the two operands matters: std::get<unsigned> is reached only once
                // the variant is known not to hold the string. A 415 still proves that the route
                // exists, because an unknown one gives 404.
                EXPECT_TRUE(std::holds_alternative<std::string>(r) ||
                            std::get<unsigned>(r) == 415u)  // a JSON header on a document route
                    << m << " " << ruta;
            }
            EXPECT_TRUE(op.contains("responses")) << ruta;
        }
    }
    // Every bridge path the route table gives, and those the bridge answers itself, in each
    // method the server serves it with, is in the OpenAPI description and in the
    // routes table of the guide.
    const std::string guia = [] {
        // A guide that cannot be opened reads as empty text, and then each lookup below fails and
        // names the row it wanted.
        std::ifstream f(std::string(NORVEK_FUENTES) + "/docs/api-puente.md");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }();
    // These four paths are added by hand because the loop over kRutas does not supply them. The
    // minimum count at the end of the test adds the same 4, so the two change together.
    std::vector<std::string> caminos{"/", std::string(kLocalSalud), std::string(kLocalMetricas),
                                     std::string(kLocalOperaciones) + "{clave}"};
    for (const auto& r : kRutas) {
        // An alias is a path of its own here: it needs its own entry in the description and its
        // own row in the guide.
        caminos.emplace_back(r.local);
        if (!r.alias.empty()) caminos.emplace_back(r.alias);
    }
    int servidas = 0;
    for (const auto& camino : caminos) {
        std::string destino = camino;
        if (const auto llave = destino.find("{clave}"); llave != std::string::npos)
            destino.replace(llave, 7, "clave-de-ejemplo-0001");
        // Only these two methods are tried. A route served under another method alone would go
        // unnoticed here, so a new method has to be added to this list.
        for (const std::string m : {"GET", "POST"}) {
            const auto r = rutaDelServidor(*p, m, destino);
            // 404 is the one answer read as "not served with this method". Other statuses, such as
            // 503 without a configuration or 415 for the content type, still mean that the route
            // is there and must be documented.
            if (std::holds_alternative<unsigned>(r) && std::get<unsigned>(r) == 404u) continue;
            ++servidas;
            // Looks up the template `camino`, not `destino`: the sample key appears in the request
            // only.
            EXPECT_TRUE(documentadas.contains({m, camino}))
                << m << " " << camino << " falta en docs/openapi.json";
            // The text sought is the start of a table cell, as in "| `GET /`". The closing
            // backtick keeps a short path from being satisfied by the row of a longer one that
            // begins the same way.
            EXPECT_NE(guia.find("| `" + m + " " + camino + "`"), std::string::npos)
                << m << " " << camino << " falta en la tabla de rutas de docs/api-puente.md";
        }
    }
    // Guards against a loop that skips too much. It is a lower limit, one method for each route
    // and each of the four extra paths; aliases and second methods push the count above it.
    EXPECT_GE(servidas, static_cast<int>(kRutas.size()) + 4);
    // Undocumented method and path pairs are not served.
    EXPECT_EQ(std::get<unsigned>(rutaDelServidor(*p, "GET", "/v1/procesar")), 404u);
    EXPECT_EQ(std::get<unsigned>(rutaDelServidor(*p, "DELETE", "/v1/soat/solicitud/x")), 404u);
}

// Checks one direction: an example in the description must be a message of this set. A message of
// the set that no example shows is not reported.
TEST(DocumentacionAPI, LosMensajesDeEjemploSonLosDelServidor) {
    const auto doc = leerDocumento();
    // Built from the server's own constants, so rewording one makes the old example fail. The last
    // entry is a literal and has to be kept in step by hand.
    const std::set<std::string> delServidor{std::string(textos::kSoloLocales),
                                            std::string(textos::kRutaNoEncontrada),
                                            std::string(textos::kClaveOperacionInvalida),
                                            std::string(textos::kContentLength),
                                            std::string(textos::kCuerpoNoObjeto),
                                            std::string(textos::kCargaAgotada),
                                            std::string(textos::kFueraDeLimite),
                                            std::string(textos::kRequiereJSON),
                                            std::string(textos::kRequiereMultipart),
                                            std::string(textos::kConfigNoDisponible),
                                            std::string(textos::kDemasiadasSolicitudes),
                                            std::string(textos::kActualizarProtocolo),
                                            "No se obtuvo respuesta del servidor."};
    int vistos = 0;
    for (const auto& [nombre, r] : doc["components"]["responses"].items()) {
        const auto& contenido = r["content"]["application/json"];
        // A response without an example has no message to compare and is passed over; the count
        // after the loop makes sure that not all of them were.
        if (!contenido.contains("example")) continue;
        const std::string error = contenido["example"]["error"];
        EXPECT_TRUE(delServidor.contains(error)) << nombre << ": " << error;
        ++vistos;
    }
    EXPECT_GT(vistos, 0);
}

}  // namespace
}  // namespace norvek

namespace norvek {
namespace {

// ---- The operator's guide holds every message the program can print to an operator.

std::string leerTexto(const std::filesystem::path& ruta) {
    // Binary mode keeps the bytes as they are on disk, where text mode on Windows would translate
    // line ends. A file that cannot be opened gives an empty string.
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A string constant of the sources: `constexpr std::string_view kName = "..." "...";`.
// The version macro inside one stands as a NUL, like a placeholder.
struct ConstanteTexto {
    std::string archivo;  // relative to src/
    // With its leading k, as kClasificadas spells it.
    std::string nombre;
    // The adjacent literals joined and their escapes decoded, so it compares with the guide as the
    // operator would read it.
    std::string valor;
};

// The literal starting at `t[i]` (its opening quote), decoded; `i` ends past it.
std::string leerLiteral(const std::string& t, std::size_t& i) {
    std::string r;
    // Starts after the opening quote and stops at the first quote that is not escaped. A ';'
    // inside the literal is plain text here, which is why the caller does not look for the end of
    // the declaration by itself.
    for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] != '\\') {
            r += t[i];
            continue;
        }
        // Steps onto the escaped character, so that the quote in \" is consumed here and does not
        // end the loop.
        const char c = t[++i];
        if (c == 'n') {
            r += '\n';
        } else if (c == 't') {
            r += '\t';
        } else if (c == 'x') {
            unsigned v = 0;
            // Takes hexadecimal digits for as long as they follow, as C++ does: \xC3 gives 12 * 16
            // + 3 = 195, one byte of a UTF-8 character.
            while (i + 1 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 1])))
                v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, t[++i]), nullptr, 16));
            r += static_cast<char>(v);
        } else {
            // Covers \" and \\, where the character stands for itself. Another escape with a
            // meaning of its own needs a branch above before the sources use it in a message.
            r += c;
        }
    }
    // Moves past the closing quote, so the caller goes on with the next literal or the ';'.
    ++i;
    return r;
}

// Every constant under src/ whose value is made only of string literals and the
// version; the platform layer's texts stand in for the operating system's own.
std::vector<ConstanteTexto> constantesDeTexto() {
    const std::filesystem::path raiz = std::filesystem::path(NORVEK_FUENTES) / "src";
    // Ends in the k of the name, so a constant is found only if it is declared with exactly this
    // spacing and a name that starts with k.
    const std::string marca = "constexpr std::string_view k";
    std::vector<ConstanteTexto> r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(raiz)) {
        // The generic form has forward slashes on Windows too, which the "plataforma/" test and
        // the paths in kClasificadas depend on.
        const auto rel = std::filesystem::relative(e.path(), raiz).generic_string();
        const auto ext = e.path().extension();
        if (!e.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
        if (rel.starts_with("plataforma/")) continue;
        const std::string t = leerTexto(e.path());
        for (auto p = t.find(marca); p != std::string::npos; p = t.find(marca, p + 1)) {
            // Goes back one character, onto the k that ends the mark, so that the name keeps it.
            std::size_t i = p + marca.size() - 1;
            std::size_t fin = i;
            while (fin < t.size() &&
                   (std::isalnum(static_cast<unsigned char>(t[fin])) || t[fin] == '_'))
                ++fin;
            ConstanteTexto c{rel, t.substr(i, fin - i), ""};
            i = t.find_first_not_of(" \n", fin);
            // The name must be followed by '=' directly. An array, where '[' comes next, is left
            // out.
            if (i == std::string::npos || t[i] != '=') continue;
            bool literal = false, otraCosa = false;
            // Walks the value piece by piece up to the ';'. If the text runs out first, the
            // position becomes npos, which also ends the loop.
            for (i = t.find_first_not_of(" \n", i + 1); i < t.size() && t[i] != ';';
                 i = t.find_first_not_of(" \n", i)) {
                if (t[i] == '"') {
                    c.valor += leerLiteral(t, i);
                    literal = true;
                } else if (t.compare(i, 14, "NORVEK_VERSION") == 0) {
                    // One NUL takes the place of the version, and piezas() later cuts the message
                    // there. The guide therefore need not name a version.
                    c.valor += '\0';
                    // 14 is the length of "NORVEK_VERSION".
                    i += 14;
                } else {
                    // Another constant, a call or a raw literal's R prefix ends the reading, since
                    // the value can no longer be told from the text alone.
                    otraCosa = true;
                    break;
                }
            }
            // At least one literal is required, so a constant that is the version macro alone is
            // not collected.
            if (literal && !otraCosa) r.push_back(std::move(c));
        }
    }
    return r;
}

// The fixed pieces of a message: the text between its placeholders (%s, %d, %3d,
// the version), each without the spaces and line breaks around it.
std::vector<std::string> piezas(const std::string& mensaje, bool tambienLineas) {
    std::vector<std::string> r;
    std::string actual;
    // Ends the current piece and starts an empty one. A piece of nothing but spaces and line
    // breaks is dropped, so two placeholders in a row leave no empty piece between them.
    auto cerrar = [&] {
        const auto a = actual.find_first_not_of(" \n");
        if (a != std::string::npos)
            r.push_back(actual.substr(a, actual.find_last_not_of(" \n") - a + 1));
        actual.clear();
    };
    for (std::size_t i = 0; i < mensaje.size(); ++i) {
        // For "%3d", j skips the 3 and stops at the d; i then takes that position and the loop
        // steps past it. A '%' that does not lead to s or d stays in the text as an ordinary
        // character.
        if (mensaje[i] == '%' && i + 1 < mensaje.size()) {
            std::size_t j = i + 1;
            while (j < mensaje.size() && std::isdigit(static_cast<unsigned char>(mensaje[j]))) ++j;
            if (j < mensaje.size() && (mensaje[j] == 's' || mensaje[j] == 'd')) {
                cerrar();
                i = j;
                continue;
            }
        }
        // Without tambienLineas a line break inside a piece stays in it and must then match the
        // guide literally; with it, each line becomes a piece of its own.
        if (mensaje[i] == '\0' || (tambienLineas && mensaje[i] == '\n')) {
            cerrar();
            continue;
        }
        actual += mensaje[i];
    }
    // The text after the last placeholder has nothing behind it to close it.
    cerrar();
    return r;
}

// Whether `texto` holds the pieces in their order.
bool enOrden(std::string_view texto, const std::vector<std::string>& p) {
    // Each search starts where the previous piece ended, so pieces can neither overlap nor swap
    // places. With no pieces the answer is true.
    std::size_t desde = 0;
    for (const auto& x : p) {
        const auto j = texto.find(x, desde);
        if (j == std::string_view::npos) return false;
        desde = j + x.size();
    }
    return true;
}

// The code spans of the table rows of the troubleshooting section.
std::vector<std::string> mensajesDeLaTabla(const std::string& guia) {
    std::vector<std::string> r;
    // The leading line break ties the heading to the start of a line, so a mention of it within a
    // sentence does not count.
    const auto inicio = guia.find("\n## Solución de problemas");
    EXPECT_NE(inicio, std::string::npos);
    // Reads from the heading to the end of the guide, so table rows of later sections count too.
    // Without the heading the whole guide is read, with the failure already recorded.
    std::stringstream s(guia.substr(inicio == std::string::npos ? 0 : inicio));
    for (std::string linea; std::getline(s, linea);) {
        if (!linea.starts_with("|")) continue;
        // Takes backticks in pairs. Setting a to the closing one makes the next search begin after
        // it, so the text between two spans is not taken for a span; an unpaired backtick ends the
        // row.
        for (auto a = linea.find('`'); a != std::string::npos; a = linea.find('`', a + 1)) {
            const auto b = linea.find('`', a + 1);
            if (b == std::string::npos) break;
            r.push_back(linea.substr(a + 1, b - a - 1));
            a = b;
        }
    }
    return r;
}

// Constants that are not messages to an operator, and output that the guide
// shows in its examples instead of its troubleshooting table.
enum class Uso { noEsMensaje, salida };
// File and name together are the key, because names repeat: kAyuda and kPalabra each occur in
// three commands with separate entries.
struct Clasificada {
    std::string_view archivo, nombre;
    // noEsMensaje asks nothing of the guide; salida asks for the text anywhere in it, not just in
    // the troubleshooting rows.
    Uso uso;
};
// A new text constant that is not entered here is held to the strictest check, a row in the
// troubleshooting table. An entry must also match a constant the scan finds, so renaming or moving
// one means changing its line here.
constexpr Clasificada kClasificadas[] = {
    // Names, paths, access lists, protocol words, and the usage texts that `ayuda` prints whole.
    {"base/caracteres.cpp", "kReemplazo", Uso::noEsMensaje},
    {"chequeo/chequeo.cpp", "kPalabra", Uso::noEsMensaje},
    {"chequeo/chequeo.cpp", "kAyuda", Uso::noEsMensaje},
    {"config/config.cpp", "kBOM", Uso::noEsMensaje},
    {"config/config.cpp", "kFirmaAusente", Uso::noEsMensaje},
    {"config/config.hpp", "kVariableConfig", Uso::noEsMensaje},
    {"config/config.hpp", "kVariableDatos", Uso::noEsMensaje},
    {"config/config.hpp", "kCarpetaNorvek", Uso::noEsMensaje},
    {"config/config.hpp", "kArchivoConfig", Uso::noEsMensaje},
    {"config/descubrimiento.hpp", "kArchivoDescubrimiento", Uso::noEsMensaje},
    {"config/descubrimiento.hpp", "kInstaladoPor", Uso::noEsMensaje},
    {"config/descubrimiento.hpp", "kSDDLDescubrimiento", Uso::noEsMensaje},
    {"config/descubrimiento.hpp", "kSDDLServicioDescubrimiento", Uso::noEsMensaje},
    {"constantes/constantes.hpp", "kNombreServicio", Uso::noEsMensaje},
    {"constantes/constantes.hpp", "kLineaVersion", Uso::noEsMensaje},
    {"constantes/constantes.hpp", "kUserAgent", Uso::noEsMensaje},
    {"constantes/constantes.hpp", "kMotor", Uso::noEsMensaje},
    {"constantes/constantes.hpp", "kPrefijoAPI", Uso::noEsMensaje},
    {"constantes/constantes.hpp", "kURLBasePredeterminada", Uso::noEsMensaje},
    {"documentos/comando.cpp", "kAyuda", Uso::noEsMensaje},
    {"documentos/comando.cpp", "kPalabra", Uso::noEsMensaje},
    {"documentos/multipart.cpp", "kTipoPredeterminado", Uso::noEsMensaje},
    {"instalador/configuracion.cpp", "kSufijoTemporal", Uso::noEsMensaje},
    {"instalador/configuracion.cpp", "kSDDLArchivoConfigNuevo", Uso::noEsMensaje},
    {"instalador/configuracion.cpp", "kSDDLServicioArchivoConfig", Uso::noEsMensaje},
    {"instalador/instalador.hpp", "kURLPuenteBase", Uso::noEsMensaje},
    {"instalador/instalar.cpp", "kSufijoNuevo", Uso::noEsMensaje},
    {"instalador/instalar.cpp", "kNpm", Uso::noEsMensaje},
    {"instalador/instalar.cpp", "kRutaConector", Uso::noEsMensaje},
    {"instalador/instalar.cpp", "kVersionConector", Uso::noEsMensaje},
    {"instalador/instalar.cpp", "kExtensionConector", Uso::noEsMensaje},
    {"instalador/instalar.cpp", "kCd", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kSDDLCarpetaConfig", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kSDDLServicioCarpetaConfig", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kSDDLArchivoConfig", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kSDDLCarpetaPrograma", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kVariableProgramas64", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kVariableProgramas", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kArchivoPrograma", Uso::noEsMensaje},
    {"instalador/permisos.hpp", "kSufijoApartado", Uso::noEsMensaje},
    {"instalador/instalador.hpp", "kSufijoAnterior", Uso::noEsMensaje},
    {"instalador/registros.hpp", "kSDDLCarpetaRegistros", Uso::noEsMensaje},
    {"puente/bitacora.hpp", "kCarpetaBitacora", Uso::noEsMensaje},
    {"puente/bitacora.cpp", "kPrefijo", Uso::noEsMensaje},
    {"puente/bitacora.cpp", "kSufijo", Uso::noEsMensaje},
    {"puente/puente.hpp", "kTipoJSON", Uso::noEsMensaje},
    {"puente/puente.hpp", "kTipoMetricas", Uso::noEsMensaje},
    {"remoto/rutas.hpp", "kLocalMetricas", Uso::noEsMensaje},
    {"main/despacho.cpp", "kUso", Uso::noEsMensaje},
    {"main/estado.cpp", "kProtocolo", Uso::noEsMensaje},
    {"remoto/rutas.hpp", "kLocalSalud", Uso::noEsMensaje},
    {"remoto/rutas.hpp", "kLocalOperaciones", Uso::noEsMensaje},
    {"servicio/control.hpp", "kNombreVisibleServicio", Uso::noEsMensaje},
    {"servicio/control.hpp", "kDescripcionServicio", Uso::noEsMensaje},
    {"servicio/control.hpp", "kCuentaServicio", Uso::noEsMensaje},
    {"servicio/control.hpp", "kPrivilegioServicio", Uso::noEsMensaje},
    {"servicio/control.hpp", "kConsultaAutenticados", Uso::noEsMensaje},
    {"servicio/control.cpp", "kAutenticados", Uso::noEsMensaje},
    {"soat/comando.cpp", "kPalabra", Uso::noEsMensaje},
    {"soat/comando.cpp", "kAyuda", Uso::noEsMensaje},
    {"soat/resultado.cpp", "kEstadoAutorizado", Uso::noEsMensaje},
    // Questions, headings and the lines of a result, shown in the guide's examples.
    {"chequeo/asistente.cpp", "kTitulo", Uso::salida},
    {"chequeo/asistente.cpp", "kPideDocumento", Uso::salida},
    {"chequeo/asistente.cpp", "kTituloDias", Uso::salida},
    {"chequeo/asistente.cpp", "kLineaDia", Uso::salida},
    {"chequeo/asistente.cpp", "kPideFecha", Uso::salida},
    {"chequeo/asistente.cpp", "kPideHora", Uso::salida},
    {"chequeo/asistente.cpp", "kPideObservacion", Uso::salida},
    {"chequeo/asistente.cpp", "kSiNo", Uso::salida},
    {"chequeo/asistente.cpp", "kLineaPersona", Uso::salida},
    {"chequeo/asistente.cpp", "kPidePersona", Uso::salida},
    {"chequeo/imprimir.cpp", "kLineaDia", Uso::salida},
    {"chequeo/imprimir.cpp", "kLibres", Uso::salida},
    {"chequeo/imprimir.cpp", "kCompleto", Uso::salida},
    {"chequeo/imprimir.cpp", "kCabeceraHoras", Uso::salida},
    {"chequeo/imprimir.cpp", "kLineaAsignacion", Uso::salida},
    {"chequeo/imprimir.cpp", "kRegistrado", Uso::salida},
    {"documentos/comando.cpp", "kDivisoria", Uso::salida},
    {"documentos/comando.cpp", "kSubido", Uso::salida},
    {"documentos/comando.cpp", "kLineaURL", Uso::salida},
    {"documentos/comando.cpp", "kLineaArchivo", Uso::salida},
    {"documentos/comando.cpp", "kLineaTipo", Uso::salida},
    {"documentos/comando.cpp", "kCopieURL", Uso::salida},
    {"instalador/instalador.hpp", "kCabeceraInstalacion", Uso::salida},
    {"instalador/instalador.hpp", "kCabeceraDesinstalacion", Uso::salida},
    {"instalador/instalador.hpp", "kServicioEliminado", Uso::salida},
    {"instalador/instalador.hpp", "kEliminarAlReiniciar", Uso::salida},
    {"instalador/instalador.hpp", "kProgramaEliminado", Uso::salida},
    {"instalador/instalador.hpp", "kConfiguracionEliminada", Uso::salida},
    {"instalador/instalador.hpp", "kConfiguracionConservada", Uso::salida},
    {"instalador/instalar.cpp", "kPaso1", Uso::salida},
    {"instalador/instalar.cpp", "kPaso2", Uso::salida},
    {"instalador/instalar.cpp", "kPaso3", Uso::salida},
    {"instalador/instalar.cpp", "kPaso4", Uso::salida},
    {"instalador/instalar.cpp", "kListo", Uso::salida},
    {"instalador/instalar.cpp", "kServicio", Uso::salida},
    {"instalador/instalar.cpp", "kPuente", Uso::salida},
    {"instalador/instalar.cpp", "kPrograma", Uso::salida},
    {"instalador/instalar.cpp", "kConfiguracion", Uso::salida},
    {"instalador/instalar.cpp", "kNext", Uso::salida},
    {"instalador/instalar.cpp", "kConector", Uso::salida},
    {"instalador/instalar.cpp", "kDiagnostico", Uso::salida},
    {"instalador/instalar.cpp", "kDoctor", Uso::salida},
    {"instalador/elevacion.hpp", "kClaveProxy", Uso::salida},
    {"servicio/ejecucion.hpp", "kConexionRemota", Uso::salida},
    {"servicio/ejecucion.hpp", "kTambienIPv6", Uso::salida},
    {"soat/asistente.cpp", "kTitulo", Uso::salida},
    {"soat/asistente.cpp", "kPideDocumento", Uso::salida},
    {"soat/asistente.cpp", "kValidando", Uso::salida},
    {"soat/asistente.cpp", "kVerificado", Uso::salida},
    {"soat/asistente.cpp", "kProcesando", Uso::salida},
    {"soat/comando.cpp", "kEliminada", Uso::salida},
    {"soat/comando.cpp", "kEncontrado", Uso::salida},
    {"soat/resolver.cpp", "kCargando", Uso::salida},
    {"soat/resolver.cpp", "kSubido", Uso::salida},
    {"soat/resultado.cpp", "kDivisoria", Uso::salida},
    {"soat/resultado.cpp", "kAutorizada", Uso::salida},
    {"soat/resultado.cpp", "kIdSolicitud", Uso::salida},
    {"soat/resultado.cpp", "kPaciente", Uso::salida},
    {"soat/resultado.cpp", "kCupsActivoConDescripcion", Uso::salida},
    {"soat/resultado.cpp", "kCupsActivo", Uso::salida},
    {"soat/resultado.cpp", "kCupsSinSoat", Uso::salida},
    {"soat/resultado.cpp", "kEstadoAutorizada", Uso::salida},
    {"soat/resultado.cpp", "kEstadoNoAutorizada", Uso::salida},
};

// Three checks in turn: each constant against the guide, each classification against the
// constants, and the texts for HTTP error statuses against the table.
TEST(DocumentacionOperador, CadaMensajeDelProgramaTieneSuFilaEnLaGuia) {
    const std::string guia = leerTexto(std::filesystem::path(NORVEK_FUENTES) / "docs/operador.md");
    const auto tabla = mensajesDeLaTabla(guia);
    const auto constantes = constantesDeTexto();
    // The scan finds the constants (a broken scan would make this test pass vacuously).
    ASSERT_GT(constantes.size(), 150u);
    // One single code span must hold all the pieces in order; pieces spread over several rows do
    // not count. What stands between them, such as <carpeta> for a %s, is free.
    auto enTabla = [&](const std::vector<std::string>& p) {
        return std::ranges::any_of(tabla, [&](const std::string& m) { return enOrden(m, p); });
    };
    // The views point into kClasificadas, which outlives the test, and not into the strings of the
    // scan.
    std::set<std::pair<std::string_view, std::string_view>> vistas;
    for (const auto& c : constantes) {
        const auto* clase = std::ranges::find_if(kClasificadas, [&](const Clasificada& k) {
            return k.archivo == c.archivo && k.nombre == c.nombre;
        });
        if (clase != std::end(kClasificadas)) {
            // Recorded before the branch on the use, so that entries of both kinds count as found
            // in the check after the loop.
            vistas.insert({clase->archivo, clase->nombre});
            if (clase->uso == Uso::noEsMensaje) continue;
            // Here each piece is sought by itself, in any order, because an example in the guide
            // may show the lines of an output apart from one another.
            for (const auto& p : piezas(c.valor, /*tambienLineas=*/true))
                EXPECT_NE(guia.find(p), std::string::npos) << c.archivo << " " << c.nombre << ": \""
                                                           << p << "\" falta en docs/operador.md";
            continue;
        }
        EXPECT_TRUE(enTabla(piezas(c.valor, /*tambienLineas=*/false)))
            << c.archivo << " " << c.nombre << ": \"" << c.valor
            << "\" no está en la tabla de problemas de docs/operador.md";
    }
    // A constant that was renamed or removed leaves its classification behind.
    for (const auto& k : kClasificadas)
        EXPECT_TRUE(vistas.contains({k.archivo, k.nombre})) << k.archivo << " " << k.nombre;
    // The texts of the remote service's error statuses ("HTTP <status>: ...").
    std::set<std::string> textosHTTP;
    // Covers 300 to 599. The set merges statuses that share a text, so each distinct text is
    // looked for once.
    for (int estado = 300; estado < 600; ++estado) textosHTTP.insert(textoEstadoHTTP(estado));
    for (const auto& t : textosHTTP) EXPECT_TRUE(enTabla({t})) << t;
}

// Tries the comparison on a table of one row, to show that it can fail as well as succeed.
TEST(DocumentacionOperador, LaComparacionVeUnMensajeQueFalta) {
    const std::vector<std::string> tabla{
        "No se puede crear <carpeta>. Ejecute como Administrador."};
    auto esta = [&](const std::string& m) {
        return std::ranges::any_of(
            tabla, [&](const std::string& t) { return enOrden(t, piezas(m, false)); });
    };
    // Gives the pieces "No se puede crear" and ". Ejecute como Administrador."; the row holds both
    // in that order, with <carpeta> between them.
    EXPECT_TRUE(esta("No se puede crear %s. Ejecute como Administrador."));
    // The second piece now ends in "Operador.", which the row does not hold, so a single changed
    // word is enough to miss.
    EXPECT_FALSE(esta("No se puede crear %s. Ejecute como Operador."));
    // Here the first piece is "Ejecute como Administrador. No se puede crear", a run of text that
    // the row, with its sentences the other way round, does not contain.
    EXPECT_FALSE(esta("Ejecute como Administrador. No se puede crear %s."));
    // The NUL closes "Puente" and %3d closes "activo en", both trimmed; the line break left at the
    // end forms no piece. The NUL is appended as a character because inside the literal it would
    // end the string.
    EXPECT_EQ(piezas(std::string("Puente ") + '\0' + " activo en %3d\n", true),
              (std::vector<std::string>{"Puente", "activo en"}));
}

}  // namespace
}  // namespace norvek
