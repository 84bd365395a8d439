// Large blocks kept, once freed, for the next request that needs one of the same size.
// A fresh block of a few mebibytes comes from the system untouched and is faulted in
// page by page as it fills; one kept from the last request is already in place.
// Measured on a 50 MB body: 18 to 20 ms of CPU with fresh 4 MiB blocks, 3 to 7 ms
// with reused ones. What is kept is bounded, and given back whole once nothing has
// been taken or returned for a while, so that a server at rest holds none of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace norvek {

class ReservaBloques {
public:
    using Reloj = std::chrono::steady_clock;

    // Keeps blocks whose size is a power of two from `menor` to `mayor` (both powers
    // of two), at most `maximo` bytes of them in all.
    ReservaBloques(std::size_t menor, std::size_t mayor, std::size_t maximo);

    struct Tomado {
        std::unique_ptr<char[]> datos;
        bool nuevo = false;  // just made, not a kept one
    };
    // A block of exactly `n` bytes: a kept one of that size when there is one.
    Tomado tomar(std::size_t n);
    // Keeps the block of `n` bytes for the next tomar of that size, where its size is
    // one that is kept and there is room; frees it otherwise.
    void devolver(std::unique_ptr<char[]> datos, std::size_t n);
    // Frees every kept block when no block has been taken or returned for `quietud`
    // up to `ahora`; otherwise, once per `quietud`, frees the kept blocks that no
    // tomar needed since the last such pass, so that a burst of large bodies followed
    // by a trickle of small ones leaves no large block behind. Called now and then (a
    // server's heartbeat).
    void soltarSiQuieta(Reloj::time_point ahora, Reloj::duration quietud);
    // The bytes kept now.
    std::size_t guardados() const;

private:
    std::size_t clase(std::size_t n) const;  // the index of its size, or npos

    const std::size_t menor_;
    const std::size_t maximo_;
    mutable std::mutex mu_;
    std::vector<std::vector<std::unique_ptr<char[]>>> porTamano_;
    // Per size, the fewest blocks kept at any moment since the last pass: that many
    // were not needed in all that time.
    std::vector<std::size_t> sinUso_;
    std::size_t guardados_ = 0;
    Reloj::time_point ultimoUso_{};
    Reloj::time_point ultimaPasada_{};
};

}  // namespace norvek
