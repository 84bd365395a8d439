#include "base/contexto.hpp"

#include <array>
#include <atomic>
#include <mutex>

namespace norvek {

namespace {

// One subscription's place in the list of one context: the list runs through the
// subscriptions themselves, so that subscribing allocates nothing per context.
struct Enlace {
    std::shared_ptr<Contexto::Nodo> nodo;
    Enlace* anterior = nullptr;
    Enlace* siguiente = nullptr;
    std::function<void()>* aviso = nullptr;
};

}  // namespace

struct Contexto::Nodo {
    std::shared_ptr<Nodo> padre;  // null for the root and for detached contexts
    std::optional<Reloj::time_point> plazo;
    std::atomic<bool> cancelado{false};
    std::mutex mu;
    // The subscriptions to this context, in the order they were made.
    Enlace* primero = nullptr;
    Enlace* ultimo = nullptr;
};

struct Contexto::Suscripcion::Estado {
    std::function<void()> aviso;
    // One link per context up the chain, where they never move: the first two
    // (a call's context and the one it was made from, the usual depth) live here,
    // any further ones in a block of their own.
    std::array<Enlace, 2> enLinea;
    std::unique_ptr<Enlace[]> resto;
    std::size_t cuantos = 0;
    Enlace& enlace(std::size_t i) {
        return i < enLinea.size() ? enLinea[i] : resto[i - enLinea.size()];
    }
};

Contexto::Suscripcion::Suscripcion() = default;
Contexto::Suscripcion::Suscripcion(Suscripcion&&) noexcept = default;

Contexto::Suscripcion& Contexto::Suscripcion::operator=(Suscripcion&& otra) noexcept {
    if (this != &otra) {
        Suscripcion vieja(std::move(*this));
        estado_ = std::move(otra.estado_);
    }
    return *this;
}

Contexto::Suscripcion::~Suscripcion() {
    if (!estado_) return;
    for (std::size_t i = 0; i < estado_->cuantos; ++i) {
        Enlace& e = estado_->enlace(i);
        std::lock_guard lock(e.nodo->mu);
        (e.anterior ? e.anterior->siguiente : e.nodo->primero) = e.siguiente;
        (e.siguiente ? e.siguiente->anterior : e.nodo->ultimo) = e.anterior;
    }
}

Contexto Contexto::fondo() {
    return Contexto(std::make_shared<Nodo>());
}

Contexto Contexto::conPlazo(std::chrono::milliseconds plazo) const {
    auto n = std::make_shared<Nodo>();
    n->padre = nodo_;
    auto fin = Reloj::now() + plazo;
    const auto delPadre = this->plazo();
    n->plazo = (delPadre && *delPadre < fin) ? *delPadre : fin;
    return Contexto(std::move(n));
}

Contexto Contexto::conCancelacion() const {
    auto n = std::make_shared<Nodo>();
    n->padre = nodo_;
    n->plazo = plazo();
    return Contexto(std::move(n));
}

Contexto Contexto::separado(std::chrono::milliseconds plazo) const {
    auto n = std::make_shared<Nodo>();
    n->plazo = Reloj::now() + plazo;
    return Contexto(std::move(n));
}

void Contexto::cancelar() const {
    if (nodo_->cancelado.exchange(true)) return;
    // Called under the lock, so that a subscription cannot end (and free its
    // aviso) while the aviso runs; an aviso must not subscribe on this context.
    std::lock_guard lock(nodo_->mu);
    for (const Enlace* e = nodo_->primero; e != nullptr; e = e->siguiente) (*e->aviso)();
}

bool Contexto::cancelado() const {
    for (const Nodo* n = nodo_.get(); n != nullptr; n = n->padre.get()) {
        if (n->cancelado.load()) return true;
    }
    return false;
}

bool Contexto::vencido() const {
    return nodo_->plazo.has_value() && Reloj::now() >= *nodo_->plazo;
}

std::optional<Contexto::Reloj::time_point> Contexto::plazo() const {
    return nodo_->plazo;
}

Contexto::Suscripcion Contexto::alCancelar(std::function<void()> aviso) const {
    Suscripcion s;
    s.estado_ = std::make_unique<Suscripcion::Estado>();
    s.estado_->aviso = std::move(aviso);
    std::size_t niveles = 0;
    for (const Nodo* n = nodo_.get(); n != nullptr; n = n->padre.get()) ++niveles;
    auto& estado = *s.estado_;
    if (niveles > estado.enLinea.size())
        estado.resto = std::make_unique<Enlace[]>(niveles - estado.enLinea.size());
    for (std::shared_ptr<Nodo> n = nodo_; n; n = n->padre) {
        Enlace& e = estado.enlace(estado.cuantos++);
        e = Enlace{n, nullptr, nullptr, &estado.aviso};
        std::lock_guard lock(n->mu);
        e.anterior = n->ultimo;
        (n->ultimo ? n->ultimo->siguiente : n->primero) = &e;
        n->ultimo = &e;
    }
    if (cancelado()) s.estado_->aviso();
    return s;
}

}  // namespace norvek
