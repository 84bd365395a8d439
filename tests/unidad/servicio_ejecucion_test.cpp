// The service routine: the status reports and event-log entries of each way
// through it, with the manager's queue, the status sink and the event log
// played by the test. The last tests run the real bridge in this process.
#include "servicio/ejecucion.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "cliente_crudo.hpp"
#include "config_prueba.hpp"
#include "puente/servidor.hpp"
#include "remoto/cliente_puente.hpp"
#include "servidor_prueba.hpp"

namespace norvek {
namespace {

using plataforma::ColaPeticiones;
using plataforma::Control;
using plataforma::EstadoServicio;
using plataforma::FinServicio;
using plataforma::TipoEvento;

// One event-log entry. The defaulted equality compares type, id and text, so comparing whole
// vectors also checks how many entries were written and in what order.
struct Entrada {
    TipoEvento tipo;
    std::uint32_t id;
    std::string mensaje;
    bool operator==(const Entrada&) const = default;
};

class RegistroFalso : public plataforma::RegistroEventos {
public:
    // Keeps a reference to the test's vector instead of its own, because the manager owns the log
    // through a unique_ptr and the test still has to read the entries. The vector must outlive the
    // manager.
    explicit RegistroFalso(std::vector<Entrada>& entradas) : entradas_(entradas) {}
    plataforma::HechoSistema escribir(TipoEvento t, std::uint32_t id, std::string_view m) override {
        // The text is copied because a string_view owns nothing and the test reads the entry after
        // this call has returned.
        entradas_.push_back({t, id, std::string(m)});
        return {};
    }

private:
    std::vector<Entrada>& entradas_;
};

// Records every report and lets the test act when one arrives.
class ReporteFalso : public plataforma::ReporteEstados {
public:
    std::vector<EstadoServicio> reportes;
    std::function<void(const EstadoServicio&)> alReportar;
    void reportar(const EstadoServicio& e) override {
        // Recorded before the callback runs, so a callback that looks at reportes already finds
        // the report it was called for.
        reportes.push_back(e);
        if (alReportar) alReportar(e);
    }
};

// With a checkpoint and a wait hint, so that the manager does not count the start as hung.
const EstadoServicio kIniciando{.estado = 2, .puntoControl = 1, .esperaMs = 10000};
// Stop, shutdown and preshutdown accepted.
const EstadoServicio kEnEjecucion{.estado = 4, .controlesAceptados = 0x105};
// A stopping report for one checkpoint, with a fixed wait hint of 10000 ms. Equality covers the
// whole status, so a report with the right checkpoint and another hint does not match.
EstadoServicio deteniendo(std::uint32_t punto) {
    return {.estado = 3, .puntoControl = punto, .esperaMs = 10000};
}
// This and info() fix the pairing of type and id, 2 for errors and 1 for information, so each
// expected entry checks the id as well as the text.
Entrada error(std::string m) {
    return {TipoEvento::error, 2, std::move(m)};
}
Entrada info(std::string m) {
    return {TipoEvento::informacion, 1, std::move(m)};
}

// Runs the routine without a bridge. Its events come from the queue: a test puts some there before
// atender(), and adds more from alReportar, which runs inside the report call. No other thread is
// involved on the test's side, so each test must queue an event that ends the routine.
class ServicioAtender : public testing::Test {
protected:
    ServicioAtender() {
        m.registro = std::make_unique<RegistroFalso>(entradas);
        // One millisecond between checkpoints keeps the tests that wait for several of them short.
        m.intervaloParada = std::chrono::milliseconds(1);
    }
    FinServicio atender() { return m.atender(cola, reporte, senales, parada); }

    // Declared before the manager, so it is destroyed after the log that refers to it.
    std::vector<Entrada> entradas;
    manejadorServicio m;
    ColaPeticiones cola;
    ReporteFalso reporte;
    // Built on the queue, so cola has to be declared first. What the test signals here, ready or
    // finished, reaches the routine through that queue.
    SenalesPuente senales{cola};
    // The context the routine cancels to ask the bridge to stop. Tests read it to tell a requested
    // stop from a bridge that ended by itself.
    Contexto parada = Contexto::fondo().conCancelacion();
};

TEST_F(ServicioAtender, PuenteQueNoArranca) {
    // The end is queued before the routine starts and no ready signal precedes it, so the routine
    // takes it as a failed start: specific code 1 and no running report.
    senales.terminado(falla(errConfig(
        "No se pudo escuchar en 127.0.0.1:8585: el puerto está en uso o no está permitido.")));
    EXPECT_EQ(atender(), (FinServicio{.especifico = true, .codigo = 1}));
    EXPECT_TRUE(reporte.reportes.empty());
    EXPECT_EQ(entradas, (std::vector<Entrada>{
                            error("No se pudo iniciar el puente: No se pudo escuchar en "
                                  "127.0.0.1:8585: el puerto está en uso o no está permitido.")}));
}

TEST_F(ServicioAtender, PuenteQueSeDetienePorSiSolo) {
    senales.listo(9001);
    reporte.alReportar = [&](const EstadoServicio& e) {
        // Sent from inside the running report, so the failure arrives after the start and with no
        // stop requested. That is what separates code 2 here from code 1 for a bridge that was
        // never ready.
        if (e == kEnEjecucion) senales.terminado(falla(Error::plataforma("se cayó")));
    };
    EXPECT_EQ(atender(), (FinServicio{.especifico = true, .codigo = 2}));
    EXPECT_EQ(reporte.reportes, std::vector<EstadoServicio>{kEnEjecucion});
    EXPECT_EQ(entradas,
              (std::vector<Entrada>{info("Puente NORVEK-OCR 1.0.4 activo en http://127.0.0.1:9001"),
                                    error("El puente se detuvo inesperadamente: se cayó")}));
    // Nobody asked for a stop, so the routine must leave the context alone.
    EXPECT_FALSE(parada.cancelado());
}

TEST_F(ServicioAtender, ParadaConPuntosDeControlCrecientes) {
    // Exit code 77 and controls 5 make this status unlike any the routine builds, so finding it
    // among the reports proves that it was echoed as given. It also differs from kEnEjecucion, so
    // reporting it does not queue the three controls again.
    const EstadoServicio interrogado{.estado = 4, .controlesAceptados = 5, .codigoSalida = 77};
    senales.listo(8585);
    reporte.alReportar = [&](const EstadoServicio& e) {
        if (e == kEnEjecucion) {
            cola.poner({.control = Control::interrogar, .actual = interrogado});
            // An unknown control must pass without trace: the expected reports go straight from
            // the interrogation's answer to the first stopping checkpoint.
            cola.poner({.control = Control::otro});
            cola.poner({.control = Control::apagado});
        }
        // A second stop while stopping starts nothing new.
        if (e == deteniendo(2)) cola.poner({.control = Control::detener});
        // Also ends a routine whose checkpoints do not rise, so that the check below fails.
        if (e == deteniendo(4) || reporte.reportes.size() > 20) {
            // Checked before the bridge's end is signalled, because the cancellation has to come
            // first: a real bridge would otherwise have no reason to finish.
            EXPECT_TRUE(parada.cancelado());
            // An empty result is a clean end. Together with the requested stop it gives code 0 and
            // the closing information entry.
            senales.terminado({});
        }
    };
    EXPECT_EQ(atender(), (FinServicio{.especifico = false, .codigo = 0}));
    EXPECT_EQ(reporte.reportes,
              (std::vector<EstadoServicio>{kEnEjecucion, interrogado, deteniendo(1), deteniendo(2),
                                           deteniendo(3), deteniendo(4)}));
    EXPECT_EQ(entradas,
              (std::vector<Entrada>{info("Puente NORVEK-OCR 1.0.4 activo en http://127.0.0.1:8585"),
                                    info("Puente NORVEK-OCR detenido.")}));
}

// Windows shutting down sends preshutdown and waits up to the registered
// timeout: the bridge stops as for a stop, reporting its checkpoints.
TEST_F(ServicioAtender, PreapagadoDetieneComoUnaParada) {
    senales.listo(8585);
    reporte.alReportar = [&](const EstadoServicio& e) {
        if (e == kEnEjecucion) cola.poner({.control = Control::preapagado});
        // Ending at the second checkpoint shows that stopping reports go on while the bridge is
        // still finishing. The limit of 20 reports ends the routine if that checkpoint never
        // comes, so the test fails instead of hanging.
        if (e == deteniendo(2) || reporte.reportes.size() > 20) senales.terminado({});
    };
    EXPECT_EQ(atender(), (FinServicio{.especifico = false, .codigo = 0}));
    EXPECT_TRUE(parada.cancelado());
    EXPECT_EQ(reporte.reportes,
              (std::vector<EstadoServicio>{kEnEjecucion, deteniendo(1), deteniendo(2)}));
    EXPECT_EQ(entradas.back(), info("Puente NORVEK-OCR detenido."));
}

TEST_F(ServicioAtender, SinRegistroDeEventosFuncionaIgual) {
    // Leaves the manager with a null log. The routine must skip its entries and still give the
    // same reports and exit code.
    m.registro.reset();
    senales.listo(8585);
    reporte.alReportar = [&](const EstadoServicio& e) {
        if (e == kEnEjecucion) cola.poner({.control = Control::detener});
        if (e == deteniendo(1)) senales.terminado({});
    };
    EXPECT_EQ(atender(), (FinServicio{.especifico = false, .codigo = 0}));
    EXPECT_EQ(reporte.reportes, (std::vector<EstadoServicio>{kEnEjecucion, deteniendo(1)}));
}

// The entries about the remote service, from a real bridge forwarding to a remote
// that stops answering and comes back, on a clock the test moves instead of waiting.
TEST(ServicioRemoto, AvisaUnaVezCuandoElRemotoSeVaYOtraCuandoVuelve) {
    std::atomic<bool> caido{false};
    pruebas::ServidorPrueba remoto([&](const pruebas::PeticionVista&) {
        pruebas::Guion g;
        if (caido)
            g.cerrarSinResponder = true;
        else
            g.respuesta = pruebas::ServidorPrueba::respuesta(200, R"({"ok":true})");
        return g;
    });
    prueba::CarpetaTemporal carpeta;
    prueba::escribir(carpeta / "config.json",
                     R"({"token":"token-de-prueba-123456","base_url":")" + remoto.url("") + "\"}");
    auto p = nuevoPuente(carpeta / "config.json", 0);
    std::atomic<int> segundos{0};
    const auto base = std::chrono::steady_clock::now();
    p->metricas.reloj = [&] { return base + std::chrono::seconds(segundos.load()); };
    const Contexto parada = Contexto::fondo().conCancelacion();
    std::promise<void> listo;
    std::thread hilo(
        [&] { (void)servirPuente(parada, *p, [&](const std::string&) { listo.set_value(); }); });
    ASSERT_EQ(listo.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const int puerto = static_cast<int>(p->puerto.load());
    auto registrar = [&] {
        return pruebas::pedir(puerto,
                              pruebas::solicitud("POST", "/v1/chequeo-general/registrar", puerto,
                                                 {"Content-Type: application/json"}, "{}"))
            .estado;
    };

    std::vector<Entrada> entradas;
    manejadorServicio m;
    m.registro = std::make_unique<RegistroFalso>(entradas);
    m.metricas = &p->metricas;
    EXPECT_EQ(registrar(), 200);
    caido = true;
    for (int s : {0, 30, 59}) {
        segundos = s;
        EXPECT_EQ(registrar(), 504);
        m.revisarRemoto();
    }
    EXPECT_TRUE(entradas.empty());
    segundos = 61;
    EXPECT_EQ(registrar(), 504);
    m.revisarRemoto();
    segundos = 200;
    EXPECT_EQ(registrar(), 504);
    m.revisarRemoto();
    ASSERT_EQ(entradas.size(), 1u);
    EXPECT_EQ(entradas[0],
              (Entrada{TipoEvento::advertencia, 3,
                       "El servicio remoto no da respuestas utilizables: fallaron todas las "
                       "llamadas durante 61 s (4 llamadas). El puente sigue atendiendo y avisará "
                       "cuando vuelva a responder."}));
    caido = false;
    segundos = 210;
    m.revisarRemoto();
    EXPECT_EQ(entradas.size(), 1u);
    EXPECT_EQ(registrar(), 200);
    m.revisarRemoto();
    m.revisarRemoto();
    ASSERT_EQ(entradas.size(), 2u);
    EXPECT_EQ(
        entradas[1],
        info("El servicio remoto vuelve a responder, tras 210 s sin respuestas utilizables."));
    parada.cancelar();
    hilo.join();
}

// The routine looks at the counters while the bridge runs, not only when asked.
TEST(ServicioRemoto, LaRutinaRevisaMientrasElPuenteCorre) {
    Metricas metricas;
    auto ahora = std::chrono::steady_clock::now();
    metricas.reloj = [&] { return ahora; };
    const DesenlaceLlamada sin{ResultadoLlamada::sinRespuesta, 0, false};
    metricas.llamada(0, sin, std::chrono::milliseconds(1));
    ahora += std::chrono::seconds(60);
    metricas.llamada(0, sin, std::chrono::milliseconds(1));

    ColaPeticiones cola;
    SenalesPuente senales{cola};
    ReporteFalso reporte;
    std::vector<Entrada> entradas;
    // The warning stops the routine; a routine that never looks is stopped after a
    // while, and fails below instead of hanging.
    struct Registro : RegistroFalso {
        Registro(std::vector<Entrada>& e, std::function<void()> f)
            : RegistroFalso(e), alAdvertir(std::move(f)) {}
        plataforma::HechoSistema escribir(TipoEvento t, std::uint32_t id,
                                          std::string_view msg) override {
            if (t == TipoEvento::advertencia) alAdvertir();
            return RegistroFalso::escribir(t, id, msg);
        }
        std::function<void()> alAdvertir;
    };
    auto terminar = [&] { cola.poner({.control = Control::detener}); };
    reporte.alReportar = [&](const EstadoServicio& e) {
        if (e == deteniendo(1)) senales.terminado({});
    };
    std::promise<void> fin;
    std::thread reserva([&, f = fin.get_future()] {
        if (f.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) terminar();
    });
    manejadorServicio m;
    m.registro = std::make_unique<Registro>(entradas, terminar);
    m.metricas = &metricas;
    m.intervaloRevision = std::chrono::milliseconds(1);
    m.intervaloParada = std::chrono::milliseconds(1);
    senales.listo(8585);
    const Contexto parada = Contexto::fondo().conCancelacion();
    m.atender(cola, reporte, senales, parada);
    fin.set_value();
    reserva.join();
    ASSERT_EQ(entradas.size(), 3u);
    EXPECT_EQ(entradas[1].tipo, TipoEvento::advertencia);
    EXPECT_EQ(entradas[1].id, 3u);
    EXPECT_EQ(entradas[2], info("Puente NORVEK-OCR detenido."));
}

// Execute with the real bridge: no configuration file, a port of the system's choice.
TEST(ServicioExecute, SinConfiguracionArrancaYRespondeServicioNoDisponible) {
    prueba::CarpetaTemporal carpeta;
    prueba::VariableTemporal config("NORVEK_OCR_CONFIG", carpeta / "config.json");
    std::filesystem::create_directory(carpeta / "registros");
    std::vector<Entrada> entradas;
    manejadorServicio m;
    m.puerto = 0;
    m.registro = std::make_unique<RegistroFalso>(entradas);
    ColaPeticiones cola;
    ReporteFalso reporte;
    int salud = 0;
    // The entry with the port is written right after the running report; an
    // interrogation queued then is answered after it.
    const EstadoServicio marca{.estado = 4, .codigoSalida = 99};
    reporte.alReportar = [&](const EstadoServicio& e) {
        if (e == kEnEjecucion) cola.poner({.control = Control::interrogar, .actual = marca});
        if (e != marca) return;
        // Queued first, so that the routine ends even when a check below fails.
        cola.poner({.control = Control::detener});
        const std::string activo = "Puente NORVEK-OCR 1.0.4 activo en ";
        ASSERT_EQ(entradas.size(), 2u);
        ASSERT_TRUE(entradas[1].mensaje.starts_with(activo));
        // The address, then where the remote calls' proxy comes from.
        std::string url = entradas[1].mensaje.substr(activo.size());
        EXPECT_TRUE(url.ends_with(" (sin proxy)")) << url;
        url = url.substr(0, url.find(' '));
        const auto r = consultarPuente(url, "/v1/health", std::chrono::seconds(10));
        salud = r ? r->estado : -1;
    };
    EXPECT_EQ(m.Execute({"NorvekOCR"}, cola, reporte),
              (FinServicio{.especifico = false, .codigo = 0}));
    EXPECT_EQ(salud, 503);
    ASSERT_GE(reporte.reportes.size(), 4u);
    EXPECT_EQ(reporte.reportes[0], kIniciando);
    EXPECT_EQ(reporte.reportes[1], kEnEjecucion);
    EXPECT_EQ(reporte.reportes[2], marca);
    EXPECT_EQ(reporte.reportes[3], deteniendo(1));
    ASSERT_EQ(entradas.size(), 3u);
    EXPECT_EQ(entradas[0],
              error("La configuración de NORVEK-OCR no está disponible: Esta instalación de "
                    "NORVEK-OCR no tiene configurada una credencial de acceso. El puente "
                    "responderá 503 hasta que la configuración esté en su lugar."));
    EXPECT_EQ(entradas[1].tipo, TipoEvento::informacion);
    EXPECT_NE(entradas[1].mensaje, "Puente NORVEK-OCR 1.0.4 activo en http://127.0.0.1:0");
    EXPECT_EQ(entradas[2], info("Puente NORVEK-OCR detenido."));
}

TEST(ServicioExecute, PuertoOcupado) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor ocupado(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const auto puerto = ocupado.local_endpoint().port();
    prueba::CarpetaTemporal carpeta;
    prueba::VariableTemporal config("NORVEK_OCR_CONFIG", carpeta / "config.json");
    std::filesystem::create_directory(carpeta / "registros");
    std::vector<Entrada> entradas;
    manejadorServicio m;
    m.puerto = puerto;
    m.registro = std::make_unique<RegistroFalso>(entradas);
    ColaPeticiones cola;
    ReporteFalso reporte;
    EXPECT_EQ(m.Execute({}, cola, reporte), (FinServicio{.especifico = true, .codigo = 1}));
    EXPECT_EQ(reporte.reportes, std::vector<EstadoServicio>{kIniciando});
    ASSERT_EQ(entradas.size(), 2u);
    EXPECT_EQ(entradas[1],
              error("No se pudo iniciar el puente: No se pudo escuchar en 127.0.0.1:" +
                    std::to_string(puerto) + ": el puerto está en uso o no está permitido."));
}

// A log folder the service cannot write: one error entry, written by the routine's
// own thread, and the service runs as ever.
TEST(ServicioExecute, SinCarpetaDeRegistrosUnaEntrada) {
    prueba::CarpetaTemporal carpeta;
    prueba::VariableTemporal config("NORVEK_OCR_CONFIG", carpeta / "config.json");
    std::vector<Entrada> entradas;
    manejadorServicio m;
    m.puerto = 0;
    m.registro = std::make_unique<RegistroFalso>(entradas);
    ColaPeticiones cola;
    ReporteFalso reporte;
    reporte.alReportar = [&](const EstadoServicio& e) {
        if (e == kEnEjecucion) cola.poner({.control = Control::detener});
    };
    EXPECT_EQ(m.Execute({}, cola, reporte), (FinServicio{.especifico = false, .codigo = 0}));
    const std::string inicio =
        "No se puede escribir el registro de solicitudes en " + (carpeta / "registros") + ": ";
    int vistas = 0;
    for (const auto& e : entradas) {
        if (!e.mensaje.starts_with(inicio)) continue;
        ++vistas;
        EXPECT_EQ(e.tipo, TipoEvento::error);
        EXPECT_EQ(e.id, 2u);
        EXPECT_TRUE(e.mensaje.ends_with(". El puente sigue atendiendo y lo intentará de nuevo."));
    }
    EXPECT_EQ(vistas, 1);
}

TEST(ServicioEstadoFinal, CodigosDeSalida) {
    using plataforma::estadoFinal;
    // A specific end puts 1066 in the general exit code, which tells Windows to read the service's
    // own code from the other field. Code 2 therefore becomes 1066 and 2, while a clean end leaves
    // both at their defaults.
    EXPECT_EQ(estadoFinal({.especifico = true, .codigo = 1}),
              (EstadoServicio{.estado = 1, .codigoSalida = 1066, .codigoEspecifico = 1}));
    EXPECT_EQ(estadoFinal({.especifico = true, .codigo = 2}),
              (EstadoServicio{.estado = 1, .codigoSalida = 1066, .codigoEspecifico = 2}));
    EXPECT_EQ(estadoFinal({.especifico = false, .codigo = 0}), (EstadoServicio{.estado = 1}));
}

// The "activo en" entry ends with where the remote calls' proxy comes from,
// without its credential.
TEST(ServicioExecute, LaEntradaActivoDiceDeDondeVieneElProxy) {
    prueba::CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    prueba::escribir(ruta, R"({"token":"token-de-pruebas-0123456789abcdef",)"
                           R"("base_url":"https://api.norvek.invalid",)"
                           R"("proxy":"http://usuario:secreto@proxy.invalid:3128"})");
    std::filesystem::create_directory(carpeta / "registros");
    prueba::VariableTemporal config("NORVEK_OCR_CONFIG", ruta);
    std::vector<Entrada> entradas;
    manejadorServicio m;
    m.puerto = 0;
    m.registro = std::make_unique<RegistroFalso>(entradas);
    ColaPeticiones cola;
    ReporteFalso reporte;
    reporte.alReportar = [&](const EstadoServicio& e) {
        if (e == kEnEjecucion) cola.poner({.control = Control::detener});
    };
    EXPECT_EQ(m.Execute({"NorvekOCR"}, cola, reporte),
              (FinServicio{.especifico = false, .codigo = 0}));
    ASSERT_EQ(entradas.size(), 2u);
    const std::string activo = "Puente NORVEK-OCR 1.0.4 activo en http://127.0.0.1:";
    EXPECT_TRUE(entradas[0].mensaje.starts_with(activo)) << entradas[0].mensaje;
    EXPECT_TRUE(entradas[0].mensaje.ends_with(" (proxy configurado http://proxy.invalid:3128)"))
        << entradas[0].mensaje;
    EXPECT_EQ(entradas[0].mensaje.find("secreto"), std::string::npos);
    EXPECT_EQ(entradas[1], info("Puente NORVEK-OCR detenido."));
}

}  // namespace
}  // namespace norvek
