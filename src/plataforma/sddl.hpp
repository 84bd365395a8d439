// SDDL strings read as plain data, and the Linux stand-in for an access list:
// the mode bits that a file or folder gets from one. Used by the Linux backend
// of `aplicarSDDL`; Windows hands the string to the system instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvek::plataforma {

// The broad accounts of a machine, which no protected file or folder may let in:
// Everyone, Authenticated Users, Users, Interactive, Anonymous Logon, Guests, Network.
bool esCuentaAmplia(std::string_view sid);

struct EntradaSDDL {
    bool permitida = true;        // A: access allowed; D: access denied
    bool heredaObjetos = false;   // OI
    bool heredaCarpetas = false;  // CI
    bool soloHerencia = false;    // IO: for children only
    bool sinPropagar = false;     // NP
    bool heredada = false;        // ID
    std::uint32_t derechos = 0;
    std::string sid;  // standard string form; aliases such as BA are expanded

    bool operator==(const EntradaSDDL&) const = default;
};

struct DescriptorSDDL {
    std::string propietario, grupo;  // "" when absent
    bool tieneDACL = false;
    bool protegida = false;     // P
    bool autoheredada = false;  // AI
    std::vector<EntradaSDDL> dacl;
};

// Reads an SDDL string; none when it is malformed. Only access-allowed and
// access-denied entries are understood; a system list (S:) is read and dropped.
std::optional<DescriptorSDDL> leerSDDL(std::string_view sddl);

// Rights.
inline constexpr std::uint32_t kLeerDatos = 0x1;
inline constexpr std::uint32_t kLecturaGenerica = 0x80000000;
inline constexpr std::uint32_t kTodoGenerico = 0x10000000;

// The permission bits (0777) that an object gets from a DACL on Linux:
// - the owner keeps read and write, and execute for a folder or when the
//   object had it (the administrators and the system are root here);
// - everybody else, and the group alike, get read (and execute for a folder or an executable file)
//   when an allow entry for a broad account (esCuentaAmplia) grants reading
//   and no deny entry for one takes it away; without `protegido`, also when
//   the parent folder lets everybody read, which stands for the inheritable
//   entries of the parent;
// - a folder always lets everybody else pass through (execute), as Windows
//   lets every account traverse folders it may not list.
std::uint32_t modoDeLista(const DescriptorSDDL& d, bool protegido, bool carpeta,
                          std::uint32_t modoActual, std::uint32_t modoPadre);

}  // namespace norvek::plataforma
