/*
 * Runs a privileged operation in this process when it is already elevated, and otherwise starts
 * the program again with administrator rights. On the way out, `argumentosRelanzar` rebuilds the
 * command line and drops the proxy password through `sinClave`. In the elevated process,
 * `usuarioSinClave` notices the missing password and `conClave` puts in what the operator types.
 * The URL helpers share `informacionUsuario`, so they agree on where the user information begins
 * and ends. `conAdministrador` reaches the machine only through `EntornoElevacion`, which `real`
 * connects to the platform.
 */
#include "instalador/elevacion.hpp"

#include "base/url.hpp"
#include "constantes/constantes.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/elevacion.hpp"

namespace norvek {

namespace {

// A password is a few hundred bytes at most.
constexpr std::size_t kClaveMaxima = 1024;

// Where the user information of `url` lies: from after "://" to the last "@"
// of the authority; none without one.
std::optional<std::pair<std::size_t, std::size_t>> informacionUsuario(std::string_view url) {
    const auto esquema = url.find("://");
    if (esquema == std::string_view::npos) return std::nullopt;
    const std::size_t inicio = esquema + 3;
    // The search for "@" stops at the end of the authority, so one in the path or query is not
    // taken for the user's.
    std::size_t fin = url.find_first_of("/?#", inicio);
    if (fin == std::string_view::npos) fin = url.size();
    const auto arroba = url.substr(0, fin).rfind('@');
    // The search began at the start of the URL, so an "@" found before the authority is rejected
    // here.
    if (arroba == std::string_view::npos || arroba < inicio) return std::nullopt;
    return std::pair{inicio, arroba};
}

}  // namespace

EntornoElevacion EntornoElevacion::real() {
    // The values are positional and must keep the order of the members. `norvek::` is needed
    // because the plain name `esperarEnter` would mean the struct's own member.
    EntornoElevacion e{
        [] { return plataforma::esAdministrador(); },
        [](const std::vector<std::string>& a) { return plataforma::relanzarElevado(a); },
        [] { norvek::esperarEnter(); },
        salidaEstandar(),
        errorEstandar(),
        nullptr};
    if (plataforma::entradaEsConsola())
        e.leerOculta = [](std::string_view pregunta) {
            return plataforma::leerLineaOculta(pregunta, kClaveMaxima);
        };
    return e;
}

std::string sinClave(std::string_view url) {
    const auto info = informacionUsuario(url);
    if (!info) return std::string(url);
    const auto dosPuntos = url.substr(0, info->second).find(':', info->first);
    if (dosPuntos == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, dosPuntos)) + std::string(url.substr(info->second));
}

std::optional<std::string> usuarioSinClave(std::string_view url) {
    const auto info = informacionUsuario(url);
    if (!info) return std::nullopt;
    const auto usuario = url.substr(info->first, info->second - info->first);
    // A colon with nothing after it also counts as a password given, so "u:@h" leads to no
    // question.
    if (usuario.find(':') != std::string_view::npos) return std::nullopt;
    return decodificarPorciento(usuario);
}

std::string conClave(std::string_view url, std::string_view clave) {
    const auto info = informacionUsuario(url);
    if (!info) return std::string(url);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string r(url.substr(0, info->second));
    r += ':';
    for (const char c : clave) {
        // A plain char may be negative, which would make the shifted value a negative index into
        // `kHex`.
        const auto b = static_cast<unsigned char>(c);
        if (esAlfa(c) || esDigito(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            r += c;
        } else {
            r += '%';
            r += kHex[b >> 4];
            r += kHex[b & 0xF];
        }
    }
    r += url.substr(info->second);
    return r;
}

std::vector<std::string> argumentosRelanzar(std::string_view comando, const opcionesComunes& o) {
    // --silencioso needs no place here, since `conAdministrador` returns before relaunching when
    // it is set.
    std::vector<std::string> args{std::string(comando)};
    if (!o.url.empty()) args.insert(args.end(), {"--url", o.url});
    if (!o.proxy.empty()) args.insert(args.end(), {"--proxy", sinClave(o.proxy)});
    if (o.puerto != constantes::kPuertoPredeterminado)
        args.insert(args.end(), {"--puerto", std::to_string(o.puerto)});
    if (o.borrarConfig) args.emplace_back("--borrar-config");
    return args;
}

ResultadoComando conAdministrador(std::string_view comando, const opcionesComunes& o,
                                  const OperacionAdministrada& operacion,
                                  const EntornoElevacion& entorno) {
    if (entorno.esAdministrador()) {
        // The proxy's password, left off the command line of the relaunch.
        opcionesComunes conProxy = o;
        if (const auto usuario = usuarioSinClave(o.proxy);
            usuario && !o.silencioso && entorno.leerOculta) {
            const auto clave =
                entorno.leerOculta(std::string(textos::kClaveProxy) + *usuario + ": ");
            // No answer means the operator left before the operation began, so nothing has been
            // changed yet.
            if (!clave) {
                entorno.error(std::string(textos::kInterrumpida) + "\n");
                return {130, std::nullopt};
            }
            // An empty answer keeps the URL as it came, for a user that has no password.
            if (!clave->empty()) conProxy.proxy = conClave(o.proxy, *clave);
        }
        const ResultadoComando r = operacion(conProxy);
        int codigo = r.numero;
        // Ctrl+C or the end of input at a question: the operator is gone, nothing to wait for.
        if (r.error && esInterrumpida(*r.error)) {
            entorno.error(std::string(textos::kInterrumpida) + "\n");
            return {130, std::nullopt};
        }
        if (r.error) {
            // The error is printed here and turned into an exit code, which is why the result
            // below carries none.
            entorno.error(std::string(textos::kNoSeCompleto) + r.error->mensaje() + "\n");
            codigo = codigoSalida(*r.error);
        }
        if (!o.silencioso) entorno.esperarEnter();
        return {codigo, std::nullopt};
    }
    if (o.silencioso) return {0, errConfig(std::string(textos::kEjecuteComoAdministrador))};

    entorno.salida(std::string(textos::kSeNecesitanPermisos) + "\n");
    if (entorno.relanzar(argumentosRelanzar(comando, o))) return {0, std::nullopt};
    entorno.error(std::string(textos::kSinPermisosAdministrador) + "\n");
    entorno.esperarEnter();
    return {codigoDeTipo(TipoError::entrada), std::nullopt};
}

void esperarEnter() {
    // Without a console nobody can press Enter, so a redirected run goes on without waiting.
    if (!plataforma::entradaEsConsola()) return;
    plataforma::escribirError(textos::kPresioneEnter);
    // Up to and including the first line feed, or to the end of the input.
    lectorEntradaEstandar(1)->leer();
}

}  // namespace norvek
