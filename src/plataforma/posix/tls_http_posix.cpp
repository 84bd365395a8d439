// TLS for the Linux HTTP client: one OpenSSL context per set of authorities,
// and the name or address a peer must prove.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "plataforma/posix/conexion_http_posix.hpp"

namespace norvek::plataforma::posix {

std::shared_ptr<ssl::context> contextoTLS() {
    static std::mutex mu;
    static std::shared_ptr<ssl::context> ultimo;
    static std::pair<std::string, std::string> clave;
    std::pair<std::string, std::string> ahora = autoridadesTLS();
    const std::lock_guard l(mu);
    if (ultimo && ahora == clave) return ultimo;
    static std::once_flag una;
    std::call_once(una, [] {
        // OpenSSL's error texts would take over half a megabyte for good, and no
        // message here shows them. Its configuration (the system's policy) is read.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
    auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
    // The key exchange offered first is X25519, then P-256 and P-384: the system's
    // policy may put P-384 first, whose key share costs several times as much CPU
    // on every new connection. A library without X25519 keeps the policy's list.
    (void)SSL_CTX_set1_groups_list(c->native_handle(), "X25519:P-256:P-384");
    c->set_verify_mode(ssl::verify_peer);
    error_code ec;
    // The system's places, which SSL_CERT_FILE and SSL_CERT_DIR replace when set
    // (OpenSSL reads them itself here).
    c->set_default_verify_paths(ec);
    ultimo = std::move(c);
    clave = std::move(ahora);
    return ultimo;
}

bool nombrarPar(SSL* h, const std::string& host) {
    error_code noIP;
    (void)asio::ip::make_address(host, noIP);
    if (!noIP) {
        const std::string literal = host.substr(0, host.find('%'));
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(h), literal.c_str()) == 1;
    }
    if (SSL_ctrl(h, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str())) != 1)
        return false;
    return SSL_set1_host(h, host.c_str()) == 1;
}

}  // namespace norvek::plataforma::posix
