/*
 * Compares who owns the listeners at the bridge's address with who owns the service.
 * comprobarPuente gathers both facts from the platform, and decidirDuenoPuente judges them without
 * asking the system anything. The verdict is then turned into success or a message for the user.
 */
#include "remoto/dueno_puente.hpp"

#include <algorithm>

#include "config/descubrimiento.hpp"
#include "constantes/constantes.hpp"
#include "plataforma/escuchas.hpp"

namespace norvek {

// The order of the tests matters: an empty list is settled before the service's result is read, so
// that result may be a placeholder then.
DuenoPuente decidirDuenoPuente(
    const plataforma::ResultadoSistema<std::vector<std::uint64_t>>& escuchas,
    const plataforma::ResultadoSistema<std::optional<std::uint64_t>>& servicio) {
    if (!escuchas) return DuenoPuente::desconocido;
    if (escuchas->empty()) return DuenoPuente::nadie;
    if (!servicio) return DuenoPuente::desconocido;
    if (!servicio->has_value()) return DuenoPuente::ajeno;
    const std::uint64_t propio = **servicio;
    // One foreign listener is enough to refuse: with service owner 40, {40, 40} passes and {40,
    // 71} does not. all_of is true for an empty list, which is why that case returned earlier.
    const bool todos =
        std::ranges::all_of(*escuchas, [propio](std::uint64_t d) { return d == propio; });
    return todos ? DuenoPuente::servicio : DuenoPuente::ajeno;
}

Error errPuenteNoResponde(std::string_view urlPuente) {
    return errRed(std::string(textos::kPuenteNoResponde) + std::string(urlPuente) +
                      std::string(textos::kVerifiqueServicio),
                  "");
}

Hecho comprobarPuente(std::string_view urlPuente, bool sinEscuchaPasa) {
    const auto d = direccionDePuente(urlPuente);
    if (!d) return falla(errEntrada(formato(textos::kPuenteNoLocal, {std::string(urlPuente)})));
    const auto escuchas = plataforma::duenosEscucha(
        d->ipv6 ? plataforma::Bucle::ipv6 : plataforma::Bucle::ipv4, d->puerto);
    const auto servicio = escuchas && !escuchas->empty()
                              ? plataforma::duenoServicio(constantes::kNombreServicio)
                              : plataforma::ResultadoSistema<std::optional<std::uint64_t>>();
    switch (decidirDuenoPuente(escuchas, servicio)) {
        case DuenoPuente::servicio:
            return {};
        case DuenoPuente::nadie:
            if (sinEscuchaPasa) return {};
            return falla(errPuenteNoResponde(urlPuente));
        case DuenoPuente::ajeno:
            return falla(errEntrada(formato(textos::kPuenteAjeno, {std::string(urlPuente)})));
        case DuenoPuente::desconocido:
            break;
    }
    // With the listeners known, this verdict can come only from a failed service look-up, so
    // servicio holds an error to read.
    const std::string causa = !escuchas ? escuchas.error().texto : servicio.error().texto;
    return falla(errEntrada(formato(textos::kPuenteSinComprobar, {std::string(urlPuente), causa})));
}

}  // namespace norvek
