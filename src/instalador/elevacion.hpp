// Running the installer and the uninstaller with administrator rights, and
// keeping their console window open until the operator has read it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "consola/consola.hpp"
#include "consola/opciones.hpp"
#include "errores/errores.hpp"
#include "plataforma/sistema.hpp"

namespace norvek {

namespace textos {
inline constexpr std::string_view kNoSeCompleto = "\nNo se completó la operación: ";
inline constexpr std::string_view kSeNecesitanPermisos =
    "Se necesitan permisos de administrador. Acepte el aviso de Windows para continuar en una "
    "ventana nueva.";
inline constexpr std::string_view kSinPermisosAdministrador =
    "No se obtuvieron permisos de administrador; no se realizaron cambios.";
inline constexpr std::string_view kEjecuteComoAdministrador =
    "Ejecute el comando desde PowerShell abierto como Administrador.";
inline constexpr std::string_view kPresioneEnter = "\nPresione Enter para cerrar esta ventana.";
}  // namespace textos

using OperacionAdministrada = std::function<ResultadoComando(const opcionesComunes&)>;

// What `conAdministrador` needs from the machine; tests give their own.
struct EntornoElevacion {
    std::function<bool()> esAdministrador;
    std::function<plataforma::HechoSistema(const std::vector<std::string>&)> relanzar;
    std::function<void()> esperarEnter;
    Escritor salida;
    Escritor error;
    static EntornoElevacion real();
};

// Elevated: runs the operation, prints its failure, waits for Enter unless
// --silencioso, and returns its exit code with no error; an interrupted
// operation prints "Operación interrumpida." and ends with 130 at once. Not elevated: with
// --silencioso an error; otherwise relaunches elevated with the same command.
ResultadoComando conAdministrador(std::string_view comando, const opcionesComunes& o,
                                  const OperacionAdministrada& operacion,
                                  const EntornoElevacion& entorno = EntornoElevacion::real());

// The command, then --url, --proxy, --puerto (when not 8585) and --borrar-config as given.
std::vector<std::string> argumentosRelanzar(std::string_view comando, const opcionesComunes& o);

// When standard input is a console: asks for Enter and reads up to it.
void esperarEnter();

}  // namespace norvek
