/*
 * Builds the access lists of the program and configuration folders, applies the latter, and
 * compares paths. prepararDirectorioConfig creates the folder already protected, or passes an
 * existing one to asegurarExistente, and then treats the configuration file the same way; the
 * folder goes first because the file inherits from it. The path functions at the end work on text
 * alone and do not look at the disk.
 */
#include "instalador/permisos.hpp"

#include <vector>

#include "config/config.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/escritura.hpp"
#include "plataforma/programa.hpp"
#include "plataforma/seguridad.hpp"
#include "servicio/sid.hpp"

namespace norvek {

std::string sddlCarpetaConfig(std::string_view sid) {
    std::string s(textos::kSDDLCarpetaConfig);
    // The constant stops just before the account field, so the SID and the closing parenthesis
    // complete it: S-1-5-80-1 gives "(A;OICI;0x1200a9;;;S-1-5-80-1)". With an empty SID the entry
    // is left out, as it would name no account.
    if (!sid.empty()) s.append(textos::kSDDLServicioCarpetaConfig).append(sid).append(")");
    return s;
}

std::string sddlCarpetaPrograma(std::string_view sid) {
    // Needs a non-empty SID, because the entry is added unconditionally.
    return std::string(textos::kSDDLCarpetaPrograma) + std::string(sid) + ")";
}

std::string directorioPrograma() {
    // The order matters: in a 32-bit process on 64-bit Windows, ProgramFiles points to the x86
    // folder while ProgramW6432 names the 64-bit one. An empty variable counts as unset.
    for (const auto nombre : {kVariableProgramas64, kVariableProgramas}) {
        const auto valor = plataforma::variableEntorno(nombre);
        if (valor && !valor->empty()) return unirRuta(*valor, kCarpetaNorvek);
    }
    return unirRuta(plataforma::carpetaProgramasPredeterminada(), kCarpetaNorvek);
}

namespace {

// Windows reports a missing file and a missing folder on the way to it with different codes; both
// mean that there is nothing to protect.
bool noExiste(const plataforma::FallaSistema& f) {
    return f.codigo == plataforma::kErrorArchivoNoEncontrado ||
           f.codigo == plataforma::kErrorRutaNoEncontrada;
}

// An existing folder or file: refused when it is a link; its owner made the
// Administrators when it is another account; then its list set on the handle.
// `fallo` is the message of every other failure.
Hecho asegurarExistente(plataforma::SeguridadArchivos& seguridad, const std::string& ruta,
                        plataforma::ResultadoSistema<plataforma::AperturaProtegible> apertura,
                        std::string_view sddl, bool protegido, std::string_view fallo,
                        PreparacionConfig& hecho) {
    const Error error = errConfig(formato(fallo, {ruta}));
    if (!apertura) return falla(error);
    // Tested before the owner and the list, so that neither is changed on a link.
    if (apertura->enlace) return falla(errConfig(formato(textos::kEsEnlace, {ruta})));
    auto& objeto = *apertura->objeto;
    const auto propietario = objeto.propietario();
    if (!propietario) return falla(error);
    if (!plataforma::propietarioDeConfianza(*propietario)) {
        const std::string cuenta = seguridad.nombreCuenta(*propietario);
        if (!objeto.tomarPropiedad())
            return falla(errConfig(formato(textos::kPropietarioAjeno, {ruta, cuenta})));
        // Recorded only once ownership has really changed, with the name of the former owner.
        hecho.avisos.push_back(formato(textos::kPropiedadTomada, {ruta, cuenta}));
    }
    // Set after the ownership step: a former owner left in place could rewrite the list again.
    if (!objeto.aplicarSDDL(sddl, protegido)) return falla(error);
    return {};
}

}  // namespace

Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid,
                                                      plataforma::SeguridadArchivos& seguridad) {
    const std::string carpeta = carpetaDe(rutaConfig);
    const std::string sddl = sddlCarpetaConfig(sid);
    const Error noCreada = errConfig(formato(textos::kNoCrearCarpetaConfig, {carpeta}));
    PreparacionConfig hecho;
    // Only the parents are created here, with ordinary permissions. For C:\a\b\c.json that is
    // C:\a, while C:\a\b is created below with its own list.
    if (!seguridad.crearCarpetas(carpetaDe(carpeta))) return falla(noCreada);
    // Never created plain and protected afterwards: in between it would carry
    // what it inherits from its parent (ProgramData lets Users create files).
    const auto creada = seguridad.crearCarpetaProtegida(carpeta, sddl);
    // Creation is tried first and an existing folder is recognised by the error code, which leaves
    // no gap between a check and the creation.
    if (creada) {
        hecho.carpetaCreada = true;
    } else if (creada.error().codigo != plataforma::kErrorYaExiste) {
        return falla(noCreada);
    } else if (auto r = asegurarExistente(
                   seguridad, carpeta, seguridad.abrirSinSeguir(carpeta, /*carpeta=*/true), sddl,
                   /*protegido=*/true, textos::kNoPermisosCarpetaConfig, hecho);
               !r) {
        return falla(r.error());
    }
    // The configuration file, when there is one, inherits exactly the folder's list.
    auto archivo = seguridad.abrirSinSeguir(rutaConfig, /*carpeta=*/false);
    // Having no file yet is normal on a first installation. Other opening errors go on to
    // asegurarExistente, which turns them into a message.
    if (!archivo && noExiste(archivo.error())) return hecho;
    if (auto r =
            asegurarExistente(seguridad, rutaConfig, std::move(archivo), textos::kSDDLArchivoConfig,
                              /*protegido=*/false, textos::kNoRestablecerPermisos, hecho);
        !r) {
        return falla(r.error());
    }
    return hecho;
}

Resultado<PreparacionConfig> prepararDirectorioConfig(const std::string& rutaConfig,
                                                      std::string_view sid) {
    return prepararDirectorioConfig(rutaConfig, sid, plataforma::seguridadArchivos());
}

// Cuts at the last separator: C:\a\b.txt gives C:\a, and a bare name gives ".". A trailing
// separator counts as the cut, so a/b/ gives a/b.
std::string carpetaDe(std::string_view ruta) {
    std::size_t fin = ruta.size();
    while (fin > 0 && !plataforma::esSeparadorRuta(ruta[fin - 1])) --fin;
    if (fin == 0) return ".";
    // Separators before the name go too, unless they are the root.
    std::size_t corte = fin;
    while (corte > 1 && plataforma::esSeparadorRuta(ruta[corte - 1])) --corte;
    // For /etc the only separator is the root itself and is kept, giving "/" rather than an empty
    // string.
    if (corte == 1 && plataforma::esSeparadorRuta(ruta[0])) return std::string(ruta.substr(0, 1));
    // "C:\name": the folder is the root of the drive.
    if (corte == 2 && ruta[1] == ':' && fin > 2) return std::string(ruta.substr(0, 3));
    return std::string(ruta.substr(0, corte));
}

std::string limpiarRuta(std::string_view ruta) {
    std::string prefijo;
    if (ruta.size() >= 2 && ruta[1] == ':' &&
        ((ruta[0] >= 'A' && ruta[0] <= 'Z') || (ruta[0] >= 'a' && ruta[0] <= 'z'))) {
        // The drive is set aside so that ".." cannot remove it: C:\..\x becomes C:\x.
        prefijo = std::string(ruta.substr(0, 2));
        ruta.remove_prefix(2);
    }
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
        // A ".." cancels the previous name when there is one. Otherwise it is dropped at the root,
        // so /../a becomes /a, but kept in a relative path, so a/../../b becomes ../b.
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
    // Reached when everything cancels out, as in a/.., or when the input was empty.
    if (r.empty()) return ".";
    return r;
}

bool mismaRuta(std::string_view a, std::string_view b) {
    // Links are not followed here, which is why copiarEjecutable resolves its source first. Where
    // the platform ignores case, C:\A\.\b.exe and c:\a\B.EXE compare equal.
    const std::string x = limpiarRuta(a), y = limpiarRuta(b);
    if (!plataforma::rutasSinMayusculas()) return x == y;
    return mayusculasUTF16(x) == mayusculasUTF16(y);
}

}  // namespace norvek
