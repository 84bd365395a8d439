// Running the installer and the uninstaller with administrator rights, and
// keeping their console window open until the operator has read it.
#pragma once

#include <functional>
#include <optional>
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
// Asked in the elevated window for the password of a proxy whose URL names a
// user but no password (as the relaunch passes it), before the user name.
inline constexpr std::string_view kClaveProxy = "Contraseña del proxy para el usuario ";
}  // namespace textos

using OperacionAdministrada = std::function<ResultadoComando(const opcionesComunes&)>;

// What `conAdministrador` needs from the machine; tests give their own.
struct EntornoElevacion {
    std::function<bool()> esAdministrador;
    std::function<plataforma::HechoSistema(const std::vector<std::string>&)> relanzar;
    std::function<void()> esperarEnter;
    Escritor salida;
    Escritor error;
    // Reads a line typed at the console without showing it, after `pregunta`;
    // none at the end of input or Ctrl+C. Absent when standard input is no
    // console: nothing is asked then.
    std::function<std::optional<std::string>(std::string_view pregunta)> leerOculta;
    static EntornoElevacion real();
};

// Elevated: runs the operation, prints its failure, waits for Enter unless
// --silencioso, and returns its exit code with no error; an interrupted
// operation prints "Operación interrumpida." and ends with 130 at once. Not elevated: with
// --silencioso an error; otherwise relaunches elevated with the same command.
//
// A credential never goes on a command line, where every account can read it
// while the elevated window is open: the relaunch passes the proxy URL without
// its password, and the elevated process, when its proxy names a user but no
// password and it may ask (a console, no --silencioso), asks for it there.
ResultadoComando conAdministrador(std::string_view comando, const opcionesComunes& o,
                                  const OperacionAdministrada& operacion,
                                  const EntornoElevacion& entorno = EntornoElevacion::real());

// The command, then --url, --proxy (without its password), --puerto (when not
// constantes::kPuertoPredeterminado) and --borrar-config as given.
std::vector<std::string> argumentosRelanzar(std::string_view comando, const opcionesComunes& o);

// `url` with the password of its user information taken out ("http://u:p@h"
// gives "http://u@h"); unchanged when it has none.
std::string sinClave(std::string_view url);

// The user of a proxy URL that names one but no password; none otherwise.
std::optional<std::string> usuarioSinClave(std::string_view url);

// `url` (a user without a password) with `clave` added, percent-encoded.
std::string conClave(std::string_view url, std::string_view clave);

// When standard input is a console: asks for Enter and reads up to it.
void esperarEnter();

}  // namespace norvek
