/*
 * Starts a program on a new pseudo-terminal and drives it from the master side: typed text is
 * written to that descriptor, and what the terminal shows is appended to one growing buffer.
 * Output is read only while one of the waiting methods runs, so between waits it stays in the
 * kernel. Text searches move a cursor through the buffer, and a flag remembers that the other side
 * has closed. The stored exit code also records that the child has been reaped, which keeps the
 * destructor from signalling it.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace norvek::pruebas {

namespace {

// Inherited entries named in `quitar` or redefined in `entorno` are dropped before the new ones
// are appended, so an override leaves no older duplicate. With HOME=/root inherited and HOME=/tmp
// in `entorno`, only HOME=/tmp remains. A name in both lists ends up set.
std::vector<std::string> entornoCon(const Opciones& o) {
    std::vector<std::string> e;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string v(*p);
        const std::string nombre = v.substr(0, v.find('='));
        bool fuera = false;
        for (const auto& q : o.quitar) fuera = fuera || q == nombre;
        for (const auto& n : o.entorno) fuera = fuera || n.substr(0, n.find('=')) == nombre;
        if (!fuera) e.push_back(v);
    }
    for (const auto& n : o.entorno) e.push_back(n);
    return e;
}

// The pointers lead into `textos`, which must outlive them and stay unchanged; execve needs the
// closing null.
std::vector<char*> punteros(std::vector<std::string>& textos) {
    std::vector<char*> p;
    for (auto& t : textos) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
int codigoDe(int estado) {
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

}  // namespace

TerminalPrueba::TerminalPrueba(const std::string& programa, const std::vector<std::string>& args,
                               const Opciones& opciones) {
    // The argument and environment arrays are built before the fork, so the child allocates
    // nothing before execve.
    std::vector<std::string> argv_s{programa};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = punteros(argv_s);
    auto env_s = entornoCon(opciones);
    auto envp = punteros(env_s);

    pid_ = ::forkpty(&maestro_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
        // Line breaks as the program writes them; the rest of line mode stays.
        termios t{};
        if (::tcgetattr(STDIN_FILENO, &t) == 0) {
            // Only output processing is cleared: echo, line editing and signal keys are what
            // `esperarSinEco`, `finDeEntrada` and `interrumpir` depend on.
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
        }
        ::execve(programa.c_str(), argv.data(), envp.data());
        // Reached only when execve fails, which the test then sees as exit code 127. `_exit` skips
        // the exit handlers and stream buffers copied from the test process.
        _exit(127);
    }
    ::fcntl(maestro_, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
}

TerminalPrueba TerminalPrueba::delEntorno(const EntornoNorvek& entorno,
                                          const std::vector<std::string>& args,
                                          bool sinPrivilegios) {
    const char* exe = std::getenv("NORVEK_EJECUTABLE");
    if (exe == nullptr || *exe == '\0') throw std::runtime_error("NORVEK_EJECUTABLE sin definir");
    const Opciones opciones = entorno.opcionesPara({});
    if (!sinPrivilegios) return TerminalPrueba(exe, args, opciones);
    // setpriv replaces itself with the program, so `pid_` is still the program's own; "--" keeps
    // the program's options from being read as setpriv's.
    std::vector<std::string> todos{"--reuid=65534", "--regid=65534", "--clear-groups", "--", exe};
    todos.insert(todos.end(), args.begin(), args.end());
    return TerminalPrueba("/usr/bin/setpriv", todos, opciones);
}

// The source is left with -1 in both handles, so its destructor neither kills the child nor closes
// the terminal.
TerminalPrueba::TerminalPrueba(TerminalPrueba&& otro) noexcept
    : pid_(std::exchange(otro.pid_, -1)),
      maestro_(std::exchange(otro.maestro_, -1)),
      mostrado_(std::move(otro.mostrado_)),
      cursor_(otro.cursor_),
      cerrado_(otro.cerrado_),
      codigo_(otro.codigo_) {}

TerminalPrueba::~TerminalPrueba() {
    // Once reaped, the pid may belong to another process, so a known exit code rules out the
    // signal.
    if (pid_ > 0 && codigo_ < 0) {
        ::kill(pid_, SIGKILL);
        int estado = 0;
        ::waitpid(pid_, &estado, 0);
    }
    if (maestro_ >= 0) ::close(maestro_);
}

// True does not mean that data arrived: a timeout or an interrupted call also returns true.
bool TerminalPrueba::leer(int esperaMs) {
    if (cerrado_) return false;
    pollfd p{maestro_, POLLIN, 0};
    const int n = ::poll(&p, 1, esperaMs);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return true;
    char buf[4096];
    const ssize_t r = ::read(maestro_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) return true;
    // Once every holder of the terminal's other side has closed it, reading fails with EIO.
    if (r <= 0) {
        cerrado_ = true;
        return false;
    }
    mostrado_.append(buf, static_cast<std::size_t>(r));
    return true;
}

bool TerminalPrueba::esperar(std::string_view texto, std::chrono::milliseconds limite) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    for (;;) {
        // Searching again from the cursor finds a text that was split between two reads.
        const auto pos = mostrado_.find(texto, cursor_);
        if (pos != std::string::npos) {
            cursor_ = pos + texto.size();
            return true;
        }
        // Tested after the search, so text that arrived just before the close or the deadline
        // still counts.
        if (cerrado_ || std::chrono::steady_clock::now() >= hasta) return false;
        leer(50);
    }
}

void TerminalPrueba::escribir(std::string_view datos) {
    while (!datos.empty()) {
        // The terminal may accept only part of the data; the rest goes out in the next round.
        const ssize_t n = ::write(maestro_, datos.data(), datos.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no se pudo escribir en el terminal");
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TerminalPrueba::escribirLinea(std::string_view linea) {
    escribir(std::string(linea) + "\n");
}

void TerminalPrueba::finDeEntrada() {
    escribir("\x04");
}

bool TerminalPrueba::esperarSinEco(std::chrono::milliseconds limite) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    for (;;) {
        termios t{};
        // The master side reports the settings that the program changes on its own side.
        if (::tcgetattr(maestro_, &t) == 0 && (t.c_lflag & ECHO) == 0) return true;
        if (std::chrono::steady_clock::now() >= hasta) return false;
        leer(20);
    }
}

std::string TerminalPrueba::mostradoSinControl() const {
    std::string r;
    for (std::size_t i = 0; i < mostrado_.size(); ++i) {
        // Skips up to the final byte (0x40 to 0x7E), which the loop's own increment then passes:
        // "\x1b[2Ka b" becomes "ab".
        if (mostrado_[i] == '\x1b' && i + 1 < mostrado_.size() && mostrado_[i + 1] == '[') {
            i += 2;
            while (i < mostrado_.size() && (mostrado_[i] < 0x40 || mostrado_[i] > 0x7E)) ++i;
            continue;
        }
        if (mostrado_[i] != ' ') r.push_back(mostrado_[i]);
    }
    return r;
}

void TerminalPrueba::interrumpir() {
    escribir("\x03");
}

int TerminalPrueba::esperarFin(std::chrono::milliseconds limite) {
    if (codigo_ >= 0) return codigo_;
    const auto hasta = std::chrono::steady_clock::now() + limite;
    int estado = 0;
    for (;;) {
        // Checked without blocking, because a program stuck on a full terminal could not end
        // unless its output were read meanwhile.
        if (::waitpid(pid_, &estado, WNOHANG) == pid_) break;
        if (std::chrono::steady_clock::now() >= hasta) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &estado, 0);
            break;
        }
        // Once closed, `leer` returns at once, so a pause replaces it to avoid spinning.
        if (cerrado_) {
            ::usleep(10000);
        } else {
            leer(20);
        }
    }
    // What the program wrote before it ended is still there to be read.
    while (!cerrado_) {
        pollfd p{maestro_, POLLIN, 0};
        // A descendant may keep the terminal open, so 100 ms of silence also ends the reading.
        if (::poll(&p, 1, 100) <= 0) break;
        leer(0);
    }
    codigo_ = codigoDe(estado);
    return codigo_;
}

}  // namespace norvek::pruebas
