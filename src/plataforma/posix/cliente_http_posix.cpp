// The HTTP client on Linux: libcurl (OpenSSL), one easy handle per request,
// driven through a multi handle so that a cancellation wakes it at once. The
// requests of one client share its open connections, TLS sessions and name
// look-ups, so that a later request to the same server skips the handshakes.
// Finished handles are kept and reset for the next request, which spares the
// multi handle's wake-up sockets and the allocations of each new pair.
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "plataforma/cliente_http.hpp"
#include "plataforma/entorno.hpp"
#include "remoto/urls.hpp"

namespace norvek::plataforma {

namespace {

void iniciarCurl() {
    static std::once_flag una;
    std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
    CURL* h = curl_easy_init();
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};
struct Multi {
    CURLM* h = curl_multi_init();
    ~Multi() {
        if (h) curl_multi_cleanup(h);
    }
};
struct Lista {
    curl_slist* l = nullptr;
    ~Lista() { curl_slist_free_all(l); }
    bool agregar(const std::string& linea) {
        curl_slist* n = curl_slist_append(l, linea.c_str());
        if (n == nullptr) return false;
        l = n;
        return true;
    }
};

constexpr long kConexionesGuardadas = 16;

// What the requests of one client share, behind curl's lock callbacks.
class Compartido {
public:
    // curl is set up once per process here, before any handle of a client exists.
    Compartido() : h_((iniciarCurl(), curl_share_init())) {
        if (h_ == nullptr) return;
        curl_share_setopt(h_, CURLSHOPT_LOCKFUNC, bloquear);
        curl_share_setopt(h_, CURLSHOPT_UNLOCKFUNC, desbloquear);
        curl_share_setopt(h_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(h_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(h_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(h_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Compartido() {
        if (h_ != nullptr) curl_share_cleanup(h_);
    }
    Compartido(const Compartido&) = delete;
    Compartido& operator=(const Compartido&) = delete;
    CURLSH* get() const { return h_; }

private:
    static void bloquear(CURL*, curl_lock_data dato, curl_lock_access, void* usuario) {
        static_cast<Compartido*>(usuario)->mutex(dato).lock();
    }
    static void desbloquear(CURL*, curl_lock_data dato, void* usuario) {
        static_cast<Compartido*>(usuario)->mutex(dato).unlock();
    }
    std::mutex& mutex(curl_lock_data dato) {
        const auto i = static_cast<std::size_t>(dato);
        return mu_[i < mu_.size() ? i : 0];
    }

    CURLSH* h_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mu_;
};

struct Lectura {
    CURL* easy = nullptr;
    RespuestaHTTP r;
    std::size_t limite2xx = 0;
    std::size_t limiteOtros = 0;
    bool limiteAlcanzado = false;
    int estadoLinea = 0;              // status of the last status line seen
    bool cabecerasCompletas = false;  // the final answer's header block has ended
};

std::size_t alEscribir(char* datos, std::size_t, std::size_t n, void* usuario) {
    auto* l = static_cast<Lectura*>(usuario);
    long estado = 0;
    curl_easy_getinfo(l->easy, CURLINFO_RESPONSE_CODE, &estado);
    const std::size_t limite = (estado >= 200 && estado <= 299) ? l->limite2xx : l->limiteOtros;
    const std::size_t cabe = limite > l->r.cuerpo.size() ? limite - l->r.cuerpo.size() : 0;
    if (n > cabe) {
        l->r.cuerpo.append(datos, cabe);
        l->limiteAlcanzado = true;
        return CURL_WRITEFUNC_ERROR;
    }
    l->r.cuerpo.append(datos, n);
    return n;
}

std::size_t alCabecera(char* datos, std::size_t, std::size_t n, void* usuario) {
    auto* l = static_cast<Lectura*>(usuario);
    std::string_view linea(datos, n);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
    if (linea.starts_with("HTTP/")) {
        l->r.cabeceras.clear();  // a new answer (after 100 Continue, for instance)
        const auto esp = linea.find(' ');
        l->estadoLinea = 0;
        for (std::size_t i = esp + 1;
             esp != std::string_view::npos && i < linea.size() && i < esp + 4; ++i) {
            if (linea[i] < '0' || linea[i] > '9') break;
            l->estadoLinea = l->estadoLinea * 10 + (linea[i] - '0');
        }
    } else if (linea.empty()) {
        if (l->estadoLinea >= 200) l->cabecerasCompletas = true;
    } else if (const auto dp = linea.find(':'); dp != std::string_view::npos) {
        std::string_view valor = linea.substr(dp + 1);
        while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t'))
            valor.remove_prefix(1);
        l->r.cabeceras.emplace_back(std::string(linea.substr(0, dp)), std::string(valor));
    }
    return n;
}

class ClienteCurl final : public ClienteHTTP {
public:
    explicit ClienteCurl(EleccionProxy p) : proxy_(std::move(p)) {}

    ResultadoHTTP enviar(const Contexto& ctx, const SolicitudHTTP& s, std::size_t limite2xx,
                         std::size_t limiteOtros) override {
        Devolucion puesto{this, tomar()};
        if (puesto.p == nullptr) return SinRespuesta{false, "curl sin memoria"};
        Easy& easy = puesto.p->easy;
        Multi& multi = puesto.p->multi;
        Lectura lectura;
        lectura.easy = easy.h;
        lectura.limite2xx = limite2xx;
        lectura.limiteOtros = limiteOtros;

        Lista cabeceras;
        for (const auto& [k, v] : s.cabeceras) cabeceras.agregar(k + ": " + v);
        // The whole body is at hand: no "Expect: 100-continue" round trip.
        cabeceras.agregar("Expect:");

        CURL* h = easy.h;
        // Every easy handle ends before the client does, and with it the share.
        if (compartido_.get() != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, compartido_.get());
        // curl resends a request whose kept connection died before any answer:
        // one that must not go out twice takes a connection of its own.
        if (!s.repetible) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        // Room for a kept connection per request that may run at once (the
        // bridge forwards up to eight), so that none is closed to make room:
        // the shared cache is trimmed to the limit of the multi handle that
        // returns a connection to it, which is 4 for a multi of one request.
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConexionesGuardadas);
        curl_multi_setopt(multi.h, CURLMOPT_MAXCONNECTS, kConexionesGuardadas);
        curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabeceras.l);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, alEscribir);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &lectura);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, alCabecera);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &lectura);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
        if (auto ca = variableEntorno("SSL_CERT_FILE"); ca && !ca->empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
        if (auto dir = variableEntorno("SSL_CERT_DIR"); dir && !dir->empty())
            curl_easy_setopt(h, CURLOPT_CAPATH, dir->c_str());

        // The proxy is always chosen here, so that curl's own reading of the
        // environment (which differs from other programs') never applies.
        const std::string proxy = proxy_.directo        ? std::string()
                                  : proxy_.fijo.empty() ? proxyDelEntorno(s.url)
                                                        : proxy_.fijo;
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");

        if (s.metodo == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (s.metodo == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, s.metodo.c_str());
        }
        if (s.cuerpo) {
            if (s.metodo != "POST") curl_easy_setopt(h, CURLOPT_POST, 1L);
            if (s.metodo != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, s.metodo.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(s.cuerpo->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.cuerpo->data());
        }

        if (curl_multi_add_handle(multi.h, h) != CURLM_OK) return SinRespuesta{false, "curl multi"};
        std::atomic<bool> despertado{false};
        auto suscripcion = ctx.alCancelar([&] {
            despertado = true;
            curl_multi_wakeup(multi.h);
        });

        CURLcode final = CURLE_OK;
        bool terminado = false;
        while (!terminado) {
            if (ctx.cancelado()) {
                final = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int espera = 1000;
            if (const auto plazo = ctx.plazo()) {
                const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       *plazo - Contexto::Reloj::now())
                                       .count();
                if (resta <= 0) {
                    final = CURLE_OPERATION_TIMEDOUT;
                    break;
                }
                if (resta < espera) espera = static_cast<int>(resta);
            }
            int activos = 0;
            if (curl_multi_perform(multi.h, &activos) != CURLM_OK) {
                final = CURLE_FAILED_INIT;
                break;
            }
            int cola = 0;
            while (CURLMsg* m = curl_multi_info_read(multi.h, &cola)) {
                if (m->msg == CURLMSG_DONE) {
                    final = m->data.result;
                    terminado = true;
                }
            }
            if (terminado) break;
            if (curl_multi_poll(multi.h, nullptr, 0, espera, nullptr) != CURLM_OK) {
                final = CURLE_FAILED_INIT;
                break;
            }
        }
        suscripcion = {};
        curl_multi_remove_handle(multi.h, h);

        long estado = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
        // A status with its whole header block counts as an answer, even when its body failed.
        if (!lectura.cabecerasCompletas || estado < 200) {
            return SinRespuesta{ctx.cancelado(), curl_easy_strerror(final)};
        }
        lectura.r.estado = static_cast<int>(estado);
        lectura.r.cuerpoIncompleto = final != CURLE_OK && !lectura.limiteAlcanzado;
        return std::move(lectura.r);
    }

private:
    // An easy handle and the multi handle that drives it, kept between requests.
    struct Puesto {
        Easy easy;
        Multi multi;
    };
    // Hands the pair back to the client when the request ends, whatever the road.
    struct Devolucion {
        ClienteCurl* cliente;
        std::unique_ptr<Puesto> p;
        ~Devolucion() {
            if (p) cliente->devolver(std::move(p));
        }
    };

    std::unique_ptr<Puesto> tomar() {
        {
            const std::lock_guard l(mu_);
            if (!libres_.empty()) {
                auto p = std::move(libres_.back());
                libres_.pop_back();
                return p;
            }
        }
        auto p = std::make_unique<Puesto>();
        if (p->easy.h == nullptr || p->multi.h == nullptr) return nullptr;
        return p;
    }

    void devolver(std::unique_ptr<Puesto> p) {
        // Nothing of this request (its headers, body or options) survives into the next.
        curl_easy_reset(p->easy.h);
        const std::lock_guard l(mu_);
        if (libres_.size() < static_cast<std::size_t>(kConexionesGuardadas))
            libres_.push_back(std::move(p));
    }

    EleccionProxy proxy_;
    Compartido compartido_;
    std::mutex mu_;
    // Declared after the share: these handles are cleaned up before it.
    std::vector<std::unique_ptr<Puesto>> libres_;
};

}  // namespace

Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy& proxy) {
    return std::shared_ptr<ClienteHTTP>(std::make_shared<ClienteCurl>(proxy));
}

}  // namespace norvek::plataforma
