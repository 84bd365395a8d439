// Linux: the client speaks TLS to an https proxy (OpenSSL, verified like any
// server). Kept out of the client's file so that a program that brings its
// own client (the bridge's fuzz target) still links.
#include "plataforma/cliente_http.hpp"

namespace norvek::plataforma {

bool proxyTLSAdmitido() {
    return true;
}

}  // namespace norvek::plataforma
