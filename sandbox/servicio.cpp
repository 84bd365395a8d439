/*
 * Turns an HTTP request into a call on the Clinica and its result back into a response. atender
 * serves document downloads first, then checks the credential and looks the rest of the path up in
 * a route table. A POST with an Idempotency-Key passes through unaVez, which records it in
 * operaciones_ around the handler call; operacion reads the same map to report on a key. The mutex
 * guards that map and is not held while a handler runs under unaVez, so calls on the Clinica may
 * overlap. Handlers first convert the body with cuerpoJSON or partesDe, whose error is already a
 * complete response.
 */
#include "servicio.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <expected>

#include "multipart.hpp"

namespace norvek::sandbox {

namespace http = boost::beast::http;
using nlohmann::json;

// A row without argument must equal the path; one with argument is a prefix and needs something
// after it. So "soat/solicitud/7" reaches the delete handler with "7", while "soat/solicitud/"
// matches no row.
struct Servicio::Ruta {
    std::string_view camino;
    bool conArgumento;  // the path goes on with a key or an identifier
    http::verb metodo;
    Respuesta (Servicio::*manejar)(const Peticion&, std::string_view);
};

namespace {

constexpr std::string_view kClaveInvalida =
    "La clave de operación debe tener entre 16 y 128 caracteres alfanuméricos, _, ., : o -.";

bool claveValida(std::string_view clave) {
    return clave.size() >= 16 && clave.size() <= 128 &&
           std::ranges::all_of(clave, [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '.' || c == ':' || c == '-';
           });
}

// What an operation key binds: the method, the path and the content. A multipart
// body counts by its fields and files, so a retry that the client encodes again
// with another boundary is still the same request.
std::string huellaDe(const Peticion& p) {
    std::string base =
        std::string(p.method_string()) + "\n" + std::string(caminoDe(p.target())) + "\n";
    // Fields are added in body order, so the same ones in another order make a different request.
    // If the body does not parse, the raw bytes are used below.
    if (const auto limite = limiteMultipart(p[http::field::content_type])) {
        if (const auto partes = leerMultipart(p.body(), *limite)) {
            base += "multipart\n";
            for (const auto& x : *partes)
                base += x.nombre + "\n" + x.nombreArchivo.value_or("") + "\n" + x.tipoContenido +
                        "\n" + sha256Hex(x.datos) + "\n";
            return sha256Hex(base);
        }
    }
    return sha256Hex(base + sha256Hex(p.body()));
}

std::optional<std::string> decodificarPorcentaje(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            r.push_back(s[i]);
            continue;
        }
        // Both digits must exist and be hexadecimal, otherwise the whole text is refused. This
        // check also keeps stoi from throwing. In "a%20" the % is at 1 and 1+2 is below the length
        // 4, so it passes; "a%2" does not.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return std::nullopt;
        r.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    return r;
}

std::expected<json, Respuesta> cuerpoJSON(const Peticion& p) {
    // Only the start is compared, so a charset parameter after the type is accepted.
    if (!minusculas(p[http::field::content_type]).starts_with("application/json"))
        return std::unexpected(respuestaError(415, "Se requiere Content-Type application/json."));
    // With exceptions turned off, bad JSON gives a discarded value, which becomes a 400 just like
    // an array or a bare number.
    json j = json::parse(p.body(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::unexpected(respuestaError(400, "El cuerpo debe ser un objeto JSON."));
    return j;
}

std::expected<std::vector<Parte>, Respuesta> partesDe(const Peticion& p) {
    const auto limite = limiteMultipart(p[http::field::content_type]);
    if (!limite)
        return std::unexpected(
            respuestaError(415, "Se requiere multipart/form-data con boundary."));
    auto partes = leerMultipart(p.body(), *limite);
    if (!partes)
        return std::unexpected(
            respuestaError(400, "Cuerpo multipart mal formado: " + partes.error()));
    // The move avoids copying the vector into the differently typed result. The parts still point
    // into the body of p, so they must not be used after the request is gone.
    return std::move(*partes);
}

Respuesta desde(const Resultado& r) {
    return respuestaJSON(r.estado, r.cuerpo);
}

}  // namespace

Servicio::Servicio(Clinica& clinica, std::string token)
    : clinica_(clinica), token_(std::move(token)) {}

Respuesta Servicio::atender(const Peticion& p) {
    static const Ruta kRutas[] = {
        {"estado", false, http::verb::get, &Servicio::estado},
        {"operaciones/", true, http::verb::get, &Servicio::operacion},
        {"procesar", false, http::verb::post, &Servicio::procesar},
        {"procesar-y-agendar", false, http::verb::post, &Servicio::procesarYAgendar},
        {"subir-documento", false, http::verb::post, &Servicio::subirDocumento},
        {"chequeo-general/disponibilidad", false, http::verb::post, &Servicio::disponibilidad},
        {"chequeo-general/registrar", false, http::verb::post, &Servicio::registrar},
        {"chequeo-general/consultar", false, http::verb::post, &Servicio::consultar},
        {"soat/validar-paciente", false, http::verb::post, &Servicio::validarPaciente},
        {"soat/solicitud", false, http::verb::post, &Servicio::solicitudSoat},
        {"soat/solicitud/", true, http::verb::delete_, &Servicio::eliminarSoat},
    };
    const std::string_view camino = caminoDe(p.target());
    // Downloads are answered before the credential check, so a document link works without a
    // token. 12 is the length of "/documentos/".
    if (camino.starts_with("/documentos/")) return documento(p, camino.substr(12));
    if (!camino.starts_with(kPrefijoApi)) return respuestaError(404, "Ruta no encontrada.");
    if (!autorizado(p)) {
        Respuesta r = respuestaError(401, "Credencial ausente o no válida.");
        r.encabezados.emplace_back("WWW-Authenticate", "Bearer realm=\"norvek-ocr\"");
        return r;
    }
    const std::string_view resto = camino.substr(kPrefijoApi.size());
    std::string permitidos;
    for (const auto& ruta : kRutas) {
        const bool coincide =
            ruta.conArgumento ? resto.starts_with(ruta.camino) && resto.size() > ruta.camino.size()
                              : resto == ruta.camino;
        if (!coincide) continue;
        // A path that matches with another method is remembered rather than answered at once: if
        // no row fits, it turns the 404 into a 405. GET on "procesar" gets 405 with Allow: POST.
        // One method is enough because no two rows match the same path.
        if (ruta.metodo != p.method()) {
            permitidos = std::string(http::to_string(ruta.metodo));
            continue;
        }
        const std::string_view argumento =
            resto.substr(ruta.conArgumento ? ruta.camino.size() : resto.size());
        // Only POST uses the register. A DELETE or GET that carries the header is carried out
        // directly each time.
        if (p.method() == http::verb::post && p.find("Idempotency-Key") != p.end())
            return unaVez(p, ruta, argumento);
        return (this->*ruta.manejar)(p, argumento);
    }
    if (permitidos.empty()) return respuestaError(404, "Ruta no encontrada.");
    Respuesta r = respuestaError(405, "Método no permitido.");
    r.encabezados.emplace_back("Allow", permitidos);
    return r;
}

bool Servicio::autorizado(const Peticion& p) const {
    // A missing header and a repeated one are both refused, so there is no question of which value
    // counts.
    if (p.count(http::field::authorization) != 1) return false;
    const std::string_view v = p[http::field::authorization];
    if (v.size() < 7 || minusculas(v.substr(0, 7)) != "bearer ") return false;
    const std::string_view token = recortar(v.substr(7));
    // The lengths must match first, since the comparison reads the same number of bytes from both
    // sides. CRYPTO_memcmp takes equally long wherever the bytes differ.
    return token.size() == token_.size() &&
           CRYPTO_memcmp(token.data(), token_.data(), token.size()) == 0;
}

// Carries the request out once per key; the same key and the same request again
// gets the stored answer, the same key with another request gets 409.
Respuesta Servicio::unaVez(const Peticion& p, const Ruta& ruta, std::string_view argumento) {
    // The iterator is used without a check because atender calls this method only when the header
    // is present.
    const std::string clave(p.find("Idempotency-Key")->value());
    if (!claveValida(clave)) return respuestaError(400, kClaveInvalida);
    // The body is hashed before taking the lock, so a large upload does not hold up requests with
    // other keys.
    const std::string huella = huellaDe(p);
    {
        std::lock_guard bloqueo(mOperaciones_);
        // Looking up and reserving the key is one step under the lock. Of two simultaneous
        // requests with a new key, one inserts the entry, with enCurso true, and the other finds
        // it.
        const auto [op, nueva] = operaciones_.try_emplace(clave);
        if (!nueva) {
            // Compared before enCurso, so a different request under this key is told so even while
            // the first one is running.
            if (op->second.huella != huella)
                return respuestaJSON(
                    409, {{"ok", false},
                          {"clave", clave},
                          {"error", "La clave de operación ya se usó con otra solicitud."}});
            if (op->second.enCurso)
                return respuestaJSON(409,
                                     {{"ok", false},
                                      {"clave", clave},
                                      {"estado", "en_curso"},
                                      {"error", "La operación con esa clave sigue en curso."}});
            // Status, type and body are repeated, but not the extra headers of the first response,
            // which are not stored.
            Respuesta r{op->second.estado, op->second.tipoContenido, op->second.cuerpo, {}};
            r.encabezados.emplace_back("Idempotent-Replayed", "true");
            return r;
        }
        op->second.huella = huella;
        op->second.metodo = std::string(p.method_string());
        op->second.ruta = std::string(ruta.camino);
        op->second.creada = momentoUTC();
    }
    Respuesta r;
    try {
        r = (this->*ruta.manejar)(p, argumento);
    } catch (...) {
        // An exception frees the key, so the client can try again with it. An error response that
        // is returned normally is stored like a success, and a retry gets that same error.
        std::lock_guard bloqueo(mOperaciones_);
        operaciones_.erase(clave);
        throw;
    }
    std::lock_guard bloqueo(mOperaciones_);
    // The entry must still be there: only the catch block above erases one, and only for its own
    // request. Finished entries stay for the life of the Servicio.
    Operacion& op = operaciones_.at(clave);
    op.enCurso = false;
    op.estado = r.estado;
    op.tipoContenido = r.tipoContenido;
    op.cuerpo = r.cuerpo;
    op.terminada = momentoUTC();
    return r;
}

Respuesta Servicio::operacion(const Peticion&, std::string_view clave) {
    if (!claveValida(clave)) return respuestaError(400, "Clave de operación inválida.");
    // Held to the end of the method, because o refers to an entry that unaVez may be completing in
    // another thread.
    std::lock_guard bloqueo(mOperaciones_);
    const auto op = operaciones_.find(clave);
    if (op == operaciones_.end())
        return respuestaJSON(404, {{"ok", false},
                                   {"clave", clave},
                                   {"error", "No hay ninguna operación con esa clave."}});
    const Operacion& o = op->second;
    json r = {
        {"ok", true},         {"clave", clave}, {"estado", o.enCurso ? "en_curso" : "completada"},
        {"metodo", o.metodo}, {"ruta", o.ruta}, {"creada", o.creada}};
    if (!o.enCurso) {
        // The stored body is text. Parsed again it is nested as JSON, and anything else goes in as
        // a string. This query answers 200 even if the operation itself ended in, say, 400, which
        // appears in codigo_http.
        json resultado = json::parse(o.cuerpo, nullptr, false);
        r["resultado"] = resultado.is_discarded() ? json(o.cuerpo) : std::move(resultado);
        r["codigo_http"] = o.estado;
        r["completada"] = o.terminada;
    }
    return respuestaJSON(200, r);
}

Respuesta Servicio::documento(const Peticion& p, std::string_view resto) const {
    // Downloads bypass the route table, so the method is checked here.
    if (p.method() != http::verb::get) {
        Respuesta r = respuestaError(405, "Método no permitido.");
        r.encabezados.emplace_back("Allow", "GET");
        return r;
    }
    // The path is split before decoding, so an encoded slash in the name does not move the split.
    // A missing slash or a bad escape ends in the same 404 as an unknown document.
    const auto barra = resto.find('/');
    const auto nombre = barra == std::string_view::npos
                            ? std::nullopt
                            : decodificarPorcentaje(resto.substr(barra + 1));
    const auto archivo =
        nombre ? clinica_.descargar(resto.substr(0, barra), *nombre) : std::nullopt;
    if (!archivo) return respuestaError(404, "Documento no encontrado.");
    Respuesta r{200, archivo->second, std::move(archivo->first), {}};
    r.encabezados.emplace_back("Cache-Control", "no-store");
    return r;
}

Respuesta Servicio::estado(const Peticion&, std::string_view) {
    return respuestaJSON(200, clinica_.estado());
}

Respuesta Servicio::documentoProcesado(const Peticion& p, bool agendar) {
    auto partes = partesDe(p);
    if (!partes) return partes.error();
    const Parte* archivo = nullptr;
    std::map<std::string, std::string> campos;
    // The first file part is taken unless a later one is called "archivo": with files "foto",
    // "archivo", "archivo" the second is used. For repeated plain fields the first value stays, as
    // emplace does not overwrite.
    for (const auto& parte : *partes) {
        if (!parte.nombreArchivo)
            campos.emplace(parte.nombre, parte.datos);
        else if (!archivo || (archivo->nombre != "archivo" && parte.nombre == "archivo"))
            archivo = &parte;
    }
    if (!archivo)
        return respuestaJSON(400, {{"ok", false},
                                   {"error", "No se recibió ningún archivo."},
                                   {"detail", "Adjunte el documento en el campo archivo."}});
    return desde(clinica_.procesar({*archivo->nombreArchivo, archivo->datos}, campos, agendar));
}

Respuesta Servicio::procesar(const Peticion& p, std::string_view) {
    return documentoProcesado(p, false);
}

Respuesta Servicio::procesarYAgendar(const Peticion& p, std::string_view) {
    return documentoProcesado(p, true);
}

Respuesta Servicio::subirDocumento(const Peticion& p, std::string_view) {
    auto partes = partesDe(p);
    if (!partes) return partes.error();
    // Stricter than documentoProcesado: a file under another field name is not accepted in its
    // place.
    const auto archivo = std::ranges::find_if(
        *partes, [](const Parte& x) { return x.nombre == "archivo" && x.nombreArchivo; });
    if (archivo == partes->end())
        return respuestaJSON(400, {{"ok", false},
                                   {"error", "No se recibió el archivo."},
                                   {"detail", "Falta el campo archivo con el documento."}});
    // A part called "tipo" that carries a file name does not count. Without a plain one, an empty
    // type is passed on.
    const auto tipo = std::ranges::find_if(
        *partes, [](const Parte& x) { return x.nombre == "tipo" && !x.nombreArchivo; });
    return desde(clinica_.subirDocumento(tipo == partes->end() ? "" : tipo->datos,
                                         {*archivo->nombreArchivo, archivo->datos}));
}

Respuesta Servicio::disponibilidad(const Peticion& p, std::string_view) {
    const auto c = cuerpoJSON(p);
    return c ? desde(clinica_.disponibilidad(*c)) : c.error();
}

Respuesta Servicio::registrar(const Peticion& p, std::string_view) {
    const auto c = cuerpoJSON(p);
    return c ? desde(clinica_.registrarEspera(*c)) : c.error();
}

Respuesta Servicio::consultar(const Peticion& p, std::string_view) {
    const auto c = cuerpoJSON(p);
    return c ? desde(clinica_.consultarEspera(*c)) : c.error();
}

Respuesta Servicio::validarPaciente(const Peticion& p, std::string_view) {
    const auto c = cuerpoJSON(p);
    return c ? desde(clinica_.validarPaciente(*c)) : c.error();
}

Respuesta Servicio::solicitudSoat(const Peticion& p, std::string_view) {
    const auto c = cuerpoJSON(p);
    return c ? desde(clinica_.solicitarSoat(*c)) : c.error();
}

// The identifier is the rest of the path as it stands: it is not percent-decoded here and may
// contain further slashes.
Respuesta Servicio::eliminarSoat(const Peticion&, std::string_view id) {
    return desde(clinica_.eliminarSoat(id));
}

}  // namespace norvek::sandbox
