/*
 * Keeps one free list per power-of-two size behind a single mutex and hands out the block returned
 * last first. A caller takes a block and later returns it with the same size, while a periodic
 * pass trims the lists. That pass relies on a low-water mark per list, which taking a block can
 * lower and only a pass sets afresh. Blocks are allocated and freed outside the lock, so the time
 * spent holding it goes on bookkeeping.
 */
#include "base/bloques.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

namespace norvek {

ReservaBloques::ReservaBloques(std::size_t menor, std::size_t mayor, std::size_t maximo)
    : menor_(menor), maximo_(maximo) {
    // One list per exponent: sizes from 64 KiB (2^16) to 4 MiB (2^22) need 22 - 16 + 1 = 7 lists.
    porTamano_.resize(static_cast<std::size_t>(std::countr_zero(mayor) - std::countr_zero(menor)) +
                      1);
    sinUso_.resize(porTamano_.size());
}

std::size_t ReservaBloques::clase(std::size_t n) const {
    if (n < menor_ || !std::has_single_bit(n)) return static_cast<std::size_t>(-1);
    const auto i = static_cast<std::size_t>(std::countr_zero(n) - std::countr_zero(menor_));
    return i < porTamano_.size() ? i : static_cast<std::size_t>(-1);
}

ReservaBloques::Tomado ReservaBloques::tomar(std::size_t n) {
    const std::size_t i = clase(n);
    if (i != static_cast<std::size_t>(-1)) {
        std::lock_guard lock(mu_);
        ultimoUso_ = Reloj::now();
        if (auto& libres = porTamano_[i]; !libres.empty()) {
            Tomado t{std::move(libres.back()), false};
            libres.pop_back();
            // With three blocks kept and a mark of 3, taking two lowers the mark to 1. Returning
            // both does not raise it, so the next trimming pass frees one block.
            sinUso_[i] = std::min(sinUso_[i], libres.size());
            guardados_ -= n;
            return t;
        }
    }
    return {std::make_unique_for_overwrite<char[]>(n), true};
}

void ReservaBloques::devolver(std::unique_ptr<char[]> datos, std::size_t n) {
    const std::size_t i = clase(n);
    if (i == static_cast<std::size_t>(-1) || !datos) return;
    std::lock_guard lock(mu_);
    ultimoUso_ = Reloj::now();
    if (guardados_ + n > maximo_) return;  // freed as it goes out of scope
    porTamano_[i].push_back(std::move(datos));
    guardados_ += n;
}

void ReservaBloques::soltarSiQuieta(Reloj::time_point ahora, Reloj::duration quietud) {
    std::vector<std::vector<std::unique_ptr<char[]>>> sueltos;
    {
        std::lock_guard lock(mu_);
        if (guardados_ == 0) return;
        if (ahora - ultimoUso_ >= quietud) {
            sueltos.resize(porTamano_.size());
            // The swap leaves the same number of lists, now empty, so the indexes that clase gives
            // stay valid.
            sueltos.swap(porTamano_);
            guardados_ = 0;
            std::ranges::fill(sinUso_, 0);
            ultimaPasada_ = ahora;
        } else if (ahora - ultimaPasada_ >= quietud) {
            sueltos.resize(porTamano_.size());
            for (std::size_t i = 0; i < porTamano_.size(); ++i) {
                auto& libres = porTamano_[i];
                const std::size_t n = std::min(sinUso_[i], libres.size());
                // The oldest kept go first; the ones returned last stay for the next body.
                std::move(libres.begin(), libres.begin() + static_cast<std::ptrdiff_t>(n),
                          std::back_inserter(sueltos[i]));
                libres.erase(libres.begin(), libres.begin() + static_cast<std::ptrdiff_t>(n));
                guardados_ -= n * (menor_ << i);
                sinUso_[i] = libres.size();
            }
            ultimaPasada_ = ahora;
        }
    }
    // Freed outside the lock: giving a few mebibytes back to the system takes a while.
}

std::size_t ReservaBloques::guardados() const {
    std::lock_guard lock(mu_);
    return guardados_;
}

}  // namespace norvek
