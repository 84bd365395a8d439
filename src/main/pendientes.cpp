// Commands whose modules are not part of this build yet. Each answers with a
// clear error instead of pretending to work.
#include "main/comandos.hpp"

namespace norvek::comandos {

namespace {
ResultadoComando noDisponible(std::string_view palabra) {
    return {0, errEntrada("El comando " + std::string(palabra) +
                          " todavía no está disponible en esta versión de NORVEK-OCR.")};
}
}  // namespace

ResultadoComando status(const opcionesComunes&) {
    return noDisponible("status");
}
ResultadoComando doctor(const opcionesComunes&) {
    return noDisponible("doctor");
}
ResultadoComando instalar(const opcionesComunes&) {
    return noDisponible("instalar");
}
ResultadoComando desinstalar(const opcionesComunes&) {
    return noDisponible("desinstalar");
}
ResultadoComando soat(const std::vector<std::string>&) {
    return noDisponible("soat");
}
ResultadoComando subir(const std::vector<std::string>&) {
    return noDisponible("subir");
}
ResultadoComando chequeo(const std::vector<std::string>&) {
    return noDisponible("chequeo-general");
}
EjecucionServicio ejecutarComoServicioSiCorresponde() {
    return {};
}

}  // namespace norvek::comandos
