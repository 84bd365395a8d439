// The deadline and cancellation of one operation, passed to every blocking call.
//
// A context is a cheap handle. A child made with `conPlazo` or `conCancelacion`
// ends when its parent ends; one made with `separado` keeps only its own
// deadline, so work that must finish (a registration, a document) survives the
// caller going away.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norvek {

class Contexto {
public:
    using Reloj = std::chrono::steady_clock;

    // A new root: no deadline, and cancelled by nothing but its own `cancelar`.
    static Contexto fondo();

    Contexto conPlazo(std::chrono::milliseconds plazo) const;
    Contexto conCancelacion() const;
    // Keeps nothing of this context's cancellation or deadline; ends after `plazo`.
    Contexto separado(std::chrono::milliseconds plazo) const;

    // Cancels this context and the children tied to it.
    void cancelar() const;

    // True when this context or a tied ancestor was cancelled (not merely expired).
    bool cancelado() const;
    bool vencido() const;
    bool terminado() const { return cancelado() || vencido(); }
    std::optional<Reloj::time_point> plazo() const;

    // Calls `aviso` (from the cancelling thread) when this context is cancelled;
    // at once when it already is. The subscription ends with the returned object.
    class Suscripcion {
    public:
        Suscripcion();
        Suscripcion(Suscripcion&&) noexcept;
        Suscripcion& operator=(Suscripcion&&) noexcept;
        ~Suscripcion();

    private:
        friend class Contexto;
        struct Estado;
        std::unique_ptr<Estado> estado_;
    };
    [[nodiscard]] Suscripcion alCancelar(std::function<void()> aviso) const;

    struct Nodo;

private:
    explicit Contexto(std::shared_ptr<Nodo> nodo) : nodo_(std::move(nodo)) {}
    std::shared_ptr<Nodo> nodo_;
};

}  // namespace norvek
