// norvek-prueba-servicio ORDEN NOMBRE [...]
//
// Drives one service through the product's service-manager layer and prints
// what it saw as JSON lines. Exit code 0 on success, 1 on a failure (its line
// is {"error":N,"texto":"..."}), 2 on a bad command line.
//
//   crear NOMBRE LINEA VISIBLE DESCRIPCION   own process, started on demand
//   config NOMBRE                            the configuration record
//   estado NOMBRE                            the current status
//   iniciar NOMBRE
//   esperar NOMBRE ESTADO SEGUNDOS           every status change until ESTADO
//   detener NOMBRE SEGUNDOS                  stop, then every change until stopped
//   eliminar NOMBRE
//   borrar-al-reiniciar RUTA                 deletion recorded for the next restart
//   origen-eventos ORIGEN MENSAJE            registers the event source, writes one entry
//   quitar-origen ORIGEN                     removes the event source
//   cuenta NOMBRE                            the SID of an account, or {"sid":null}
//   preparar-config RUTA [SID]               the configuration folder of RUTA prepared
//   archivo-nuevo RUTA TEXTO                 RUTA created anew with the discovery file's list
#include <windows.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/descubrimiento.hpp"
#include "instalador/configuracion.hpp"
#include "instalador/permisos.hpp"
#include "plataforma/borrado_reinicio.hpp"
#include "plataforma/carpetas_protegidas.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/registro_eventos.hpp"
#include "plataforma/seguridad.hpp"
#include "plataforma/servicios.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "servicio/control.hpp"

using namespace norvek;
using nlohmann::json;

namespace {

void linea(const json& j) {
    plataforma::escribirSalida(j.dump() + "\n");
}

int fallo(const plataforma::FallaSistema& f) {
    linea({{"error", f.codigo}, {"texto", f.texto}});
    return 1;
}

json aJSON(const plataforma::EstadoServicio& e) {
    return {{"estado", e.estado},       {"controles", e.controlesAceptados},
            {"salida", e.codigoSalida}, {"especifico", e.codigoEspecifico},
            {"punto", e.puntoControl},  {"espera", e.esperaMs}};
}

// Polls every 50 ms and prints each status that differs from the one before,
// until the service is in `objetivo` or `segundos` passed.
int vigilar(plataforma::Servicio& s, std::uint32_t objetivo, int segundos) {
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    std::optional<plataforma::EstadoServicio> anterior;
    for (;;) {
        const auto e = s.consultarEstado();
        if (!e) return fallo(e.error());
        if (!anterior || *anterior != *e) linea(aJSON(*e));
        anterior = *e;
        if (e->estado == objetivo) return 0;
        if (std::chrono::steady_clock::now() >= hasta) {
            linea({{"plazo", true}});
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The rights of the service's operations that an order runs.
std::uint32_t accesoDe(const std::string& orden) {
    using namespace plataforma;
    if (orden == "config") return kAccesoLeerConfig;
    if (orden == "descriptor")
        return kAccesoLeerLista | kAccesoEscribirLista | kAccesoCambiarConfig;
    if (orden == "iniciar") return kAccesoIniciar;
    if (orden == "esperar") return kAccesoConsultarEstado;
    if (orden == "detener") return kAccesoDetener | kAccesoConsultarEstado;
    if (orden == "eliminar") return kAccesoEliminar;
    return kAccesoConsultarEstado;  // "estado"
}

int ordenar(const std::vector<std::string>& a) {
    const std::string& orden = a[0];
    if (orden == "borrar-al-reiniciar") {
        if (auto r = plataforma::borrarAlReiniciar(a[1]); !r) return fallo(r.error());
        linea({{"ok", true}});
        return 0;
    }
    if (orden == "origen-eventos" && a.size() == 3) {
        if (auto r = plataforma::registrarOrigenEventos(a[1]); !r) return fallo(r.error());
        auto registro = plataforma::abrirRegistroEventos(a[1]);
        if (!registro) return fallo(registro.error());
        if (auto r = (*registro)->escribir(plataforma::TipoEvento::informacion, 1, a[2]); !r)
            return fallo(r.error());
        linea({{"ok", true}});
        return 0;
    }
    if (orden == "quitar-origen") {
        if (auto r = plataforma::eliminarOrigenEventos(a[1]); !r) return fallo(r.error());
        linea({{"ok", true}});
        return 0;
    }
    if (orden == "cuenta") {
        const auto sid = plataforma::sidDeCuenta(a[1]);
        linea({{"sid", sid ? json(*sid) : json(nullptr)}});
        return 0;
    }
    if (orden == "preparar-config") {
        const auto r = prepararDirectorioConfig(a[1], a.size() > 2 ? a[2] : "");
        if (!r) {
            linea({{"mensaje", r.error().mensaje()}});
            return 1;
        }
        linea({{"creada", r->carpetaCreada}, {"avisos", r->avisos}});
        return 0;
    }
    // Prepares the folder, then writes the configuration and the discovery
    // file through the held folder, twice each (the second replaces the first).
    if (orden == "escribir-en-carpeta" && a.size() == 4) {
        auto r = prepararDirectorioConfig(a[1], "");
        if (!r) {
            linea({{"mensaje", r.error().mensaje()}});
            return 1;
        }
        for (const std::string& texto : {a[2] + " (primero)", a[2]}) {
            if (auto e = escribirArchivoConfig(*r->carpeta, r->nombreConfig, a[1], texto, ""); !e) {
                linea({{"mensaje", e.error().mensaje()}});
                return 1;
            }
        }
        for (const std::string& url : {std::string("http://127.0.0.1:1"), a[3]}) {
            if (auto e = escribirDescubrimiento(url, "", *r->carpeta); !e) {
                linea({{"mensaje", e.error().mensaje()}});
                return 1;
            }
        }
        linea({{"ok", true}});
        return 0;
    }
    if (orden == "archivo-nuevo" && a.size() == 3) {
        auto f = plataforma::crearArchivoNuevo(a[1], sddlDescubrimiento(""));
        if (!f) return fallo(f.error());
        if (auto r = (*f)->escribir(a[2]); !r) return fallo(r.error());
        if (auto r = (*f)->cerrar(); !r) return fallo(r.error());
        linea({{"ok", true}});
        return 0;
    }
    // Each order asks for the rights of its own operations only.
    auto adm = plataforma::conectarAdministradorServicios(
        orden == "crear" ? plataforma::kAdministradorCrear : plataforma::kAdministradorConectar);
    if (!adm) return fallo(adm.error());
    if (orden == "crear") {
        if (a.size() != 5) return 2;
        const plataforma::ConfigServicio c{.tipo = plataforma::kServicioProcesoPropio,
                                           .inicio = SERVICE_DEMAND_START,
                                           .controlErrores = plataforma::kControlErroresNormal,
                                           .lineaComandos = a[2],
                                           .nombreVisible = a[3]};
        auto s = (*adm)->crear(a[1], c, plataforma::kAccesoCambiarConfig);
        if (!s) return fallo(s.error());
        if (auto r = (*s)->escribirDescripcion(a[4]); !r) return fallo(r.error());
        linea({{"ok", true}});
        return 0;
    }
    auto s = (*adm)->abrir(a[1], accesoDe(orden));
    if (!s) return fallo(s.error());
    plataforma::Servicio& servicio = **s;
    if (orden == "config") {
        const auto c = servicio.leerConfig();
        if (!c) return fallo(c.error());
        linea({{"tipo", c->tipo},
               {"inicio", c->inicio},
               {"control_errores", c->controlErrores},
               {"linea", c->lineaComandos},
               {"dependencias", c->dependencias},
               {"visible", c->nombreVisible}});
        return 0;
    }
    // The service object's access list as read back, then with the entry for
    // Authenticated Users added and read back again; and the privileges write.
    if (orden == "descriptor") {
        const auto antes = servicio.leerListaAcceso();
        if (!antes) return fallo(antes.error());
        const std::string nueva = listaConConsultaAutenticados(*antes);
        json r{{"antes", *antes}, {"nueva", nueva}};
        if (auto e = servicio.escribirListaAcceso(nueva); !e) {
            r["error_escribir"] = e.error().codigo;
        } else if (const auto despues = servicio.leerListaAcceso()) {
            r["despues"] = *despues;
        }
        if (auto e = servicio.escribirPrivilegiosRequeridos({"SeChangeNotifyPrivilege"}); !e) {
            r["error_privilegios"] = e.error().codigo;
        }
        linea(r);
        return 0;
    }
    if (orden == "estado") {
        const auto e = servicio.consultarEstado();
        if (!e) return fallo(e.error());
        linea(aJSON(*e));
        return 0;
    }
    if (orden == "iniciar") {
        if (auto r = servicio.iniciar(); !r) return fallo(r.error());
        linea({{"ok", true}});
        return 0;
    }
    if (orden == "esperar" && a.size() == 4)
        return vigilar(servicio, static_cast<std::uint32_t>(std::stoul(a[2])), std::stoi(a[3]));
    if (orden == "detener" && a.size() == 3) {
        if (auto r = servicio.enviarDetener(); !r) return fallo(r.error());
        return vigilar(servicio, plataforma::kServicioDetenido, std::stoi(a[2]));
    }
    if (orden == "eliminar") {
        if (auto r = servicio.eliminar(); !r) return fallo(r.error());
        linea({{"ok", true}});
        return 0;
    }
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(plataforma::windows::aUTF8(argv[i]));
    if (args.size() < 2) {
        plataforma::escribirError("uso: norvek-prueba-servicio ORDEN NOMBRE [...]\n");
        return 2;
    }
    const int codigo = ordenar(args);
    if (codigo == 2) plataforma::escribirError("orden no reconocida\n");
    return codigo;
}
