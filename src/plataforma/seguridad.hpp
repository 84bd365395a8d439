// Access lists of files and folders, and account look-ups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// Sets the DACL of the SDDL string `sddl` on the file or folder at `ruta`,
// changing nothing else. With `protegido` the list inherits nothing from the
// parent folder; without it the parent's inheritable entries are added. A
// malformed string fails (kErrorParametro), and so does one without a DACL
// (kErrorObjetoNoEncontrado); both change nothing.
//
// On Linux the list becomes mode bits (see plataforma/sddl.hpp).
HechoSistema aplicarSDDL(const std::string& ruta, std::string_view sddl, bool protegido);

// The SID, in string form, of an account name on the local machine; none when
// the look-up fails.
std::optional<std::string> sidDeCuenta(std::string_view cuenta);

// The SID, in string form, of the account this process runs as (its token's
// user; Linux: as file owners are written, root as "S-1-5-18"); none when it
// cannot be read.
std::optional<std::string> sidCuentaActual();

}  // namespace norvek::plataforma
