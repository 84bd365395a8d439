// norvek-sandbox: a stand-in for the remote NORVEK-OCR service, so that the
// tests and the demo talk to something that behaves like it. It listens on
// 127.0.0.1 only, prints "LISTO <port>" once it accepts connections, and stops
// on SIGTERM or SIGINT.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clinica.hpp"
#include "control.hpp"
#include "servicio.hpp"
#include "servidor.hpp"

#ifndef NORVEK_SANDBOX_DATOS
// The build may define another path. This default is relative, so it depends on the working
// directory; --datos replaces it at run time.
#define NORVEK_SANDBOX_DATOS "sandbox/datos.json"
#endif

namespace {

using namespace norvek::sandbox;
namespace fs = std::filesystem;

constexpr const char* kUso =
    "Uso: norvek-sandbox --token T [--puerto N] [--datos ARCHIVO] [--almacen CARPETA]\n"
    "                    [--tls-cert ARCHIVO --tls-key ARCHIVO] [--hoy AAAA-MM-DD] [--verboso]\n"
    "                    [--control JSON] [--retraso-ms N] [--estado-http N] [--redireccion URL]\n"
    "                    [--no-json] [--sin-ok] [--cuerpo-grande N] [--cortar MODO]\n"
    "                    [--solo-ruta TEXTO] [--veces N]\n"
    "\n"
    "Servicio NORVEK-OCR de pruebas en 127.0.0.1. Escribe \"LISTO <puerto>\" cuando acepta\n"
    "conexiones. Las opciones de fallo equivalen a POST /_control con los mismos valores.\n";

struct Opciones {
    unsigned short puerto = 0;
    std::string token, datos = NORVEK_SANDBOX_DATOS, almacen, certificado, clave;
    std::optional<Dia> hoy;
    bool verboso = false;
    // The fault options and --control all write into this one object, which main hands to
    // leerInterruptores in a single step.
    nlohmann::json interruptores = nlohmann::json::object();
};

// Exits with code 2 without unwinding the stack, so destructors of locals do not run. main calls
// it only while there is no temporary folder to remove; later errors are thrown instead.
[[noreturn]] void fallar(const std::string& mensaje) {
    std::fprintf(stderr, "norvek-sandbox: %s\n", mensaje.c_str());
    std::exit(2);
}

unsigned long numeroDe(const std::string& opcion, const std::string& valor, unsigned long maximo) {
    std::size_t leidos = 0;
    unsigned long n = 0;
    try {
        n = std::stoul(valor, &leidos);
    } catch (const std::exception&) {
        leidos = 0;
    }
    // stoul stops at the first character it cannot use, so "80x" reads 2 of 3 characters and is
    // refused. It also accepts a minus sign and wraps the value round, hence the separate check.
    // Text that is no number, or is too large for the type, leaves leidos at 0.
    if (leidos == 0 || leidos != valor.size() || valor[0] == '-' || n > maximo)
        fallar("valor no válido para " + opcion + ": " + valor);
    return n;
}

Dia leerHoy(const std::string& texto) {
    int a = 0;
    unsigned m = 0, d = 0;
    char resto = 0;
    // The extra %c matches only if something follows the day, which would make the count 4. The
    // length check refuses short forms such as a one-digit month.
    if (std::sscanf(texto.c_str(), "%4d-%2u-%2u%c", &a, &m, &d, &resto) != 3 || texto.size() != 10)
        fallar("--hoy espera una fecha AAAA-MM-DD");
    const std::chrono::year_month_day f{std::chrono::year{a}, std::chrono::month{m},
                                        std::chrono::day{d}};
    // The scan checks only the shape. 30 February gets through it and is stopped here.
    if (!f.ok()) fallar("--hoy espera una fecha AAAA-MM-DD");
    return Dia{f};
}

Opciones leerOpciones(int argc, char** argv) {
    // Switch options: the member of the /_control object each one sets.
    static const std::map<std::string, std::string> kNumericas = {
        {"--retraso-ms", "retraso_ms"},
        {"--estado-http", "estado"},
        {"--cuerpo-grande", "cuerpo_grande"},
        {"--veces", "veces"}};
    static const std::map<std::string, std::string> kTextos = {
        {"--redireccion", "redireccion"}, {"--cortar", "cortar"}, {"--solo-ruta", "ruta"}};
    Opciones o;
    for (int i = 1; i < argc; ++i) {
        std::string nombre = argv[i], valor;
        bool conValor = false;
        // Accepts both "--puerto=80" and "--puerto 80". Only the first equals sign splits, so a
        // value may contain others.
        if (const auto igual = nombre.find('='); nombre.starts_with("--") && igual != nombre.npos) {
            valor = nombre.substr(igual + 1);
            nombre.resize(igual);
            conValor = true;
        }
        if (nombre == "--ayuda" || nombre == "--help" || nombre == "-h") {
            std::fputs(kUso, stdout);
            std::exit(0);
        }
        if (nombre == "--verboso" || nombre == "--no-json" || nombre == "--sin-ok") {
            if (conValor) fallar("la opción " + nombre + " no lleva valor");
            if (nombre == "--verboso") o.verboso = true;
            if (nombre == "--no-json") o.interruptores["no_json"] = true;
            if (nombre == "--sin-ok") o.interruptores["sin_ok"] = true;
            continue;
        }
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // two dashes. An unknown option in last place is therefore reported as lacking its value.
        if (!conValor) {
            if (i + 1 >= argc) fallar("falta el valor de " + nombre);
            valor = argv[++i];
        }
        if (nombre == "--puerto") {
            o.puerto = static_cast<unsigned short>(numeroDe(nombre, valor, 65535));
        } else if (nombre == "--token") {
            o.token = valor;
        } else if (nombre == "--datos") {
            o.datos = valor;
        } else if (nombre == "--almacen") {
            o.almacen = valor;
        } else if (nombre == "--tls-cert") {
            o.certificado = valor;
        } else if (nombre == "--tls-key") {
            o.clave = valor;
        } else if (nombre == "--hoy") {
            o.hoy = leerHoy(valor);
        } else if (nombre == "--control") {
            const auto j = nlohmann::json::parse(valor, nullptr, false);
            if (!j.is_object()) fallar("--control espera un objeto JSON");
            // Merges member by member in command-line order. With --control '{"veces":1}' --veces
            // 3 the result is 3, and with the two swapped it is 1.
            o.interruptores.update(j);
        } else if (const auto n = kNumericas.find(nombre); n != kNumericas.end()) {
            o.interruptores[n->second] = numeroDe(nombre, valor, 1ul << 30);
        } else if (const auto t = kTextos.find(nombre); t != kTextos.end()) {
            o.interruptores[t->second] = valor;
        } else {
            fallar("opción desconocida: " + nombre + "\n" + kUso);
        }
    }
    if (o.token.empty()) fallar("falta --token (la credencial que deben enviar los clientes)");
    if (o.certificado.empty() != o.clave.empty()) fallar("--tls-cert y --tls-key van juntos");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Opciones o = leerOpciones(argc, argv);
    // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the
    // process; ignored, it becomes an ordinary write error.
    std::signal(SIGPIPE, SIG_IGN);

    // Checked before the storage folder is made, so that a bad switch can exit at once and leave
    // nothing behind.
    auto interruptores = leerInterruptores(o.interruptores);
    if (!interruptores) fallar(interruptores.error());

    // Without --almacen the documents live in a temporary folder removed at the end.
    fs::path almacen = o.almacen;
    const bool almacenPropio = almacen.empty();
    if (almacenPropio) {
        std::string plantilla = (fs::temp_directory_path() / "norvek-sandbox-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // plantilla holds the real name afterwards.
        if (mkdtemp(plantilla.data()) == nullptr) fallar("no se pudo crear la carpeta temporal");
        almacen = plantilla;
    } else {
        // The result of the creation is not looked at. What counts is whether a folder is there
        // afterwards, which also covers one that already existed.
        std::error_code ec;
        fs::create_directories(almacen, ec);
        if (!fs::is_directory(almacen)) fallar("no se puede usar el almacén " + o.almacen);
    }

    int codigo = 0;
    // From here on failures travel as exceptions, so the objects below are destroyed first and the
    // temporary folder is removed after them.
    try {
        auto clinica = Clinica::cargar({o.datos, almacen, o.hoy});
        if (!clinica) throw std::runtime_error(clinica.error());
        Control control;
        control.fijar(std::move(*interruptores));
        // Servicio keeps a reference to the Clinica, which must therefore be declared earlier and
        // destroyed later.
        Servicio servicio(**clinica, o.token);

        // Declared before the io_context: connections still open when it goes hold TLS streams.
        std::optional<boost::asio::ssl::context> tls;
        boost::asio::io_context io;
        if (!o.certificado.empty()) {
            tls.emplace(boost::asio::ssl::context::tls_server);
            tls->set_options(
                boost::asio::ssl::context::default_workarounds |
                boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
            tls->use_certificate_chain_file(o.certificado);
            tls->use_private_key_file(o.clave, boost::asio::ssl::context::pem);
        }
        // The server must exist before its origin can be asked for, and the origin is passed to
        // the Clinica before iniciar and before the worker threads start. A null TLS context means
        // no certificate was given.
        Servidor servidor(io, servicio, control, tls ? &*tls : nullptr, o.puerto, o.verboso);
        (*clinica)->fijarOrigen(servidor.origen());
        servidor.iniciar();

        boost::asio::signal_set senales(io, SIGINT, SIGTERM);
        // This runs as an ordinary handler on an io thread, not inside the signal itself. Stopping
        // io makes run() return in all the threads, without waiting for open connections to
        // finish.
        senales.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

        // The port comes from the server because the option defaults to 0. The flush matters when
        // stdout is a pipe: a program waiting for this line might otherwise not see it.
        std::printf("LISTO %u\n", static_cast<unsigned>(servidor.puerto()));
        std::fflush(stdout);

        std::vector<std::thread> hilos;
        // With the main thread, four threads run handlers, so requests can be served at the same
        // time and shared state needs its own locking.
        for (int i = 0; i < 3; ++i) hilos.emplace_back([&io] { io.run(); });
        io.run();
        for (auto& h : hilos) h.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "norvek-sandbox: %s\n", e.what());
        codigo = 2;
    }
    // Only a folder made by this process is deleted; one given with --almacen keeps its documents.
    // A failed removal does not change the exit code.
    if (almacenPropio) {
        std::error_code ec;
        fs::remove_all(almacen, ec);
    }
    return codigo;
}
