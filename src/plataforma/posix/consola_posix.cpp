#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "plataforma/consola.hpp"

namespace norvek::plataforma {

namespace {
void escribirTodo(int fd, std::string_view texto) {
    while (!texto.empty()) {
        const ssize_t n = ::write(fd, texto.data(), texto.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        texto.remove_prefix(static_cast<std::size_t>(n));
    }
}
}  // namespace

void escribirSalida(std::string_view texto) {
    escribirTodo(STDOUT_FILENO, texto);
}
void escribirError(std::string_view texto) {
    escribirTodo(STDERR_FILENO, texto);
}

}  // namespace norvek::plataforma

namespace norvek::plataforma {

bool entradaEsConsola() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::string leerEntrada(std::size_t maximo) {
    std::string buf(maximo, '\0');
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf.data(), maximo);
        if (n < 0 && errno == EINTR) continue;
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }
}

}  // namespace norvek::plataforma

namespace norvek::plataforma {

namespace {

constexpr char kInterrumpir = 0x03;  // Ctrl+C
constexpr char kFinEntrada = 0x04;   // Ctrl+D
constexpr char kRetroceso = 0x08;
constexpr char kBorrar = 0x7F;

// The terminal's mode as it was, put back on every way out.
class ModoRestaurable {
public:
    explicit ModoRestaurable(const termios& anterior) : anterior_(anterior) {}
    ~ModoRestaurable() { ::tcsetattr(STDIN_FILENO, TCSANOW, &anterior_); }
    ModoRestaurable(const ModoRestaurable&) = delete;
    ModoRestaurable& operator=(const ModoRestaurable&) = delete;

private:
    termios anterior_;
};

// The last character of `texto`, with the continuation bytes of its UTF-8.
void quitarUltimo(std::string& texto) {
    while (!texto.empty() && (static_cast<unsigned char>(texto.back()) & 0xC0) == 0x80)
        texto.pop_back();
    if (!texto.empty()) texto.pop_back();
}

}  // namespace

std::optional<std::string> leerLineaOculta(std::string_view pregunta, std::size_t maximo) {
    termios anterior{};
    if (::tcgetattr(STDIN_FILENO, &anterior) != 0) return std::nullopt;
    // Key by key and without echo; Ctrl+C and Ctrl+D arrive as characters, so
    // that the mode is always restored. Set before the question is shown, so
    // that nothing typed after it is ever echoed.
    termios oculto = anterior;
    oculto.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    oculto.c_cc[VMIN] = 1;
    oculto.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &oculto) != 0) return std::nullopt;
    const ModoRestaurable restaurar(anterior);

    escribirError(pregunta);
    std::string texto;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == kInterrumpir || c == kFinEntrada) {
            escribirError("\n");
            return std::nullopt;
        }
        if (c == '\n' || c == '\r') break;
        if (c == kRetroceso || c == kBorrar) {
            quitarUltimo(texto);
        } else if (texto.size() <= maximo) {
            texto.push_back(c);
        }
    }
    escribirError("\n");
    return texto;
}

}  // namespace norvek::plataforma
