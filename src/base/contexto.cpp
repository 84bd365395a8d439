#include "base/contexto.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

namespace norvek {

struct Contexto::Nodo {
    std::shared_ptr<Nodo> padre;  // null for the root and for detached contexts
    std::optional<Reloj::time_point> plazo;
    std::atomic<bool> cancelado{false};
    std::mutex mu;
    std::list<std::function<void()>*> avisos;
};

struct Contexto::Suscripcion::Estado {
    std::function<void()> aviso;
    std::vector<std::pair<std::shared_ptr<Nodo>, std::list<std::function<void()>*>::iterator>>
        enlaces;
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
    for (auto& [nodo, it] : estado_->enlaces) {
        std::lock_guard lock(nodo->mu);
        nodo->avisos.erase(it);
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
    for (auto* a : nodo_->avisos) (*a)();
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
    for (std::shared_ptr<Nodo> n = nodo_; n; n = n->padre) {
        std::lock_guard lock(n->mu);
        auto it = n->avisos.insert(n->avisos.end(), &s.estado_->aviso);
        s.estado_->enlaces.emplace_back(n, it);
    }
    if (cancelado()) s.estado_->aviso();
    return s;
}

}  // namespace norvek
