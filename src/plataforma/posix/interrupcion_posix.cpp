/*
 * Turns SIGINT and SIGTERM into a call of a callback on an ordinary thread. The signal handler
 * writes a byte to a process-wide pipe; a thread blocked in poll drains it and runs the callback.
 * A second pipe, one per watch, tells that thread to end. The destructor puts the earlier signal
 * actions back before it stops and joins the thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "plataforma/interrupcion.hpp"
#include "plataforma/posix/falla_posix.hpp"

namespace norvek::plataforma {

namespace {
int tuberia[2] = {-1, -1};

// Limited to write, which is async-signal-safe; errno is restored because the interrupted code may
// be about to read it.
extern "C" void alSenal(int) {
    const int guardado = errno;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(tuberia[1], &c, 1);
    errno = guardado;
}
}  // namespace

struct VigiaInterrupcion::Estado {
    struct sigaction anteriorInt {};
    struct sigaction anteriorTerm {};
    // Written to when the watch ends; the thread then returns.
    posix::Descriptor pararLectura, pararEscritura;
    std::thread hilo;
};

VigiaInterrupcion::VigiaInterrupcion(std::function<void()> aviso)
    : estado_(std::make_unique<Estado>()) {
    // O_NONBLOCK keeps a full pipe from stalling the handler and lets the drain loop end once the
    // pipe is empty.
    if (tuberia[0] < 0) ::pipe2(tuberia, O_CLOEXEC | O_NONBLOCK);
    int parar[2] = {-1, -1};
    ::pipe2(parar, O_CLOEXEC);
    estado_->pararLectura.reiniciar(parar[0]);
    estado_->pararEscritura.reiniciar(parar[1]);
    struct sigaction sa {};
    sa.sa_handler = alSenal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &estado_->anteriorInt);
    ::sigaction(SIGTERM, &sa, &estado_->anteriorTerm);
    estado_->hilo = std::thread([aviso = std::move(aviso), parar = estado_->pararLectura.get()] {
        for (;;) {
            pollfd p[2] = {{tuberia[0], POLLIN, 0}, {parar, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            // Looked at first, so a stop wins over a signal that is pending too.
            if (p[1].revents != 0) return;
            char c;
            // Signals that piled up before this point give one callback together.
            while (::read(tuberia[0], &c, 1) == 1) {
            }
            aviso();
        }
    });
}

VigiaInterrupcion::~VigiaInterrupcion() {
    ::sigaction(SIGINT, &estado_->anteriorInt, nullptr);
    ::sigaction(SIGTERM, &estado_->anteriorTerm, nullptr);
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(estado_->pararEscritura.get(), &c, 1);
    estado_->hilo.join();
}

}  // namespace norvek::plataforma
