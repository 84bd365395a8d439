// Deletion at the next restart: a move to no destination, delayed until reboot.
#include <windows.h>

#include "plataforma/borrado_reinicio.hpp"
#include "plataforma/windows/falla_windows.hpp"

namespace norvek::plataforma {

HechoSistema borrarAlReiniciar(const std::string& ruta) {
    if (!MoveFileExW(windows::aAncho(ruta).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return windows::fallaWindows();
    return {};
}

}  // namespace norvek::plataforma
