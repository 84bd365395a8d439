// The HTTP client on Linux: libcurl (OpenSSL), one easy handle per request,
// driven through a multi handle so that a cancellation wakes it at once. The
// requests of one client share its open connections, TLS sessions and name
// look-ups, so that a later request to the same server skips the handshakes.
// Finished handles are kept and reset for the next request, which spares the
// multi handle's wake-up sockets and the allocations of each new pair.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plataforma/cliente_http.hpp"
#include "plataforma/entorno.hpp"
#include "remoto/urls.hpp"

namespace norvek::plataforma {

namespace {

void iniciarCurl() {
    static std::once_flag una;
    std::call_once(una, [] {
        // OpenSSL's error texts would take over half a megabyte of memory for good,
        // yet nothing here shows them: a failed call is told by curl's own texts.
        // The system's OpenSSL configuration is still read, as curl would.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                         nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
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

// What the requests of one client share, behind curl's lock callbacks, whichever
// thread or event loop sends them. A kept connection is watched only while a
// request uses it, and then only by the loop that sends that request.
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
        Lista cabeceras;
        CURL* h = easy.h;
        preparar(h, s, limite2xx, limiteOtros, lectura, cabeceras, compartido_.get());
        // Room for a kept connection per request that may run at once (the
        // bridge forwards up to eight), so that none is closed to make room:
        // the shared cache is trimmed to the limit of the multi handle that
        // returns a connection to it, which is 4 for a multi of one request.
        curl_multi_setopt(multi.h, CURLMOPT_MAXCONNECTS, kConexionesGuardadas);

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
        return concluir(h, final, lectura, ctx.cancelado());
    }

    // Sets `h` up for `s`. `lectura` and `cabeceras` hold what the transfer
    // writes and reads, and must outlive it; `compartido` is the share it joins.
    void preparar(CURL* h, const SolicitudHTTP& s, std::size_t limite2xx, std::size_t limiteOtros,
                  Lectura& lectura, Lista& cabeceras, CURLSH* compartido) const {
        lectura.easy = h;
        lectura.limite2xx = limite2xx;
        lectura.limiteOtros = limiteOtros;
        for (const auto& [k, v] : s.cabeceras) cabeceras.agregar(k + ": " + v);
        // The whole body is at hand: no "Expect: 100-continue" round trip.
        cabeceras.agregar("Expect:");

        // Every easy handle ends before the client does, and with it the share.
        if (compartido != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, compartido);
        // curl resends a request whose kept connection died before any answer:
        // one that must not go out twice takes a connection of its own.
        if (!s.repetible) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConexionesGuardadas);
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
    }

    // The result of a transfer that ended with `final`.
    static ResultadoHTTP concluir(CURL* h, CURLcode final, Lectura& lectura, bool cancelado) {
        long estado = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
        // A status with its whole header block counts as an answer, even when its body failed.
        if (!lectura.cabecerasCompletas || estado < 200) {
            return SinRespuesta{cancelado, curl_easy_strerror(final)};
        }
        lectura.r.estado = static_cast<int>(estado);
        lectura.r.cuerpoIncompleto = final != CURLE_OK && !lectura.limiteAlcanzado;
        return std::move(lectura.r);
    }

    CURLSH* compartido() const { return compartido_.get(); }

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

// Requests sent from one event loop: curl's multi interface driven by the loop
// itself. curl names the sockets to watch and the time to call back; the loop
// watches them alongside its own, so a request costs no thread and no hand-over.
// Everything here runs on the loop's thread.
class MotorCurl final : public MotorHTTP {
public:
    // curl itself is set up with the first request, not before: an idle bridge
    // does not carry its libraries' state.
    explicit MotorCurl(boost::asio::io_context& io) : io_(io), reloj_(io) {}

    ~MotorCurl() override {
        detener();
        libres_.clear();
        // Closes the kept connections; curl may still report their sockets here.
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
        for (auto& [fd, e] : enchufes_) soltar(*e);
    }

    MotorCurl(const MotorCurl&) = delete;
    MotorCurl& operator=(const MotorCurl&) = delete;

    void enviar(std::shared_ptr<ClienteHTTP> cliente, const Contexto& ctx, const SolicitudHTTP& s,
                std::size_t limite2xx, std::size_t limiteOtros, AlTerminar fin) override {
        auto* curl = dynamic_cast<ClienteCurl*>(cliente.get());
        if (detenido_ || ctx.cancelado())
            return terminarLuego(std::move(fin), SinRespuesta{true, "cancelada antes de empezar"});
        if (curl == nullptr)
            return terminarLuego(std::move(fin), SinRespuesta{false, "cliente no admitido"});
        if (multi_ == nullptr && !iniciar())
            return terminarLuego(std::move(fin), SinRespuesta{false, "curl multi"});
        auto t = std::make_unique<Transferencia>();
        t->easy = tomar();
        if (t->easy == nullptr)
            return terminarLuego(std::move(fin), SinRespuesta{false, "curl sin memoria"});
        CURL* h = t->easy->h;
        curl->preparar(h, s, limite2xx, limiteOtros, t->lectura, t->cabeceras, curl->compartido());
        if (const auto plazo = ctx.plazo()) {
            const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   *plazo - Contexto::Reloj::now())
                                   .count();
            if (resta <= 0) {
                devolver(std::move(t->easy));
                return terminarLuego(std::move(fin), SinRespuesta{false, "plazo vencido"});
            }
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(resta));
        }
        const std::uint64_t numero = ++ultimo_;
        curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<void*>(numero));
        t->cliente = std::move(cliente);
        t->ctx = ctx;
        t->fin = std::move(fin);
        // curl asks to be called at once when a transfer is added: that call is made
        // here, right after, rather than on a later turn of the loop.
        enviando_ = true;
        inmediato_ = false;
        anadiendo_ = true;
        const CURLMcode anadida = curl_multi_add_handle(multi_, h);
        anadiendo_ = false;
        if (anadida != CURLM_OK) {
            enviando_ = false;
            devolver(std::move(t->easy));
            return terminarLuego(std::move(t->fin), SinRespuesta{false, "curl multi"});
        }
        Transferencia& activa = *activas_.emplace(numero, std::move(t)).first->second;
        // A cancellation may come from any thread: it is carried out on the loop.
        activa.aviso = activa.ctx.alCancelar(
            [this, numero] { boost::asio::post(io_, [this, numero] { cancelar(numero); }); });
        if (inmediato_) {
            inmediato_ = false;
            accion(CURL_SOCKET_TIMEOUT, 0);
        }
        enviando_ = false;
    }

    void detener() override {
        detenido_ = true;
        ++generacion_;
        reloj_.cancel();
        while (!activas_.empty()) {
            auto n = activas_.begin()->first;
            terminar(n, CURLE_ABORTED_BY_CALLBACK, true);
        }
    }

private:
    bool iniciar() {
        iniciarCurl();
        multi_ = curl_multi_init();
        if (multi_ == nullptr) return false;
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, alEnchufe);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, alReloj);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kConexionesGuardadas);
        return true;
    }

    struct Transferencia {
        std::unique_ptr<Easy> easy;
        Lectura lectura;
        Lista cabeceras;
        std::shared_ptr<ClienteHTTP> cliente;  // its share outlives the transfer
        Contexto ctx = Contexto::fondo();
        AlTerminar fin;
        Contexto::Suscripcion aviso;
    };

    // A socket curl asked the loop to watch. Waits in progress keep it alive.
    // `d` is open while the loop watches the socket: from a successful
    // registration until curl takes the socket back.
    struct Enchufe {
        Enchufe(boost::asio::io_context& io, curl_socket_t s) : fd(s), d(io) {
            boost::system::error_code ec;
            d.assign(s, ec);
        }
        curl_socket_t fd;
        boost::asio::posix::stream_descriptor d;
        int quiere = 0;
        bool leyendo = false;
        bool escribiendo = false;
    };

    static int alEnchufe(CURL*, curl_socket_t s, int que, void* yo, void*) {
        static_cast<MotorCurl*>(yo)->enchufe(s, que);
        return 0;
    }

    static int alReloj(CURLM*, long ms, void* yo) {
        static_cast<MotorCurl*>(yo)->programar(ms);
        return 0;
    }

    void enchufe(curl_socket_t s, int que) {
        auto it = enchufes_.find(s);
        if (que == CURL_POLL_REMOVE) {
            // curl reports this before it closes the socket: the loop lets go of
            // it first, so that a later socket with the same number starts afresh.
            if (it != enchufes_.end()) {
                soltar(*it->second);
                enchufes_.erase(it);
            }
            return;
        }
        if (it == enchufes_.end())
            it = enchufes_.emplace(s, std::make_shared<Enchufe>(io_, s)).first;
        it->second->quiere = que;
        vigilar(it->second);
    }

    static void soltar(Enchufe& e) {
        if (!e.d.is_open()) return;
        // Ends the waits in progress; the socket itself stays curl's to close.
        (void)e.d.release();
    }

    void vigilar(const std::shared_ptr<Enchufe>& e) {
        if (!e->d.is_open()) {
            // A socket the loop cannot watch: let curl find out on its own.
            accionLuego(e->fd, CURL_CSELECT_ERR);
            return;
        }
        esperar(e, boost::asio::posix::descriptor_base::wait_read, CURL_POLL_IN, CURL_CSELECT_IN,
                &Enchufe::leyendo);
        esperar(e, boost::asio::posix::descriptor_base::wait_write, CURL_POLL_OUT, CURL_CSELECT_OUT,
                &Enchufe::escribiendo);
    }

    // One wait for the direction `poll` of the socket, when curl wants it and
    // none is under way; when the socket is ready, curl is told with `evento`.
    void esperar(const std::shared_ptr<Enchufe>& e,
                 boost::asio::posix::descriptor_base::wait_type tipo, int poll, int evento,
                 bool Enchufe::*enCurso) {
        if (!(e->quiere & poll) || (*e).*enCurso) return;
        (*e).*enCurso = true;
        e->d.async_wait(tipo,
                        [this, e, poll, evento, enCurso](const boost::system::error_code& ec) {
                            (*e).*enCurso = false;
                            if (ec || !e->d.is_open() || !(e->quiere & poll)) return;
                            accion(e->fd, evento);
                            if (e->d.is_open()) vigilar(e);
                        });
    }

    // curl's next deadline: none (-1), at once (0), or in `ms`. A new one
    // replaces the last, which is why each carries a generation.
    void programar(long ms) {
        const std::uint64_t g = ++generacion_;
        inmediato_ = false;
        if (ms < 0) return;
        if (ms == 0 && anadiendo_) {
            inmediato_ = true;  // enviar makes the call when curl has returned
            return;
        }
        if (ms == 0) {
            // Not from inside curl's call: right after it, on the loop.
            boost::asio::post(io_, [this, g] {
                if (g == generacion_) accion(CURL_SOCKET_TIMEOUT, 0);
            });
            return;
        }
        reloj_.expires_after(std::chrono::milliseconds(ms));
        reloj_.async_wait([this, g](const boost::system::error_code& ec) {
            if (!ec && g == generacion_) accion(CURL_SOCKET_TIMEOUT, 0);
        });
    }

    void accionLuego(curl_socket_t s, int eventos) {
        boost::asio::post(io_, [this, s, eventos] { accion(s, eventos); });
    }

    void accion(curl_socket_t s, int eventos) {
        if (multi_ == nullptr) return;
        int corriendo = 0;
        curl_multi_socket_action(multi_, s, eventos, &corriendo);
        int cola = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &cola)) {
            if (m->msg != CURLMSG_DONE) continue;
            void* privado = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &privado);
            terminar(reinterpret_cast<std::uint64_t>(privado), m->data.result, false);
        }
    }

    void cancelar(std::uint64_t numero) {
        if (activas_.contains(numero)) terminar(numero, CURLE_ABORTED_BY_CALLBACK, false);
    }

    void terminar(std::uint64_t numero, CURLcode final, bool deteniendo) {
        const auto it = activas_.find(numero);
        if (it == activas_.end()) return;
        std::unique_ptr<Transferencia> t = std::move(it->second);
        activas_.erase(it);
        t->aviso = {};
        CURL* h = t->easy->h;
        curl_multi_remove_handle(multi_, h);
        ResultadoHTTP r =
            ClienteCurl::concluir(h, final, t->lectura, deteniendo || t->ctx.cancelado());
        devolver(std::move(t->easy));
        auto fin = std::move(t->fin);
        t.reset();
        // Never from inside enviar: its caller learns the outcome after it returns.
        if (enviando_) return terminarLuego(std::move(fin), std::move(r));
        fin(std::move(r));
    }

    void terminarLuego(AlTerminar fin, ResultadoHTTP r) {
        boost::asio::post(
            io_, [fin = std::move(fin), r = std::move(r)]() mutable { fin(std::move(r)); });
    }

    std::unique_ptr<Easy> tomar() {
        if (!libres_.empty()) {
            auto e = std::move(libres_.back());
            libres_.pop_back();
            return e;
        }
        auto e = std::make_unique<Easy>();
        if (e->h == nullptr) return nullptr;
        return e;
    }

    void devolver(std::unique_ptr<Easy> e) {
        // The handle outlives the client: it leaves the client's share first.
        curl_easy_setopt(e->h, CURLOPT_SHARE, nullptr);
        // Nothing of this request (its headers, body or options) survives into the next.
        curl_easy_reset(e->h);
        if (libres_.size() < static_cast<std::size_t>(kConexionesGuardadas))
            libres_.push_back(std::move(e));
    }

    boost::asio::io_context& io_;
    boost::asio::steady_timer reloj_;
    CURLM* multi_ = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<Enchufe>> enchufes_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Transferencia>> activas_;
    std::vector<std::unique_ptr<Easy>> libres_;
    std::uint64_t ultimo_ = 0;
    std::uint64_t generacion_ = 0;
    bool detenido_ = false;
    bool enviando_ = false;   // inside enviar
    bool anadiendo_ = false;  // inside enviar's curl_multi_add_handle
    bool inmediato_ = false;  // curl asked, while a transfer was added, to be called at once
};

}  // namespace

Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy& proxy) {
    return std::shared_ptr<ClienteHTTP>(std::make_shared<ClienteCurl>(proxy));
}

std::unique_ptr<MotorHTTP> crearMotorHTTP(boost::asio::io_context& io) {
    return std::make_unique<MotorCurl>(io);
}

}  // namespace norvek::plataforma
