// What the Windows HTTP client and the engine share.
#pragma once

#include "plataforma/cliente_http.hpp"

namespace norvek::plataforma::windows {

// The proxy choice of a client made by crearClienteHTTP; null for any other client.
const EleccionProxy* eleccionDe(const ClienteHTTP& cliente);

}  // namespace norvek::plataforma::windows
