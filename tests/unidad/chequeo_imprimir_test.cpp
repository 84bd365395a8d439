// The readable printers of the waitlist and the readable date, byte for byte.
#include <gtest/gtest.h>

#include "chequeo/imprimir.hpp"

namespace norvek {
namespace {

using json::Valor;

// Runs a printer with a sink that appends to a string. Printers may deliver their text in several
// pieces; only the joined result is compared.
template <class Impresora>
std::string impreso(Impresora imprimir, const Valor& respuesta) {
    std::string s;
    imprimir([&s](std::string_view t) { s.append(t); }, respuesta);
    return s;
}

// Fails the test without stopping it when the text is not JSON, then goes on with a default value:
// a function that returns something cannot use gtest's ASSERT macros.
Valor leer(std::string_view texto) {
    auto v = json::leer(texto);
    EXPECT_TRUE(v.has_value()) << texto;
    return v.value_or(Valor());
}

struct CasoFecha {
    std::string entrada, esperado;
};

class FechaLegible : public testing::TestWithParam<CasoFecha> {};

TEST_P(FechaLegible, DaElDiaDeLaSemanaOLaDejaIgual) {
    EXPECT_EQ(fechaLegible(GetParam().entrada), GetParam().esperado);
}

// The first seven dates run from Friday 14 to Thursday 20 March 2025, one for each weekday name.
// The rest probe the calendar: 29 February exists in 2024 and 2000 but not in 2023 or 1900. Text
// that is not a real date in the exact yyyy-mm-dd shape, down to one trailing space, comes back
// unchanged instead of as an error.
INSTANTIATE_TEST_SUITE_P(
    Tabla, FechaLegible,
    testing::Values(
        CasoFecha{"2025-03-14", "Vie 14-03-2025"}, CasoFecha{"2025-03-15", "Sáb 15-03-2025"},
        CasoFecha{"2025-03-16", "Dom 16-03-2025"}, CasoFecha{"2025-03-17", "Lun 17-03-2025"},
        CasoFecha{"2025-03-18", "Mar 18-03-2025"}, CasoFecha{"2025-03-19", "Mié 19-03-2025"},
        CasoFecha{"2025-03-20", "Jue 20-03-2025"}, CasoFecha{"2024-02-29", "Jue 29-02-2024"},
        CasoFecha{"2000-02-29", "Mar 29-02-2000"}, CasoFecha{"2024-02-30", "2024-02-30"},
        CasoFecha{"2023-02-29", "2023-02-29"}, CasoFecha{"1900-02-29", "1900-02-29"},
        CasoFecha{"2025-04-31", "2025-04-31"}, CasoFecha{"2025-13-01", "2025-13-01"},
        CasoFecha{"2025-00-10", "2025-00-10"}, CasoFecha{"2025-03-00", "2025-03-00"},
        CasoFecha{"14/03/2025", "14/03/2025"}, CasoFecha{"2025-3-14", "2025-3-14"},
        CasoFecha{"2025-03-14 ", "2025-03-14 "}, CasoFecha{"2025+03-14", "2025+03-14"},
        CasoFecha{"", ""}, CasoFecha{"x", "x"}));

TEST(ImprimirDias, NumeraLosDiasYMarcaLosCompletos) {
    // The stray string is skipped without using up a number, so the fifth element prints as 4. A
    // fractional count is cut, 3.9 to 3, and both a zero and a missing `libres` read as completo.
    const Valor r = leer(R"({"ok":true,"dias":[
        {"fecha":"2025-03-14","libres":3.9},
        "no es un día",
        {"fecha":"2025-03-15","libres":0},
        {"fecha":"pronto","libres":54},
        {"fecha":"2025-03-17"}]})");
    EXPECT_EQ(impreso(imprimirDias, r),
              "  1) Vie 14-03-2025 · 3 libres\n"
              "  2) Sáb 15-03-2025 · completo\n"
              "  3) pronto · 54 libres\n"
              "  4) Lun 17-03-2025 · completo\n");
}

TEST(ImprimirDias, CentenaresOcupanSuAncho) {
    Valor dias = Valor::array();
    // The number is right-aligned to three columns, so 99 gets one leading space and 100 none, and
    // the text after it stays in line.
    for (int i = 0; i < 100; ++i) dias.push_back({{"fecha", "f"}, {"libres", 1}});
    const std::string s = impreso(imprimirDias, Valor{{"ok", true}, {"dias", dias}});
    EXPECT_NE(s.find("\n 99) f · 1 libres\n100) f · 1 libres\n"), std::string::npos);
}

struct CasoFalla {
    std::string respuesta, esperado;
};

class ImpresorasSinOk : public testing::TestWithParam<CasoFalla> {};

// Every printer but the registration one says "No disponible:" when `ok` is not true.
TEST_P(ImpresorasSinOk, DicenNoDisponible) {
    const Valor r = leer(GetParam().respuesta);
    EXPECT_EQ(impreso(imprimirDias, r), GetParam().esperado);
    EXPECT_EQ(impreso(imprimirHoras, r), GetParam().esperado);
    EXPECT_EQ(impreso(imprimirAsignaciones, r), GetParam().esperado);
}

// The text after the colon is `mensaje` if it is a non-empty string, otherwise `error`, otherwise
// nothing. Only the boolean true counts as success: the string "true" and the number 1 both fail,
// even though the first comes with a usable day.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ImpresorasSinOk,
    testing::Values(CasoFalla{R"({"ok":false,"mensaje":"Fecha fuera de agenda.","error":"otro"})",
                              "No disponible: Fecha fuera de agenda.\n"},
                    CasoFalla{R"({"ok":false,"mensaje":"","error":"caído"})",
                              "No disponible: caído\n"},
                    CasoFalla{R"({"ok":"true","dias":[{"fecha":"2025-03-14","libres":1}]})",
                              "No disponible: \n"},
                    CasoFalla{R"({"ok":1,"mensaje":7,"error":"e"})", "No disponible: e\n"},
                    CasoFalla{R"({"dias":[],"horas":[],"asignaciones":[]})", "No disponible: \n"}));

TEST(ImprimirHoras, FilasDeOchoHorasLibres) {
    Valor horas = Valor::array();
    for (int i = 0; i < 20; ++i) {
        // Ten-minute steps from 08:00: i = 4 gives 520 minutes, 08:40, and the last, i = 19, gives
        // 670, 11:10.
        const int minutos = 8 * 60 + 10 * i;
        auto dos = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
        const std::string hora = dos(minutos / 60) + ":" + dos(minutos % 60);
        // 08:10, 08:40 and 09:50 are taken: 17 free hours remain.
        const bool libre = i != 1 && i != 4 && i != 11;
        horas.push_back({{"hora", hora}, {"libre", libre}});
    }
    horas.push_back({{"hora", "11:20"}, {"libre", "true"}});  // only the boolean counts
    const Valor r{{"ok", true}, {"fecha", "2025-03-14"}, {"horas", horas}};
    // The 17 hours fill rows of 8, 8 and 1. Taken hours leave no gap, so 08:20 follows 08:00
    // directly.
    EXPECT_EQ(impreso(imprimirHoras, r),
              "Vie 14-03-2025 · 17 turnos libres\n"
              "  08:00  08:20  08:30  08:50  09:00  09:10  09:20  09:30\n"
              "  09:40  10:00  10:10  10:20  10:30  10:40  10:50  11:00\n"
              "  11:10\n");
}

TEST(ImprimirHoras, SinHorasLibresSoloLaCabecera) {
    const Valor r =
        leer(R"({"ok":true,"fecha":"2025-03-14","horas":[{"hora":"08:00","libre":false}]})");
    EXPECT_EQ(impreso(imprimirHoras, r), "Vie 14-03-2025 · 0 turnos libres\n");
    // A response without `horas` is treated like one with none free, and a date that cannot be
    // read is printed as it came.
    EXPECT_EQ(impreso(imprimirHoras, leer(R"({"ok":true,"fecha":"mañana"})")),
              "mañana · 0 turnos libres\n");
}

TEST(ImprimirHoras, OchoHorasUnaSolaFila) {
    Valor horas = Valor::array();
    for (const char* h : {"08:00", "08:10", "08:20", "08:30", "08:40", "08:50", "09:00", "09:10"})
        horas.push_back({{"hora", h}, {"libre", true}});
    EXPECT_EQ(impreso(imprimirHoras, Valor{{"ok", true}, {"fecha", "x"}, {"horas", horas}}),
              "x · 8 turnos libres\n"
              "  08:00  08:10  08:20  08:30  08:40  08:50  09:00  09:10\n");
}

TEST(ImprimirAsignaciones, UnaLineaPorCaso) {
    // The null element is skipped in silence and the case number loses its fraction, 105.7
    // becoming 105.
    const Valor r = leer(R"({"ok":true,"asignaciones":[
        {"fecha_hora":"2025-03-12 09:00","documento":"80123456","paciente":"Carlos Andrés Pérez Ruiz",
         "lista_espera_id":101,"estado":"VIGENTE"},
        null,
        {"fecha_hora":"2025-03-13 08:00","documento":"52000111","paciente":"Santiago",
         "lista_espera_id":105.7,"estado":"VIGENTE"}]})");
    EXPECT_EQ(impreso(imprimirAsignaciones, r),
              "2025-03-12 09:00 · 80123456 · Carlos Andrés Pérez Ruiz · caso #101 · VIGENTE\n"
              "2025-03-13 08:00 · 52000111 · Santiago · caso #105 · VIGENTE\n");
}

TEST(ImprimirAsignaciones, SinCasos) {
    // A list whose elements are not objects counts as empty, just like an empty or missing one.
    for (const char* r : {R"({"ok":true,"asignaciones":[]})", R"({"ok":true})",
                          R"({"ok":true,"asignaciones":[1,"x"]})"}) {
        EXPECT_EQ(impreso(imprimirAsignaciones, leer(r)), "Sin asignaciones con ese filtro.\n")
            << r;
    }
}

TEST(ImprimirRegistro, ExitoYFalla) {
    EXPECT_EQ(
        impreso(imprimirRegistro, leer(R"({"ok":true,"estado":"REGISTRADO","lista_espera_id":106,
                               "fecha_hora":"2025-03-14 08:10"})")),
        "REGISTRADO: caso #106 · fecha tentativa 2025-03-14 08:10. No es una cita en TQV.\n");
    // On failure the line is the state and the reason; the case number 3 in the response is not
    // printed.
    EXPECT_EQ(impreso(imprimirRegistro, leer(R"({"ok":false,"estado":"PACIENTE_NO_ENCONTRADO",
                               "mensaje":"No hay ningún paciente.","lista_espera_id":3})")),
              "PACIENTE_NO_ENCONTRADO: No hay ningún paciente.\n");
    // The string "si" is not the boolean true, so this takes the failure form even though the
    // state says REGISTRADO, with `error` filling in for the missing `mensaje`.
    EXPECT_EQ(impreso(imprimirRegistro, leer(R"({"ok":"si","estado":"REGISTRADO","error":"x"})")),
              "REGISTRADO: x\n");
}

}  // namespace
}  // namespace norvek
