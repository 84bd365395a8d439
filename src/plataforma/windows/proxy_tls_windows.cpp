// Windows: WinHTTP names a proxy by server and port only and speaks plain HTTP
// to it, so an https proxy is refused rather than used in the clear.
#include "plataforma/cliente_http.hpp"

namespace norvek::plataforma {

bool proxyTLSAdmitido() {
    return false;
}

}  // namespace norvek::plataforma
