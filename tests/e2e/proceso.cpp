/*
 * Runs programs for the tests, either to completion with both output streams captured, or in the
 * background with only standard error kept. Both ways build the arguments and environment before
 * forking and put the child in a process group of its own, so that a time limit can end its
 * descendants too. A background process collects its errors only while a caller waits for a line
 * or ends it; the exit code is stored the first time and ends all further signalling. Death by a
 * signal is reported as 128 plus its number, as shells do.
 */
#include "proceso.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace norvek::pruebas {

namespace {

// Inherited variables are copied unless they are removed or redefined, and the new ones go last.
// With PATH=/a inherited and PATH=/b in `entorno`, only PATH=/b remains: a repeated name would
// leave the choice to the program. `quitar` filters the inherited ones alone.
std::vector<std::string> entornoPara(const Opciones& o) {
    std::vector<std::string> e;
    for (char** p = environ; *p != nullptr; ++p) {
        std::string v(*p);
        const std::string nombre = v.substr(0, v.find('='));
        bool fuera = false;
        for (const auto& q : o.quitar) fuera = fuera || q == nombre;
        for (const auto& n : o.entorno) fuera = fuera || n.substr(0, n.find('=')) == nombre;
        if (!fuera) e.push_back(v);
    }
    for (const auto& n : o.entorno) e.push_back(n);
    return e;
}

}  // namespace

Salida correrPrograma(const std::string& programa, const std::vector<std::string>& args,
                      const Opciones& opciones) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from holding spare ends of its own pipes; with the writing end
    // of its input open it would never see that input finish. The copies made by dup2 do not
    // inherit the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> argv_s{programa};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of argv_s, which must stay alive and unchanged until
    // execve.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = entornoPara(opciones);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(programa.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and buffers inherited from the test process. A program
        // that cannot be started is thus seen as code 127.
        _exit(127);
    }
    // The parent has to give up the child's ends: while it held a writing end, the reads below
    // would never reach the end of the stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that ends without reading its input would otherwise kill the tests with SIGPIPE;
    // ignored, the write just fails. The setting lasts for the whole test process.
    signal(SIGPIPE, SIG_IGN);

    Salida s;
    std::size_t escrito = 0;
    int fdIn = in[1];
    if (opciones.entrada.empty()) {
        close(fdIn);
        fdIn = -1;
    }
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::seconds(opciones.limiteSegundos);
    bool abiertoOut = true, abiertoErr = true;
    // The loop ends when both streams are closed, not when the child exits, so output still in the
    // pipes is not lost.
    while (abiertoOut || abiertoErr) {
        pollfd fds[3];
        int n = 0;
        if (abiertoOut) fds[n++] = {out[0], POLLIN, 0};
        if (abiertoErr) fds[n++] = {err[0], POLLIN, 0};
        if (fdIn >= 0) fds[n++] = {fdIn, POLLOUT, 0};
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
                               limite - std::chrono::steady_clock::now())
                               .count();
        if (resta <= 0) {
            // The negative number addresses the whole group. What was read up to here is kept, and
            // a child ended this way gives 137 (128 + 9).
            kill(-pid, SIGKILL);
            break;
        }
        // An interrupted poll is tried again with the remaining time computed anew, so signals
        // cannot extend the limit.
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(resta)) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == fdIn) {
                const ssize_t w = write(fdIn, opciones.entrada.data() + escrito,
                                        opciones.entrada.size() - escrito);
                if (w > 0) escrito += static_cast<std::size_t>(w);
                // Closing after the last byte tells the child that the input is complete. A failed
                // write closes it as well, since nobody is left to read.
                if (w < 0 || escrito == opciones.entrada.size()) {
                    close(fdIn);
                    fdIn = -1;
                }
                continue;
            }
            char buf[65536];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                (fds[i].fd == out[0] ? abiertoOut : abiertoErr) = false;
                continue;
            }
            (fds[i].fd == out[0] ? s.salida : s.error).append(buf, static_cast<std::size_t>(r));
        }
    }
    if (fdIn >= 0) close(fdIn);
    close(out[0]);
    close(err[0]);
    int estado = 0;
    waitpid(pid, &estado, 0);
    s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    return s;
}

Salida correr(const std::vector<std::string>& args, const Opciones& opciones) {
    const char* exe = std::getenv("NORVEK_EJECUTABLE");
    if (exe == nullptr || *exe == '\0') throw std::runtime_error("NORVEK_EJECUTABLE sin definir");
    const char* envoltorio = std::getenv("NORVEK_ENVOLTORIO");
    if (envoltorio != nullptr && *envoltorio != '\0') {
        // With a wrapper, {"status"} becomes: wrapper, "ejecutar", executable, "status". The
        // result is then the wrapper's exit code and output.
        std::vector<std::string> todos{"ejecutar", exe};
        todos.insert(todos.end(), args.begin(), args.end());
        return correrPrograma(envoltorio, todos, opciones);
    }
    return correrPrograma(exe, args, opciones);
}

}  // namespace norvek::pruebas

namespace norvek::pruebas {

ProcesoFondo::ProcesoFondo(const std::string& programa, const std::vector<std::string>& args,
                           const Opciones& opciones) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_s{programa};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = entornoPara(opciones);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // A group of its own, so that whatever it leaves behind (a Wine process outliving
        // its launcher) can be ended with it.
        setpgid(0, 0);
        const int nulo = ::open("/dev/null", O_RDWR);
        dup2(nulo, 0);
        dup2(nulo, 1);
        dup2(err[1], 2);
        execve(programa.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    fdErr_ = err[0];
}

ProcesoFondo::~ProcesoFondo() {
    // Covers a test that leaves early: the process must not outlive the object. After an explicit
    // terminar() the code is already stored and nothing is signalled.
    if (!codigo_) terminar(SIGKILL, std::chrono::seconds(10));
    if (fdErr_ >= 0) close(fdErr_);
}

// Takes at most one block and returns. At the end of the stream the descriptor becomes -1, which
// the other methods read as "no more output".
void ProcesoFondo::leerDisponible(int esperaMs) {
    if (fdErr_ < 0) return;
    pollfd p{fdErr_, POLLIN, 0};
    if (poll(&p, 1, esperaMs) <= 0) return;
    char buf[4096];
    const ssize_t n = read(fdErr_, buf, sizeof buf);
    if (n <= 0) {
        close(fdErr_);
        fdErr_ = -1;
        return;
    }
    error_.append(buf, static_cast<std::size_t>(n));
}

// Searches from the start of everything received, so a line that arrived before the call is found
// too. A line without its newline yet is left for the next pass. An empty result means that the
// limit passed or the stream ended.
std::string ProcesoFondo::esperarLinea(std::string_view texto, std::chrono::milliseconds limite) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    for (;;) {
        std::size_t inicio = 0;
        while (inicio < error_.size()) {
            const auto fin = error_.find('\n', inicio);
            if (fin == std::string::npos) break;
            const std::string linea = error_.substr(inicio, fin - inicio);
            if (linea.find(texto) != std::string::npos) return linea;
            inicio = fin + 1;
        }
        if (std::chrono::steady_clock::now() >= hasta || fdErr_ < 0) return "";
        leerDisponible(50);
    }
}

// Only the first call signals; later ones return the stored code, whatever signal they ask for.
// While waiting it keeps reading, because a child blocked on a full pipe could not finish.
int ProcesoFondo::terminar(int senal, std::chrono::milliseconds limite) {
    if (codigo_) return *codigo_;
    kill(pid_, senal);
    const auto hasta = std::chrono::steady_clock::now() + limite;
    int estado = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &estado, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() >= hasta) {
            // Past the limit the whole group is killed, and the wait that follows needs no limit
            // of its own, as SIGKILL cannot be ignored.
            kill(-pid_, SIGKILL);
            waitpid(pid_, &estado, 0);
            break;
        }
        leerDisponible(20);
    }
    // The output ends when the last holder of the pipe is gone; a holder that lingers
    // is ended rather than waited for without limit.
    const auto finSalida = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fdErr_ >= 0 && std::chrono::steady_clock::now() < finSalida) leerDisponible(100);
    if (fdErr_ >= 0) {
        kill(-pid_, SIGKILL);
        close(fdErr_);
        fdErr_ = -1;
    }
    codigo_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    return *codigo_;
}

}  // namespace norvek::pruebas
