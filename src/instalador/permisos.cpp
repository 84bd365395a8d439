/*
 * Builds the access lists of an installation's folders, prepares and holds the configuration
 * folder with them, and compares paths by their text. prepararDirectorioConfig makes the parent
 * folders, then obtains the folder itself, then examines the file in it; the order matters because
 * the file is reached through the held folder and inherits its list. One PreparacionConfig passes
 * through these steps and gathers the open folder, the renames and the file's contents.
 * reprotegerDirectorioConfig takes that same object later, so its folder must still be held.
 */
#include "instalador/permisos.hpp"

#include <chrono>
#include <vector>

#include "config/config.hpp"
#include "plataforma/aleatorio.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/escritura.hpp"
#include "plataforma/programa.hpp"
#include "plataforma/seguridad.hpp"
#include "servicio/sid.hpp"

namespace norvek {

std::string sddlCarpetaConfig(std::string_view sid) {
    std::string s(textos::kSDDLCarpetaConfig);
    // The service's constant stops open at its last field, so the SID and the ")" complete the
    // entry: "S-1-5-80-1" adds "(A;OICI;0x1200a9;;;S-1-5-80-1)". With no SID the entry is left out
    // whole.
    if (!sid.empty()) s.append(textos::kSDDLServicioCarpetaConfig).append(sid).append(")");
    return s;
}

// Here the entry is written whatever `sid` holds, so the caller must pass a real one.
std::string sddlCarpetaPrograma(std::string_view sid) {
    return std::string(textos::kSDDLCarpetaPrograma) + std::string(sid) + ")";
}

std::string directorioPrograma() {
    // The order matters to a 32-bit process on 64-bit Windows, where ProgramFiles names the x86
    // folder and ProgramW6432 the 64-bit one. A variable set to nothing counts as missing.
    for (const auto nombre : {kVariableProgramas64, kVariableProgramas}) {
        const auto valor = plataforma::variableEntorno(nombre);
        if (valor && !valor->empty()) return unirRuta(*valor, kCarpetaNorvek);
    }
    return unirRuta(plataforma::carpetaProgramasPredeterminada(), kCarpetaNorvek);
}

namespace {

// Limits two separate loops: the names tried for one rename, and the rounds of creating and
// opening the folder.
constexpr int kIntentos = 3;

bool noExiste(const plataforma::FallaSistema& f) {
    return f.codigo == plataforma::kErrorArchivoNoEncontrado ||
           f.codigo == plataforma::kErrorRutaNoEncontrada;
}

// Renames what is at `ruta` aside with `renombrar` (given the new name's
// suffix), trying another name when one is taken, and notes it.
template <class Renombrar>
Hecho apartar(PreparacionConfig& hecho, const std::string& ruta, std::string cuenta, bool carpeta,
              Renombrar renombrar) {
    for (int intento = 0; intento < kIntentos; ++intento) {
        const std::string sufijo = sufijoUnico(textos::kSufijoApartado);
        const plataforma::HechoSistema r = renombrar(sufijo);
        // A taken name is the one failure worth another round, since the next suffix differs; any
        // other would only repeat itself.
        if (!r && r.error().codigo == plataforma::kErrorYaExiste) continue;
        if (!r) return falla(errConfig(formato(textos::kNoApartar, {ruta, r.error().texto})));
        const std::string nueva = ruta + sufijo;
        // An empty account is how the callers mark a link, which selects the message.
        if (cuenta.empty()) {
            hecho.avisos.push_back(formato(textos::kApartadoEnlace, {ruta, nueva}));
        } else {
            hecho.avisos.push_back(formato(
                carpeta ? textos::kApartadaAjena : textos::kApartadoAjeno, {ruta, cuenta, nueva}));
        }
        // `cuenta` is moved from here, after the notice has used it; the return that follows keeps
        // a later round from seeing it empty.
        hecho.apartados.push_back(
            {.ruta = ruta, .nueva = nueva, .cuenta = std::move(cuenta), .carpeta = carpeta});
        return {};
    }
    return falla(errConfig(formato(textos::kNoApartar, {ruta, "ya existe"})));
}

// Creates the folder, or holds the one that is there when it may be kept;
// a hostile one is set aside and a new one made in its place.
Hecho retenerCarpetaConfig(plataforma::SeguridadArchivos& seguridad, const std::string& carpeta,
                           std::string_view sddl, PreparacionConfig& hecho) {
    const std::string noCreada = formato(textos::kNoCrearCarpetaConfig, {carpeta});
    const std::string sinPermisos = formato(textos::kNoPermisosCarpetaConfig, {carpeta});
    // Each round starts again at the creation. With another account's folder in place, round 0
    // finds it existing and renames it, and round 1 creates the new one and returns.
    for (int intento = 0; intento < kIntentos; ++intento) {
        // Never created plain and protected afterwards: in between it would carry
        // what it inherits from its parent (ProgramData lets Users create files).
        const auto creada = seguridad.crearCarpetaProtegida(carpeta, sddl);
        // An existing folder is no failure yet: it is opened and judged below, and `creada`
        // without a value remembers which case this is.
        if (!creada && creada.error().codigo != plataforma::kErrorYaExiste)
            return falla(plataforma::errorDe(noCreada, creada.error()));
        auto apertura = seguridad.retenerCarpeta(carpeta);
        if (!apertura) {
            if (apertura.error().codigo == plataforma::kErrorCompartido)
                return falla(errConfig(formato(textos::kCarpetaRetenida, {carpeta})));
            if (noExiste(apertura.error())) continue;  // removed meanwhile: made again
            return falla(plataforma::errorDe(creada ? noCreada : sinPermisos, apertura.error()));
        }
        auto aparte = [&](const std::string& sufijo) {
            return seguridad.apartar(carpeta, carpeta + sufijo);
        };
        // Settled before the owner is asked for, because that question goes through
        // `apertura->carpeta`.
        if (apertura->enlace) {
            if (auto r = apartar(hecho, carpeta, "", /*carpeta=*/true, aparte); !r) return r;
            continue;
        }
        // One made this moment has the Administrators as owner by its
        // descriptor, and only they may delete or rename it in its parent.
        const auto propietario = creada ? plataforma::ResultadoSistema<std::string>(
                                              std::string(plataforma::kSIDAdministradores))
                                        : apertura->carpeta->propietario();
        if (!propietario) return falla(plataforma::errorDe(sinPermisos, propietario.error()));
        if (!plataforma::propietarioDeConfianza(*propietario)) {
            std::string cuenta = seguridad.nombreCuenta(*propietario);
            // Let go first: the held folder could not be renamed.
            apertura->carpeta.reset();
            if (auto r = apartar(hecho, carpeta, std::move(cuenta), /*carpeta=*/true, aparte); !r)
                return r;
            continue;
        }
        // A new folder already has its list.
        if (!creada) {
            // Set through the handle whose owner was just checked, so a folder swapped in at the
            // path meanwhile is not the one changed.
            if (auto r = apertura->carpeta->aplicarSDDL(sddl, /*protegido=*/true); !r)
                return falla(plataforma::errorDe(sinPermisos, r.error()));
        }
        hecho.carpetaCreada = creada.has_value();
        // The hold passes to the result, so the folder stays open while the file is examined and
        // after the preparation returns.
        hecho.carpeta = std::move(apertura->carpeta);
        return {};
    }
    // Set aside or gone each time: no one failure of the system to tell.
    return falla(errConfig(noCreada));
}

// The configuration file in the held folder: set aside when hostile, refused
// with more than one name, else made to inherit the folder's list and read.
Hecho revisarArchivoConfig(plataforma::SeguridadArchivos& seguridad, const std::string& ruta,
                           PreparacionConfig& hecho) {
    const std::string error = formato(textos::kNoRestablecerPermisos, {ruta});
    // Needs retenerCarpetaConfig to have succeeded: the folder is dereferenced without a check.
    auto& carpeta = *hecho.carpeta;
    const std::string& nombre = hecho.nombreConfig;
    auto aparte = [&](const std::string& sufijo) {
        // Renamed by name within the held folder, not by full path. It must not replace, or a file
        // already bearing the new name would be lost instead of making apartar try another.
        return carpeta.renombrar(nombre, nombre + sufijo, /*reemplazar=*/false);
    };
    auto apertura = carpeta.abrir(nombre);
    // No file is a normal first installation: `contenidoConfig` stays without a value, which
    // differs from an existing file that is empty.
    if (!apertura && noExiste(apertura.error())) return {};
    if (!apertura) return falla(plataforma::errorDe(error, apertura.error()));
    if (apertura->enlace) return apartar(hecho, ruta, "", /*carpeta=*/false, aparte);
    auto& archivo = *apertura->objeto;
    const auto propietario = archivo.propietario();
    if (!propietario) return falla(plataforma::errorDe(error, propietario.error()));
    if (!plataforma::propietarioDeConfianza(*propietario)) {
        std::string cuenta = seguridad.nombreCuenta(*propietario);
        // The file's handle is let go before the rename, as with the folder; `propietario` is
        // still at hand because it is held apart from the handle.
        apertura->objeto.reset();
        return apartar(hecho, ruta, std::move(cuenta), /*carpeta=*/false, aparte);
    }
    // Its list is that of every one of its names.
    const auto nombres = archivo.nombres();
    if (!nombres) return falla(plataforma::errorDe(error, nombres.error()));
    if (*nombres > 1) return falla(errConfig(formato(textos::kVariosNombres, {ruta})));
    // The SDDL has no entries of its own and the list is not protected, so what applies is what
    // the folder passes down. That is why the folder's list has to be set first.
    if (auto r = archivo.aplicarSDDL(textos::kSDDLArchivoConfig, /*protegido=*/false); !r)
        return falla(plataforma::errorDe(error, r.error()));
    // The handle is the one whose owner and names were checked, so the bytes belong to that file
    // even if its name now leads to another.
    auto contenido = archivo.leer(kTamanoMaximoConfig);
    if (!contenido) return falla(errConfig(std::string(textos::kConfigInsegura)));
    hecho.contenidoConfig = std::move(*contenido);
    return {};
}

}  // namespace

Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid,
                                                      plataforma::SeguridadArchivos& seguridad) {
    const std::string carpeta = carpetaDe(rutaConfig);
    PreparacionConfig hecho;
    hecho.nombreConfig = nombreDe(rutaConfig);
    // Makes only the levels above the folder: for "C:\a\b\c.json" it asks for "C:\a". "C:\a\b" is
    // left to the next step, which creates it with its list already on it.
    if (auto r = seguridad.crearCarpetas(carpetaDe(carpeta)); !r)
        return falla(
            plataforma::errorDe(formato(textos::kNoCrearCarpetaConfig, {carpeta}), r.error()));
    if (auto r = retenerCarpetaConfig(seguridad, carpeta, sddlCarpetaConfig(sid), hecho); !r)
        return falla(r.error());
    if (auto r = revisarArchivoConfig(seguridad, rutaConfig, hecho); !r) return falla(r.error());
    return hecho;
}

Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid) {
    return prepararDirectorioConfig(rutaConfig, sid, plataforma::seguridadArchivos());
}

// `p` must come from a successful preparation and still hold its folder. Folder and file are
// reached through `p`; `rutaConfig` only supplies the text of the messages. The folder goes first
// so that the file inherits the new SID's entry.
Hecho reprotegerDirectorioConfig(PreparacionConfig& p, const std::string& rutaConfig,
                                 std::string_view sid) {
    const std::string carpeta = carpetaDe(rutaConfig);
    if (auto r = p.carpeta->aplicarSDDL(sddlCarpetaConfig(sid), /*protegido=*/true); !r)
        return falla(
            plataforma::errorDe(formato(textos::kNoPermisosCarpetaConfig, {carpeta}), r.error()));
    const std::string error = formato(textos::kNoRestablecerPermisos, {rutaConfig});
    auto apertura = p.carpeta->abrir(p.nombreConfig);
    // With no file there is nothing to reset, and the folder's new list is already in place.
    if (!apertura && noExiste(apertura.error())) return {};
    if (!apertura) return falla(plataforma::errorDe(error, apertura.error()));
    // The installer wrote it; anything else now is refused.
    if (apertura->enlace) return falla(errConfig(error));
    const auto propietario = apertura->objeto->propietario();
    const auto nombres = apertura->objeto->nombres();
    if (!propietario) return falla(plataforma::errorDe(error, propietario.error()));
    if (!plataforma::propietarioDeConfianza(*propietario)) return falla(errConfig(error));
    // A count that could not be read is refused with the same message as a count above one.
    if (!nombres || *nombres > 1)
        return falla(errConfig(formato(textos::kVariosNombres, {rutaConfig})));
    if (auto r = apertura->objeto->aplicarSDDL(textos::kSDDLArchivoConfig, /*protegido=*/false); !r)
        return falla(plataforma::errorDe(error, r.error()));
    return {};
}

std::string sufijoUnico(std::string_view prefijo) {
    std::string bytes = plataforma::bytesAleatorios(6);
    if (bytes.size() != 6) {
        // The clock, when the system gives no random bytes.
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        bytes.clear();
        // Takes the low six bytes of the count, lowest first, so the part that changes fastest is
        // kept: 0x0102 ends as "020100000000".
        for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<char>((t >> (8 * i)) & 0xff));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string r(prefijo);
    // Must be unsigned: a negative char shifted right would index before kHex. 0xa7 gives 'a' and
    // then '7'.
    for (const unsigned char b : bytes) {
        r.push_back(kHex[b >> 4]);
        r.push_back(kHex[b & 0xf]);
    }
    return r;
}

// Scans back to the last separator. A path that ends in one has an empty name, and a path without
// any is returned whole.
std::string nombreDe(std::string_view ruta) {
    std::size_t inicio = ruta.size();
    while (inicio > 0 && !plataforma::esSeparadorRuta(ruta[inicio - 1])) --inicio;
    return std::string(ruta.substr(inicio));
}

std::string carpetaDe(std::string_view ruta) {
    // `fin` ends just after the last separator and `corte` then drops the separators before the
    // name: "a//b" gives 3, then 1, and the result "a".
    std::size_t fin = ruta.size();
    while (fin > 0 && !plataforma::esSeparadorRuta(ruta[fin - 1])) --fin;
    if (fin == 0) return ".";
    // Separators before the name go too, unless they are the root.
    std::size_t corte = fin;
    while (corte > 1 && plataforma::esSeparadorRuta(ruta[corte - 1])) --corte;
    if (corte == 1 && plataforma::esSeparadorRuta(ruta[0])) return std::string(ruta.substr(0, 1));
    // "C:\name": the folder is the root of the drive.
    if (corte == 2 && ruta[1] == ':' && fin > 2) return std::string(ruta.substr(0, 3));
    return std::string(ruta.substr(0, corte));
}

// Works on the text alone: no disk access, and links are not resolved. The pieces are views into
// the caller's characters, copied only when joined.
std::string limpiarRuta(std::string_view ruta) {
    std::string prefijo;
    if (ruta.size() >= 2 && ruta[1] == ':' &&
        ((ruta[0] >= 'A' && ruta[0] <= 'Z') || (ruta[0] >= 'a' && ruta[0] <= 'z'))) {
        prefijo = std::string(ruta.substr(0, 2));
        ruta.remove_prefix(2);
    }
    // Tested after the drive is taken off, so "C:\x" is absolute and "C:x" is relative to the
    // drive.
    const bool absoluta = !ruta.empty() && plataforma::esSeparadorRuta(ruta[0]);
    std::vector<std::string_view> partes;
    std::size_t i = 0;
    while (i < ruta.size()) {
        while (i < ruta.size() && plataforma::esSeparadorRuta(ruta[i])) ++i;
        std::size_t fin = i;
        while (fin < ruta.size() && !plataforma::esSeparadorRuta(ruta[fin])) ++fin;
        const auto parte = ruta.substr(i, fin - i);
        i = fin;
        if (parte.empty() || parte == ".") continue;
        // Cancels the component before it. With none left it is dropped under a root and kept in a
        // relative path: "/../b" becomes "/b", while "a/../../b" becomes "../b".
        if (parte == "..") {
            if (!partes.empty() && partes.back() != "..") {
                partes.pop_back();
                continue;
            }
            if (absoluta) continue;
        }
        partes.push_back(parte);
    }
    std::string r = prefijo;
    if (absoluta) r.push_back(plataforma::separadorRuta());
    for (std::size_t k = 0; k < partes.size(); ++k) {
        if (k > 0) r.push_back(plataforma::separadorRuta());
        r.append(partes[k]);
    }
    // Reached by an empty path, or by one that cancels out, such as "a/..".
    if (r.empty()) return ".";
    return r;
}

// Compares cleaned text, so a relative path and the absolute one for the same file differ, as do a
// link and its target.
bool mismaRuta(std::string_view a, std::string_view b) {
    const std::string x = limpiarRuta(a), y = limpiarRuta(b);
    if (!plataforma::rutasSinMayusculas()) return x == y;
    return mayusculasUTF16(x) == mayusculasUTF16(y);
}

}  // namespace norvek
