// Administrator rights on Linux: the effective user is root. The relaunch uses
// sudo on the terminal of standard input: `sudo -v` stands for the elevation
// prompt, then the program runs again under sudo in the same terminal. There
// is no new window to leave it to, so this process waits for it.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/elevacion.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/programa.hpp"

extern char** environ;

namespace norvek::plataforma {

namespace {

constexpr std::string_view kSinTerminal =
    "No hay una terminal en la que sudo pueda pedir la contraseña.";
constexpr std::string_view kSinSudo = "sudo no está disponible en este equipo.";
constexpr std::string_view kRechazado = "sudo no concedió permisos de administrador.";

std::optional<std::string> buscarSudo() {
    const auto ruta = variableEntorno("PATH");
    std::string_view resto = ruta ? std::string_view(*ruta) : "/usr/bin:/bin";
    while (true) {
        const auto fin = resto.find(':');
        const auto carpeta = resto.substr(0, fin);
        if (!carpeta.empty()) {
            std::string candidato = std::string(carpeta) + "/sudo";
            if (::access(candidato.c_str(), X_OK) == 0) return candidato;
        }
        if (fin == std::string_view::npos) return std::nullopt;
        resto.remove_prefix(fin + 1);
    }
}

// Runs `args` and waits; the exit code, or a failure when it could not run.
ResultadoSistema<int> correr(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return posix::fallaErrno();
    if (pid == 0) {
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    int estado = 0;
    while (::waitpid(pid, &estado, 0) < 0) {
        if (errno != EINTR) return posix::fallaErrno();
    }
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

}  // namespace

bool esAdministrador() {
    return ::geteuid() == 0;
}

HechoSistema relanzarElevado(const std::vector<std::string>& args) {
    auto programa = rutaProgramaActual();
    if (!programa) return std::unexpected(programa.error());
    if (::isatty(STDIN_FILENO) != 1)
        return fallaSistema(kErrorCancelado, std::string(kSinTerminal));
    const auto sudo = buscarSudo();
    if (!sudo) return fallaSistema(kErrorArchivoNoEncontrado, std::string(kSinSudo));

    auto permiso = correr({*sudo, "-v"});
    if (!permiso) return std::unexpected(permiso.error());
    if (*permiso != 0) return fallaSistema(kErrorCancelado, std::string(kRechazado));

    std::vector<std::string> todos{*sudo, "--", *programa};
    todos.insert(todos.end(), args.begin(), args.end());
    auto hecho = correr(std::move(todos));
    if (!hecho) return std::unexpected(hecho.error());
    return {};
}

}  // namespace norvek::plataforma
