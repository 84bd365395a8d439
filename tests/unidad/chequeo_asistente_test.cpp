// The waitlist wizard, driven by a scripted line reader and a fake call operation.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "chequeo/asistente.hpp"

namespace norvek {
namespace {

using json::Valor;

Valor diasCon(const std::vector<std::pair<std::string, int>>& dias) {
    Valor d = Valor::array();
    for (const auto& [fecha, libres] : dias) d.push_back({{"fecha", fecha}, {"libres", libres}});
    return {{"ok", true}, {"dias", d}};
}

Valor horasCon(const std::string& fecha, const std::vector<std::pair<std::string, bool>>& horas) {
    Valor h = Valor::array();
    for (const auto& [hora, libre] : horas) h.push_back({{"hora", hora}, {"libre", libre}});
    return {{"ok", true}, {"fecha", fecha}, {"horas", h}};
}

Valor registrado(int caso, const std::string& fechaHora) {
    return {{"ok", true},
            {"estado", "REGISTRADO"},
            {"lista_espera_id", caso},
            {"fecha_hora", fechaHora}};
}

Valor rechazo(const std::string& estado, const std::string& mensaje) {
    return {{"ok", false}, {"estado", estado}, {"mensaje", mensaje}};
}

// The middle entry is not an object and must be skipped without using up a number, so Santiago is
// choice 2 on screen. His type is the floating value 2.0, which has to be shown and sent as "2".
Valor seleccion() {
    Valor r = rechazo("SELECCION_TIPO_DOCUMENTO", "Varias personas tienen el documento.");
    r["personas"] =
        Valor::array({{{"tipo_documento", 1}, {"nombre", "Ana Lucía Martínez Rojas"}},
                      "no es una persona",
                      {{"tipo_documento", 2.0}, {"nombre", "Santiago Martínez Rojas"}}});
    return r;
}

// The remote side as the wizard sees it: scripted answers, and every call kept.
struct ServicioFalso {
    // Only days with free places are listed and numbered: the 11th has none, so choice 1 is the
    // 12th and choice 2 the 14th. The 54 given here for the 14th differs on purpose from its two
    // free hours below, since the wizard's "2 turnos libres" must come from the hours.
    Valor dias = diasCon({{"2025-03-11", 0}, {"2025-03-12", 3}, {"2025-03-14", 54}});
    std::map<std::string, Valor> horas = {
        {"2025-03-12", horasCon("2025-03-12", {{"08:00", false}, {"09:10", true}})},
        {"2025-03-14",
         horasCon("2025-03-14", {{"07:30", true}, {"08:00", false}, {"08:10", true}})}};
    std::deque<Resultado<Valor>> registros;  // answers to the registrations, in order
    std::vector<std::pair<std::string, Valor>> llamadas;

    LlamadaChequeo operacion() {
        // The callback keeps a pointer to this object, so the object must outlive the run and stay
        // where it is.
        return [this](std::string_view ruta, const Valor& cuerpo) -> Resultado<Valor> {
            // Recorded before any answer is chosen, so that failed and unexpected calls count as
            // well.
            llamadas.emplace_back(std::string(ruta), cuerpo);
            if (ruta == "chequeo-disponibilidad") {
                // One route serves two questions: a body without `fecha` gets the list of days,
                // and one with it gets the hours of that day, or a refusal if the day is not in
                // the map.
                if (!cuerpo.contains("fecha")) return dias;
                const auto h = horas.find(cuerpo["fecha"].get<std::string>());
                return h != horas.end() ? h->second : Valor{{"ok", false}, {"mensaje", "?"}};
            }
            if (ruta == "chequeo-registrar" && !registros.empty()) {
                // Copied before pop_front, which destroys the element that front() refers to.
                auto r = registros.front();
                registros.pop_front();
                return r;
            }
            // Reached by an unknown route, and also by a registration once the queue is empty. A
            // test therefore fails if the wizard registers more often than it has scripted answers
            // for.
            ADD_FAILURE() << "llamada no esperada a " << ruta << " con " << json::escribir(cuerpo);
            return falla(errEntrada("no esperada"));
        };
    }

    std::vector<Valor> cuerposDeRegistro() const {
        std::vector<Valor> r;
        for (const auto& [ruta, cuerpo] : llamadas)
            if (ruta == "chequeo-registrar") r.push_back(cuerpo);
        return r;
    }
};

struct Corrida {
    ResultadoComando resultado;
    std::string salida;

    // -1 stands for a run that ended in an error, so it cannot be mistaken for the exit codes 0
    // and 5 that the tests expect from finished runs.
    int codigo() const { return resultado.error ? -1 : resultado.numero; }
    bool interrumpida() const { return resultado.error && esInterrumpida(*resultado.error); }
    std::size_t veces(std::string_view texto) const {
        std::size_t n = 0;
        // The search resumes one character after the last match, so overlapping matches would
        // count too. An empty text would match at every position.
        for (auto p = salida.find(texto); p != std::string::npos; p = salida.find(texto, p + 1))
            ++n;
        return n;
    }
};

// Runs the whole wizard on the given input, one answer per line, and collects what it prints.
// Answers are not echoed, which is why prompts follow one another directly in the expected output.
// A valid `documento` skips the first question, so the input then starts at the day.
Corrida correr(ServicioFalso& servicio, std::string entrada, std::string_view documento = "") {
    Corrida c;
    auto lector = lectorDeTexto(std::move(entrada));
    c.resultado = asistenteChequeo(
        *lector, [&c](std::string_view t) { c.salida.append(t); }, servicio.operacion(), documento);
    return c;
}

constexpr std::string_view kTitulo =
    "Chequeo General (CUPS 891010) · lista de espera con fecha tentativa. No es una cita en "
    "TQV.\n";
constexpr std::string_view kNada = "No se registró nada.\n";

const char* kDoc = "1020304050";

TEST(AsistenteChequeo, CaminoPrincipalCompleto) {
    ServicioFalso s;
    s.registros.push_back(registrado(106, "2025-03-14 07:30"));
    // The answers are deliberately untidy: "7:30" has to become "07:30" to match the offered hour,
    // the observation loses its outer spaces, and "Si" confirms.
    const auto c = correr(s, "1020304050\n2\n7:30\n  Prefiere la mañana \nSi\n");
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_EQ(c.salida, std::string(kTitulo) +
                            "Número de documento: "
                            "\nDías con turnos libres:\n"
                            "  1) Mié 12-03-2025\n"
                            "  2) Vie 14-03-2025\n"
                            "Fecha tentativa (número o AAAA-MM-DD): "
                            "Vie 14-03-2025 · 2 turnos libres\n"
                            "  07:30  08:10\n"
                            "Hora (HH:MM): "
                            "Observación (opcional, Enter para omitir): "
                            "¿Registrar el documento 1020304050 en lista de espera con fecha "
                            "tentativa Vie 14-03-2025 07:30? (s/n): "
                            "REGISTRADO: caso #106 · fecha tentativa 2025-03-14 07:30. No es una "
                            "cita en TQV.\n");
    // Three calls in order: the days, the hours of the chosen day, and the registration. The
    // bodies are compared as written text, so the order of their keys is part of the check.
    ASSERT_EQ(s.llamadas.size(), 3u);
    EXPECT_EQ(s.llamadas[0].first, "chequeo-disponibilidad");
    EXPECT_EQ(json::escribir(s.llamadas[0].second), "{}");
    EXPECT_EQ(json::escribir(s.llamadas[1].second), R"({"fecha":"2025-03-14"})");
    EXPECT_EQ(s.llamadas[2].first, "chequeo-registrar");
    // `reemplazar` travels only once it is true; no `tipo_documento` until a person is chosen.
    EXPECT_EQ(json::escribir(s.llamadas[2].second),
              R"({"documento":"1020304050","fecha":"2025-03-14","hora":"07:30",)"
              R"("observaciones":"Prefiere la mañana"})");
}

TEST(AsistenteChequeo, DocumentoInicialValidoNoSePregunta) {
    ServicioFalso s;
    // With no input at all, the run can only stop at the first question it asks. Here that is the
    // day, because the document was accepted without asking.
    const auto c = correr(s, "", "80123456");
    EXPECT_TRUE(c.interrumpida());
    EXPECT_EQ(c.veces("Número de documento: "), 0u);
    EXPECT_EQ(s.llamadas.size(), 1u);  // the days were asked for
}

TEST(AsistenteChequeo, TresRespuestasNoValidasTerminanConDos) {
    ServicioFalso s;
    // The initial "12ab" does not use up an attempt. The three that count are "x", "12" (too
    // short) and a number of 21 digits (one too many); the valid fourth line is never used.
    const auto c = correr(s, "x\n12\n123456789012345678901\n1020304050\n", "12ab");
    ASSERT_TRUE(c.resultado.error);
    EXPECT_EQ(c.resultado.error->mensaje(), "Documento no válido: use solo números (3 a 20).");
    EXPECT_EQ(codigoSalida(*c.resultado.error), 2);
    EXPECT_EQ(c.veces("Número de documento: "), 3u);
    EXPECT_TRUE(s.llamadas.empty());
}

TEST(AsistenteChequeo, DocumentoCorregidoSeRecortaYSeEnvia) {
    ServicioFalso s;
    s.registros.push_back(registrado(1, "2025-03-12 09:10"));
    // "12ab" and "ab" are rejected, then the spaces around the third value are trimmed. The blank
    // line skips the observation, and its key is then left out of the body instead of being sent
    // empty.
    const auto c = correr(s, "ab\n  80123456 \n1\n09:10\n\ns\n", "12ab");
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_EQ(c.veces("Número de documento: "), 2u);
    ASSERT_EQ(s.cuerposDeRegistro().size(), 1u);
    EXPECT_EQ(json::escribir(s.cuerposDeRegistro()[0]),
              R"({"documento":"80123456","fecha":"2025-03-12","hora":"09:10"})");
}

// Input that ends before anything was read is an interruption; a last line
// without its line break is still an answer.
TEST(AsistenteChequeo, EntradaTerminadaEnCadaPregunta) {
    struct Caso {
        std::string entrada;
        std::size_t llamadas;
    };
    // The inputs stop at the document, the day, the hour and the observation in turn. The days are
    // requested once there is a document and the hours once there is a day, which gives 0, 1, 2
    // and 2 calls.
    for (const Caso& caso : {Caso{"", 0}, Caso{"1020304050", 1}, Caso{"1020304050\n2\n", 2},
                             Caso{"1020304050\n2\n07:30\n", 2}}) {
        ServicioFalso s;
        const auto c = correr(s, caso.entrada);
        EXPECT_TRUE(c.interrumpida()) << caso.entrada;
        EXPECT_EQ(s.llamadas.size(), caso.llamadas) << caso.entrada;
        EXPECT_EQ(c.veces(kNada), 0u);
    }
}

TEST(AsistenteChequeo, EntradaTerminadaEnLaConfirmacion) {
    ServicioFalso s;
    const auto c = correr(s, "2\n07:30\nobs\n", kDoc);
    EXPECT_TRUE(c.interrumpida());
    // Unlike the earlier questions, input that ends at the confirmation also prints that nothing
    // was registered, on the same line as the unanswered prompt.
    EXPECT_TRUE(c.salida.ends_with("(s/n): No se registró nada.\n"));
    EXPECT_TRUE(s.cuerposDeRegistro().empty());
}

TEST(AsistenteChequeo, ConfirmacionSoloConS) {
    struct Caso {
        std::string respuesta;
        bool si;
    };
    // An answer that starts with s in either case is a yes, after trimming, so "sss" passes as
    // well. Everything else tried here declines, the empty line included, and a refusal ends with
    // code 5 and not with an error.
    for (const Caso& caso : {Caso{"Si", true}, Caso{"S", true}, Caso{"sí", true},
                             Caso{"  s  ", true}, Caso{"sss", true}, Caso{"", false},
                             Caso{"no", false}, Caso{"y", false}, Caso{"1", false}}) {
        ServicioFalso s;
        s.registros.push_back(registrado(1, "2025-03-14 07:30"));
        const auto c = correr(s, "2\n07:30\n\n" + caso.respuesta + "\n", kDoc);
        EXPECT_EQ(s.cuerposDeRegistro().size(), caso.si ? 1u : 0u) << caso.respuesta;
        EXPECT_EQ(c.codigo(), caso.si ? 0 : 5) << caso.respuesta;
        EXPECT_EQ(c.salida.ends_with(kNada), !caso.si) << caso.respuesta;
    }
}

TEST(AsistenteChequeo, ReintentosDeDiaYHora) {
    ServicioFalso s;
    s.registros.push_back(registrado(1, "2025-03-14 07:30"));
    const auto c = correr(
        s, "0\n3\n-1\n2025-03-11\n2025-03-13\nabc\n\n2025-03-14\n0730\n7:3\n08:00\n7:30\n\ns\n",
        kDoc);
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_EQ(c.veces("  Elija un día de la lista.\nFecha tentativa (número o AAAA-MM-DD): "), 7u);
    EXPECT_EQ(c.veces("  Elija una hora libre de la lista.\nHora (HH:MM): "), 3u);
    ASSERT_EQ(s.cuerposDeRegistro().size(), 1u);
    EXPECT_EQ(s.cuerposDeRegistro()[0]["fecha"], "2025-03-14");
    EXPECT_EQ(s.cuerposDeRegistro()[0]["hora"], "07:30");
}

TEST(AsistenteChequeo, MasDeCatorceDias) {
    std::vector<std::pair<std::string, int>> dias;
    // Days 11 to 31 make 21, and the full 14th leaves 20 to choose from. From the 15th on, the day
    // of the month is the choice plus 11: choice 14 is the 25th, 17 the 28th and 20 the 31st.
    for (int d = 11; d <= 31; ++d)
        dias.emplace_back("2025-03-" + std::to_string(d), d == 14 ? 0 : 2);
    struct Caso {
        std::string respuesta, elegido;
    };
    for (const Caso& caso :
         {Caso{"17", "2025-03-28"}, Caso{"2025-03-30", "2025-03-30"}, Caso{"20", "2025-03-31"}}) {
        ServicioFalso s;
        s.dias = diasCon(dias);
        // The default hours do not cover these days. Without a free hour here, the wizard would go
        // back to the list of days instead of stopping at the hour question.
        s.horas[caso.elegido] = horasCon(caso.elegido, {{"08:00", true}});
        // Only 14 days are printed, yet numbers 15 to 20 still work, as do the dates behind them.
        // The first two answers are wrong, a full day and a number past the end, and the third is
        // the one under test.
        const auto c = correr(s, "2025-03-14\n21\n" + caso.respuesta + "\n", kDoc);
        EXPECT_TRUE(c.interrumpida());
        EXPECT_NE(c.salida.find("\n 14) Mar 25-03-2025\n"
                                "     … y 6 días más (escriba la fecha AAAA-MM-DD).\n"
                                "Fecha tentativa (número o AAAA-MM-DD): "),
                  std::string::npos);
        EXPECT_EQ(c.salida.find(" 15) "), std::string::npos);
        EXPECT_EQ(c.veces("  Elija un día de la lista.\n"), 2u);  // the full day; 21 of 20
        ASSERT_EQ(s.llamadas.size(), 2u);
        EXPECT_EQ(s.llamadas[1].second["fecha"], caso.elegido);
    }
}

// Both a day with every hour taken and a refused request for hours bring the list of days back
// without asking for an hour. The second answer then picks the 14th, and the input ends at its
// hour question.
TEST(AsistenteChequeo, DiaSinHorasLibresPasaAlSiguienteCiclo) {
    for (const Valor& horas : {horasCon("2025-03-12", {{"08:00", false}}),
                               Valor{{"ok", false}, {"mensaje", "Cerrado."}}}) {
        ServicioFalso s;
        s.horas["2025-03-12"] = horas;
        const auto c = correr(s, "1\n2\n", kDoc);
        EXPECT_TRUE(c.interrumpida());
        const std::string esperado = horas["ok"] == true ? "Mié 12-03-2025 · 0 turnos libres\n"
                                                         : "No disponible: Cerrado.\n";
        EXPECT_NE(c.salida.find("Fecha tentativa (número o AAAA-MM-DD): " + esperado +
                                "\nDías con turnos libres:\n  1) Mié 12-03-2025\n"),
                  std::string::npos)
            << c.salida;
        EXPECT_EQ(c.veces("Días con turnos libres:"), 2u);
    }
}

TEST(AsistenteChequeo, VariasPersonasEligeLaSegunda) {
    ServicioFalso s;
    s.registros = {seleccion(), registrado(107, "2025-03-12 09:10")};
    // The final "2" picks the person. The registration is then sent again at once, with no second
    // confirmation.
    const auto c = correr(s, "1\n09:10\n\ns\n2\n", "52000111");
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_NE(c.salida.find("(s/n): Varias personas tienen este número:\n"
                            "  1) tipo 1 · Ana Lucía Martínez Rojas\n"
                            "  2) tipo 2 · Santiago Martínez Rojas\n"
                            "¿Cuál es? (número): REGISTRADO: caso #107"),
              std::string::npos)
        << c.salida;
    const auto cuerpos = s.cuerposDeRegistro();
    ASSERT_EQ(cuerpos.size(), 2u);
    EXPECT_FALSE(cuerpos[0].contains("tipo_documento"));
    EXPECT_EQ(cuerpos[1]["tipo_documento"], "2");  // the decimal string, not the number
}

// A wrong choice of person is not asked again: one bad answer, even a blank line, ends the run
// with code 5 and no second registration.
TEST(AsistenteChequeo, EleccionDePersonaNoValidaNoEnviaNada) {
    for (const std::string respuesta : {"3", "0", "dos", "", "-1"}) {
        ServicioFalso s;
        s.registros = {seleccion()};
        const auto c = correr(s, "1\n09:10\n\ns\n" + respuesta + "\n", "52000111");
        EXPECT_EQ(c.codigo(), 5) << respuesta;
        EXPECT_TRUE(c.salida.ends_with("¿Cuál es? (número): No se registró nada.\n")) << respuesta;
        EXPECT_EQ(s.cuerposDeRegistro().size(), 1u) << respuesta;
    }
    // Input that ends at this question is an interruption, which sets it apart from the blank line
    // tried above.
    ServicioFalso s;
    s.registros = {seleccion()};
    EXPECT_TRUE(correr(s, "1\n09:10\n\ns\n", "52000111").interrumpida());
}

TEST(AsistenteChequeo, ReemplazoAceptado) {
    ServicioFalso s;
    s.registros = {
        rechazo("YA_EN_LISTA_ESPERA", "El paciente ya está en lista de espera (caso #101)."),
        registrado(101, "2025-03-12 09:10")};
    const auto c = correr(s, "1\n09:10\n\ns\nsi\n", "80123456");
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_NE(c.salida.find("(s/n): El paciente ya está en lista de espera (caso #101).\n"
                            "¿Cambiar a la nueva fecha? La anterior queda libre (s/n): REGISTRADO"),
              std::string::npos)
        << c.salida;
    const auto cuerpos = s.cuerposDeRegistro();
    ASSERT_EQ(cuerpos.size(), 2u);
    EXPECT_FALSE(cuerpos[0].contains("reemplazar"));
    EXPECT_EQ(cuerpos[1]["reemplazar"], true);
}

TEST(AsistenteChequeo, ReemplazoRechazadoConservaLaFecha) {
    // A no, a blank line and the end of the input all keep the earlier date and print the same
    // text. The first two finish with code 0, because the patient still has a place on the list;
    // the last one remains an interruption.
    for (const std::string entrada : {"n\n", "\n", ""}) {
        ServicioFalso s;
        s.registros = {rechazo("YA_EN_LISTA_ESPERA", "Ya está.")};
        const auto c = correr(s, "1\n09:10\n\ns\n" + entrada, "80123456");
        EXPECT_TRUE(c.salida.ends_with("(s/n): Se conserva la fecha anterior.\n")) << entrada;
        EXPECT_EQ(s.cuerposDeRegistro().size(), 1u);
        if (entrada.empty()) {
            EXPECT_TRUE(c.interrumpida());
        } else {
            EXPECT_EQ(c.codigo(), 0);
        }
    }
}

// The person, the replacement and the observation stay for the next cycle.
TEST(AsistenteChequeo, TurnoOcupadoConservaLoElegido) {
    ServicioFalso s;
    s.registros = {seleccion(), rechazo("YA_EN_LISTA_ESPERA", "Ya está."),
                   rechazo("TURNO_OCUPADO", "El turno 2025-03-12 09:10 ya está ocupado."),
                   registrado(108, "2025-03-14 08:10")};
    // First cycle: day 1, 09:10, "obs1", yes, person 1, and yes to the replacement, after which
    // the place turns out to be taken. Second cycle: day 2, 08:10, a blank observation and yes.
    // The blank line keeps "obs1" instead of clearing it.
    const auto c = correr(s, "1\n09:10\nobs1\ns\n1\ns\n2\n08:10\n\ns\n", "52000111");
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_NE(c.salida.find("El turno 2025-03-12 09:10 ya está ocupado.\n"
                            "\nDías con turnos libres:\n"),
              std::string::npos);
    const auto cuerpos = s.cuerposDeRegistro();
    ASSERT_EQ(cuerpos.size(), 4u);
    EXPECT_EQ(json::escribir(cuerpos[3]),
              R"({"documento":"52000111","fecha":"2025-03-14","hora":"08:10",)"
              R"("observaciones":"obs1","reemplazar":true,"tipo_documento":"1"})");
}

TEST(AsistenteChequeo, TresLlamadasPorCiclo) {
    ServicioFalso s;
    s.registros = {seleccion(), seleccion(), seleccion(), registrado(1, "2025-03-12 09:10")};
    // The three answers after the first "s" choose persons 1, 2 and 1, one for each refusal. The
    // third registration uses up the cycle, so the last choice cannot be sent until the day, the
    // hour and the confirmation have been given again.
    const auto c = correr(s, "1\n09:10\n\ns\n1\n2\n1\n1\n09:10\n\ns\n", "52000111");
    EXPECT_EQ(c.codigo(), 0);
    std::string rutas;
    for (const auto& [ruta, cuerpo] : s.llamadas) rutas += ruta == "chequeo-registrar" ? "R" : "D";
    EXPECT_EQ(rutas, "DDRRRDR");
    // The second choice was 2, so "1" here shows that the answer given after the third refusal was
    // kept for the next cycle.
    EXPECT_EQ(s.cuerposDeRegistro()[3]["tipo_documento"], "1");
}

TEST(AsistenteChequeo, CincoCiclosSinResultado) {
    ServicioFalso s;
    std::string entrada;
    for (int i = 0; i < 5; ++i) {
        s.registros.push_back(rechazo("TURNO_OCUPADO", "Ocupado."));
        entrada += "1\n09:10\n\ns\n";
    }
    // The input holds a sixth full round, so the run stops because of the limit of five cycles and
    // not for lack of answers. A sixth registration would also find the queue empty and fail the
    // test.
    const auto c = correr(s, entrada + "1\n09:10\n\ns\n", kDoc);
    EXPECT_EQ(c.codigo(), 5);
    EXPECT_TRUE(c.salida.ends_with("(s/n): Ocupado.\nNo se registró nada.\n"));
    EXPECT_EQ(c.veces("Días con turnos libres:"), 5u);
    EXPECT_EQ(s.cuerposDeRegistro().size(), 5u);
}

TEST(AsistenteChequeo, OtroEstadoSeImprime) {
    ServicioFalso s;
    s.registros = {rechazo("PACIENTE_NO_ENCONTRADO", "No hay ningún paciente con ese documento.")};
    // An unknown refusal is printed as state and message and ends the run with code 5, without the
    // usual closing line about nothing being registered. "999" has the minimum of three digits.
    const auto c = correr(s, "1\n09:10\n\ns\n", "999");
    EXPECT_EQ(c.codigo(), 5);
    EXPECT_TRUE(c.salida.ends_with(
        "(s/n): PACIENTE_NO_ENCONTRADO: No hay ningún paciente con ese documento.\n"));
    // `estado` that is not a string counts as any other value.
    ServicioFalso t;
    // `ok` decides the outcome, not the state: the number 7 is printed as it comes and the run
    // still ends with code 0. `fecha_hora` is likewise shown unparsed.
    t.registros = {Valor{{"ok", true}, {"estado", 7}, {"lista_espera_id", 9}, {"fecha_hora", "f"}}};
    const auto d = correr(t, "1\n09:10\n\ns\n", "999");
    EXPECT_EQ(d.codigo(), 0);
    EXPECT_TRUE(d.salida.ends_with("7: caso #9 · fecha tentativa f. No es una cita en TQV.\n"));
}

TEST(AsistenteChequeo, SinDisponibilidad) {
    ServicioFalso s;
    s.dias = {{"ok", false}, {"mensaje", "Servicio en mantenimiento."}};
    // With no input, asking anything would make the run an interruption. Code 5 and the exact
    // output show that the wizard stops before its first question, both when the service refuses
    // and when every day is full.
    auto c = correr(s, "", kDoc);
    EXPECT_EQ(c.codigo(), 5);
    EXPECT_EQ(c.salida, std::string(kTitulo) + "No disponible: Servicio en mantenimiento.\n");

    s.dias = diasCon({{"2025-03-11", 0}, {"2025-03-12", 0}});
    c = correr(s, "", kDoc);
    EXPECT_EQ(c.codigo(), 5);
    EXPECT_EQ(c.salida, std::string(kTitulo) + "La agenda tentativa no tiene turnos libres.\n");
}

// A failed call, unlike a refusal from the service, ends the run at once with its own error, here
// one that maps to exit code 3.
TEST(AsistenteChequeo, ErrorDeLlamadaTerminaConEse) {
    ServicioFalso s;
    s.registros = {falla(errRed("sin red", ""))};
    const auto c = correr(s, "1\n09:10\n\ns\n", kDoc);
    ASSERT_TRUE(c.resultado.error);
    EXPECT_EQ(c.resultado.error->mensaje(), "sin red");
    EXPECT_EQ(codigoSalida(*c.resultado.error), 3);
}

}  // namespace
}  // namespace norvek
