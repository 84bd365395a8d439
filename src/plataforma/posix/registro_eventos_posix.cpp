// The event log on Linux: one line per entry appended to eventos.log in the
// simulated services folder (servicios_simulados.hpp), tab-separated: UTC
// time, source, type, event ID and the message with backslashes, tabs and line
// breaks escaped. A source is a file under origenes/ with the values Windows
// keeps in the registry.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/posix/servicios_simulados.hpp"
#include "plataforma/registro_eventos.hpp"

namespace norvek::plataforma {

namespace {

constexpr std::string_view kOrigenInvalido = "El nombre del origen de eventos no es válido.";
constexpr std::string_view kOrigenYaExiste = "El origen de eventos ya está registrado.";
// Kept in the form leerValores parses; a value renamed here must be renamed there too, or it is no
// longer read back.
constexpr std::string_view kValoresOrigen =
    "CustomSource=1\n"
    "EventMessageFile=%SystemRoot%\\System32\\EventCreate.exe\n"
    "TypesSupported=7\n";

std::string_view nombreTipo(TipoEvento t) {
    switch (t) {
        case TipoEvento::error:
            return "error";
        case TipoEvento::advertencia:
            return "advertencia";
        case TipoEvento::informacion:
            return "informacion";
    }
    // Reached only by a value outside the enumerators above. With no default case, the compiler
    // can warn when a new one is left out.
    return "desconocido";
}

// The backslash is doubled so that the text stays reversible: a line break becomes \n, while a
// backslash followed by an n in the message becomes \\n.
std::string escapar(std::string_view s) {
    std::string r;
    for (const char c : s) {
        switch (c) {
            case '\\':
                r += "\\\\";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            default:
                r.push_back(c);
        }
    }
    return r;
}

// The values of a source file, one "name=value" a line.
ValoresOrigenEventos leerValores(std::string_view texto) {
    // Values not found stay as they were initialised, unknown names are passed over, and the last
    // of a repeated name wins.
    ValoresOrigenEventos v;
    // The whole text must be a number that fits 32 bits: "7" gives 7, while "7x", an empty text
    // and "4294967296" give none.
    auto numero = [](std::string_view x) -> std::optional<std::uint32_t> {
        std::uint32_t n = 0;
        const auto [fin, ec] = std::from_chars(x.data(), x.data() + x.size(), n);
        if (ec != std::errc() || fin != x.data() + x.size()) return std::nullopt;
        return n;
    };
    while (!texto.empty()) {
        const auto salto = texto.find('\n');
        const auto linea = texto.substr(0, salto);
        // A last line without a line break uses up the rest of the text, which ends the loop.
        texto.remove_prefix(salto == std::string_view::npos ? texto.size() : salto + 1);
        const auto igual = linea.find('=');
        if (igual == std::string_view::npos) continue;
        const auto nombre = linea.substr(0, igual), valor = linea.substr(igual + 1);
        if (nombre == "CustomSource") v.propio = numero(valor);
        if (nombre == "EventMessageFile") v.archivoMensajes = std::string(valor);
        if (nombre == "TypesSupported") v.tiposAdmitidos = numero(valor);
    }
    return v;
}

// The name goes into the path as it is, so callers must pass it through nombreValido first.
std::string rutaOrigen(std::string_view origen) {
    return simulacion::carpetaServicios() + "/origenes/" + std::string(origen);
}

// Holds the path and not an open descriptor: each entry opens the file again, so a log moved or
// deleted between entries is created anew by the next one.
class RegistroArchivo : public RegistroEventos {
public:
    RegistroArchivo(std::string origen, std::string ruta)
        : origen_(std::move(origen)), ruta_(std::move(ruta)) {}

    HechoSistema escribir(TipoEvento tipo, std::uint32_t id, std::string_view mensaje) override {
        const std::time_t ahora = std::time(nullptr);
        std::tm utc{};
        char hora[32] = "";
        // If the conversion fails, the time column stays empty and the entry is still written.
        if (::gmtime_r(&ahora, &utc) != nullptr)
            std::strftime(hora, sizeof hora, "%Y-%m-%dT%H:%M:%SZ", &utc);
        std::string linea = std::string(hora) + "\t" + origen_ + "\t" +
                            std::string(nombreTipo(tipo)) + "\t" + std::to_string(id) + "\t" +
                            escapar(mensaje) + "\n";
        // O_APPEND places each write at the current end of the file, even with several writers.
        // O_NOFOLLOW makes the open fail if eventos.log is a symbolic link.
        posix::Descriptor fd(
            ::open(ruta_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.valido()) return posix::fallaErrno();
        // One write per entry, so that entries of several processes do not mix.
        const ssize_t n = ::write(fd.get(), linea.data(), linea.size());
        if (n < 0) return posix::fallaErrno();
        return {};
    }

private:
    std::string origen_;
    std::string ruta_;
};

}  // namespace

// Prepares the folder but does not create eventos.log; the first entry does that.
ResultadoSistema<std::unique_ptr<RegistroEventos>> abrirRegistroEventos(std::string_view origen) {
    if (!simulacion::nombreValido(origen)) {
        return fallaSistema(kErrorNombreInvalido, std::string(kOrigenInvalido));
    }
    const std::string carpeta = simulacion::carpetaServicios();
    if (auto r = simulacion::crearCarpeta(carpeta); !r) return std::unexpected(r.error());
    // Creating a file in the folder takes both write and search permission. Asking now reports a
    // lack of them on opening, not at the first entry.
    if (::access(carpeta.c_str(), W_OK | X_OK) != 0) return posix::fallaErrno();
    return std::make_unique<RegistroArchivo>(std::string(origen), carpeta + "/eventos.log");
}

HechoSistema registrarOrigenEventos(std::string_view origen) {
    if (!simulacion::nombreValido(origen)) {
        return fallaSistema(kErrorNombreInvalido, std::string(kOrigenInvalido));
    }
    if (auto r = simulacion::crearCarpeta(simulacion::carpetaServicios() + "/origenes"); !r)
        return r;
    const std::string ruta = rutaOrigen(origen);
    // Only a source whose values satisfy origenCompleto is refused as already registered. One that
    // cannot be read, or is incomplete, goes on to be written again.
    if (const auto texto = simulacion::leerTexto(ruta)) {
        if (origenCompleto(leerValores(*texto)))
            return fallaSistema(kErrorYaExiste, std::string(kOrigenYaExiste));
    }
    // New, or repaired: the whole set of values, written in one piece.
    return simulacion::escribirAtomico(ruta, std::string(kValoresOrigen));
}

HechoSistema eliminarOrigenEventos(std::string_view origen) {
    if (!simulacion::nombreValido(origen)) {
        return fallaSistema(kErrorNombreInvalido, std::string(kOrigenInvalido));
    }
    // Removing a source that is not registered is a failure too: unlink sets ENOENT, which is
    // passed on to the caller.
    if (::unlink(rutaOrigen(origen).c_str()) != 0) return posix::fallaErrno();
    return {};
}

}  // namespace norvek::plataforma
