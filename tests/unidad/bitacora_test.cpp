// The request log: its lines, its file names, its rotation, its size cap and its
// days, and a folder it cannot write.
#include "puente/bitacora.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "remoto/json.hpp"

namespace norvek {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// sys_days counts from midnight UTC, so adding hours to the result gives a UTC instant that does
// not depend on the machine's time zone.
sys_days dia(int a, unsigned m, unsigned d) {
    return sys_days(year_month_day{year(a), month(m), day(d)});
}

// A complete line of a successful forwarded request, which the cases then alter. Only the time
// varies, and it prints at a fixed width, so the length of one printed line serves as the unit for
// the size limits in the tests below.
LineaSolicitud linea(system_clock::time_point hora) {
    LineaSolicitud l;
    l.hora = hora;
    l.ruta = static_cast<std::uint16_t>(indiceMetrica(rutaFija("procesar")));
    l.estado = 200;
    l.llamada = true;
    l.resultado = ResultadoLlamada::ok;
    l.estadoRemoto = 200;
    l.duracionMs = 12;
    l.bytesEntrada = 345;
    l.bytesSalida = 67;
    return l;
}

TEST(LineaSolicitud, CamposDeLaLinea) {
    const auto hora = dia(2027, 1, 2) + hours(3) + minutes(4) + seconds(5) + milliseconds(67);
    struct Caso {
        const char* nombre;
        std::function<void(LineaSolicitud&)> cambio;
        std::string esperada;
    };
    // Keys come out in alphabetical order, and a field with nothing to say is left out rather than
    // written empty: the cases without an accepted key have no `clave` at all.
    const Caso casos[] = {
        {"reenviada con clave", [](LineaSolicitud& l) { l.ponerClave("clave-de-prueba-0001"); },
         R"({"bytes_entrada":345,"bytes_salida":67,"clave":"clave-de-prueba-0001","duracion_ms":12,)"
         R"("estado":200,"hora":"2027-01-02T03:04:05.067Z","remoto":200,"resultado":"ok",)"
         R"("ruta":"procesar"})"},
        {"error remoto",
         [](LineaSolicitud& l) {
             l.estado = 500;
             l.resultado = ResultadoLlamada::errorHTTP;
             l.estadoRemoto = 500;
         },
         R"({"bytes_entrada":345,"bytes_salida":67,"duracion_ms":12,"estado":500,)"
         R"("hora":"2027-01-02T03:04:05.067Z","remoto":500,"resultado":"error_http",)"
         R"("ruta":"procesar"})"},
        {"sin respuesta",
         [](LineaSolicitud& l) {
             l.estado = 504;
             l.resultado = ResultadoLlamada::sinRespuesta;
             // Zero stands for no remote status, so `remoto` disappears from the expected line.
             l.estadoRemoto = 0;
         },
         R"({"bytes_entrada":345,"bytes_salida":67,"duracion_ms":12,"estado":504,)"
         R"("hora":"2027-01-02T03:04:05.067Z","resultado":"sin_respuesta","ruta":"procesar"})"},
        {"sin llamada, clave que no es una clave",
         [](LineaSolicitud& l) {
             l.estado = 408;
             // This flag outranks the other two fields: `resultado` is still ok and `estadoRemoto`
             // still 200 from linea(), yet the line says sin_llamada and carries no `remoto`.
             l.llamada = false;
             // A text of five characters and one with quotes in it are both refused, so the
             // expected line has no `clave`.
             l.ponerClave("corta");
             l.ponerClave(R"(clave-con-"comillas"-y-mas)");
         },
         R"({"bytes_entrada":345,"bytes_salida":67,"duracion_ms":12,"estado":408,)"
         R"("hora":"2027-01-02T03:04:05.067Z","resultado":"sin_llamada","ruta":"procesar"})"},
    };
    for (const auto& c : casos) {
        auto l = linea(hora);
        c.cambio(l);
        const std::string t = textoLinea(l);
        EXPECT_EQ(t, c.esperada + "\n") << c.nombre;
        EXPECT_TRUE(json::esObjeto(t)) << c.nombre;
    }
}

TEST(NombreBitacora, IdaYVuelta) {
    EXPECT_EQ(nombreArchivoBitacora({dia(2027, 1, 2), 0}), "solicitudes-2027-01-02.jsonl");
    EXPECT_EQ(nombreArchivoBitacora({dia(2027, 12, 31), 3}), "solicitudes-2027-12-31.3.jsonl");
    for (const char* n : {"solicitudes-2027-01-02.jsonl", "solicitudes-2027-12-31.3.jsonl",
                          "solicitudes-2028-02-29.12.jsonl"})
        EXPECT_EQ(nombreArchivoBitacora(*leerNombreBitacora(n)), n);
    // Only the exact spelling that the writer produces is read back. Part 0 must be unnumbered and
    // 01 is not 1, so a day and part have a single name; 30 February, unpadded dates and extra
    // suffixes are refused too.
    for (const char* n : {"solicitudes-2027-02-30.jsonl", "solicitudes-2027-01-02.0.jsonl",
                          "solicitudes-2027-01-02.01.jsonl", "solicitudes-2027-01-02.jsonl.bak",
                          "otro-2027-01-02.jsonl", "solicitudes-2027-1-2.jsonl", "config.json",
                          "solicitudes-2027-01-02.x.jsonl"})
        EXPECT_FALSE(leerNombreBitacora(n)) << n;
}

TEST(CarpetaBitacora, JuntoALaConfiguracion) {
    EXPECT_EQ(carpetaBitacora("/datos/NorvekOCR/config.json"), "/datos/NorvekOCR/registros");
    EXPECT_EQ(carpetaBitacora("config.json"), "registros");
}

class Bitacora : public testing::Test {
protected:
    Bitacora() {
        // The process id keeps parallel runs apart and the counter keeps fixtures of one process
        // apart, so a test does not see another's files.
        carpeta_ = fs::temp_directory_path() / ("norvek-bitacora-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(contador_++));
        fs::create_directories(carpeta_);
    }
    ~Bitacora() override { fs::remove_all(carpeta_); }

    // The options point into the fixture: metrics, clock and failure callback all use its members.
    // A BitacoraSolicitudes built from them must therefore be destroyed before the fixture, which
    // holds for the locals of a test body.
    OpcionesBitacora opciones() {
        OpcionesBitacora o;
        o.carpeta = carpeta_.string();
        o.metricas = &metricas_;
        // A fixed clock, separate from the time in each line: tests reach another day by changing
        // the line's time, not this.
        o.reloj = [this] { return hoy_; };
        o.alFallar = [this](const std::string& t) { fallos_.push_back(t); };
        return o;
    }
    // Every file of the folder with its contents.
    std::map<std::string, std::string> archivos() const {
        std::map<std::string, std::string> r;
        for (const auto& a : fs::directory_iterator(carpeta_)) {
            std::ifstream f(a.path(), std::ios::binary);
            std::stringstream s;
            s << f.rdbuf();
            r[a.path().filename().string()] = s.str();
        }
        return r;
    }
    std::string descartadas() const {
        const std::string t = metricas_.texto({});
        // The key ends in a space, so what follows up to the newline is the counter's value,
        // returned as text.
        const std::string k = R"(norvek_registro_lineas_descartadas_total{causa="escritura"} )";
        const auto i = t.find(k);
        return t.substr(i + k.size(), t.find('\n', i) - i - k.size());
    }

    static inline int contador_ = 0;
    fs::path carpeta_;
    Metricas metricas_;
    system_clock::time_point hoy_ = dia(2027, 3, 10) + hours(8);
    std::vector<std::string> fallos_;
};

TEST_F(Bitacora, UnArchivoPorDiaYPartesPasadoSuTamano) {
    const std::string una = textoLinea(linea(hoy_));
    auto o = opciones();
    // Room for three lines a part: of the four lines of 10 March, three fill the unnumbered file
    // and the fourth opens part 1.
    o.maximoArchivo = 3 * una.size();
    {
        BitacoraSolicitudes b(o);
        for (int i = 0; i < 4; ++i) b.anotar(linea(hoy_ + seconds(i)));
        // Past midnight (UTC), the next day's file.
        b.anotar(linea(dia(2027, 3, 11) + minutes(1)));
        // Waits until the queued lines are dealt with; the files read afterwards would otherwise
        // depend on timing.
        ASSERT_TRUE(b.esperarVacia(seconds(10)));
    }
    const auto a = archivos();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a.at("solicitudes-2027-03-10.jsonl").size(), 3 * una.size());
    EXPECT_EQ(a.at("solicitudes-2027-03-10.1.jsonl").size(), una.size());
    EXPECT_TRUE(a.at("solicitudes-2027-03-11.jsonl").find(R"("hora":"2027-03-11T00:01:00.000Z")") !=
                std::string::npos);
    // A new writer (a restart) appends to the day's last part, never truncating it.
    {
        BitacoraSolicitudes b(o);
        b.anotar(linea(dia(2027, 3, 11) + minutes(2)));
        ASSERT_TRUE(b.esperarVacia(seconds(10)));
    }
    EXPECT_EQ(archivos().at("solicitudes-2027-03-11.jsonl").size(), 2 * una.size());
    EXPECT_TRUE(fallos_.empty());
}

TEST_F(Bitacora, ElTotalNoPasaDelLimiteYSeBorraLoMasViejo) {
    const std::string una = textoLinea(linea(hoy_));
    // Files of earlier days, and one that is not the log's, which is never touched.
    std::ofstream(carpeta_ / "solicitudes-2027-03-08.jsonl") << std::string(4 * una.size(), 'x');
    std::ofstream(carpeta_ / "solicitudes-2027-03-09.jsonl") << std::string(4 * una.size(), 'y');
    std::ofstream(carpeta_ / "notas.txt") << std::string(20 * una.size(), 'z');
    auto o = opciones();
    o.maximoArchivo = 4 * una.size();
    o.maximoTotal = 10 * una.size();
    {
        BitacoraSolicitudes b(o);
        for (int i = 0; i < 3; ++i) b.anotar(linea(hoy_ + seconds(i)));
        ASSERT_TRUE(b.esperarVacia(seconds(10)));
        // 8 + 3 lines do not fit in 10: the oldest file goes.
        EXPECT_FALSE(fs::exists(carpeta_ / "solicitudes-2027-03-08.jsonl"));
        EXPECT_TRUE(fs::exists(carpeta_ / "solicitudes-2027-03-09.jsonl"));
        // Nine more lines give today 12, in parts of 4, 4 and 4. Even without the file of 9 March
        // that is over 10, so today's first part has to go as well, leaving parts 1 and 2 with 8
        // lines.
        for (int i = 3; i < 12; ++i) b.anotar(linea(hoy_ + seconds(i)));
        ASSERT_TRUE(b.esperarVacia(seconds(10)));
    }
    std::uintmax_t total = 0;
    for (const auto& [nombre, contenido] : archivos())
        if (nombre != "notas.txt") total += contenido.size();
    EXPECT_LE(total, 10 * una.size());
    const auto a = archivos();
    EXPECT_FALSE(a.contains("solicitudes-2027-03-09.jsonl"));
    EXPECT_TRUE(a.contains("notas.txt"));
    // The newest lines are all there: 12 lines in parts of 4.
    EXPECT_EQ(a.at("solicitudes-2027-03-10.2.jsonl").size(), 4 * una.size());
    EXPECT_EQ(a.at("solicitudes-2027-03-10.1.jsonl").size(), 4 * una.size());
}

TEST_F(Bitacora, TreintaDias) {
    for (const char* n : {"solicitudes-2027-02-08.jsonl", "solicitudes-2027-02-08.1.jsonl",
                          "solicitudes-2027-02-09.jsonl", "solicitudes-2027-03-09.jsonl"})
        std::ofstream(carpeta_ / n) << "{}\n";
    {
        // No line is noted here: starting the writer is enough to remove expired files and to
        // create today's.
        BitacoraSolicitudes b(opciones());
        ASSERT_TRUE(b.esperarVacia(seconds(10)));
    }
    // Today (10 March) and the 29 days before it, from 9 February on.
    const auto a = archivos();
    EXPECT_FALSE(a.contains("solicitudes-2027-02-08.jsonl"));
    EXPECT_FALSE(a.contains("solicitudes-2027-02-08.1.jsonl"));
    EXPECT_TRUE(a.contains("solicitudes-2027-02-09.jsonl"));
    EXPECT_TRUE(a.contains("solicitudes-2027-03-09.jsonl"));
    EXPECT_TRUE(a.contains("solicitudes-2027-03-10.jsonl"));
}

TEST_F(Bitacora, CarpetaQueFaltaSeDiceUnaVezHastaQueVuelveAFuncionar) {
    fs::remove_all(carpeta_);
    auto o = opciones();
    // Without a wait between attempts, the first line after the folder returns can be written at
    // once.
    o.esperaReintento = milliseconds(0);
    BitacoraSolicitudes b(o);
    for (int i = 0; i < 3; ++i) b.anotar(linea(hoy_));
    ASSERT_TRUE(b.esperarVacia(seconds(10)));
    // Three lines are lost and counted one by one, but the failure is reported once.
    EXPECT_EQ(fallos_.size(), 1u);
    EXPECT_EQ(descartadas(), "3");
    fs::create_directories(carpeta_);
    b.anotar(linea(hoy_));
    ASSERT_TRUE(b.esperarVacia(seconds(10)));
    EXPECT_EQ(archivos().size(), 1u);
    EXPECT_EQ(fallos_.size(), 1u);
    // Working again, a new failure is said again.
    fs::remove_all(carpeta_);
    // The line is dated a day later so that a new file has to be opened. On POSIX systems an
    // already open file stays writable after its folder is deleted, so a line of the same day
    // could still succeed.
    b.anotar(linea(hoy_ + days(1)));
    ASSERT_TRUE(b.esperarVacia(seconds(10)));
    EXPECT_EQ(fallos_.size(), 2u);
}

TEST(ColaAcotada, LlenaRechazaYVaciaSeReusa) {
    ColaAcotada<int> cola(3);  // rounded up to 4
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(cola.poner(i));
    // A full queue refuses the value instead of waiting or overwriting, so 9 does not show up
    // among the values taken out below, which come in the order they went in.
    EXPECT_FALSE(cola.poner(9));
    int v = -1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cola.sacar(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(cola.sacar(v));
    EXPECT_TRUE(cola.poner(5));
}

}  // namespace
}  // namespace norvek
