/*
 * Turns the header of a local request into a plan, and a plan's body or key into either a finished
 * answer or a remote call with a continuation. ServeHTTP runs first: it applies the local-client
 * guard, decodes the path, checks method, length and type, and yields an immediate answer, a body
 * to read or a query to forward. The reenviar functions then take one configuration and build the
 * call from it; the caller performs it and passes the outcome to the step's luego, which may ask
 * for another call. Bodies grow in pooled blocks charged to a shared budget, and slots and budget
 * are atomics, so taking either fails at once instead of waiting. The remote client and the
 * worked-out destinations are cached, each behind its own mutex.
 */
#include "puente/puente.hpp"

#include <cstring>

#include "base/url.hpp"
#include "constantes/constantes.hpp"
#include "puente/desenlaces.hpp"
#include "remoto/caminos.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

namespace {

bool igualesSinMayus(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    }
    return true;
}

// The declared body length: exactly one Content-Length of decimal digits and no
// transfer coding; none otherwise.
std::optional<std::size_t> largoDeclarado(const CabeceraLocal& c) {
    // A transfer coding rules out the length even when a Content-Length is there too, so ServeHTTP
    // answers 400 and the body's end is never open to two readings.
    if (c.tiene("Transfer-Encoding")) return std::nullopt;
    std::optional<std::string_view> unico;
    for (const auto& [k, v] : c.campos) {
        if (!igualesSinMayus(k, "Content-Length")) continue;
        // A second Content-Length gives none even if it repeats the first value.
        if (unico) return std::nullopt;
        unico = v;
    }
    if (!unico) return std::nullopt;
    std::string_view s = *unico;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits a 64-bit size_t, so the
    // sum below needs no overflow check. Leading zeros count as digits: nineteen characters are
    // refused even if the number is small.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::size_t n = 0;
    for (char ch : s) {
        // Signs, inner spaces and lists such as "5, 5" end here; just the blanks around the value
        // were trimmed.
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(ch - '0');
    }
    return n;
}

}  // namespace

RespuestaLocal responderJSON(unsigned estado, std::string cuerpoListo) {
    return RespuestaLocal{estado, std::move(cuerpoListo)};
}

RespuestaLocal responderJSON(unsigned estado, const json::Valor& valor) {
    return RespuestaLocal{estado, json::escribir(valor)};
}

RespuestaLocal sobreDeError(unsigned estado, std::string_view mensaje) {
    return responderJSON(estado, json::Valor{{"error", std::string(mensaje)}, {"ok", false}});
}

namespace {
// A body's first block is small, so that a body that stalls early holds little;
// each next one doubles, up to a size whose allocation and page faults cost little
// per byte.
constexpr std::size_t kPrimerBloque = 64 * 1024;
// Doubling from 64 KiB reaches this size at the seventh block (64, 128, 256, 512 KiB, then 1, 2
// and 4 MiB); later blocks stay at it.
constexpr std::size_t kBloqueMayor = 4 * 1024 * 1024;
}  // namespace

ReservaBloques& CuerpoEnBloques::reserva() {
    // As much as the bodies' budget: eight documents at once reuse the blocks of the
    // eight before them. Measured on fifteen cores, 8 x 50 MB at once against a remote
    // that reads every byte: 44 to 53 ms of CPU per document and about 220 ms of wall
    // time, against 67 to 80 ms and 340 to 400 ms with 64 MiB kept.
    static ReservaBloques r(kPrimerBloque, kBloqueMayor, 8 * kLimiteDocumento);
    return r;
}

bool PresupuestoBytes::tomar(std::size_t n) {
    std::size_t usados = usados_.load();
    do {
        // cargar can push the use past the limit, and limit minus use would then wrap to a huge
        // number, so that case is refused first. Comparing n with the room left also avoids
        // overflowing usados + n. With a limit of 100 and 70 used, 30 fits and 31 does not. A
        // failed exchange reloads usados, and the test runs again on the new value.
        if (usados > limite_.load() || n > limite_.load() - usados) return false;
    } while (!usados_.compare_exchange_weak(usados, usados + n));
    return true;
}

// The views stay valid because the blocks' heap arrays change owner without moving. Zeroing
// tomado_ and presupuesto_ in the source matters: its destructor would otherwise give the same
// bytes back to the budget a second time.
CuerpoEnBloques::CuerpoEnBloques(CuerpoEnBloques&& o) noexcept
    : bloques_(std::move(o.bloques_)),
      vistas_(std::move(o.vistas_)),
      total_(std::exchange(o.total_, 0)),
      presupuesto_(std::exchange(o.presupuesto_, nullptr)),
      tomado_(std::exchange(o.tomado_, 0)),
      sinPresupuesto_(std::exchange(o.sinPresupuesto_, false)) {
    o.bloques_.clear();
    o.vistas_.clear();
}

CuerpoEnBloques& CuerpoEnBloques::operator=(CuerpoEnBloques&& o) noexcept {
    if (this != &o) {
        // The old content moves into a local whose destructor runs at the end of this branch,
        // returning its blocks to the reserve and its bytes to the budget. Overwriting the members
        // directly would free the arrays but leave their bytes charged.
        CuerpoEnBloques viejo(std::move(*this));
        bloques_ = std::move(o.bloques_);
        vistas_ = std::move(o.vistas_);
        total_ = std::exchange(o.total_, 0);
        presupuesto_ = std::exchange(o.presupuesto_, nullptr);
        tomado_ = std::exchange(o.tomado_, 0);
        sinPresupuesto_ = std::exchange(o.sinPresupuesto_, false);
        o.bloques_.clear();
        o.vistas_.clear();
    }
    return *this;
}

CuerpoEnBloques::~CuerpoEnBloques() {
    for (auto& b : bloques_) reserva().devolver(std::move(b.datos), b.capacidad);
    if (presupuesto_ && tomado_ > 0) presupuesto_->devolver(tomado_);
}

// Fills the last block, then takes new ones until datos is used up. The size asked for is the rest
// of datos plus falta, so a new block can also serve bytes still to come: 100 bytes with a falta
// of 900 start a block of 1,000. On false, the pieces copied before the refusal remain in the
// body.
bool CuerpoEnBloques::agregar(std::string_view datos, std::size_t falta) {
    while (!datos.empty()) {
        const auto e = espacio(datos.size() + falta);
        if (e.empty()) return false;
        const std::size_t n = std::min(datos.size(), e.size());
        std::memcpy(e.data(), datos.data(), n);
        confirmar(n);
        datos.remove_prefix(n);
    }
    return true;
}

std::span<char> CuerpoEnBloques::espacio(std::size_t falta) {
    if (lleno()) {
        const std::size_t siguiente = bloques_.empty()
                                          ? kPrimerBloque
                                          : std::min(kBloqueMayor, 2 * bloques_.back().capacidad);
        // Capping at falta keeps the last block from being larger than the body needs. A body of
        // 200,000 bytes read through espacio takes blocks of 65,536, 131,072 and finally 3,392
        // bytes.
        const std::size_t tam = std::min(siguiente, falta);
        // The refusal is sticky: once the budget has said no, this body gets no further block,
        // even if room appears later. A falta of 0 also returns an empty span but is not recorded
        // as a refusal. The flag is tested before tomar so that a refused body charges nothing
        // more.
        if (tam == 0 || sinPresupuesto_ || (presupuesto_ && !presupuesto_->tomar(tam))) {
            sinPresupuesto_ = sinPresupuesto_ || tam > 0;
            return {};
        }
        // Counts just what was charged to the budget, since the destructor gives back exactly this
        // amount.
        if (presupuesto_) tomado_ += tam;
        bloques_.push_back(Bloque{reserva().tomar(tam).datos, tam, 0});
        vistas_.emplace_back(bloques_.back().datos.get(), 0);
    }
    auto& b = bloques_.back();
    return {b.datos.get() + b.usado, std::min(falta, b.capacidad - b.usado)};
}

// Call it after an espacio that returned room, with n no larger than that span: neither is
// checked, and without a block back() is undefined. The last view is rebuilt because its length
// has changed.
void CuerpoEnBloques::confirmar(std::size_t n) {
    auto& b = bloques_.back();
    b.usado += n;
    vistas_.back() = std::string_view(b.datos.get(), b.usado);
    total_ += n;
}

// A body spread over several blocks also gives an empty view, so an empty result does not mean an
// empty body; empty() tells that.
std::string_view CuerpoEnBloques::unico() const {
    if (bloques_.size() != 1) return {};
    return {bloques_[0].datos.get(), bloques_[0].usado};
}

// The test and the decrement take effect as one exchange, so the count cannot drop below zero.
// When two callers race for the last slot, one wins; the other reloads 0 and gets false.
bool SemaforoCupos::tomar() {
    int n = libres_.load();
    while (n > 0) {
        if (libres_.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

// Nothing caps the count at the total, so there must be one call per successful tomar. Cupo keeps
// that pairing by clearing its pointer when moved from.
void SemaforoCupos::liberar() {
    libres_.fetch_add(1);
}

std::vector<std::string_view> CabeceraLocal::valores(std::string_view nombre) const {
    std::vector<std::string_view> r;
    for (const auto& [k, v] : campos) {
        if (igualesSinMayus(k, nombre)) r.emplace_back(v);
    }
    return r;
}

bool CabeceraLocal::tiene(std::string_view nombre) const {
    for (const auto& [k, v] : campos) {
        if (igualesSinMayus(k, nombre)) return true;
    }
    return false;
}

// A missing field and a field with an empty value look the same here; tiene tells them apart.
std::string_view CabeceraLocal::valor(std::string_view nombre) const {
    for (const auto& [k, v] : campos) {
        if (igualesSinMayus(k, nombre)) return v;
    }
    return {};
}

std::optional<std::string_view> rutaLocal(TipoRuta tipo, std::string_view ruta) {
    const RutaAPI* r = rutaDeLocal(ruta);
    if (r == nullptr || r->tipo != tipo) return std::nullopt;
    return r->nombre;
}

std::optional<std::string> rutaDeDestino(std::string_view destino, std::string* host) {
    std::string_view ruta = destino;
    std::optional<PartesURL> absoluta;
    if (!destino.starts_with("/")) {
        // Absolute form: scheme://authority/path
        if (destino.find("://") == std::string_view::npos) return std::nullopt;
        absoluta = partirURL(destino);
        if (!absoluta || !absoluta->conAutoridad) return std::nullopt;
        // The authority as the client wrote it: the guard compares it byte for byte.
        if (host) *host = absoluta->autoridad;
        ruta = absoluta->ruta;
        if (ruta.empty() || ruta.starts_with("?")) ruta = "/";
    }
    // The query is cut before decoding, so an escaped question mark (%3F) stays part of the path
    // instead of starting a query.
    return decodificarPorciento(ruta.substr(0, ruta.find('?')));
}

bool puente::solicitudLocal(const CabeceraLocal& c) const {
    std::string hostDestino;
    const bool absoluto =
        !c.destino.starts_with("/") && c.destino.find("://") != std::string_view::npos;
    // The result is ignored on purpose: when the target cannot be split, hostDestino stays empty,
    // matches none of the names below and the request is refused. For an absolute target the Host
    // field is not consulted.
    if (absoluto) rutaDeDestino(c.destino, &hostDestino);
    const std::string_view host = absoluto ? std::string_view(hostDestino) : c.valor("Host");
    const std::string p = std::to_string(puerto.load());
    // The bridge listens on both loopback addresses, so a client may name either.
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != "127.0.0.1:" + p &&
        host != "localhost:" + p && host != "[::1]:" + p)
        return false;
    // Browsers add Origin to cross-origin requests, and a back-end client has no need of it.
    // "null" is a non-empty value, so it is refused as well.
    if (!c.valor("Origin").empty()) return false;
    for (const auto& [k, v] : c.campos) {
        if (igualesSinMayus(k, "Sec-Fetch-Site") && (v == "cross-site" || v == "same-site"))
            return false;
    }
    return true;
}

std::variant<Cupo, RespuestaLocal> puente::ocupar() {
    if (!cupos.tomar()) {
        metricas.rechazo(CausaRechazo::cupos);
        return sobreDeError(503, textos::kDemasiadasSolicitudes);
    }
    return Cupo(&cupos);
}

// Looks without taking, so a slot seen free here may be gone once the body has arrived; ocupar
// decides then. Each refusal is counted under the same cause in both.
std::optional<RespuestaLocal> puente::sinCupoLibre() {
    if (cupos.libres() > 0) return std::nullopt;
    metricas.rechazo(CausaRechazo::cupos);
    return sobreDeError(503, textos::kDemasiadasSolicitudes);
}

PlanSolicitud puente::ServeHTTP(const CabeceraLocal& c, std::size_t* rutaMetrica) {
    std::size_t ignorada = kMetricaNinguna;
    std::size_t& contada = rutaMetrica ? *rutaMetrica : ignorada;
    contada = kMetricaNinguna;
    // The guard comes before the path is even decoded, so a refused client gets 403 whatever it
    // asked for, and the request is counted under kMetricaNinguna.
    if (!solicitudLocal(c)) {
        metricas.rechazo(CausaRechazo::guardia);
        return PlanInmediato{sobreDeError(403, textos::kSoloLocales)};
    }
    const auto ruta = rutaDeDestino(c.destino);
    if (!ruta) return PlanInmediato{sobreDeError(404, textos::kRutaNoEncontrada)};

    if (c.metodo == "GET" && *ruta == kLocalMetricas) {
        contada = kMetricaMetricas;
        return PlanInmediato{responderMetricas()};
    }
    if (c.metodo == "GET" && (*ruta == "/" || *ruta == kLocalSalud)) {
        contada = kMetricaSalud;
        // The configuration is asked for on every health request, ahead of the stored answer, so a
        // configuration that becomes unavailable turns the result into 503.
        if (!almacen->obtener())
            return PlanInmediato{sobreDeError(503, textos::kConfigNoDisponible)};
        // The same answer every time: written once.
        static const RespuestaLocal salud =
            responderJSON(200, json::Valor{{"estado", "PUENTE_ACTIVO"},
                                           {"motor", constantes::kMotor},
                                           {"ok", true},
                                           {"servidor_remoto_verificado", false},
                                           {"version", constantes::kVersion}});
        return PlanInmediato{salud};
    }
    const RutaAPI* destino = rutaDeLocal(*ruta);
    const bool estado = destino != nullptr && destino->tipo == TipoRuta::consulta;
    if (c.metodo == "GET" && (estado || ruta->starts_with(kLocalOperaciones))) {
        std::string clave;
        contada = estado ? indiceMetrica(*destino) : kMetricaOperaciones;
        if (!estado) {
            clave = ruta->substr(kLocalOperaciones.size());
            if (!claveValida(clave))
                return PlanInmediato{sobreDeError(400, textos::kClaveOperacionInvalida)};
        }
        auto lugar = ocupar();
        // On success the slot moves into the plan and is released with it, so a plan dropped
        // before its call starts does not leak a slot.
        if (auto* r = std::get_if<RespuestaLocal>(&lugar)) return PlanInmediato{std::move(*r)};
        return PlanConsulta{std::move(clave), std::move(std::get<Cupo>(lugar))};
    }
    if (c.metodo == "POST" && destino != nullptr && destino->tipo != TipoRuta::consulta) {
        const bool documento = destino->tipo == TipoRuta::documento;
        contada = indiceMetrica(*destino);
        const auto largo = largoDeclarado(c);
        // A length of 0 passes for JSON routes, since reenviarJSON reads an empty body as "{}"; a
        // document must have bytes.
        if (!largo || (documento && *largo == 0))
            return PlanInmediato{sobreDeError(400, textos::kContentLength)};
        // Judged on the declared length, before any of the body is read. The limits themselves are
        // allowed: 16,384 bytes of JSON pass and 16,385 do not.
        if (*largo > (documento ? kLimiteDocumento : kLimiteJSON)) {
            metricas.rechazo(CausaRechazo::limites);
            return PlanInmediato{sobreDeError(413, textos::kFueraDeLimite)};
        }
        // The lowercase copy serves these checks alone: a multipart boundary is case-sensitive, so
        // the value sent on with a document must be the one received.
        const std::string tipoContenido = minusculas(c.valor("Content-Type"));
        if (documento) {
            if (tipoContenido.size() < 20 || !tipoContenido.starts_with("multipart/form-data;") ||
                tipoContenido.find("boundary=") == std::string::npos)
                return PlanInmediato{sobreDeError(415, textos::kRequiereMultipart)};
        } else if (!tipoContenido.starts_with("application/json")) {
            return PlanInmediato{sobreDeError(415, textos::kRequiereJSON)};
        }
        // With every slot held by a remote call, the body is not worth reading: the
        // client hears so at once. Otherwise the slot is taken when the body is here.
        if (auto r = sinCupoLibre()) return PlanInmediato{std::move(*r)};
        return PlanConCuerpo{destino->tipo, std::string(destino->nombre), *largo};
    }
    // A known path with the wrong method also ends here with 404, still counted under
    // kMetricaNinguna.
    return PlanInmediato{sobreDeError(404, textos::kRutaNoEncontrada)};
}

Resultado<ClienteRemoto> puente::clienteRemoto(const MapaConfig& cfg) {
    std::string actual = texto(cfg, "proxy");
    const std::lock_guard l(muCliente_);
    if (cliente_ && actual == proxyCliente_) return cliente_;
    // Built under the lock, so requests arriving together after a proxy change share one new
    // client instead of making several. If building fails, the cached client and its setting stay
    // as they were.
    auto nuevo = clienteHTTP(actual);
    if (!nuevo) return nuevo;
    proxyCliente_ = std::move(actual);
    cliente_ = *nuevo;
    return cliente_;
}

std::shared_ptr<const DestinosRemotos> puente::destinos(const MapaConfig& cfg) {
    {
        const std::lock_guard l(muDestinos_);
        // The entry holds its map, so no other map can take that address while it is kept.
        if (destinos_ && destinos_->cfg == cfg) return destinos_;
    }
    // Worked out without the lock, so others are not held up meanwhile. Two requests may do the
    // same work at once; each returns its own result, and the last one stored is kept.
    auto nuevos = calcularDestinos(cfg);
    const std::lock_guard l(muDestinos_);
    destinos_ = nuevos;
    return nuevos;
}

namespace {

// A step that makes `llamada` and answers with its outcome; the call is counted under `ruta`.
PasoReenvio llamarYResponder(ClienteRemoto cliente, Resultado<LlamadaRemota> llamada,
                             std::size_t ruta) {
    if (!llamada) return {responderError(llamada.error())};
    // The local client gets the body as it came: its decoded form is not needed.
    llamada->conObjeto = false;
    return {LlamadaPuente{
        std::move(cliente), std::move(*llamada), ruta,
        [](LecturaRemota l) -> PasoReenvio { return {responderLectura(std::move(l))}; }}};
}

}  // namespace

PasoReenvio puente::reenviarJSON(const Contexto& ctx, std::string_view ruta,
                                 std::string_view cuerpoRecibido) {
    // The empty body is replaced before the object check, which would otherwise have no object to
    // accept.
    const std::string_view cuerpo = cuerpoRecibido.empty() ? "{}" : cuerpoRecibido;
    if (!json::esObjeto(cuerpo)) return {sobreDeError(400, textos::kCuerpoNoObjeto)};
    auto cfg = almacen->obtener();
    if (!cfg) return {sobreDeError(503, textos::kConfigNoDisponible)};
    auto cliente = clienteRemoto(*cfg);
    if (!cliente) return {responderError(cliente.error())};
    const RutaAPI* r = buscarRuta(ruta);
    return llamarYResponder(*cliente, llamadaJSONRemoto(ctx, *destinos(*cfg), ruta, cuerpo),
                            r ? indiceMetrica(*r) : kMetricaOperaciones);
}

PasoReenvio puente::reenviarConsulta(const Contexto& ctx, std::string_view clave) {
    auto cfg = almacen->obtener();
    if (!cfg) return {sobreDeError(503, textos::kConfigNoDisponible)};
    auto cliente = clienteRemoto(*cfg);
    if (!cliente) return {responderError(cliente.error())};
    auto url = urlConsulta(*cfg, clave);
    if (!url) return {responderError(url.error())};
    return llamarYResponder(
        *cliente,
        prepararJSON(contextoDeLlamada(ctx, rutaFija("estado")),
                     {.metodo = "GET", .url = *url, .token = texto(*cfg, "token")}),
        clave.empty() ? indiceMetrica(rutaFija("estado")) : kMetricaOperaciones);
}

PasoReenvio puente::reenviarDocumento(const Contexto& ctx, std::string_view ruta,
                                      const CuerpoEnBloques& cuerpo, std::string_view tipoContenido,
                                      std::string_view clave) {
    const RutaAPI* destino = buscarRuta(ruta);
    if (destino == nullptr || destino->tipo != TipoRuta::documento)
        return {sobreDeError(404, textos::kRutaNoEncontrada)};
    auto cfg = almacen->obtener();
    if (!cfg) return {sobreDeError(503, textos::kConfigNoDisponible)};
    auto cliente = clienteRemoto(*cfg);
    if (!cliente) return {responderError(cliente.error())};
    // Once sent, a document finishes or times out on its own, whatever the local client does.
    auto enviar = [ctx, cfg = *cfg, cliente = *cliente, destino, &cuerpo,
                   tipo = std::string(tipoContenido), clave = std::string(clave)]() -> PasoReenvio {
        // This may run after reenviarDocumento has returned, once the status call has ended, so
        // the configuration, client, type and key are captured by value. The body is captured by
        // reference, which is why it must outlive every step. Holding cfg also keeps the URL and
        // token from the same configuration the status was asked under.
        auto url = endpoint(cfg, destino->nombre);
        if (!url) return {responderError(url.error())};
        return llamarYResponder(cliente,
                                prepararJSON(contextoDeLlamada(ctx, *destino),
                                             {.metodo = "POST",
                                              .url = *url,
                                              .cuerpo = plataforma::CuerpoHTTP(cuerpo.trozos()),
                                              .tipo = tipo,
                                              .token = texto(cfg, "token"),
                                              .clave = clave}),
                                indiceMetrica(*destino));
    };
    // Compares addresses, not names: both pointers refer to entries of the route table.
    if (destino != &rutaFija("agendar")) return enviar();

    // Scheduling needs a remote service that speaks the idempotent protocol: ask first.
    auto estado = llamadaEstado(ctx, *cfg);
    if (!estado) return {responderError(estado.error())};
    auto siguiente = [enviar](LecturaRemota l) -> PasoReenvio {
        // Without an answer the document is not sent; the client gets the outcome of the status
        // call.
        if (!l.respuesta) return {responderLectura(std::move(l))};
        // The decoded object is needed here, so this call is not passed through llamarYResponder,
        // which turns conObjeto off.
        const auto& o = l.respuesta->objeto;
        const auto p = o.find("protocolo_agendamiento");
        const auto reg = o.find("registro_operaciones_disponible");
        // Both fields must be present with the right JSON type: the text "true" in place of the
        // boolean counts as incompatible. The type tests come first because get<bool> throws on
        // another type.
        const bool compatible = p != o.end() && p->is_string() && *p == "validado-idempotente-v2" &&
                                reg != o.end() && reg->is_boolean() && reg->get<bool>();
        if (!compatible)
            return {responderError(errRespuesta(std::string(textos::kActualizarProtocolo)))};
        return enviar();
    };
    return {LlamadaPuente{*cliente, std::move(*estado), indiceMetrica(rutaFija("estado")),
                          std::move(siguiente)}};
}

RespuestaLocal puente::responderMetricas() {
    MedidasActuales m;
    m.cuposMaximo = cupos.total();
    // Derived from the free count: with 8 slots and 5 free, 3 are in use. It is a snapshot that
    // may change before the text is read.
    m.cuposEnUso = m.cuposMaximo - cupos.libres();
    m.configUtilizable = almacen->obtener().has_value();
    m.recargasConfig = almacen->recargas();
    RespuestaLocal r{200, metricas.texto(m)};
    r.tipo = kTipoMetricas;
    return r;
}

std::unique_ptr<puente> nuevoPuente(std::string rutaConfig, long long puerto) {
    auto p = std::make_unique<puente>();
    p->almacen = std::make_shared<almacenConfig>(std::move(rutaConfig));
    // solicitudLocal compares the Host field with this value on each request, so while serving it
    // must hold the port that clients name.
    p->puerto = puerto;
    return p;
}

}  // namespace norvek
