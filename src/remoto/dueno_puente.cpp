/*
 * Decides whether the service owns a TCP connection or a listening port by comparing owner ids
 * from the system's tables with the owner id of the service. The two decidir functions are pure
 * and work on results already fetched, while comprobarConexionPuente and escuchaAjena fetch them
 * through FuentesDueno and turn the verdict into an error. The connection check repeats its look
 * at the table while the verdict may still change, and the listener check looks once per loopback
 * family.
 */
#include "remoto/dueno_puente.hpp"

#include <algorithm>
#include <thread>

#include "config/descubrimiento.hpp"
#include "constantes/constantes.hpp"

namespace norvek {

namespace {

using plataforma::ExtremoTCP;
using plataforma::FilaTCP;
using plataforma::ResultadoSistema;

// The cause shown when a row names no owner (Wine 8 names none in any row).
constexpr std::string_view kSinDuenoEnTabla =
    "el sistema no indica qué proceso escucha en el puerto";
constexpr std::string_view kNadieAcepta = "nadie aceptó la conexión";

}  // namespace

DuenoPuente decidirDuenoPuente(const ResultadoSistema<std::vector<std::uint64_t>>& escuchas,
                               const ResultadoSistema<std::optional<std::uint64_t>>& servicio) {
    // The order matters: an empty list means nadie even when the service look-up failed, since no
    // owner needs comparing. Otherwise every listener must match: with the service as 4, owners
    // {4, 4} give servicio and {4, 9} give ajeno.
    if (!escuchas) return DuenoPuente::desconocido;
    if (escuchas->empty()) return DuenoPuente::nadie;
    if (!servicio) return DuenoPuente::desconocido;
    if (!servicio->has_value()) return DuenoPuente::ajeno;
    const std::uint64_t propio = **servicio;
    const bool todos =
        std::ranges::all_of(*escuchas, [propio](std::uint64_t d) { return d == propio; });
    return todos ? DuenoPuente::servicio : DuenoPuente::ajeno;
}

DuenoPuente decidirDuenoConexion(const ResultadoSistema<std::vector<FilaTCP>>& filas,
                                 const ExtremoTCP& servidor, const ExtremoTCP& cliente,
                                 const ResultadoSistema<std::optional<std::uint64_t>>& servicio) {
    if (!filas || !servicio) return DuenoPuente::desconocido;
    bool alguna = false, sinDueno = false, enCola = false, otro = false;
    for (const FilaTCP& f : *filas) {
        // Matches only the server's row. On loopback the client's socket can have a row of its own
        // with the two ends swapped, and that one must not decide the owner.
        if (!f.establecida || f.local != servidor || f.remoto != cliente) continue;
        alguna = true;
        if (!f.duenoConocido)
            sinDueno = true;
        else if (!f.aceptada)
            enCola = true;
        else if (!servicio->has_value() || f.dueno != **servicio)
            otro = true;
    }
    if (!alguna) return DuenoPuente::nadie;
    // Several rows may match, so the flags are ranked and the least favourable wins: an unnamed
    // owner hides everything else, a foreign owner outranks a queued row, and servicio is left
    // only when each matching row is accepted and owned by the service.
    if (sinDueno) return DuenoPuente::desconocido;
    // Whoever holds it, the service does not run: not its connection.
    if (!servicio->has_value() || otro) return DuenoPuente::ajeno;
    if (enCola) return DuenoPuente::pendiente;
    return DuenoPuente::servicio;
}

FuentesDueno fuentesDelSistema() {
    return FuentesDueno{
        .servicio = [] { return plataforma::duenoServicio(constantes::kNombreServicio); },
        .filas = [] { return plataforma::conexionesTCP(); },
        .esperar = [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); },
        .escuchas = [](plataforma::Bucle b,
                       std::uint16_t p) { return plataforma::duenosEscucha(b, p); },
    };
}

Error errPuenteNoResponde(std::string_view urlPuente) {
    return errRed(std::string(textos::kPuenteNoResponde) + std::string(urlPuente) +
                      std::string(textos::kVerifiqueServicio),
                  "");
}

Error errPuenteNoLocal(std::string_view urlPuente) {
    return errEntrada(formato(textos::kPuenteNoLocal, {std::string(urlPuente)}));
}

namespace {

Error errAjeno(std::string_view urlPuente) {
    return errEntrada(formato(textos::kPuenteAjeno, {std::string(urlPuente)}));
}

Error errSinComprobar(std::string_view urlPuente, std::string_view causa) {
    return errEntrada(
        formato(textos::kPuenteSinComprobar, {std::string(urlPuente), std::string(causa)}));
}

}  // namespace

Hecho comprobarConexionPuente(const FuentesDueno& fuentes, std::string_view urlPuente,
                              const ExtremoTCP& servidor, const ExtremoTCP& cliente) {
    // Looked up once, before the loop, so each pass compares fresh rows with the same owner; a
    // failure here ends the check without reading the table.
    const auto servicio = fuentes.servicio();
    if (!servicio) return falla(errSinComprobar(urlPuente, servicio.error().texto));
    // A connection just made may not be in the table as established yet (its
    // last handshake step still on its way to the listener), or may wait in the
    // listener's queue: look again for a while.
    const int intentos = static_cast<int>(kEsperaAceptada / kPausaAceptada);
    for (int i = 0;; ++i) {
        const auto filas = fuentes.filas();
        const DuenoPuente d = decidirDuenoConexion(filas, servidor, cliente, servicio);
        switch (d) {
            case DuenoPuente::servicio:
                return {};
            case DuenoPuente::ajeno:
                return falla(errAjeno(urlPuente));
            // The service look-up has already succeeded, so this verdict means either that the
            // table could not be read, and its error is the cause, or that a matching row named no
            // owner.
            case DuenoPuente::desconocido:
                return falla(
                    errSinComprobar(urlPuente, filas ? kSinDuenoEnTabla : filas.error().texto));
            case DuenoPuente::nadie:
            case DuenoPuente::pendiente:
                break;
        }
        if (i >= intentos) {
            // After the last look, a connection still without a row is reported as foreign, while
            // one still queued is reported as impossible to check. Neither passes.
            if (d == DuenoPuente::nadie) return falla(errAjeno(urlPuente));
            return falla(errSinComprobar(urlPuente, kNadieAcepta));
        }
        fuentes.esperar(kPausaAceptada);
    }
}

std::optional<Error> escuchaAjena(const FuentesDueno& fuentes, std::string_view urlPuente) {
    const auto d = direccionDePuente(urlPuente);
    if (!d) return errPuenteNoLocal(urlPuente);
    // Filled at the first family that has listeners and reused for the second; with no listeners
    // at all, the service is not queried.
    std::optional<ResultadoSistema<std::optional<std::uint64_t>>> servicio;
    for (const auto b : {plataforma::Bucle::ipv4, plataforma::Bucle::ipv6}) {
        const auto escuchas = fuentes.escuchas(b, d->puerto);
        // An unreadable or empty table is no evidence of a foreign listener, so the other family
        // is still examined. A desconocido verdict below is passed over in the same way.
        if (!escuchas || escuchas->empty()) continue;
        if (!servicio) servicio = fuentes.servicio();
        if (decidirDuenoPuente(escuchas, *servicio) == DuenoPuente::ajeno)
            return errAjeno(urlPuente);
    }
    return std::nullopt;
}

}  // namespace norvek
