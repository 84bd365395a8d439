// Ctrl+C and Ctrl+Break. The console runs the handler on a thread of its own;
// the newest watcher alive gets the notice, as on Linux, where the newest
// signal handler wins until it is removed.
#include <windows.h>

#include <mutex>
#include <vector>

#include "plataforma/interrupcion.hpp"

namespace norvek::plataforma {

struct VigiaInterrupcion::Estado {
    std::function<void()> aviso;
};

namespace {

std::mutex mu;
std::vector<VigiaInterrupcion::Estado*> vigias;  // oldest first

BOOL WINAPI alControl(DWORD tipo) {
    if (tipo != CTRL_C_EVENT && tipo != CTRL_BREAK_EVENT) return FALSE;
    // Held while the notice runs, so that a watcher cannot end under it.
    std::lock_guard lock(mu);
    if (vigias.empty()) return FALSE;
    if (vigias.back()->aviso) vigias.back()->aviso();
    return TRUE;
}

}  // namespace

VigiaInterrupcion::VigiaInterrupcion(std::function<void()> aviso)
    : estado_(std::make_unique<Estado>(Estado{std::move(aviso)})) {
    // Installed once and never removed: the console calls its handlers under a lock of its
    // own, which SetConsoleCtrlHandler takes too, so adding or removing it while `mu` is held
    // could wait forever on a handler that waits for `mu`. With no watcher alive it declines,
    // and the default handler ends the process as it would without it.
    static std::once_flag instalado;
    std::call_once(instalado, [] { SetConsoleCtrlHandler(alControl, TRUE); });
    std::lock_guard lock(mu);
    vigias.push_back(estado_.get());
}

VigiaInterrupcion::~VigiaInterrupcion() {
    std::lock_guard lock(mu);
    std::erase(vigias, estado_.get());
}

}  // namespace norvek::plataforma
