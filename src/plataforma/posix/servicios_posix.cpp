// The simulated service control manager (see servicios_simulados.hpp): the
// configuration is recorded, the failure actions and delayed start only
// recorded (nothing restarts a failed service or starts one at boot), the
// account is recorded but the process runs as the user who started it. The
// access rights are checked as the manager checks them: a connection or a
// service opened without the right an operation needs is refused that one.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "plataforma/linea_comandos.hpp"
#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/posix/servicios_simulados.hpp"
#include "plataforma/servicios.hpp"

// POSIX leaves it to the program to declare this one; entornoServicio copies the service's
// environment from it.
extern char** environ;

namespace norvek::plataforma {

namespace {

using simulacion::Registro;

constexpr std::string_view kNoExiste =
    "El servicio especificado no existe como servicio instalado.";
constexpr std::string_view kYaExiste = "El servicio especificado ya existe.";
constexpr std::string_view kNombreInvalido = "El nombre del servicio no es válido.";
constexpr std::string_view kEnEjecucion = "Ya se está ejecutando una instancia del servicio.";
constexpr std::string_view kNoActivo = "El servicio no se ha iniciado.";
constexpr std::string_view kNoAcepta =
    "El servicio no puede aceptar mensajes de control en este momento.";
constexpr std::string_view kLineaVacia = "El servicio no tiene línea de comandos.";
constexpr std::string_view kAccesoDenegado = "Acceso denegado.";

// As the manager does: an operation without the right it needs is refused.
HechoSistema exigir(std::uint32_t concedido, std::uint32_t necesario) {
    // Every bit asked for must be granted, not just one of them: with 0x5 granted, needing 0x4
    // passes, but needing 0x6 leaves 0x4 after the mask and is refused.
    if ((concedido & necesario) != necesario)
        return fallaSistema(kErrorAccesoDenegado, std::string(kAccesoDenegado));
    return {};
}

// The name becomes part of a path, so abrir and crear pass it through nombreValido before anything
// here uses it.
std::string rutaConfig(std::string_view nombre) {
    return simulacion::carpetaServicio(nombre) + "/config.json";
}

ResultadoSistema<nlohmann::json> leerJSON(std::string_view nombre) {
    const auto texto = simulacion::leerTexto(rutaConfig(nombre));
    if (!texto) return fallaSistema(kErrorServicioNoExiste, std::string(kNoExiste));
    // With exceptions off, a text that does not parse comes back as a discarded value. That, or
    // JSON that is not an object, is answered like a missing service, so the callers may index the
    // result by key without checking it again.
    auto j = nlohmann::json::parse(*texto, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return fallaSistema(kErrorServicioNoExiste, std::string(kNoExiste));
    }
    return j;
}

HechoSistema escribirJSON(std::string_view nombre, const nlohmann::json& j) {
    return simulacion::escribirAtomico(rutaConfig(nombre), j.dump(2) + "\n");
}

// Sets these nine keys and leaves the others in j alone, so a change of configuration keeps the
// description, the failure actions and the access list. The key names and types must stay the same
// as those config() reads back.
void ponerConfig(nlohmann::json& j, const ConfigServicio& c) {
    j["tipo"] = c.tipo;
    j["inicio"] = c.inicio;
    j["control_errores"] = c.controlErrores;
    j["linea_comandos"] = c.lineaComandos;
    j["grupo"] = c.grupoCarga;
    j["etiqueta"] = c.etiqueta;
    j["dependencias"] = c.dependencias;
    j["cuenta"] = c.cuenta;
    j["nombre_visible"] = c.nombreVisible;
}

// Not written to the configuration of a new service: leerListaAcceso answers with it for as long
// as the key lista_acceso is missing.
constexpr std::string_view kListaAccesoPredeterminada =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"
    "(A;;CCLCSWLOCRRC;;;SU)";

// An open service is only its name and the rights it was opened with. Configuration and state are
// read from disk on each call, so two objects for the same service see each other's changes, and
// once one deletes it the other answers that it does not exist. The rights are checked before
// anything is read.
class ServicioSimulado : public Servicio {
public:
    ServicioSimulado(std::string nombre, std::uint32_t acceso)
        : nombre_(std::move(nombre)), acceso_(acceso) {}

    ResultadoSistema<ConfigServicio> leerConfig() override {
        if (auto r = exigir(acceso_, kAccesoLeerConfig); !r) return std::unexpected(r.error());
        return config();
    }

    // Replaces the nine fields at once: one the caller leaves at its default overwrites the stored
    // value, so c has to be complete.
    HechoSistema cambiarConfig(const ConfigServicio& c) override {
        return cambiar([&](nlohmann::json& j) { ponerConfig(j, c); });
    }
    HechoSistema escribirDescripcion(std::string_view d) override {
        return cambiar([&](nlohmann::json& j) { j["descripcion"] = d; });
    }
    HechoSistema escribirInicioDiferido(bool diferido) override {
        return cambiar([&](nlohmann::json& j) { j["inicio_diferido"] = diferido; });
    }
    HechoSistema escribirTipoSID(std::uint32_t tipo) override {
        return cambiar([&](nlohmann::json& j) { j["tipo_sid"] = tipo; });
    }
    // A restart action makes the manager start the service, so setting one also needs the right to
    // start it. A list with one restart needs kAccesoCambiarConfig and kAccesoIniciar together; a
    // list without restarts needs only the first.
    HechoSistema escribirAccionesFallo(const AccionesFallo& a) override {
        std::uint32_t necesario = kAccesoCambiarConfig;
        for (const auto& x : a.acciones)
            if (x.tipo == kAccionReiniciar) necesario |= kAccesoIniciar;
        return cambiar(
            [&](nlohmann::json& j) {
                // The stored list is replaced whole, never merged with the earlier one; an empty
                // list of actions is stored as an empty array.
                auto acciones = nlohmann::json::array();
                for (const auto& x : a.acciones)
                    acciones.push_back({{"tipo", x.tipo}, {"retraso_ms", x.retrasoMs}});
                j["acciones_fallo"] = {{"reinicio_segundos", a.reinicioSegundos},
                                       {"acciones", std::move(acciones)}};
            },
            necesario);
    }
    HechoSistema escribirAccionesSinCaida(bool activas) override {
        return cambiar([&](nlohmann::json& j) { j["acciones_sin_caida"] = activas; });
    }
    HechoSistema escribirPreapagado(std::uint32_t esperaMs) override {
        return cambiar([&](nlohmann::json& j) { j["preapagado_ms"] = esperaMs; });
    }
    HechoSistema escribirPrivilegiosRequeridos(const std::vector<std::string>& p) override {
        return cambiar([&](nlohmann::json& j) { j["privilegios"] = p; });
    }
    // A new service has the list Windows gives one: the system, the
    // administrators, and query rights for interactive and service logons.
    ResultadoSistema<std::string> leerListaAcceso() override {
        if (auto r = exigir(acceso_, kAccesoLeerLista); !r) return std::unexpected(r.error());
        auto j = leerJSON(nombre_);
        if (!j) return std::unexpected(j.error());
        return j->value("lista_acceso", std::string(kListaAccesoPredeterminada));
    }
    // The string is stored as given, without being parsed, and needs the right to write the list
    // instead of the one to change the configuration.
    HechoSistema escribirListaAcceso(std::string_view sddl) override {
        return cambiar([&](nlohmann::json& j) { j["lista_acceso"] = sddl; }, kAccesoEscribirLista);
    }

    ResultadoSistema<EstadoServicio> consultarEstado() override {
        if (auto r = exigir(acceso_, kAccesoConsultarEstado); !r) return std::unexpected(r.error());
        // Read only to learn whether the service still exists: without this a deleted one would be
        // answered from the empty record that actual() gives when it finds none.
        if (auto j = leerJSON(nombre_); !j) return std::unexpected(j.error());
        const Registro r = actual();
        EstadoServicio e = r.estado;
        // The pid goes out only while the service is not stopped; the record of a stopped one may
        // still hold the pid of its last process.
        if (e.estado != kServicioDetenido) e.idProceso = static_cast<std::uint32_t>(r.pid);
        return e;
    }

    HechoSistema iniciar() override;

    // Asks for the stop and returns without waiting for the process to end; consultarEstado tells
    // when it has. A stopped service and one that does not accept the control get different
    // errors, so the state is looked at first.
    HechoSistema enviarDetener() override {
        if (auto r = exigir(acceso_, kAccesoDetener); !r) return r;
        if (auto j = leerJSON(nombre_); !j) return std::unexpected(j.error());
        const Registro r = actual();
        if (r.estado.estado == kServicioDetenido) {
            return fallaSistema(kErrorServicioNoActivo, std::string(kNoActivo));
        }
        // SIGTERM ends a process that has no handler for it, so it is sent only to a service that
        // has said it accepts the stop.
        if ((r.estado.controlesAceptados & kAceptaDetener) == 0) {
            return fallaSistema(kErrorControlNoAceptado, std::string(kNoAcepta));
        }
        if (::kill(static_cast<pid_t>(r.pid), SIGTERM) != 0) {
            // The process ended between the reading of its record and the signal: the same answer
            // as for a stopped service.
            if (errno == ESRCH) return fallaSistema(kErrorServicioNoActivo, std::string(kNoActivo));
            return posix::fallaErrno();
        }
        return {};
    }

    HechoSistema eliminar() override {
        if (auto r = exigir(acceso_, kAccesoEliminar); !r) return r;
        if (auto j = leerJSON(nombre_); !j) return std::unexpected(j.error());
        std::error_code ec;
        // The folder goes with all it holds, config.json and salida.log included. Since
        // config.json is what makes a service exist, its name is free again afterwards.
        std::filesystem::remove_all(simulacion::carpetaServicio(nombre_), ec);
        if (ec) return posix::fallaErrno(ec.value());
        return {};
    }

private:
    // Checks no right, unlike leerConfig: iniciar needs the command line, and a service opened
    // only to be started must be able to get it.
    ResultadoSistema<ConfigServicio> config() const {
        auto j = leerJSON(nombre_);
        if (!j) return std::unexpected(j.error());
        ConfigServicio c;
        // The defaults stand in for missing keys only; the types must match what ponerConfig
        // writes.
        c.tipo = j->value("tipo", 0u);
        c.inicio = j->value("inicio", 0u);
        c.controlErrores = j->value("control_errores", 0u);
        c.lineaComandos = j->value("linea_comandos", "");
        c.grupoCarga = j->value("grupo", "");
        c.etiqueta = j->value("etiqueta", 0u);
        c.dependencias = j->value("dependencias", std::vector<std::string>{});
        c.cuenta = j->value("cuenta", "");
        c.nombreVisible = j->value("nombre_visible", "");
        return c;
    }

    // Every change to the configuration passes through here: the whole document is read, f alters
    // its own keys, and the whole is written back, so keys f does not touch survive. When the
    // right is missing or the reading fails, f is not called and nothing is written.
    template <class F>
    HechoSistema cambiar(F&& f, std::uint32_t necesario = kAccesoCambiarConfig) {
        if (auto r = exigir(acceso_, necesario); !r) return r;
        auto j = leerJSON(nombre_);
        if (!j) return std::unexpected(j.error());
        f(*j);
        return escribirJSON(nombre_, *j);
    }

    // The state is always taken through vigente, never straight from the stored record; a service
    // without a record gets a default one.
    Registro actual() const {
        const auto r = simulacion::leerRegistro(nombre_);
        return r ? simulacion::vigente(*r) : Registro{};
    }

    std::string nombre_;
    std::uint32_t acceso_;
};

// The environment of the service process: ours, marked with the service's
// name and the folder of the simulation.
std::vector<std::string> entornoServicio(std::string_view nombre) {
    std::vector<std::string> e;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string_view v(*p);
        // An entry without "=" gives npos, and the whole entry then counts as the name.
        const auto nombreVariable = v.substr(0, v.find('='));
        // When this process is itself a simulated service it already carries both variables.
        // Copied along, they would come before the new ones, and getenv returns the first match.
        if (nombreVariable == simulacion::kVariableServicio ||
            nombreVariable == simulacion::kVariableCarpeta)
            continue;
        e.emplace_back(v);
    }
    e.push_back(std::string(simulacion::kVariableServicio) + "=" + std::string(nombre));
    e.push_back(std::string(simulacion::kVariableCarpeta) + "=" + simulacion::carpetaServicios());
    return e;
}

// The pointers lead into the strings of v, which must outlive them and stay unchanged until
// execve. The null at the end is how execve finds the end of the list.
std::vector<char*> punteros(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts the command line detached, in a session of its own, with standard
// input from /dev/null and both outputs to salida.log. The child waits until
// its start-pending record (with its pid) is written, so that the process can
// recognise itself as the service from its first instruction.
HechoSistema ServicioSimulado::iniciar() {
    if (auto r = exigir(acceso_, kAccesoIniciar); !r) return r;
    auto config = this->config();
    if (!config) return std::unexpected(config.error());
    // Anything but stopped counts as running, so a service that is still starting is not started
    // twice.
    if (actual().estado.estado != kServicioDetenido) {
        return fallaSistema(kErrorServicioEnEjecucion, std::string(kEnEjecucion));
    }
    auto argumentos = dividirLineaComandos(config->lineaComandos);
    if (argumentos.empty())
        return fallaSistema(kErrorArchivoNoEncontrado, std::string(kLineaVacia));
    // Arguments, environment and their pointer arrays are built before the fork, because building
    // them allocates memory, which the child may not do after it.
    auto entorno = entornoServicio(nombre_);
    auto argv = punteros(argumentos);
    auto envp = punteros(entorno);
    const std::string salida = simulacion::carpetaServicio(nombre_) + "/salida.log";

    posix::Descriptor nulo(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Output is appended, so that of earlier starts is kept, and a salida.log that is a symbolic
    // link is refused. Close-on-exec does not reach the copies dup2 makes, so the service keeps
    // its standard streams.
    posix::Descriptor registroSalida(
        ::open(salida.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!nulo.valido() || !registroSalida.valido()) return posix::fallaErrno();
    // Two pipes join parent and child: seguir carries the one-byte go-ahead to the child, and
    // fallo brings back the errno of a failed chdir or execve. Both are close-on-exec, so an
    // execve that succeeds closes the child's end of fallo and the parent reads end of file.
    int seguir[2], fallo[2];
    if (::pipe2(seguir, O_CLOEXEC) != 0) return posix::fallaErrno();
    posix::Descriptor seguirLectura(seguir[0]), seguirEscritura(seguir[1]);
    if (::pipe2(fallo, O_CLOEXEC) != 0) return posix::fallaErrno();
    posix::Descriptor falloLectura(fallo[0]), falloEscritura(fallo[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return posix::fallaErrno();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        char c = 0;
        ssize_t n;
        while ((n = ::read(seguirLectura.get(), &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) ::_exit(127);
        ::dup2(nulo.get(), 0);
        ::dup2(registroSalida.get(), 1);
        ::dup2(registroSalida.get(), 2);
        const int aviso = falloEscritura.get();
        // Closes all but the standard streams and aviso, also what the rest of the program opened
        // without close-on-exec. With aviso at 8 this closes 3 to 7 and the next call everything
        // from 9 up. With aviso at 3 the first range would be empty and is skipped.
        if (aviso > 3) ::close_range(3, static_cast<unsigned>(aviso) - 1, 0);
        ::close_range(static_cast<unsigned>(aviso) + 1, ~0U, 0);
        // The service does not hold on to the folder it was started from. As execve does not
        // search PATH, a relative program is looked for from the root: "bin/x" means /bin/x.
        if (::chdir("/") == 0) ::execve(argv[0], argv.data(), envp.data());
        // Saved first, since write may change errno.
        const int error = errno;
        [[maybe_unused]] const auto escrito = ::write(aviso, &error, sizeof error);
        ::_exit(127);
    }
    seguirLectura.cerrar();
    // The parent's own copy has to go: while it is open, the read of falloLectura below could
    // never reach end of file.
    falloEscritura.cerrar();
    Registro r;
    r.estado = EstadoServicio{.estado = kServicioIniciando};
    r.pid = pid;
    // A pid can be given to a later process; the start time beside it tells the two apart. It is 0
    // when it cannot be read.
    r.inicio = simulacion::inicioDeProceso(pid).value_or(0);
    auto escrito = simulacion::escribirRegistro(nombre_, r);
    if (escrito) {
        const char c = 1;
        [[maybe_unused]] const auto n = ::write(seguirEscritura.get(), &c, 1);
    }
    seguirEscritura.cerrar();  // without the go-ahead the child ends with an error
    int error = 0;
    ssize_t leido;
    while ((leido = ::read(falloLectura.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (!escrito) return std::unexpected(escrito.error());
    // Bytes in the pipe are the errno of the child. For a program that is not there, execve gives
    // ENOENT, the service is recorded as stopped with the matching Windows code, and the caller
    // gets the same failure. With no bytes the record stays at start-pending: success here does
    // not mean that the service is ready.
    if (leido > 0) {
        r.estado = EstadoServicio{.estado = kServicioDetenido,
                                  .codigoSalida = posix::codigoWindowsDe(error)};
        (void)simulacion::escribirRegistro(nombre_, r);
        return posix::fallaErrno(error);
    }
    return {};
}

// Two sets of rights are kept apart: acceso_ is what this connection may do, while the acceso
// given to abrir or crear goes to the service returned, whose methods check only that one.
class AdministradorSimulado : public AdministradorServicios {
public:
    explicit AdministradorSimulado(std::uint32_t acceso) : acceso_(acceso) {}

    ResultadoSistema<std::unique_ptr<Servicio>> abrir(std::string_view nombre,
                                                      std::uint32_t acceso) override {
        if (auto r = exigir(acceso_, kAdministradorConectar); !r) return std::unexpected(r.error());
        if (!simulacion::nombreValido(nombre)) {
            return fallaSistema(kErrorNombreInvalido, std::string(kNombreInvalido));
        }
        // Only the existence matters here; the content is read again by each operation.
        if (auto j = leerJSON(nombre); !j) return std::unexpected(j.error());
        return std::make_unique<ServicioSimulado>(std::string(nombre), acceso);
    }

    ResultadoSistema<std::unique_ptr<Servicio>> crear(std::string_view nombre,
                                                      const ConfigServicio& c,
                                                      std::uint32_t acceso) override {
        if (auto r = exigir(acceso_, kAdministradorCrear); !r) return std::unexpected(r.error());
        if (!simulacion::nombreValido(nombre)) {
            return fallaSistema(kErrorNombreInvalido, std::string(kNombreInvalido));
        }
        // A name is taken when its config.json can be read as an object; a folder without one does
        // not count.
        if (leerJSON(nombre)) return fallaSistema(kErrorServicioExiste, std::string(kYaExiste));
        const std::string carpeta = simulacion::carpetaServicio(nombre);
        if (auto r = simulacion::crearCarpeta(carpeta); !r) return std::unexpected(r.error());
        nlohmann::json j = nlohmann::json::object();
        ponerConfig(j, c);
        if (auto r = escribirJSON(nombre, j); !r) return std::unexpected(r.error());
        // An empty record replaces any that was there, so the new service does not start out with
        // the state of an earlier one.
        if (auto r = simulacion::escribirRegistro(nombre, Registro{}); !r)
            return std::unexpected(r.error());
        return std::make_unique<ServicioSimulado>(std::string(nombre), acceso);
    }

private:
    std::uint32_t acceso_;
};

}  // namespace

// The folder is made if need be, and must allow listing, writing and entering, because services
// are folders created and removed inside it. The rights in acceso are not judged here but by each
// method that needs one.
ResultadoSistema<std::unique_ptr<AdministradorServicios>> conectarAdministradorServicios(
    std::uint32_t acceso) {
    const std::string carpeta = simulacion::carpetaServicios();
    if (auto r = simulacion::crearCarpeta(carpeta); !r) return std::unexpected(r.error());
    if (::access(carpeta.c_str(), R_OK | W_OK | X_OK) != 0) return posix::fallaErrno();
    return std::make_unique<AdministradorSimulado>(acceso);
}

}  // namespace norvek::plataforma
