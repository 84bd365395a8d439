// A small block that a parser's header fields are carved from one after another
// and that is emptied whole: a header block is parsed without a trip to the
// allocator for each field. It lives inside the object that owns the parser (a
// connection), declared before the parser so that it outlives it. What does not
// fit goes to the heap as usual, so the memory still follows the bytes that arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace norvek {

class Arena {
public:
    static constexpr std::size_t kTamano = 1024;

    void* tomar(std::size_t n, std::size_t alineacion) {
        const std::size_t desde = (usado_ + alineacion - 1) & ~(alineacion - 1);
        if (alineacion > alignof(std::max_align_t) || desde > kTamano || n > kTamano - desde)
            return ::operator new(n);
        usado_ = desde + n;
        return datos_ + desde;
    }
    // Space carved from the block comes back with the block (reiniciar).
    void soltar(void* p) noexcept {
        const auto d = reinterpret_cast<std::uintptr_t>(p);
        const auto inicio = reinterpret_cast<std::uintptr_t>(datos_);
        if (d < inicio || d >= inicio + kTamano) ::operator delete(p);
    }
    // Only once nothing carved from the block is in use any more.
    void reiniciar() noexcept { usado_ = 0; }

private:
    alignas(std::max_align_t) std::byte datos_[kTamano];
    std::size_t usado_ = 0;
};

// The allocator interface over an arena, for containers that take one.
template <class T>
class AsignadorArena {
public:
    // NOLINTBEGIN(readability-identifier-naming): the names the standard's allocator
    // requirements give.
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    // NOLINTEND(readability-identifier-naming)

    explicit AsignadorArena(Arena& a) noexcept : a_(&a) {}
    template <class U>
    AsignadorArena(const AsignadorArena<U>& o) noexcept : a_(o.arena()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(a_->tomar(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t) noexcept { a_->soltar(p); }
    Arena* arena() const noexcept { return a_; }

    template <class U>
    bool operator==(const AsignadorArena<U>& o) const noexcept {
        return a_ == o.arena();
    }

private:
    Arena* a_;
};

}  // namespace norvek
