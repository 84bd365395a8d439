#include "plataforma/cliente_http.hpp"

namespace norvek::plataforma {

Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy&) {
    return falla(
        errEntrada("El cliente HTTP de Windows todavía no está disponible en esta versión."));
}

}  // namespace norvek::plataforma
