#include "plataforma/winhttp_intercambio.hpp"

#include <limits>

#include "plataforma/proxy_autenticacion.hpp"

namespace norvek::plataforma::winhttp {

namespace {

// Names the failed call and its error number; nothing of the request itself.
std::string detalle(std::string_view paso, std::uint32_t codigo) {
    return std::string(paso) + ": error " + std::to_string(codigo);
}

std::string_view nombre(Llamada l) {
    switch (l) {
        case Llamada::enviar:
            return "WinHttpSendRequest";
        case Llamada::escribir:
            return "WinHttpWriteData";
        case Llamada::recibir:
            return "WinHttpReceiveResponse";
        case Llamada::leer:
            return "WinHttpReadData";
    }
    return "WinHTTP";
}

}  // namespace

IntercambioWinHTTP::IntercambioWinHTTP(CapaWinHTTP& capa, PedidoWinHTTP pedido, AlTerminar fin)
    : capa_(capa), pedido_(std::move(pedido)), fin_(std::move(fin)) {
    const auto& s = *pedido_.solicitud;
    if (s.cuerpo) trozos_ = s.cuerpo->trozos();
}

void IntercambioWinHTTP::arrancar() {
    if (fase_ != Fase::inicio) return;
    const SolicitudHTTP& s = *pedido_.solicitud;
    if (s.cuerpo && s.cuerpo->size() > std::numeric_limits<std::uint32_t>::max())
        return terminar("cuerpo demasiado grande para WinHTTP");
    // A 3xx is the answer: the request never goes on to another place.
    if (!capa_.fijarOpcion(kOpcionPoliticaRedireccion, kRedireccionNunca))
        return terminar(detalle("WINHTTP_OPTION_REDIRECT_POLICY", capa_.ultimoError()));
    capa_.fijarOpcion(kOpcionDesactivar, kDesactivarCookies);
    for (const auto& [n, v] : s.cabeceras) {
        if (!capa_.agregarCabecera(n + ": " + v, false))
            return terminar(detalle("WinHttpAddRequestHeaders", capa_.ultimoError()));
    }
    // WinHTTP states the length of POST and PUT bodies; an empty body of another
    // method must still say that it is there.
    if (s.cuerpo && s.cuerpo->empty() && s.metodo != "POST" && s.metodo != "PUT")
        capa_.agregarCabecera("Content-Length: 0", true);
    enviarPedido();
}

// The waits left for the next phase, set on the handle; false once the request ended.
bool IntercambioWinHTTP::prepararFase() {
    const auto e = http::esperasHasta(pedido_.plazo, Contexto::Reloj::now());
    if (!e) {
        terminar("plazo vencido");
        return false;
    }
    if (!capa_.fijarEsperas(*e)) {
        terminar(detalle("WinHttpSetTimeouts", capa_.ultimoError()));
        return false;
    }
    return true;
}

// Sends the request, from the first byte of its body: the first time, after the
// proxy's challenge, and when WinHTTP asks for it again.
void IntercambioWinHTTP::enviarPedido() {
    if (!prepararFase()) return;
    if (esquemaProxy_) {
        const auto credencial = credencialDelProceso_
                                    ? std::optional<std::pair<std::string, std::string>>()
                                    : pedido_.credencialProxy;
        if (!capa_.fijarCredenciales(Objetivo::proxy, *esquemaProxy_, credencial))
            return terminar(detalle("WinHttpSetCredentials", capa_.ultimoError()));
    }
    trozo_ = 1;
    escrito_ = 0;
    const std::string_view primero = trozos_.empty() ? std::string_view() : trozos_.front();
    const auto total = static_cast<std::uint32_t>(
        pedido_.solicitud->cuerpo ? pedido_.solicitud->cuerpo->size() : 0);
    fase_ = Fase::enviando;
    if (!capa_.enviar(primero, total)) alFallar(Llamada::enviar, capa_.ultimoError());
}

void IntercambioWinHTTP::alEnviar() {
    if (fase_ != Fase::enviando) return;
    escribirSiguiente();
}

// The body's other pieces, each written until it is all out.
void IntercambioWinHTTP::escribirSiguiente() {
    while (trozo_ < trozos_.size() && escrito_ == trozos_[trozo_].size()) {
        ++trozo_;
        escrito_ = 0;
    }
    if (trozo_ >= trozos_.size()) return pedirRespuesta();
    fase_ = Fase::escribiendo;
    if (!capa_.escribir(trozos_[trozo_].substr(escrito_)))
        alFallar(Llamada::escribir, capa_.ultimoError());
}

void IntercambioWinHTTP::alEscribir(std::uint32_t n) {
    if (fase_ != Fase::escribiendo) return;
    if (n == 0) return terminar("WinHttpWriteData: nada escrito");
    const std::size_t resta = trozos_[trozo_].size() - escrito_;
    escrito_ += std::min<std::size_t>(n, resta);
    escribirSiguiente();
}

void IntercambioWinHTTP::pedirRespuesta() {
    if (!prepararFase()) return;
    fase_ = Fase::recibiendo;
    if (!capa_.recibir()) alFallar(Llamada::recibir, capa_.ultimoError());
}

void IntercambioWinHTTP::alRecibir() {
    if (fase_ != Fase::recibiendo) return;
    tomarRespuesta();
}

void IntercambioWinHTTP::tomarRespuesta() {
    const auto estado = capa_.estado();
    if (!estado) return terminar(detalle("WINHTTP_QUERY_STATUS_CODE", capa_.ultimoError()));
    // The proxy's first challenge is answered (with its URL's credential, or with the
    // process's logon for Negotiate and NTLM), for the proxy only; a second 407 is the
    // answer. A 401 is always the answer: the origin is never given a credential.
    if (*estado == kEstadoAutenticacionProxy && pedido_.conProxy && !esquemaProxy_) {
        const auto esquemas = capa_.esquemas();
        if (esquemas && esquemas->objetivo == Objetivo::proxy) {
            const auto a = http::autenticacionParaProxy(esquemas->ofrecidos,
                                                        pedido_.credencialProxy.has_value());
            if (a) {
                esquemaProxy_ = a->esquema;
                credencialDelProceso_ = a->credencial == http::CredencialProxy::sesionDelProceso;
                return enviarPedido();
            }
        }
    }
    respuesta_.estado = *estado;
    respuesta_.cabeceras = http::camposDeCabecera(capa_.cabeceras());
    declarado_ = capa_.largoDeclarado();
    desenlace_.cabecerasCompletas = true;
    cuerpo_.emplace(respuesta_.cuerpo,
                    (*estado >= 200 && *estado <= 299) ? pedido_.limite2xx : pedido_.limiteOtros);
    leerSiguiente();
}

void IntercambioWinHTTP::leerSiguiente() {
    if (!prepararFase()) return;
    fase_ = Fase::leyendo;
    if (!capa_.leer(lectura_)) alFallar(Llamada::leer, capa_.ultimoError());
}

void IntercambioWinHTTP::alLeer(std::uint32_t n) {
    if (fase_ != Fase::leyendo) return;
    if (n > lectura_.size()) return terminar("WinHttpReadData: más bytes que el búfer");
    recibidos_ += n;
    if (n > 0) {
        // The limit: what is past it is never read.
        if (cuerpo_->agregar(std::string_view(lectura_.data(), n))) return leerSiguiente();
    } else if (http::cuerpoCorto(declarado_, recibidos_, pedido_.solicitud->metodo,
                                 respuesta_.estado)) {
        // A connection closed early can look like the end of the body.
        return terminar("cuerpo más corto que su Content-Length");
    }
    desenlace_.cuerpoCompleto = true;
    terminar("");
}

void IntercambioWinHTTP::alFallar(Llamada llamada, std::uint32_t error) {
    if (cerrado() || fase_ == Fase::inicio) return;
    // WinHTTP asks for the request to be sent again on the same handle (after a
    // challenge or a connection the server dropped): a bounded number of times.
    if (error == kErrorReenviar && (llamada == Llamada::enviar || llamada == Llamada::recibir) &&
        reenvios_ < kReenviosMaximos) {
        ++reenvios_;
        return enviarPedido();
    }
    terminar(detalle(nombre(llamada), error));
}

void IntercambioWinHTTP::cancelar() {
    if (cerrado()) return;
    cancelado_ = true;
    terminar("cancelada");
}

void IntercambioWinHTTP::abandonar() {
    if (cerrado()) return;
    cancelado_ = true;
    desenlace_.cabecerasCompletas = false;
    terminar("cancelada");
}

void IntercambioWinHTTP::vencer() {
    if (cerrado()) return;
    terminar("plazo vencido");
}

// The outcome is settled now; the handle is closed, and `fin` waits for its end.
void IntercambioWinHTTP::terminar(std::string porque) {
    if (cerrado()) return;
    desenlace_.detalle = std::move(porque);
    desenlace_.cancelado = cancelado_;
    cuerpo_.reset();
    resultado_ = http::desenlace(std::move(respuesta_), desenlace_);
    fase_ = Fase::cerrando;
    capa_.cerrar();
}

void IntercambioWinHTTP::alCerrarse() {
    if (fase_ == Fase::terminado) return;
    if (!resultado_) resultado_ = SinRespuesta{cancelado_, "solicitud cerrada"};
    fase_ = Fase::terminado;
    auto fin = std::move(fin_);
    auto r = std::move(*resultado_);
    resultado_.reset();
    if (fin) fin(std::move(r));
}

}  // namespace norvek::plataforma::winhttp
