// The installer: `instalarCompleto` and its steps.
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "base/caracteres.hpp"
#include "config/config.hpp"
#include "config/descubrimiento.hpp"
#include "constantes/constantes.hpp"
#include "instalador/configuracion.hpp"
#include "instalador/instalador.hpp"
#include "instalador/permisos.hpp"
#include "instalador/registros.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/borrado_reinicio.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/escritura.hpp"
#include "plataforma/escucha_bucle.hpp"
#include "plataforma/programa.hpp"
#include "plataforma/red.hpp"
#include "plataforma/seguridad.hpp"
#include "plataforma/servicios.hpp"
#include "remoto/cliente_puente.hpp"
#include "remoto/rutas.hpp"
#include "servicio/control.hpp"
#include "servicio/sid.hpp"

namespace norvek {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The total that `paso` prints. It must match the numbered calls in `instalarCompleto` (1) and
// `instalarPasos` (2 to 4).
constexpr int kPasos = 4;
// Bytes asked for in each read of the copy: 65536.
constexpr std::size_t kBloqueCopia = 1 << 16;
// Added to the destination path, so the new file lies in the same folder, and so on the same
// volume, as the one it replaces.
constexpr std::string_view kSufijoNuevo = ".nuevo";

namespace titulos {
constexpr std::string_view kPaso1 = "Comprobando el servicio y el puerto local";
constexpr std::string_view kPaso2 = "Copiando el programa a ";
constexpr std::string_view kPaso3 = "Registrando el servicio NorvekOCR con inicio automático";
constexpr std::string_view kPaso4 =
    "Iniciando el puente local y verificando la conexión con Norvek";
}  // namespace titulos

namespace resumen {
constexpr std::string_view kListo =
    "Listo. NORVEK-OCR quedó instalado y se iniciará automáticamente con Windows.";
constexpr std::string_view kServicio =
    "  Servicio        %s · inicio automático · se reinicia si falla";
constexpr std::string_view kPuente = "  Puente local    %s (solo accesible desde este servidor)";
constexpr std::string_view kPrograma = "  Programa        %s";
constexpr std::string_view kConfiguracion =
    "  Configuración   %s (solo SYSTEM, Administradores y el servicio)";
// `textoResumen` picks this feminine form for a folder and the next, masculine one for a file.
constexpr std::string_view kApartada = "  Apartada        %s (pertenecía a %s)";
constexpr std::string_view kApartado = "  Apartado        %s (pertenecía a %s)";
constexpr std::string_view kApartadoEnlace = "  Apartado        %s (era un enlace)";
constexpr std::string_view kNext = "Para usarlo desde Next.js, en la carpeta del proyecto:";
constexpr std::string_view kNpm = "  npm install ";
constexpr std::string_view kRutaConector = "/api/v1/norvek-ocr/install/next/norvek-ocr-next-";
// Joined between the two neighbouring pieces, it ends the address in "norvek-ocr-next-1.2.0.tgz".
constexpr std::string_view kVersionConector = "1.2.0";
constexpr std::string_view kExtensionConector = ".tgz";
constexpr std::string_view kConector =
    "El conector encuentra este servicio por sí solo; la aplicación web no necesita credenciales "
    "propias.";
constexpr std::string_view kDiagnostico = "Diagnóstico (PowerShell o Símbolo del sistema):";
constexpr std::string_view kCd = "  cd ";
constexpr std::string_view kDoctor = "  .\\norvek-ocr.exe doctor";
}  // namespace resumen

// Whatever the answer of /v1/estado says when it is not a success.
std::string detalleVerificacion(const Resultado<RespuestaPuente>& r) {
    if (!r) return std::string(textos::kSinRespuestaVerificacion);
    const auto e = r->objeto.find("error");
    // The type is checked first because `get_ref` throws when the value is not a string. An answer
    // without a usable "error" gets the same text as no answer at all.
    if (e != r->objeto.end() && e->is_string())
        return textoSeguro(e->get_ref<const std::string&>());
    return std::string(textos::kSinRespuestaVerificacion);
}

// A 200 alone is not enough: the body must also hold "ok" as the boolean true. A missing "ok" or
// the string "true" counts as failed, and `is_boolean` comes first because `get` would throw on
// another type.
bool verificado(const Resultado<RespuestaPuente>& r) {
    if (!r || r->estado != 200) return false;
    const auto ok = r->objeto.find("ok");
    return ok != r->objeto.end() && ok->is_boolean() && ok->get<bool>();
}

// Starts whatever registration of the service exists now; silent on failure.
void reanudarServicio(plataforma::AdministradorServicios& adm) {
    // Opened afresh, since `instalarPasos` has closed its own handle and may have registered the
    // service anew in the meantime.
    auto s = abrirServicio(adm, constantes::kNombreServicio, plataforma::kAccesoIniciar);
    if (s && s->iniciar()) plataforma::escribirSalida(std::string(textos::kReanudado) + "\n");
}

// One line each on standard output.
void avisar(const std::vector<std::string>& avisos) {
    for (const auto& a : avisos) plataforma::escribirSalida(a + "\n");
}

// What the screen shows as [1/4] to [4/4], from the earlier service and the port
// checked under [1/4] on; `reanudar` is set once an earlier service that ran was found.
Hecho instalarPasos(const opcionesComunes& o, plataforma::AdministradorServicios& adm,
                    bool& reanudar) {
    const std::string rutaCfg = rutaConfig();
    const std::string carpeta = directorioPrograma();
    const std::string programa = unirRuta(carpeta, kArchivoPrograma);
    std::string sid = sidServicioVirtual(constantes::kNombreServicio);

    // A service that cannot be opened is treated as not installed, and the installation goes on.
    if (auto anterior = abrirServicio(adm, constantes::kNombreServicio, kAccesoDetencion)) {
        const auto estado = anterior->consultarEstado();
        // A state that cannot be read counts as running. The flag is set before the stop is tried,
        // so that `instalarCompleto` also attempts a restart when the stop itself fails.
        if (!estado || estado->estado != plataforma::kServicioDetenido) reanudar = true;
        const auto detenido = detenerServicio(*anterior, kLimiteDetencion);
        // Closed before the result is looked at, so no handle to the earlier registration stays
        // open through the later steps.
        anterior.reset();
        if (!detenido) return detenido;
    }
    // Checked only after the earlier service has stopped. Its own bridge could still hold the port
    // and would be mistaken for another application.
    if (auto r = puertoLibre(o.puerto); !r) return r;
    // Held until the end: every later file of the folder is written through it.
    auto preparada = prepararDirectorioConfig(rutaCfg, sid);
    if (!preparada) return falla(preparada.error());
    avisar(preparada->avisos);
    if (auto r = prepararCarpetaRegistros(rutaCfg, sid); !r) return r;
    // Written before the service starts, so that the bridge finds it at once.
    const auto cfg = instalarConfig(*preparada, rutaCfg, o, sid, FuenteToken::real());
    if (!cfg) return falla(cfg.error());
    // Printed only when both hold: the configuration has no token and something was set aside. A
    // missing token alone gives no notice here.
    if (cfg->sinToken && !preparada->apartados.empty())
        avisar({formato(textos::kSinTokenTrasApartar, {rutaCfg})});

    paso(2, std::string(titulos::kPaso2) + carpeta);
    if (auto r = copiarEjecutable(programa); !r) return r;
    // Unlike the neighbouring calls, a value here means trouble: it is the warning text, and the
    // installation continues after printing it.
    if (auto aviso = permisosCarpetaPrograma(carpeta, sid, plataforma::aplicarSDDL))
        avisar({*aviso});

    paso(3, titulos::kPaso3);
    auto servicio = registrarServicio(adm, programa, o.puerto);
    if (!servicio) return falla(servicio.error());

    // Until now the SID was the one computed from the service name. With the service registered,
    // the account is looked up, and if Windows gives a different SID, both folders are protected
    // again for it. A failed lookup keeps the computed SID.
    if (const auto cuenta = plataforma::sidDeCuenta(textos::kCuentaServicio);
        cuenta && *cuenta != sid) {
        if (auto r = reprotegerDirectorioConfig(*preparada, rutaCfg, *cuenta); !r) return r;
        if (auto r = prepararCarpetaRegistros(rutaCfg, *cuenta); !r) return r;
        // The discovery file written below must name the same account as the folders.
        sid = *cuenta;
    }

    paso(4, titulos::kPaso4);
    const std::string url = std::string(kURLPuenteBase) + std::to_string(o.puerto);
    // In the held folder when it is the discovery file's too (the configuration
    // path may be moved elsewhere; the discovery file never is).
    const bool mismaCarpeta = mismaRuta(carpetaDe(rutaDescubrimiento()), carpetaDe(rutaCfg));
    if (auto r = mismaCarpeta ? escribirDescubrimiento(url, sid, *preparada->carpeta)
                              : escribirDescubrimiento(url, sid);
        !r)
        return r;
    if (auto r = (*servicio)->iniciar(); !r) {
        return falla(errConfig(std::string(textos::kNoIniciarServicio) + r.error().texto));
    }
    // Three checks follow, each reaching further: Windows reports the service as running (30 s),
    // the bridge answers over HTTP (20 s), and the remote service accepts the connection through
    // it (30 s). A failure in one therefore points at a different layer.
    if (auto r = esperarEjecucion(**servicio, kLimiteEjecucion); !r) return r;
    if (auto r = esperarSalud(url, kLimiteSalud); !r) return r;
    const auto estado = consultarPuente(url, rutaFija("estado").local, kLimiteVerificacion);
    if (!verificado(estado)) {
        // Nothing is undone here: the service stays registered and started, as the message tells
        // the operator.
        return falla(
            errConfig(std::string(textos::kVerificacionFallo) + detalleVerificacion(estado)));
    }
    plataforma::escribirSalida(
        textoResumen(url, programa, rutaCfg, carpeta, cfg->actualizados, preparada->apartados));
    return {};
}

}  // namespace

// `paso(2, "X")` prints "[2/4] X".
void paso(int numero, std::string_view titulo) {
    plataforma::escribirSalida("[" + std::to_string(numero) + "/" + std::to_string(kPasos) + "] " +
                               std::string(titulo) + "\n");
}

ResultadoComando instalarCompleto(const opcionesComunes& o) {
    plataforma::escribirSalida(formato(textos::kCabeceraInstalacion, {constantes::kVersion}));
    // The options that go into the configuration are checked before anything changes.
    if (auto r = validarOpcionesConfig(o); !r) return {0, r.error()};
    paso(1, titulos::kPaso1);
    // Declared first, so that it is closed last, after the service handles.
    auto adm = plataforma::conectarAdministradorServicios(plataforma::kAdministradorConectar |
                                                          plataforma::kAdministradorCrear);
    if (!adm) return {0, errConfig(std::string(textos::kNoAdministradorServicios))};
    bool reanudar = false;
    // `reanudar` is passed by reference because its value matters precisely when the steps fail,
    // wherever they stopped.
    const Hecho r = instalarPasos(o, **adm, reanudar);
    if (r) return {};
    // Reached only after a failure. By now `instalarPasos` has returned, so its service handles
    // and the held configuration folder are released.
    if (reanudar) reanudarServicio(**adm);
    return {0, r.error()};
}

Hecho puertoLibre(long long puerto) {
    // Prepared once for both failing exits. The second number is the suggested alternative: for
    // port 8080 the message proposes 8081.
    const Error ocupado = errConfig(
        formato(textos::kPuertoEnUso, {std::to_string(puerto), std::to_string(puerto + 1)}));
    // Checked before the cast to 16 bits, which would wrap around: 65537 would silently be tested
    // as port 1.
    if (puerto < 0 || puerto > 65535) return falla(ocupado);
    // The same listeners as the bridge's, opened the same way, so that both agree:
    // the port taken on 127.0.0.1 or on [::1] is in use.
    asio::io_context io;
    tcp::acceptor v4(io), v6(io);
    if (!plataforma::escucharEnBucle(v4, v6, static_cast<std::uint16_t>(puerto)))
        return falla(ocupado);
    // Errors from closing are ignored. The listeners must be gone before the service starts, as it
    // needs this same port.
    boost::system::error_code ec;
    v6.close(ec);
    v4.close(ec);
    return {};
}

Hecho copiarEjecutable(const std::string& destino) {
    auto actual = plataforma::rutaProgramaActual();
    if (!actual) return falla(plataforma::errorDe(actual.error()));
    std::string origen = std::move(*actual);
    // Links are resolved so that a program started through a link to the installed file is
    // recognised as that file, and not copied onto itself. If that fails, the path as reported is
    // used.
    if (auto resuelto = plataforma::resolverEnlaces(origen)) origen = std::move(*resuelto);
    if (mismaRuta(origen, destino)) return {};
    return copiarPrograma(origen, destino);
}

// The data goes to a separate file first, and only a complete, closed copy is handed to
// `colocarPrograma`. An interrupted copy therefore leaves the installed program as it was.
Hecho copiarPrograma(const std::string& origen, const std::string& destino) {
    const std::string carpeta = carpetaDe(destino);
    if (auto r = plataforma::crearCarpetas(carpeta); !r)
        return falla(plataforma::errorDe(formato(textos::kNoCrearCarpeta, {carpeta}), r.error()));
    auto lectura = plataforma::abrirLectura(origen);
    if (!lectura) return falla(plataforma::errorDe(textos::kNoLeerInstalador, lectura.error()));
    const std::string nuevo = destino + std::string(kSufijoNuevo);
    auto escritura = plataforma::crearEscritura(nuevo, /*ejecutable=*/true);
    if (!escritura)
        return falla(
            plataforma::errorDe(formato(textos::kNoEscribirEn, {carpeta}), escritura.error()));

    auto copiar = [&]() -> bool {
        for (;;) {
            auto bloque = (*lectura)->leer(kBloqueCopia);
            // A failed read and the end of the file are told apart: no block is an error, an empty
            // block ends the loop.
            if (!bloque) return false;
            if (bloque->empty()) break;
            if (!(*escritura)->escribir(*bloque)) return false;
        }
        // Flushing and closing count as part of the copy, since a full disk or a device error may
        // show only then.
        return (*escritura)->sincronizar() && (*escritura)->cerrar();
    };
    if (!copiar()) {
        // Closed first, because an open handle can keep Windows from deleting the file.
        escritura->reset();
        (void)plataforma::borrarArchivo(nuevo);
        return falla(errConfig(formato(textos::kNoCopiarPrograma, {destino})));
    }
    // Closed here too, so that our own handle does not block the move that follows.
    escritura->reset();
    return colocarPrograma(nuevo, destino);
}

std::optional<std::string> permisosCarpetaPrograma(const std::string& carpeta, std::string_view sid,
                                                   const AplicarSDDL& aplicar) {
    const auto r = aplicar(carpeta, sddlCarpetaPrograma(sid), /*protegido=*/false);
    if (r) return std::nullopt;
    // The system's reason on a line of its own, indented as the warning.
    return formato(textos::kNoPermisosPrograma, {carpeta}) + "\n      " + r.error().texto;
}

ArchivosPrograma ArchivosPrograma::reales() {
    return {.reemplazar = plataforma::reemplazarArchivo,
            .renombrar = plataforma::renombrarArchivo,
            .esArchivo =
                [](const std::string& ruta) {
                    // The link itself is examined, not its target, so a link at the program's path
                    // is not a regular file and `colocarPrograma` will not set it aside.
                    const auto e = plataforma::buscarSinSeguirEnlace(ruta);
                    return e.estado == plataforma::EstadoArchivo::ok && e.regular;
                },
            .borrar = plataforma::borrarArchivo,
            .borrarAlReiniciar = plataforma::borrarAlReiniciar};
}

Hecho colocarPrograma(const std::string& nuevo, const std::string& destino,
                      const ArchivosPrograma& archivos) {
    const Error noReemplazado = errConfig(formato(textos::kNoReemplazar, {destino}));
    // The usual case: nothing is using the old program, or there is none yet, and one move is
    // enough.
    if (archivos.reemplazar(nuevo, destino)) return {};
    // Only a program file is set aside; anything else at the path stays and fails.
    std::string anterior;
    // Up to three attempts, each with a newly made name. `anterior` stays empty unless a rename
    // succeeded, and the code below relies on that.
    for (int intento = 0; intento < 3 && archivos.esArchivo(destino); ++intento) {
        const std::string candidato = destino + sufijoUnico(kSufijoAnterior);
        const auto r = archivos.renombrar(destino, candidato);
        if (r) {
            anterior = candidato;
            break;
        }
        // Only a name that is already taken is worth another try; any other error would come back
        // with a new name too.
        if (r.error().codigo != plataforma::kErrorYaExiste) break;
    }
    // An empty `anterior` means that the old file never moved, so the second replacement is not
    // even tried.
    if (anterior.empty() || !archivos.reemplazar(nuevo, destino)) {
        // Puts the old program back under its name, so that a failed update still leaves something
        // to start. With nothing set aside there is nothing to restore.
        if (!anterior.empty()) (void)archivos.renombrar(anterior, destino);
        (void)archivos.borrar(nuevo);
        return falla(noReemplazado);
    }
    // Still running: its file goes when Windows restarts.
    if (!archivos.borrar(anterior)) (void)archivos.borrarAlReiniciar(anterior);
    return {};
}

Hecho esperarSalud(std::string_view url, std::chrono::milliseconds limite) {
    // A steady clock keeps the wait correct when the system time is changed meanwhile.
    const auto fin = std::chrono::steady_clock::now() + limite;
    // The limit is checked only before each probe, so one begun just in time may overrun it: with
    // 20 s and probes of up to 3 s, the wait can reach about 23 s plus the pause. A limit of zero
    // makes no probe at all.
    while (std::chrono::steady_clock::now() < fin) {
        const auto r = consultarPuente(url, kLocalSalud, kLimiteSondeoSalud);
        // A refused connection and a status other than 200 are treated alike, since the bridge may
        // still be starting.
        if (r && r->estado == 200) return {};
        std::this_thread::sleep_for(kPausaSondeo);
    }
    return falla(errConfig(formato(textos::kPuenteNoRespondio, {url})));
}

std::string textoResumen(std::string_view urlPuente, std::string_view programa,
                         std::string_view rutaConfig, std::string_view carpetaPrograma,
                         const std::vector<std::string>& actualizados,
                         const std::vector<Apartado>& apartados) {
    std::string t = "\n";
    t += std::string(resumen::kListo) + "\n\n";
    t += formato(resumen::kServicio, {constantes::kNombreServicio}) + "\n";
    t += formato(resumen::kPuente, {urlPuente}) + "\n";
    t += formato(resumen::kPrograma, {programa}) + "\n";
    t += formato(resumen::kConfiguracion, {rutaConfig}) + "\n";
    if (!actualizados.empty()) {
        std::string nombres;
        // The separator goes before every name but the first: "a" and "b" give "a, b".
        for (const auto& a : actualizados) nombres += (nombres.empty() ? "" : ", ") + a;
        t += formato(textos::kConfigActualizada, {nombres}) + "\n";
    }
    for (const auto& a : apartados) {
        // An empty account marks an entry that was a link, so only its new place is shown; the
        // others also name the account they belonged to.
        if (a.cuenta.empty()) {
            t += formato(resumen::kApartadoEnlace, {a.nueva}) + "\n";
        } else {
            t += formato(a.carpeta ? resumen::kApartada : resumen::kApartado, {a.nueva, a.cuenta}) +
                 "\n";
        }
    }
    t += "\n";
    t += std::string(resumen::kNext) + "\n";
    t += std::string(resumen::kNpm) + std::string(constantes::kURLBasePredeterminada) +
         std::string(resumen::kRutaConector) + std::string(resumen::kVersionConector) +
         std::string(resumen::kExtensionConector) + "\n";
    t += std::string(resumen::kConector) + "\n\n";
    t += std::string(resumen::kDiagnostico) + "\n";
    // Quoted because the folder's path may contain spaces, and the line is meant to be pasted into
    // a console as it stands.
    t += std::string(resumen::kCd) + "\"" + std::string(carpetaPrograma) + "\"\n";
    t += std::string(resumen::kDoctor) + "\n";
    return t;
}

}  // namespace norvek
