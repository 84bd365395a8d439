/*
 * Runs an operation that needs administrator rights, directly when the process already has them
 * and otherwise by starting the program again elevated with a rebuilt argument list. The machine
 * is reached through the functions in EntornoElevacion, so the decisions can run without Windows.
 */
#include "instalador/elevacion.hpp"

#include "constantes/constantes.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/elevacion.hpp"

namespace norvek {

EntornoElevacion EntornoElevacion::real() {
    return {[] { return plataforma::esAdministrador(); },
            [](const std::vector<std::string>& a) { return plataforma::relanzarElevado(a); },
            [] { norvek::esperarEnter(); }, salidaEstandar(), errorEstandar()};
}

std::vector<std::string> argumentosRelanzar(std::string_view comando, const opcionesComunes& o) {
    std::vector<std::string> args{std::string(comando)};
    // Options left at their empty or default value are omitted: "instalar" with only puerto 9000
    // becomes {"instalar", "--puerto", "9000"}. The silencioso flag is not forwarded, since
    // conAdministrador returns before relaunching when it is set.
    if (!o.url.empty()) args.insert(args.end(), {"--url", o.url});
    if (!o.proxy.empty()) args.insert(args.end(), {"--proxy", o.proxy});
    if (o.puerto != constantes::kPuertoPredeterminado)
        args.insert(args.end(), {"--puerto", std::to_string(o.puerto)});
    if (o.borrarConfig) args.emplace_back("--borrar-config");
    return args;
}

ResultadoComando conAdministrador(std::string_view comando, const opcionesComunes& o,
                                  const OperacionAdministrada& operacion,
                                  const EntornoElevacion& entorno) {
    if (entorno.esAdministrador()) {
        const ResultadoComando r = operacion(o);
        int codigo = r.numero;
        // Ctrl+C or the end of input at a question: the operator is gone, nothing to wait for.
        if (r.error && esInterrumpida(*r.error)) {
            entorno.error(std::string(textos::kInterrumpida) + "\n");
            // 130 is the shell convention of 128 plus signal 2, SIGINT.
            return {130, std::nullopt};
        }
        if (r.error) {
            entorno.error(std::string(textos::kNoSeCompleto) + r.error->mensaje() + "\n");
            codigo = codigoSalida(*r.error);
        }
        if (!o.silencioso) entorno.esperarEnter();
        // The failure is already printed, so only the exit code goes back to the caller.
        return {codigo, std::nullopt};
    }
    if (o.silencioso) return {0, errConfig(std::string(textos::kEjecuteComoAdministrador))};

    entorno.salida(std::string(textos::kSeNecesitanPermisos) + "\n");
    // The operation is not run in this process; 0 means that the relaunch succeeded.
    if (entorno.relanzar(argumentosRelanzar(comando, o))) return {0, std::nullopt};
    entorno.error(std::string(textos::kSinPermisosAdministrador) + "\n");
    entorno.esperarEnter();
    return {codigoDeTipo(TipoError::entrada), std::nullopt};
}

void esperarEnter() {
    // Redirected input returns at once, so a script is not held up and its input is not consumed.
    if (!plataforma::entradaEsConsola()) return;
    plataforma::escribirError(textos::kPresioneEnter);
    // Up to and including the first line feed, or to the end of the input.
    lectorEntradaEstandar(1)->leer();
}

}  // namespace norvek
