// Texts from the remote service or the bridge on the operator's console: every
// printer field, fed with what could take over a terminal, shows none of it.
#include <gtest/gtest.h>

#include <functional>

#include "base/caracteres.hpp"
#include "chequeo/imprimir.hpp"
#include "documentos/subir.hpp"
#include "remoto/cliente_puente.hpp"
#include "soat/soat.hpp"

namespace norvek {
namespace {

using json::Valor;

struct Carga {
    const char* nombre;
    std::string texto;
};

const std::vector<Carga>& cargas() {
    static const std::vector<Carga> c{
        {"CSI", "\x1b[2J\x1b[1;1HAUTORIZADA"},
        {"OSC52", "\x1b]52;c;aHR0cHM6Ly9ldmlsLmV4YW1wbGUv\x07"},
        {"RetornoSolo", "https://real.example/doc\rhttps://falso.example/doc"},
        {"Retroceso", "NO AUTORIZADA\b\b\b\b\b\b\b\b\b\b\b\b\b"},
        {"CSI_C1",
         "\xc2\x9b"
         "2J"},
        {"Invertir",
         "\xe2\x80\xae"
         "fdp.exe"},
        {"SaltoDeLinea", "x\n ✓ SOLICITUD SOAT REGISTRADA"},
        {"BorrarDEL", "abc\x7f"},
        {"C1Suelto",
         "\x9b"
         "31m"},
    };
    return c;
}

// One printer field: the answer that carries `carga` in it, printed.
struct Campo {
    const char* nombre;
    std::function<std::string(const std::string& carga)> imprimir;
};

std::string con(const std::function<void(const Escritor&)>& f) {
    std::string s;
    f([&s](std::string_view t) { s.append(t); });
    return s;
}

Valor obj(std::initializer_list<std::pair<const char*, Valor>> miembros) {
    Valor v = Valor::object();
    for (const auto& [k, x] : miembros) v[k] = x;
    return v;
}

const std::vector<Campo>& campos() {
    static const std::vector<Campo> c{
        {"DiasFecha",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 imprimirDias(e,
                              obj({{"ok", true},
                                   {"dias", Valor::array({obj({{"fecha", p}, {"libres", 2}})})}}));
             });
         }},
        {"HorasFechaYHora",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 imprimirHoras(
                     e, obj({{"ok", true},
                             {"fecha", p},
                             {"horas", Valor::array({obj({{"hora", p}, {"libre", true}})})}}));
             });
         }},
        {"Asignaciones",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 imprimirAsignaciones(
                     e, obj({{"ok", true},
                             {"asignaciones", Valor::array({obj({{"fecha_hora", p},
                                                                 {"documento", p},
                                                                 {"paciente", p},
                                                                 {"lista_espera_id", 7},
                                                                 {"estado", p}})})}}));
             });
         }},
        {"RegistroExitoso",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 imprimirRegistro(e, obj({{"ok", true}, {"estado", p}, {"fecha_hora", p}}));
             });
         }},
        {"RegistroFallido",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 imprimirRegistro(e, obj({{"ok", false}, {"estado", p}, {"mensaje", p}}));
             });
         }},
        {"NoDisponibleError",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 imprimirNoDisponible(e, obj({{"ok", false}, {"error", p}}));
             });
         }},
        {"SoatAutorizada",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 mostrarResultadoSoat(e, obj({{"ok", true},
                                              {"estado", "AUTORIZADA"},
                                              {"solicitud_id", p},
                                              {"paciente", obj({{"nombre", p}, {"documento", p}})},
                                              {"cups", p},
                                              {"cups_descripcion", p}}));
             });
         }},
        {"SoatAviso",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 mostrarResultadoSoat(e, obj({{"ok", false}, {"aviso", p}, {"cups", p}}));
             });
         }},
        {"SoatError",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 mostrarResultadoSoat(e, obj({{"ok", false}, {"error", p}}));
             });
         }},
        {"Subida",
         [](const std::string& p) {
             return con([&](const Escritor& e) {
                 imprimirSubida(e,
                                obj({{"ok", true},
                                     {"url", p},
                                     {"archivo_nombre", p},
                                     {"mime", p},
                                     {"tamano_bytes", 10}}),
                                "orden");
             });
         }},
        {"ErrorDelPuente",
         [](const std::string& p) {
             RespuestaPuente r;
             r.estado = 502;
             r.objeto = obj({{"ok", false}, {"error", p}});
             return errRespuestaPuente(r).mensaje() + "\n";
         }},
        {"JSON",
         [](const std::string& p) {
             Valor v = obj({{"cliente", p}});
             v[p] = Valor::array({p});
             return json::escribir(v, false) + "\n";
         }},
    };
    return c;
}

class TextoRemoto : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

// No byte of the terminal's command set survives, and the printer's own line
// breaks are the only ones left.
TEST_P(TextoRemoto, NoLlegaNingunControlALaConsola) {
    const auto& carga = cargas()[std::get<0>(GetParam())];
    const auto& campo = campos()[std::get<1>(GetParam())];
    const std::string limpio = campo.imprimir("x");
    const std::string impreso = campo.imprimir(carga.texto);
    for (const char c : {'\x1b', '\x07', '\b', '\r', '\x7f'})
        EXPECT_EQ(impreso.find(c), std::string::npos) << int(c) << ": " << impreso;
    for (unsigned char b = 0x80; b <= 0x9F; ++b) {
        EXPECT_EQ(impreso.find(std::string("\xc2") + char(b)), std::string::npos) << int(b);
    }
    for (const std::size_t i : {impreso.find('\x9b'), impreso.find("\xe2\x80\xae")})
        EXPECT_EQ(i, std::string::npos) << impreso;
    EXPECT_EQ(std::count(impreso.begin(), impreso.end(), '\n'),
              std::count(limpio.begin(), limpio.end(), '\n'))
        << impreso;
}

INSTANTIATE_TEST_SUITE_P(Tabla, TextoRemoto,
                         testing::Combine(testing::Range<std::size_t>(0, cargas().size()),
                                          testing::Range<std::size_t>(0, campos().size())),
                         [](const testing::TestParamInfo<TextoRemoto::ParamType>& i) {
                             return std::string(cargas()[std::get<0>(i.param)].nombre) + "_" +
                                    campos()[std::get<1>(i.param)].nombre;
                         });

class NombreComun : public testing::TestWithParam<std::size_t> {};

// Names with accents and the printer's own symbols pass unchanged (the SOAT
// notice is shown in capitals, so there only nothing may be replaced).
TEST_P(NombreComun, PasaSinCambios) {
    const std::string nombre = "José Peña Ñandú · Müller";
    const auto& campo = campos()[GetParam()];
    const std::string impreso = campo.imprimir(nombre);
    EXPECT_EQ(impreso.find("\xEF\xBF\xBD"), std::string::npos) << impreso;
    if (std::string_view(campo.nombre) != "SoatError" &&
        std::string_view(campo.nombre) != "SoatAviso") {
        EXPECT_NE(impreso.find(nombre), std::string::npos) << impreso;
    }
}

INSTANTIATE_TEST_SUITE_P(Tabla, NombreComun, testing::Range<std::size_t>(0, campos().size()),
                         [](const testing::TestParamInfo<std::size_t>& i) {
                             return std::string(campos()[i.param].nombre);
                         });

TEST(TextoSeguro, ReemplazaCadaControlPorUnCaracterDeReemplazo) {
    EXPECT_EQ(textoSeguro("a\x1b[31mb"), "a\xEF\xBF\xBD[31mb");
    EXPECT_EQ(textoSeguro("\xc2\x9b\xe2\x81\xa6\xd8\x9c"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(textoSeguro("\x9b"), "\xEF\xBF\xBD");                  // a lone C1 byte
    EXPECT_EQ(textoSeguro("\xc0\x9b"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(textoSeguro("ñ€😀\xc2\xa0"), "ñ€😀\xc2\xa0");
}

}  // namespace
}  // namespace norvek

namespace norvek {
namespace {

struct CasoId {
    const char* nombre;
    const char* json;     // the identifier as the answer writes it
    const char* soat;     // as " ID Solicitud: #%v" shows it
    const char* chequeo;  // as "caso #%d" shows it (the fraction dropped)
};

class IdentificadorExacto : public testing::TestWithParam<CasoId> {};

// An identifier copied from the screen into `soat borrar` must name the same
// request: every digit is printed, none rounded through a double.
TEST_P(IdentificadorExacto, EnCadaCampoQueLoMuestra) {
    const auto& c = GetParam();
    const Valor id = *json::leer(c.json);
    const std::string autorizada = con([&](const Escritor& e) {
        mostrarResultadoSoat(e,
                             obj({{"ok", true}, {"estado", "AUTORIZADA"}, {"solicitud_id", id}}));
    });
    const std::string rechazada = con([&](const Escritor& e) {
        mostrarResultadoSoat(e, obj({{"ok", false}, {"solicitud_id", id}}));
    });
    const std::string soat = std::string(" ID Solicitud: #") + c.soat + "\n";
    EXPECT_NE(autorizada.find(soat), std::string::npos) << autorizada;
    EXPECT_NE(rechazada.find(soat), std::string::npos) << rechazada;

    const std::string caso = std::string("caso #") + c.chequeo + " ";
    const std::string registro = con([&](const Escritor& e) {
        imprimirRegistro(e, obj({{"ok", true}, {"estado", "REGISTRADO"}, {"lista_espera_id", id}}));
    });
    const std::string asignaciones = con([&](const Escritor& e) {
        imprimirAsignaciones(
            e,
            obj({{"ok", true}, {"asignaciones", Valor::array({obj({{"lista_espera_id", id}})})}}));
    });
    EXPECT_NE(registro.find(caso), std::string::npos) << registro;
    EXPECT_NE(asignaciones.find(caso), std::string::npos) << asignaciones;

    // The JSON printer keeps them too.
    EXPECT_EQ(json::escribir(obj({{"solicitud_id", id}})),
              std::string("{\"solicitud_id\":") + c.soat + "}");
}

INSTANTIATE_TEST_SUITE_P(Tabla, IdentificadorExacto,
                         testing::Values(CasoId{"DosALa53MasUno", "9007199254740993",
                                                "9007199254740993", "9007199254740993"},
                                         CasoId{"DiecinueveCifras", "1234567890123456789",
                                                "1234567890123456789", "1234567890123456789"},
                                         CasoId{"MasQueInt64", "18446744073709551615",
                                                "18446744073709551615", "18446744073709551615"},
                                         CasoId{"MenosUno", "-1", "-1", "-1"},
                                         CasoId{"Fraccion", "12.75", "12.75", "12"}),
                         [](const testing::TestParamInfo<CasoId>& i) {
                             return std::string(i.param.nombre);
                         });

}  // namespace
}  // namespace norvek
