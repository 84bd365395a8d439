// The connections a server holds, each counted on the event loop that serves it, and
// the rule that keeps them within the limit: at the limit, the connection still
// sending its request that has gone longest without a byte makes room for the new
// one. Apart from the sockets and the loops, so that the rule is tested on its own
// with connections of a test's making (as lazoParaConexion is).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace norvek {

// A body announced at this size or more is a document's: moving it costs a loop
// more than handing a connection over to another does.
inline constexpr std::size_t kCuerpoGrande = 256 * 1024;

// The event loop a new connection is served on, given how many connections each loop
// serves now and how many of them carry a large body (kCuerpoGrande); the first loop
// is the one that accepts them all. The connection stays there, where the caches are
// warm and no hand-over is needed, unless that loop's load is two more than another's:
// the one with the least load (the first of them) then takes it. A connection counts
// one, and one with a large body three. Only the first two loops take part while
// neither of them carries a large body: most answers are small, and for those a
// loop more only adds wake-ups and hand-overs. The others then sit idle, and share
// the documents' work once there is some. One connection at a time thus never leaves
// the first loop, and a load of several spreads over the first two, or over all of
// them while documents are moving.
std::size_t lazoParaConexion(std::span<const std::size_t> servidas,
                             std::span<const std::size_t> grandes = {});

// `C` tells whether its request is still coming (enviandoSolicitud) and when it last
// brought bytes (ultimoProgreso); the registry holds it weakly, by its address, and
// it stays readable until it is counted out (olvidar, from its destructor).
template <class C>
class RegistroConexiones {
public:
    RegistroConexiones(std::size_t lazos, const std::atomic<std::size_t>& maximo)
        : maximo_(maximo), enLazo_(lazos, 0), grandesEnLazo_(lazos, 0) {}

    // The loop a new connection goes to now (lazoParaConexion).
    std::size_t lazoNuevo() {
        std::lock_guard lock(mu_);
        return lazoParaConexion(enLazo_, grandesEnLazo_);
    }

    // A counted connection announced a large body (kCuerpoGrande): it weighs more on
    // its loop until it is counted out.
    void cuerpoGrande(C* c) {
        std::lock_guard lock(mu_);
        const auto it = conexiones_.find(c);
        if (it == conexiones_.end() || it->second.grande) return;
        it->second.grande = true;
        ++grandesEnLazo_[it->second.lazo];
    }

    struct Admision {
        bool admitida = true;
        // The connection let go to make room for it, if any: the caller closes it.
        std::shared_ptr<C> desalojada;
    };
    // Counts a new connection in, on `lazo`. At the limit, the connection still
    // sending its request (silent, or sending it a byte at a time, header or body)
    // that has gone longest without a byte is let go to make room, so that a flood of
    // idle or trickling connections can neither hold memory without bound nor keep a
    // health check or an upload out; when every connection has its request whole, the
    // new connection is not admitted and gets 503. Either way it is counted until
    // olvidar.
    Admision admitir(C* c, const std::weak_ptr<C>& w, std::size_t lazo) {
        Admision a;
        std::lock_guard lock(mu_);
        if (conexiones_.size() >= maximo_.load()) {
            // The one whose request has gone longest without bringing a byte.
            Registrada* vieja = nullptr;
            decltype(c->ultimoProgreso()) progresoViejo{};
            for (auto& [p, r] : conexiones_) {
                if (r.desalojada || !p->enviandoSolicitud()) continue;
                const auto progreso = p->ultimoProgreso();
                if (vieja == nullptr || progreso < progresoViejo ||
                    (progreso == progresoViejo && r.orden < vieja->orden)) {
                    vieja = &r;
                    progresoViejo = progreso;
                }
            }
            if (vieja != nullptr && (a.desalojada = vieja->conexion.lock())) {
                vieja->desalojada = true;
            } else {
                a.admitida = false;
            }
        }
        conexiones_[c] = Registrada{w, ++orden_, !a.admitida, lazo};
        ++enLazo_[lazo];
        return a;
    }

    // Counts a connection out; true when none is left.
    bool olvidar(C* c) {
        std::lock_guard lock(mu_);
        if (const auto it = conexiones_.find(c); it != conexiones_.end()) {
            --enLazo_[it->second.lazo];
            if (it->second.grande) --grandesEnLazo_[it->second.lazo];
            conexiones_.erase(it);
        }
        return conexiones_.empty();
    }

    // The connections still alive; `ninguna`, when given, tells whether none is counted.
    std::vector<std::shared_ptr<C>> vivas(bool* ninguna = nullptr) {
        std::vector<std::shared_ptr<C>> v;
        std::lock_guard lock(mu_);
        for (auto& [p, r] : conexiones_) {
            if (auto s = r.conexion.lock()) v.push_back(std::move(s));
        }
        if (ninguna) *ninguna = conexiones_.empty();
        return v;
    }

private:
    struct Registrada {
        std::weak_ptr<C> conexion;
        std::uint64_t orden = 0;  // of arrival
        bool desalojada = false;  // closed, or refused, to keep within the limit
        std::size_t lazo = 0;     // the loop that serves it
        bool grande = false;      // it announced a large body
    };
    const std::atomic<std::size_t>& maximo_;
    std::mutex mu_;
    std::vector<std::size_t> enLazo_;         // connections each loop serves
    std::vector<std::size_t> grandesEnLazo_;  // of them, those with a large body
    std::unordered_map<C*, Registrada> conexiones_;
    std::uint64_t orden_ = 0;
};

}  // namespace norvek
