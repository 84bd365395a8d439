// The console interrupt (Ctrl+C, Ctrl+Break; SIGINT and SIGTERM on Linux).
#pragma once

#include <functional>
#include <memory>

namespace norvek::plataforma {

// While it lives, an interrupt calls `aviso` (from another thread) instead of
// ending the process.
class VigiaInterrupcion {
public:
    explicit VigiaInterrupcion(std::function<void()> aviso);
    ~VigiaInterrupcion();
    VigiaInterrupcion(const VigiaInterrupcion&) = delete;
    VigiaInterrupcion& operator=(const VigiaInterrupcion&) = delete;

    struct Estado;

private:
    std::unique_ptr<Estado> estado_;
};

}  // namespace norvek::plataforma
