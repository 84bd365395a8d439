// The service control manager, seen from a program that registers, starts,
// stops and removes services. Values keep their Windows numbers.
//
// On Windows this is the real manager. On Linux it is a small simulation kept
// in a folder (NORVEK_SERVICIOS_DIR, else /var/lib/norvek-servicios): one
// subfolder per service with its configuration and its last reported status;
// starting a service spawns its command line detached. See the README.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/sistema.hpp"

namespace norvek::plataforma {

// Current states.
inline constexpr std::uint32_t kServicioDetenido = 1;
inline constexpr std::uint32_t kServicioIniciando = 2;
inline constexpr std::uint32_t kServicioDeteniendo = 3;
inline constexpr std::uint32_t kServicioEnEjecucion = 4;

// Controls accepted.
inline constexpr std::uint32_t kAceptaDetener = 0x1;
inline constexpr std::uint32_t kAceptaApagado = 0x4;
inline constexpr std::uint32_t kAceptaPreapagado = 0x100;

// Configuration values.
inline constexpr std::uint32_t kServicioProcesoPropio = 0x10;
inline constexpr std::uint32_t kInicioAutomatico = 2;
inline constexpr std::uint32_t kControlErroresNormal = 1;
inline constexpr std::uint32_t kSIDSinRestriccion = 1;

// What a connection to the manager may do: open services, and create one.
inline constexpr std::uint32_t kAdministradorConectar = 0x0001;
inline constexpr std::uint32_t kAdministradorCrear = 0x0002;

// What an open service may do; each operation of Servicio below names the
// right it needs. A handle opened without it fails that operation with
// kErrorAccesoDenegado.
inline constexpr std::uint32_t kAccesoLeerConfig = 0x0001;
inline constexpr std::uint32_t kAccesoCambiarConfig = 0x0002;
inline constexpr std::uint32_t kAccesoConsultarEstado = 0x0004;
inline constexpr std::uint32_t kAccesoIniciar = 0x0010;
inline constexpr std::uint32_t kAccesoDetener = 0x0020;
inline constexpr std::uint32_t kAccesoEliminar = 0x00010000;
inline constexpr std::uint32_t kAccesoLeerLista = 0x00020000;
inline constexpr std::uint32_t kAccesoEscribirLista = 0x00040000;

// The exit code that says the service-specific code holds the real one.
inline constexpr std::uint32_t kErrorEspecificoServicio = 1066;

// The fields of a service status record.
struct EstadoServicio {
    std::uint32_t estado = 0;
    std::uint32_t controlesAceptados = 0;
    std::uint32_t codigoSalida = 0;
    std::uint32_t codigoEspecifico = 0;
    std::uint32_t puntoControl = 0;
    std::uint32_t esperaMs = 0;
    // The service's process while it runs; 0 when stopped or unknown. Read
    // from the manager's status, never reported by the service itself.
    std::uint32_t idProceso = 0;

    bool operator==(const EstadoServicio&) const = default;
};

// The main configuration of a service.
struct ConfigServicio {
    std::uint32_t tipo = 0;
    std::uint32_t inicio = 0;
    std::uint32_t controlErrores = 0;
    std::string lineaComandos;
    std::string grupoCarga;
    std::uint32_t etiqueta = 0;
    std::vector<std::string> dependencias;
    std::string cuenta;
    std::string nombreVisible;

    bool operator==(const ConfigServicio&) const = default;
};

inline constexpr std::uint32_t kAccionReiniciar = 1;

struct AccionFallo {
    std::uint32_t tipo = 0;
    std::uint32_t retrasoMs = 0;

    bool operator==(const AccionFallo&) const = default;
};

struct AccionesFallo {
    std::uint32_t reinicioSegundos = 0;  // failure count reset period
    std::vector<AccionFallo> acciones;   // the first, second, third and later failures

    bool operator==(const AccionesFallo&) const = default;
};

// An open service. Closing it is the destructor's job.
class Servicio {
public:
    virtual ~Servicio() = default;

    // kAccesoLeerConfig.
    virtual ResultadoSistema<ConfigServicio> leerConfig() = 0;
    // Writes the whole record; no password is given. kAccesoCambiarConfig.
    virtual HechoSistema cambiarConfig(const ConfigServicio& c) = 0;
    // The extended settings, each with kAccesoCambiarConfig; failure actions
    // that restart the service need kAccesoIniciar too.
    virtual HechoSistema escribirDescripcion(std::string_view descripcion) = 0;
    virtual HechoSistema escribirInicioDiferido(bool diferido) = 0;
    virtual HechoSistema escribirTipoSID(std::uint32_t tipo) = 0;
    virtual HechoSistema escribirAccionesFallo(const AccionesFallo& a) = 0;
    // Whether the failure actions also run when the service stops with an error code.
    virtual HechoSistema escribirAccionesSinCaida(bool activas) = 0;
    // How long Windows waits for the service after the preshutdown control.
    virtual HechoSistema escribirPreapagado(std::uint32_t esperaMs) = 0;
    // The only privileges the service's process keeps ("SeChangeNotifyPrivilege", ...).
    virtual HechoSistema escribirPrivilegiosRequeridos(const std::vector<std::string>& p) = 0;
    // The service object's own access list (who may query, start, stop it), as
    // an SDDL string with the DACL only (kAccesoLeerLista), and its replacement
    // (kAccesoEscribirLista).
    virtual ResultadoSistema<std::string> leerListaAcceso() = 0;
    virtual HechoSistema escribirListaAcceso(std::string_view sddl) = 0;

    // kAccesoConsultarEstado.
    virtual ResultadoSistema<EstadoServicio> consultarEstado() = 0;
    // Starts the service with no start arguments. kAccesoIniciar.
    virtual HechoSistema iniciar() = 0;
    // kAccesoDetener.
    virtual HechoSistema enviarDetener() = 0;
    // kAccesoEliminar.
    virtual HechoSistema eliminar() = 0;
};

// A connection to the local manager, with the kAdministrador* rights it was
// asked with. Closed by the destructor.
class AdministradorServicios {
public:
    virtual ~AdministradorServicios() = default;

    // Opens the service with the kAcceso* rights in `acceso` (kAdministradorConectar).
    virtual ResultadoSistema<std::unique_ptr<Servicio>> abrir(std::string_view nombre,
                                                              std::uint32_t acceso) = 0;
    // Creates the service with `c` (kAdministradorCrear) and hands it back with
    // the rights in `acceso`; no password is given.
    virtual ResultadoSistema<std::unique_ptr<Servicio>> crear(std::string_view nombre,
                                                              const ConfigServicio& c,
                                                              std::uint32_t acceso) = 0;
};

ResultadoSistema<std::unique_ptr<AdministradorServicios>> conectarAdministradorServicios(
    std::uint32_t acceso);

}  // namespace norvek::plataforma
