#include <windows.h>

#include <mutex>

#include "plataforma/interrupcion.hpp"

namespace norvek::plataforma {

namespace {
std::mutex mu;
std::function<void()> avisoActual;

BOOL WINAPI alControl(DWORD tipo) {
    if (tipo != CTRL_C_EVENT && tipo != CTRL_BREAK_EVENT) return FALSE;
    std::lock_guard lock(mu);
    if (avisoActual) avisoActual();
    return TRUE;
}
}  // namespace

struct vigiaInterrupcion::Estado {};

vigiaInterrupcion::vigiaInterrupcion(std::function<void()> aviso)
    : estado_(std::make_unique<Estado>()) {
    {
        std::lock_guard lock(mu);
        avisoActual = std::move(aviso);
    }
    SetConsoleCtrlHandler(alControl, TRUE);
}

vigiaInterrupcion::~vigiaInterrupcion() {
    SetConsoleCtrlHandler(alControl, FALSE);
    std::lock_guard lock(mu);
    avisoActual = nullptr;
}

}  // namespace norvek::plataforma
