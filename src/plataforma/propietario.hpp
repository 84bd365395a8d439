// The owner of one operating-system handle: a file descriptor, a kernel or
// service-manager handle, a registry key, a WinHTTP handle, memory from
// LocalAlloc. What a handle is, which values mean "none" and how it is closed
// come from a traits type:
//
//     struct Rasgos {
//         using Tipo = ...;                     // the handle as the system gives it
//         static Tipo invalido() noexcept;      // what an empty owner holds
//         static bool valido(Tipo) noexcept;    // false for every "none" value
//         static bool cerrar(Tipo) noexcept;    // closes a valid handle; false on failure
//     };
//
// A valid handle is closed exactly once: by `cerrar()`, by `reiniciar()`, or by
// the destructor. Owners move and never copy.
#pragma once

#include <utility>

namespace norvek::plataforma {

template <class Rasgos>
class Propietario {
public:
    using Tipo = typename Rasgos::Tipo;

    Propietario() noexcept : h_(Rasgos::invalido()) {}
    explicit Propietario(Tipo h) noexcept : h_(h) {}
    Propietario(Propietario&& o) noexcept : h_(o.soltar()) {}
    Propietario& operator=(Propietario&& o) noexcept {
        if (this != &o) reiniciar(o.soltar());
        return *this;
    }
    Propietario(const Propietario&) = delete;
    Propietario& operator=(const Propietario&) = delete;
    ~Propietario() { cerrar(); }

    Tipo get() const noexcept { return h_; }
    bool valido() const noexcept { return Rasgos::valido(h_); }
    explicit operator bool() const noexcept { return valido(); }

    // Gives the handle up without closing it; the owner is left empty.
    [[nodiscard]] Tipo soltar() noexcept { return std::exchange(h_, Rasgos::invalido()); }

    // Closes the handle held, if any, and takes `h` in its place.
    void reiniciar(Tipo h = Rasgos::invalido()) noexcept {
        const Tipo previo = std::exchange(h_, h);
        if (Rasgos::valido(previo)) Rasgos::cerrar(previo);
    }

    // Closes the handle now; true when there was none or it closed cleanly.
    bool cerrar() noexcept {
        const Tipo previo = std::exchange(h_, Rasgos::invalido());
        return !Rasgos::valido(previo) || Rasgos::cerrar(previo);
    }

    // Where a call that hands out a handle through a pointer writes it: the
    // handle held before is closed first.
    Tipo* receptor() noexcept {
        reiniciar();
        return &h_;
    }

private:
    Tipo h_;
};

}  // namespace norvek::plataforma
