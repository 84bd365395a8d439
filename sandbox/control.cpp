/*
 * Reads fault switches from JSON, applies them to answers, and keeps a bounded log of requests.
 * leerInterruptores turns an object into a checked Interruptores, which Control holds until it is
 * replaced, reset or used up. tomar hands out a copy of the set that applies to a path, and
 * respuestaSustituta and deformar work from such a set without touching Control. One mutex guards
 * the switches, the connection counter and the log, and atender reads and changes the switches and
 * the log over HTTP.
 */
#include "control.hpp"

#include <cstdint>

#include "multipart.hpp"

namespace norvek::sandbox {

namespace {

using nlohmann::json;
namespace http = boost::beast::http;

// Bodies up to this size are logged whole, larger ones by size and digest.
constexpr std::size_t kCuerpoEnRegistro = 64 * 1024;
constexpr std::size_t kSolicitudesGuardadas = 1000;

std::optional<std::uint64_t> natural(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

const char* nombreCorte(Corte c) {
    switch (c) {
        case Corte::alRecibir:
            return "al_recibir";
        case Corte::sinRespuesta:
            return "sin_respuesta";
        case Corte::aMedias:
            return "a_medias";
        case Corte::ninguno:
            break;
    }
    return "";
}

// Returns JSON null when the body is not readable multipart, which anotar takes as a sign to leave
// the member out. File parts are described by name, size and digest; the text of a part is kept
// only if it has no file name, is small enough and is valid UTF-8.
json resumenMultipart(const Peticion& p) {
    const auto limite = limiteMultipart(p[http::field::content_type]);
    if (!limite) return nullptr;
    const auto partes = leerMultipart(p.body(), *limite);
    if (!partes) return nullptr;
    json lista = json::array();
    for (const auto& parte : *partes) {
        json e = {{"nombre", parte.nombre},
                  {"tamano", parte.datos.size()},
                  {"sha256", sha256Hex(parte.datos)}};
        if (!parte.tipoContenido.empty()) e["tipo_contenido"] = parte.tipoContenido;
        if (parte.nombreArchivo)
            e["archivo"] = *parte.nombreArchivo;
        else if (parte.datos.size() <= kCuerpoEnRegistro && esUTF8(parte.datos))
            e["valor"] = std::string(parte.datos);
        lista.push_back(std::move(e));
    }
    return lista;
}

}  // namespace

bool Interruptores::activos() const {
    // ruta and veces are left out because they only narrow the other switches and change nothing
    // alone. cuerpoGrande is tested for presence, so a size of 0 still counts as active.
    return retraso.count() > 0 || estado != 0 || !redireccion.empty() || noJson || sinOk ||
           cuerpoGrande || cortar != Corte::ninguno || fusionar;
}

// Starts from defaults, so members that are absent end up switched off rather than keeping an
// earlier value.
std::expected<Interruptores, std::string> leerInterruptores(const json& j) {
    if (!j.is_object()) return std::unexpected("se esperaba un objeto JSON");
    Interruptores r;
    for (const auto& [clave, v] : j.items()) {
        const auto n = natural(v);
        // Each branch tests the name together with the type and range of the value. A known name
        // with a bad value, such as a retraso_ms of 600001, therefore matches no branch and
        // reaches the final error.
        if (clave == "retraso_ms" && n && *n <= 600000) {
            r.retraso = std::chrono::milliseconds(*n);
        } else if (clave == "estado" && n && *n >= 200 && *n <= 599) {
            r.estado = static_cast<unsigned>(*n);
        } else if (clave == "redireccion" && v.is_string() && !v.get<std::string>().empty()) {
            r.redireccion = v.get<std::string>();
        } else if (clave == "no_json" && v.is_boolean()) {
            r.noJson = v.get<bool>();
        } else if (clave == "sin_ok" && v.is_boolean()) {
            r.sinOk = v.get<bool>();
        } else if (clave == "cuerpo_grande" && n && *n <= (std::uint64_t{256} << 20)) {
            r.cuerpoGrande = static_cast<std::size_t>(*n);
        } else if (clave == "cortar" && v.is_boolean()) {
            r.cortar = v.get<bool>() ? Corte::sinRespuesta : Corte::ninguno;
        } else if (clave == "cortar" && v == "al_recibir") {
            r.cortar = Corte::alRecibir;
        } else if (clave == "cortar" && v == "sin_respuesta") {
            r.cortar = Corte::sinRespuesta;
        } else if (clave == "cortar" && v == "a_medias") {
            r.cortar = Corte::aMedias;
        } else if (clave == "fusionar" && v.is_object()) {
            // Only an object is accepted, and deformar depends on it: a merge patch that is not an
            // object would replace the whole answer with itself.
            r.fusionar = v;
        } else if (clave == "ruta" && v.is_string()) {
            r.ruta = v.get<std::string>();
        } else if (clave == "veces" && n && *n >= 1) {
            r.veces = static_cast<long>(*n);
        } else {
            // One bad member rejects the whole set; nothing read so far reaches the caller.
            return std::unexpected("interruptor desconocido o valor no válido: " + clave);
        }
    }
    return r;
}

// Writes the same member names that leerInterruptores reads, so the two must change together.
// Switches at their defaults are omitted, and a cortar given as true comes back as
// "sin_respuesta".
json describir(const Interruptores& i) {
    json j = json::object();
    if (i.retraso.count() > 0) j["retraso_ms"] = i.retraso.count();
    if (i.estado != 0) j["estado"] = i.estado;
    if (!i.redireccion.empty()) j["redireccion"] = i.redireccion;
    if (i.noJson) j["no_json"] = true;
    if (i.sinOk) j["sin_ok"] = true;
    if (i.cuerpoGrande) j["cuerpo_grande"] = *i.cuerpoGrande;
    if (i.cortar != Corte::ninguno) j["cortar"] = nombreCorte(i.cortar);
    if (i.fusionar) j["fusionar"] = *i.fusionar;
    if (!i.ruta.empty()) j["ruta"] = i.ruta;
    if (i.veces) j["veces"] = *i.veces;
    return j;
}

Respuesta respuestaSustituta(const Interruptores& i) {
    if (!i.redireccion.empty()) {
        // A redirect wins over a plain status. An estado of 307 is kept, while 503 or the unset 0
        // becomes 302.
        const unsigned estado = i.estado >= 300 && i.estado <= 399 ? i.estado : 302;
        Respuesta r = respuestaError(estado, "El recurso se trasladó a otra dirección.");
        r.encabezados.emplace_back("Location", i.redireccion);
        return r;
    }
    const std::string mensaje = "Error simulado (HTTP " + std::to_string(i.estado) + ").";
    return respuestaJSON(i.estado, {{"ok", false}, {"error", mensaje}, {"detail", mensaje}});
}

// The steps run in a fixed order: patch, removal of ok, HTML replacement, then padding, so the
// size is measured on the final content. A body that is not a JSON object passes the first step
// unchanged.
void deformar(const Interruptores& i, Respuesta& r) {
    if (i.fusionar || i.sinOk) {
        json j = json::parse(r.cuerpo, nullptr, false);
        if (j.is_object()) {
            if (i.fusionar) j.merge_patch(*i.fusionar);
            // Erasing after the patch means that ok is gone even when the patch itself sets it.
            if (i.sinOk) j.erase("ok");
            r.cuerpo = textoJSON(j);
        }
    }
    if (i.noJson) {
        r.tipoContenido = "text/html; charset=utf-8";
        r.cuerpo =
            "<!DOCTYPE html>\n<html><head><title>Servicio no disponible</title></head>"
            "<body><h1>Servicio en mantenimiento</h1></body></html>\n";
    }
    if (!i.cuerpoGrande) return;
    const std::size_t n = *i.cuerpoGrande;
    if (i.noJson) {
        // The HTML page is cut when n is shorter than it and filled with spaces when n is longer.
        r.cuerpo.resize(n, ' ');
        return;
    }
    // The answer itself, padded through a member so that the whole stays one JSON object.
    json j = json::parse(r.cuerpo, nullptr, false);
    if (!j.is_object()) j = {{"ok", true}};
    // The empty member goes in first so that its name and quotes are part of the measured size.
    // For {"ok":true} and n = 40 the text becomes 24 bytes, leaving 16 for the filler; each 'x'
    // needs no escaping and adds exactly one byte.
    j["relleno"] = "";
    std::string texto = textoJSON(j);
    if (texto.size() > n) {
        texto = "{}";  // too small for the answer: whitespace after a value is still JSON
        // For n of 0 or 1 not even "{}" fits, so the body is empty or a single space.
        if (texto.size() > n) texto.clear();
    } else {
        j["relleno"] = std::string(n - texto.size(), 'x');
        texto = textoJSON(j);
    }
    texto.resize(n, ' ');
    r.cuerpo = std::move(texto);
}

void Control::fijar(Interruptores i) {
    std::lock_guard bloqueo(m_);
    actuales_ = std::move(i);
}

std::optional<Interruptores> Control::tomar(std::string_view camino) {
    std::lock_guard bloqueo(m_);
    // Requests that the switches do not affect, here or by path below, return before veces is
    // touched and are not counted.
    if (!actuales_.activos()) return std::nullopt;
    if (!actuales_.ruta.empty() && camino.find(actuales_.ruta) == std::string_view::npos)
        return std::nullopt;
    // The copy is taken before counting because the last use clears actuales_. With veces at 2,
    // the first call leaves 1, and the second still returns the switches but resets the stored
    // set.
    Interruptores copia = actuales_;
    if (actuales_.veces && --*actuales_.veces <= 0) actuales_ = {};
    return copia;
}

long long Control::nuevaConexion() {
    std::lock_guard bloqueo(m_);
    return ++conexiones_;
}

void Control::anotar(const Peticion& p, bool tls, bool cortada, long long conexion) {
    json encabezados = json::object();
    for (const auto& campo : p) {
        const std::string nombre = minusculas(campo.name_string());
        auto& valor = encabezados[nombre];
        // A name seen for the first time yields null here, so a string means a repeated header,
        // whose values are joined with a comma.
        if (valor.is_string())
            valor = valor.get<std::string>() + ", " + std::string(campo.value());
        else
            valor = std::string(campo.value());
    }
    json e = {{"metodo", std::string(p.method_string())},     {"ruta", std::string(p.target())},
              {"version", p.version() == 10 ? "1.0" : "1.1"}, {"tls", tls},
              {"encabezados", std::move(encabezados)},        {"cuerpo_tamano", p.body().size()},
              {"cuerpo_sha256", sha256Hex(p.body())},         {"momento", momentoUTC()}};
    if (p.body().size() <= kCuerpoEnRegistro && esUTF8(p.body())) e["cuerpo"] = p.body();
    if (auto m = resumenMultipart(p); !m.is_null()) e["multipart"] = std::move(m);
    if (cortada) e["cortada"] = true;
    e["conexion"] = conexion;
    // Hashing and multipart parsing are finished before the lock is taken, so large bodies do not
    // hold up other connections. The number is assigned under the same lock as the insertion,
    // which keeps the log in order of n.
    std::lock_guard bloqueo(m_);
    e["n"] = ++numero_;
    solicitudes_.push_back(std::move(e));
    // The oldest entry is dropped once the limit is passed, while n keeps counting.
    if (solicitudes_.size() > kSolicitudesGuardadas) solicitudes_.pop_front();
}

Respuesta Control::atender(const Peticion& p) {
    const std::string_view camino = caminoDe(p.target());
    const bool get = p.method() == http::verb::get;
    const bool post = p.method() == http::verb::post;
    // Held for the whole call, and std::mutex is not recursive, so the branches assign actuales_
    // directly: calling fijar or tomar from here would deadlock.
    std::lock_guard bloqueo(m_);
    if (camino == "/_control" && post) {
        // Malformed text gives a discarded value instead of an exception; leerInterruptores
        // refuses it as a non-object, and the switches in force stay as they were.
        const json j = json::parse(p.body(), nullptr, false);
        auto i = leerInterruptores(j);
        if (!i) return respuestaError(400, i.error());
        actuales_ = std::move(*i);
        return respuestaJSON(200, {{"ok", true}, {"control", describir(actuales_)}});
    }
    if (camino == "/_control" && get)
        return respuestaJSON(200, {{"ok", true}, {"control", describir(actuales_)}});
    if (camino == "/_control/reiniciar" && post) {
        actuales_ = {};
        return respuestaJSON(200, {{"ok", true}, {"control", json::object()}});
    }
    if (camino == "/_control/solicitudes" && get) {
        json lista = json::array();
        for (const auto& s : solicitudes_) lista.push_back(s);
        return respuestaJSON(200, {{"ok", true}, {"solicitudes", std::move(lista)}});
    }
    if (camino == "/_control/limpiar" && post) {
        // Clears the entries but not numero_, so later requests continue the numbering. The
        // switches are untouched, just as resetting them leaves the log alone.
        solicitudes_.clear();
        return respuestaJSON(200, {{"ok", true}});
    }
    return respuestaError(404, "Ruta de control desconocida.");
}

}  // namespace norvek::sandbox
