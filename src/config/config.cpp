#include "config/config.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "config/permisos.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas_protegidas.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/seguridad.hpp"

namespace norvek {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kFirmaAusente = "ausente";

// Writes `v` in decimal at `p`, zero-padded to `ancho` digits (as printf's %0*d
// does); returns the end.
char* conCeros(char* p, long long v, int ancho) {
    if (v < 0) {
        *p++ = '-';
        --ancho;
    }
    char b[24];
    const auto [fin, ec] = std::to_chars(
        b, b + sizeof b,
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
    for (auto n = fin - b; n < ancho; ++n) *p++ = '0';
    return std::copy(b, fin, p);
}

// Writes `v`, below 10^ancho, in exactly `ancho` digits, two at a time; returns the end.
char* fijo(char* p, unsigned long long v, int ancho) {
    static constexpr char kPares[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* const fin = p + ancho;
    char* q = fin;
    for (; q - p >= 2; v /= 100) {
        q -= 2;
        std::memcpy(q, kPares + 2 * (v % 100), 2);
    }
    if (q > p) *--q = static_cast<char>('0' + v % 10);
    return fin;
}

// Writes `v` in decimal at `p`; returns the end.
char* decimal(char* p, unsigned long long v) {
    char b[24];
    const auto [fin, ec] = std::to_chars(b, b + sizeof b, v);
    return std::copy(b, fin, p);
}

// "YYYYMMDDhhmmss.nnnnnnnnn:size", the time in UTC, then the file's identity
// and change time, ":volume:index:seconds.nnnnnnnnn": a file rewritten with its
// old time and size (cp -p, rsync -t, tar), another file renamed into its place,
// or a change of its rights alone all change it. Made on every request the
// bridge forwards, so written digit by digit into one block.
std::string escribirFirma(const plataforma::DatosArchivo& datos) {
    using namespace std::chrono;
    const sys_seconds instante{seconds{datos.segundos}};
    const auto dia = floor<days>(instante);
    const year_month_day fecha{dia};
    const hh_mm_ss hora{instante - dia};
    char b[160];
    char* p = b;
    p = conCeros(p, static_cast<int>(fecha.year()), 4);
    // Each of these has its width whatever the time: written at once.
    p = fijo(p, static_cast<unsigned>(fecha.month()), 2);
    p = fijo(p, static_cast<unsigned>(fecha.day()), 2);
    p = fijo(p, static_cast<unsigned long long>(hora.hours().count()), 2);
    p = fijo(p, static_cast<unsigned long long>(hora.minutes().count()), 2);
    p = fijo(p, static_cast<unsigned long long>(hora.seconds().count()), 2);
    *p++ = '.';
    p = fijo(p, datos.nanosegundos % 1'000'000'000u, 9);
    *p++ = ':';
    p = conCeros(p, static_cast<long long>(datos.tamano), 1);
    *p++ = ':';
    p = decimal(p, datos.volumen);
    *p++ = ':';
    p = decimal(p, datos.indice);
    *p++ = ':';
    p = conCeros(p, static_cast<long long>(datos.cambioSegundos), 1);
    *p++ = '.';
    p = fijo(p, datos.cambioNanosegundos % 1'000'000'000u, 9);
    return std::string(b, p);
}

}  // namespace

std::string unirRuta(std::string_view base, std::string_view nombre) {
    while (!base.empty() && plataforma::esSeparadorRuta(base.back())) base.remove_suffix(1);
    std::string ruta(base);
    ruta.push_back(plataforma::separadorRuta());
    ruta.append(nombre);
    return ruta;
}

std::string programData() {
    auto valor = plataforma::variableEntorno(kVariableDatos);
    if (valor && !valor->empty()) return std::move(*valor);
    return std::string(plataforma::carpetaDatosPredeterminada());
}

std::string rutaConfigPlataforma() {
    return unirRuta(unirRuta(programData(), kCarpetaNorvek), kArchivoConfig);
}

std::string rutaConfig() {
    auto valor = plataforma::variableEntorno(kVariableConfig);
    if (valor && !valor->empty()) return std::move(*valor);
    return rutaConfigPlataforma();
}

Hecho evaluarDuenoConfig(DuenoConfig regla, const std::optional<std::string>& propietario,
                         const std::optional<std::string>& actual) {
    if (regla == DuenoConfig::cualquiera) return {};
    if (!propietario) return falla(errConfig(std::string(textos::kPermisosNoVerificados)));
    if (plataforma::propietarioDeConfianza(*propietario)) return {};
    if (regla == DuenoConfig::deConfianzaOPropio && actual && *actual == *propietario) return {};
    return falla(errConfig(formato(textos::kConfigDuenoAjeno,
                                   {plataforma::seguridadArchivos().nombreCuenta(*propietario)})));
}

Resultado<MapaConfig> cargarConfig(const std::string& ruta, DuenoConfig dueno) {
    using plataforma::EstadoArchivo;

    // One open: the kind, the access list and the contents examined are
    // those of the same file, whatever is done to the path meanwhile.
    auto apertura = plataforma::abrirSinSeguirEnlace(ruta);
    switch (apertura.estado) {
        case EstadoArchivo::noExiste:
            return MapaConfig{};
        case EstadoArchivo::accesoDenegado:
            return falla(errSinPermiso());
        case EstadoArchivo::otraFalla:
            return falla(errConfig(std::string(textos::kConfigInsegura)));
        case EstadoArchivo::ok:
            break;
    }
    if (apertura.enlace) return falla(errConfig(std::string(textos::kConfigNoRegular)));
    plataforma::ArchivoAbierto& archivo = *apertura.archivo;
    const auto entrada = archivo.entrada();
    if (entrada.estado == EstadoArchivo::accesoDenegado) return falla(errSinPermiso());
    if (entrada.estado != EstadoArchivo::ok) {
        return falla(errConfig(std::string(textos::kConfigInsegura)));
    }
    if (entrada.enlace || !entrada.regular || entrada.tamano > kTamanoMaximoConfig) {
        return falla(errConfig(std::string(textos::kConfigNoRegular)));
    }

    if (dueno != DuenoConfig::cualquiera) {
        const auto actual = dueno == DuenoConfig::deConfianzaOPropio ? plataforma::sidCuentaActual()
                                                                     : std::optional<std::string>();
        if (auto r = evaluarDuenoConfig(dueno, archivo.propietario(), actual); !r)
            return falla(r.error());
    }

    if (auto permisos = evaluarListaAcceso(archivo.listaAcceso()); !permisos)
        return falla(permisos.error());

    const auto lectura = archivo.leer(kTamanoMaximoConfig);
    if (lectura.estado == EstadoArchivo::accesoDenegado) return falla(errSinPermiso());
    if (lectura.estado != EstadoArchivo::ok) {
        return falla(errConfig(std::string(textos::kConfigInsegura)));
    }
    // The file grew past the limit after it was examined.
    if (lectura.excede) return falla(errConfig(std::string(textos::kConfigNoRegular)));

    return decodificarConfig(lectura.datos);
}

Resultado<MapaConfig> decodificarConfig(std::string_view datos) {
    if (datos.size() > kTamanoMaximoConfig)
        return falla(errConfig(std::string(textos::kConfigNoRegular)));
    if (datos.starts_with(kBOM)) datos.remove_prefix(kBOM.size());
    // The decoder would skip a second mark on its own, and stop at a NUL byte as
    // at the end of its input; neither is JSON.
    if (datos.starts_with(kBOM) || datos.find('\0') != std::string_view::npos)
        return falla(errConfig(std::string(textos::kConfigNoJSON)));

    auto valor = nlohmann::json::parse(datos.begin(), datos.end(), nullptr, false);
    if (valor.is_discarded() || !valor.is_object()) {
        return falla(errConfig(std::string(textos::kConfigNoJSON)));
    }
    return std::make_shared<const nlohmann::json>(std::move(valor));
}

std::string texto(const MapaConfig& cfg, std::string_view clave) {
    if (!cfg || !cfg->is_object()) return {};
    const auto it = cfg->find(clave);
    if (it == cfg->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

Hecho exigirToken(const MapaConfig& cfg) {
    if (texto(cfg, "token").empty()) return falla(errSinToken());
    return {};
}

std::string firmaConfig(const std::string& ruta) {
    const auto datos = plataforma::consultarSiguiendoEnlaces(ruta);
    if (!datos) return std::string(kFirmaAusente);
    return escribirFirma(*datos);
}

Resultado<MapaConfig> almacenConfig::obtener() {
    // The common case, an unchanged file, looks at the file outside the lock so
    // that concurrent requests do not queue behind each other's system call.
    {
        const std::string vista = firmaConfig(ruta);
        const std::lock_guard bloqueo(mu_);
        if (cfg_ && vista == firma_) return cfg_;
    }
    const std::lock_guard bloqueo(mu_);
    std::string actual = firmaConfig(ruta);
    if (cfg_ && actual == firma_) return cfg_;

    auto leido = cargarConfig(ruta, dueno);
    if (!leido) return falla(leido.error());
    if (auto token = exigirToken(*leido); !token) return falla(token.error());

    cfg_ = std::move(*leido);
    firma_ = std::move(actual);
    recargas_.fetch_add(1, std::memory_order_relaxed);
    return cfg_;
}

}  // namespace norvek
