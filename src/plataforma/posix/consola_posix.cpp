#include <cerrno>
#include <unistd.h>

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

void escribirSalida(std::string_view texto) { escribirTodo(STDOUT_FILENO, texto); }
void escribirError(std::string_view texto) { escribirTodo(STDERR_FILENO, texto); }

}  // namespace norvek::plataforma
