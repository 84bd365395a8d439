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
