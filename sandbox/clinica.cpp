/*
 * Simulates a clinic's agenda service in memory: a waitlist with tentative dates, SOAT requests,
 * uploaded documents and booked turns, answered as JSON with an HTTP status. Clinica::cargar must
 * run first, since it builds the object from a JSON data file and fixes the agenda limits the rest
 * depends on. Requests then go through the public methods, which take the mutex m_ around the
 * shared lists and maps, while helpers such as turnos, personas or cupsEn take no lock and count
 * on their caller holding it. Uploads are written to disk under a random id and reached by URLs
 * built on origen_, which SOAT requests later resolve back to the stored bytes. Apart from those
 * files, the state lives only in memory.
 */
#include "clinica.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "comun.hpp"

namespace norvek::sandbox {

namespace {

using nlohmann::json;
using std::chrono::days;

// Shared by validarPaciente, where an unknown patient is a normal answer with ok true, and
// solicitarSoat, where the same text comes with a rejection state.
constexpr const char* kNoEncontrado =
    "No encontrado, por favor verifique el número de documento que esté registrado";
constexpr const char* kSinSoat = "Este procedimiento no puede ser procesado con el SOAT";
// Ends both success messages of registrarEspera. Waitlist cases live in espera_, while the turns
// booked by procesar live in citas_, and neither list is checked against the other.
constexpr const char* kNoEsCita = "No es una cita en TQV.";
// The names are lower case, so callers lower the requested type before looking it up. An unknown
// type makes subirDocumento answer 400, whereas procesar works one out from the content.
const std::set<std::string, std::less<>> kTiposDocumento = {"orden", "autorizacion", "soat",
                                                            "general"};

// ---- dates and hours -------------------------------------------------------

std::optional<Dia> leerFecha(std::string_view t) {
    // The fixed length and dash positions are tested first, so the indexing below stays in bounds.
    // Together with the digit test this admits only a zero-padded YYYY-MM-DD; "2025-1-5" is
    // refused for its length.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    // Reads n digits as a decimal number. It needs no checks of its own because each position it
    // touches has already been found to be a digit.
    const auto numero = [&](std::size_t desde, std::size_t n) {
        unsigned v = 0;
        for (std::size_t i = desde; i < desde + n; ++i)
            v = v * 10 + static_cast<unsigned>(t[i] - '0');
        return v;
    };
    const std::chrono::year_month_day f{std::chrono::year{static_cast<int>(numero(0, 4))},
                                        std::chrono::month{numero(5, 2)},
                                        std::chrono::day{numero(8, 2)}};
    // Digits alone don't make a date: "2025-02-30" gets this far with month 2 and day 30, and ok()
    // turns it down. Converting it without the check would silently give a day in March.
    if (!f.ok()) return std::nullopt;
    return Dia{f};
}

// Inverse of leerFecha. Zero padding keeps the output in the one form leerFecha accepts, so a date
// sent in an answer can come back in a request.
std::string textoFecha(Dia d) {
    const std::chrono::year_month_day f{d};
    char s[40];
    std::snprintf(s, sizeof s, "%04d-%02u-%02u", static_cast<int>(f.year()),
                  static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day()));
    return s;
}

// "HH:MM" as minutes after midnight.
std::optional<int> leerHora(std::string_view t) {
    if (t.size() != 5 || t[2] != ':') return std::nullopt;
    for (std::size_t i : {0, 1, 3, 4})
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    // For "08:30" this gives h = 8 and m = 30, so the result is 510. The highest value accepted is
    // 23:59, or 1439; "24:00" is refused.
    const int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    return h * 60 + m;
}

// Inverse of leerHora for minutes within one day: 1010 gives 1010 / 60 = 16 and 1010 % 60 = 50, so
// "16:50".
std::string textoHora(int minuto) {
    char s[24];
    std::snprintf(s, sizeof s, "%02d:%02d", minuto / 60, minuto % 60);
    return s;
}

std::string fechaHora(Dia d, int minuto) {
    return textoFecha(d) + " " + textoHora(minuto);
}

// The day comes from the machine's local time zone, not UTC, so the agenda moves on at local
// midnight. tm counts years from 1900 and months from 0, hence the two corrections.
Dia hoyLocal() {
    const std::time_t t = std::time(nullptr);
    std::tm partes{};
    localtime_r(&t, &partes);
    return Dia{std::chrono::year{partes.tm_year + 1900} /
               std::chrono::month{static_cast<unsigned>(partes.tm_mon + 1)} /
               std::chrono::day{static_cast<unsigned>(partes.tm_mday)}};
}

// Strict counterpart of leerHora for the data file: a malformed hour throws instead of returning
// nothing, and so does a JSON value that isn't a string. cargar catches both and turns them into
// its error text.
int horaDeDatos(const json& v) {
    const auto m = leerHora(v.get<std::string>());
    if (!m) throw std::runtime_error("hora no válida: " + v.get<std::string>());
    return *m;
}

// ---- reading request members --------------------------------------------------

// The member as text; empty when absent, null or not a string.
std::string texto(const json& c, const char* clave) {
    // On a JSON value that isn't an object, find returns end(), so a request body of the wrong
    // kind reads as one with no members and doesn't throw.
    const auto i = c.find(clave);
    return i != c.end() && i->is_string() ? i->get<std::string>() : std::string();
}

// Empty text counts as not numeric, which lets callers use this as the only check before a
// conversion. The lambda takes unsigned char because isdigit is undefined for negative values,
// which bytes above 0x7F may be as plain char.
bool soloDigitos(std::string_view t) {
    return !t.empty() && std::ranges::all_of(t, [](unsigned char ch) { return std::isdigit(ch); });
}

// Every maximal run of digits in `datos`, in order.
std::vector<std::string_view> tiradasDeDigitos(std::string_view datos) {
    // The views point into `datos`, so the text must outlive the result. Runs are maximal: "CC
    // 1023456789 CUPS 890201" gives 1023456789 and 890201, so a six-digit code is never cut out of
    // a longer number.
    std::vector<std::string_view> r;
    for (std::size_t i = 0; i < datos.size();) {
        if (!std::isdigit(static_cast<unsigned char>(datos[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < datos.size() && std::isdigit(static_cast<unsigned char>(datos[j]))) ++j;
        r.push_back(datos.substr(i, j - i));
        i = j;
    }
    return r;
}

// ---- documents -------------------------------------------------------------------

std::string detectarMime(std::string_view nombre, std::string_view datos) {
    // Leading bytes win over the extension, so a PNG named "orden.pdf" is reported as image/png.
    // The name is consulted only when no signature matches.
    if (datos.starts_with("%PDF-")) return "application/pdf";
    if (datos.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (datos.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (datos.starts_with("GIF8")) return "image/gif";
    // The explicit length of 4 is needed because these signatures contain a NUL byte; built from a
    // plain literal, the view would stop there and match only "II*" or "MM".
    if (datos.starts_with(std::string_view("II*\0", 4)) ||
        datos.starts_with(std::string_view("MM\0*", 4)))
        return "image/tiff";
    const std::string n = minusculas(nombre);
    const auto termina = [&](std::string_view ext) { return n.ends_with(ext); };
    if (termina(".pdf")) return "application/pdf";
    if (termina(".png")) return "image/png";
    if (termina(".jpg") || termina(".jpeg")) return "image/jpeg";
    if (termina(".tif") || termina(".tiff")) return "image/tiff";
    // Text is the last guess, after the extensions, so plain text named "x.pdf" still counts as a
    // PDF. A NUL is valid UTF-8, which is why it has to be ruled out separately.
    if (datos.find('\0') == std::string_view::npos && esUTF8(datos)) return "text/plain";
    return "application/octet-stream";
}

// The last element of a client's file name, without control characters.
std::string limpiarNombre(std::string_view nombre) {
    // Both separators are cut, so a Windows path sent by a browser is reduced to its last element
    // whatever platform this runs on. The result becomes a file name in subirDocumento and must
    // not carry directories.
    const auto barra = nombre.find_last_of("/\\");
    if (barra != std::string_view::npos) nombre.remove_prefix(barra + 1);
    std::string s;
    for (char c : nombre)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) s.push_back(c);
    s = recortar(s);
    // The limit is in bytes, and the cut must not split a UTF-8 character. If a two-byte letter
    // sits at positions 179 and 180, s[180] is a continuation byte (10xxxxxx), so the cut steps
    // back to 179 and drops the whole letter.
    if (s.size() > 180) {
        std::size_t corte = 180;
        while (corte > 0 && (static_cast<unsigned char>(s[corte]) & 0xC0) == 0x80) --corte;
        s.resize(corte);
    }
    // A name that ends in a slash, or holds only control characters, is empty by now, and the dot
    // names would refer to directories. The substitute guarantees a usable file name.
    if (s.empty() || s == "." || s == "..") s = "documento";
    return s;
}

// Escapes byte by byte with upper-case digits, leaving only the unreserved characters, so "ñ" in
// UTF-8 becomes "%C3%B1". leerDocumentoPropio compares against this exact output, so changing the
// set or the case would stop URLs already handed out from resolving.
std::string codificarSegmento(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            r.push_back(static_cast<char>(c));
        } else {
            r.push_back('%');
            r.push_back(kHex[c >> 4]);
            r.push_back(kHex[c & 0x0f]);
        }
    }
    return r;
}

// Throws when the file can't be opened rather than returning empty text, so an empty file and a
// missing one stay distinct.
std::string leerArchivo(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) throw std::runtime_error("no se puede leer " + ruta.string());
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A refusal on the waitlist still travels with HTTP status 200; the client tells it apart by ok
// being false and by the fixed word in estado, not by the status code.
Resultado rechazoEspera(const char* estado, const std::string& mensaje) {
    return {200, {{"ok", false}, {"estado", estado}, {"mensaje", mensaje}}};
}

}  // namespace

// ---- loading -----------------------------------------------------------------------

std::expected<std::unique_ptr<Clinica>, std::string> Clinica::cargar(const Opciones& o) {
    std::ifstream f(o.datos, std::ios::binary);
    if (!f) return std::unexpected("no se puede abrir el archivo de datos " + o.datos.string());
    // The false argument turns off parse exceptions: bad JSON comes back as a discarded value,
    // which the next check reports together with a valid document that isn't an object.
    const json d = json::parse(f, nullptr, false);
    if (d.is_discarded() || !d.is_object())
        return std::unexpected(o.datos.string() + ": no es un objeto JSON");
    std::unique_ptr<Clinica> c(new Clinica());
    // Set before the first call to hoy(), which reads it. From then on the dates of the data file
    // are worked out from this day.
    c->hoyFijo_ = o.hoy;
    c->almacen_ = o.almacen;
    const Dia hoy = c->hoy();
    // Missing members, wrong types, bad hours and unknown patients all throw inside this block.
    // The handler turns them into one error text with the file's path, and the half-built object
    // is destroyed with its unique_ptr.
    try {
        c->cliente_ = d.at("cliente").get<std::string>();
        c->instalacionId_ = d.at("instalacion_id").get<std::string>();
        const json agenda = d.value("agenda", json::object());
        c->inicio_ = horaDeDatos(agenda.value("inicio", json("08:00")));
        c->fin_ = horaDeDatos(agenda.value("fin", json("17:00")));
        c->minutosTurno_ = agenda.value("minutos_turno", 10);
        c->horizonte_ = agenda.value("dias", 21);
        // A turn length of zero or less would keep the loop in turnos from ever ending, so it's
        // refused here along with an empty working day or horizon.
        if (c->minutosTurno_ <= 0 || c->fin_ <= c->inicio_ || c->horizonte_ <= 0)
            throw std::runtime_error("agenda no válida");
        // Blocks, like the waitlist cases below, are dated as an offset in days from today, so the
        // same data file keeps working whenever it is loaded. Without desde or hasta, the block
        // runs from the start or to the end of the working day.
        for (const auto& b : agenda.value("bloqueos", json::array())) {
            c->bloqueos_.push_back({hoy + days{b.at("en_dias").get<int>()},
                                    b.contains("desde") ? horaDeDatos(b["desde"]) : c->inicio_,
                                    b.contains("hasta") ? horaDeDatos(b["hasta"]) : c->fin_,
                                    b.value("motivo", std::string())});
        }
        for (const auto& [tipo, sigla] : d.at("tipos_documento").items())
            c->siglasTipo_[std::stoi(tipo)] = sigla.get<std::string>();
        for (const auto& p : d.at("pacientes"))
            c->pacientes_.push_back({p.at("documento").get<std::string>(),
                                     p.at("tipo_documento").get<int>(),
                                     p.at("nombre").get<std::string>()});
        for (const auto& p : d.at("cups"))
            c->cups_[p.at("codigo").get<std::string>()] = {p.at("descripcion").get<std::string>(),
                                                           p.at("soat_activo").get<bool>()};
        // Looks in the patients loaded above, so this part has to come after them. Number and type
        // must both match, with type 1 assumed when none is given, and the patient is copied into
        // the case or request.
        const auto paciente = [&](const json& e) {
            const auto doc = e.at("documento").get<std::string>();
            const int tipo = e.value("tipo_documento", 1);
            for (const auto& p : c->pacientes_)
                if (p.documento == doc && p.tipoDocumento == tipo) return p;
            throw std::runtime_error("paciente desconocido: " + doc);
        };
        for (const auto& e : d.value("lista_espera", json::array())) {
            EnEspera x{e.at("lista_espera_id").get<long>(),
                       paciente(e),
                       hoy + days{e.at("en_dias").get<int>()},
                       horaDeDatos(e.at("hora")),
                       e.value("observaciones", std::string()),
                       e.value("gestionada", false),
                       momentoUTC()};
            // Keeps the next id above the loaded ones whatever their order: after ids 7 and 3 the
            // counter is at least 8, so a new case can't repeat one from the file.
            c->siguienteEspera_ = std::max(c->siguienteEspera_, x.id + 1);
            c->espera_.push_back(std::move(x));
        }
        for (const auto& s : d.value("solicitudes_soat", json::array())) {
            SolicitudSoat x{
                s.at("solicitud_id").get<long>(),
                paciente(s),
                s.at("cups").get<std::string>(),
                s.at("estado").get<std::string>(),
                {s.at("url_orden").get<std::string>(), s.at("url_autorizacion").get<std::string>(),
                 s.at("url_soat").get<std::string>()}};
            c->siguienteSoat_ = std::max(c->siguienteSoat_, x.id + 1);
            c->soat_[x.id] = std::move(x);
        }
    } catch (const std::exception& e) {
        return std::unexpected(o.datos.string() + ": " + e.what());
    }
    return c;
}

// The value goes in front of "/documentos/", so it must come without a trailing slash. While it is
// empty, no URL is recognised as pointing to a document stored here.
void Clinica::fijarOrigen(std::string origen) {
    std::lock_guard bloqueo(m_);
    origen_ = std::move(origen);
}

// ---- the calendar -------------------------------------------------------------------

Dia Clinica::hoy() const {
    // Without a fixed day the clock is read on each call, so the agenda window slides forward
    // while the program runs and cases can expire between two requests.
    return hoyFijo_ ? *hoyFijo_ : hoyLocal();
}
Dia Clinica::primerDia() const {
    return hoy() + days{1};
}
// The window starts tomorrow and includes this day, so a horizon of 21 gives exactly 21 days and
// today can never be chosen.
Dia Clinica::ultimoDia() const {
    return hoy() + days{horizonte_};
}

// Start minutes of the turns that finish by fin_. From 08:00 to 17:00 every 10 minutes the last
// one is 16:50, since 1010 + 10 = 1020 still fits, which makes 54 turns.
std::vector<int> Clinica::turnos() const {
    std::vector<int> r;
    for (int m = inicio_; m + minutosTurno_ <= fin_; m += minutosTurno_) r.push_back(m);
    return r;
}

// The end is exclusive: a block from 10:00 to 11:00 takes the 10:50 turn and leaves 11:00 free. If
// blocks overlap, the first loaded is returned, and its reason is the one shown to the client.
const Clinica::Bloqueo* Clinica::bloqueoEn(Dia d, int minuto) const {
    for (const auto& b : bloqueos_)
        if (b.dia == d && minuto >= b.desde && minuto < b.hasta) return &b;
    return nullptr;
}

// Cases marked as handled no longer hold their turn. The pointer refers to an element of espera_,
// so it must not be kept across an insertion there.
const Clinica::EnEspera* Clinica::ocupante(Dia d, int minuto) const {
    for (const auto& e : espera_)
        if (!e.gestionada && e.dia == d && e.minuto == minuto) return &e;
    return nullptr;
}

int Clinica::libresEn(Dia d) const {
    int n = 0;
    for (int m : turnos())
        if (!bloqueoEn(d, m) && !ocupante(d, m)) ++n;
    return n;
}

// One number can belong to several people with different document types, so the answer is a list
// in the order of the data file. The pointers refer to pacientes_, which is filled only while
// loading.
std::vector<const Clinica::Paciente*> Clinica::personas(std::string_view documento) const {
    std::vector<const Paciente*> r;
    for (const auto& p : pacientes_)
        if (p.documento == documento) r.push_back(&p);
    return r;
}

// The short form of the type is left out, rather than sent empty, when the data file's table
// doesn't have that type.
nlohmann::json Clinica::datosPaciente(const Paciente& p) const {
    json j = {
        {"documento", p.documento}, {"nombre", p.nombre}, {"tipo_documento", p.tipoDocumento}};
    if (auto s = siglasTipo_.find(p.tipoDocumento); s != siglasTipo_.end())
        j["tipo_documento_sigla"] = s->second;
    return j;
}

// ---- status ----------------------------------------------------------------------------

nlohmann::json Clinica::estado() const {
    std::lock_guard bloqueo(m_);
    return {{"ok", true},
            {"cliente", cliente_},
            {"instalacion_id", instalacionId_},
            {"protocolo_agendamiento", "validado-idempotente-v2"},
            {"registro_operaciones_disponible", true},
            {"servicio", "NORVEK-OCR"},
            {"version_api", "v1"},
            {"fecha_servidor", textoFecha(hoy())},
            {"momento", momentoUTC()}};
}

// ---- waitlist --------------------------------------------------------------------------

Resultado Clinica::disponibilidad(const json& cuerpo) const {
    std::lock_guard bloqueo(m_);
    const auto f = cuerpo.find("fecha");
    // Two answers share this method: without a date, a summary of each day in the window; with
    // one, the state of each turn of that day.
    if (f == cuerpo.end() || f->is_null()) {
        json dias = json::array();
        for (Dia d = primerDia(); d <= ultimoDia(); d += days{1})
            dias.push_back(
                {{"fecha", textoFecha(d)}, {"libres", libresEn(d)}, {"turnos", turnos().size()}});
        return {200,
                {{"ok", true},
                 {"dias", std::move(dias)},
                 {"horario", textoHora(inicio_) + "-" + textoHora(fin_)},
                 {"minutos_turno", minutosTurno_}}};
    }
    // A date of another JSON type is turned into its JSON text so that the refusal can quote what
    // was sent; the number 20250105, for instance, then fails in leerFecha.
    const std::string fecha = f->is_string() ? f->get<std::string>() : f->dump();
    const auto dia = leerFecha(fecha);
    if (!dia) return {200, {{"ok", false}, {"mensaje", "Fecha no válida: " + fecha + "."}}};
    if (*dia < primerDia() || *dia > ultimoDia())
        return {
            200,
            {{"ok", false},
             {"mensaje", "La fecha " + fecha + " está fuera de la agenda tentativa (del " +
                             textoFecha(primerDia()) + " al " + textoFecha(ultimoDia()) + ")."}}};
    json horas = json::array();
    int libres = 0;
    for (int m : turnos()) {
        const bool libre = !bloqueoEn(*dia, m) && !ocupante(*dia, m);
        libres += libre ? 1 : 0;
        horas.push_back({{"hora", textoHora(m)}, {"libre", libre}});
    }
    return {200, {{"ok", true}, {"fecha", fecha}, {"horas", std::move(horas)}, {"libres", libres}}};
}

Resultado Clinica::registrarEspera(const json& c) {
    std::lock_guard bloqueo(m_);
    const std::string documento = texto(c, "documento"), fecha = texto(c, "fecha"),
                      hora = texto(c, "hora"), observaciones = texto(c, "observaciones");
    // Refusals follow a fixed order: form of the data, agenda window, patient, existing case and
    // finally the turn itself. Nothing is changed until all of them have passed, so a refused
    // request leaves the waitlist as it was.
    if (!soloDigitos(documento) || documento.size() < 3 || documento.size() > 20)
        return rechazoEspera("DATOS_INVALIDOS", "El documento debe tener de 3 a 20 dígitos.");
    const auto dia = leerFecha(fecha);
    if (!dia) return rechazoEspera("DATOS_INVALIDOS", "Fecha no válida: " + fecha + ".");
    const auto minuto = leerHora(hora);
    const auto todos = turnos();
    // The hour must be the start of a turn, not just lie within the working day: with turns every
    // 10 minutes from 08:00, "08:05" is refused.
    if (!minuto || std::ranges::find(todos, *minuto) == todos.end())
        return rechazoEspera("DATOS_INVALIDOS", "Hora no válida: " + hora + ". Los turnos van de " +
                                                    textoHora(todos.front()) + " a " +
                                                    textoHora(todos.back()) + " cada " +
                                                    std::to_string(minutosTurno_) + " minutos.");
    if (*dia < primerDia() || *dia > ultimoDia())
        return rechazoEspera("FUERA_DE_AGENDA",
                             "La fecha " + fecha + " está fuera de la agenda tentativa (del " +
                                 textoFecha(primerDia()) + " al " + textoFecha(ultimoDia()) + ").");
    if (observaciones.size() > 500)
        return rechazoEspera("DATOS_INVALIDOS", "Las observaciones admiten hasta 500 caracteres.");
    std::optional<int> tipo;
    // The type may be an integer or a string of up to five digits, a length that std::stoi can't
    // overflow on. Null and the empty string count as not given; anything else is refused instead
    // of ignored.
    if (const auto t = c.find("tipo_documento"); t != c.end() && !t->is_null()) {
        if (t->is_number_integer())
            tipo = t->get<int>();
        else if (t->is_string() && soloDigitos(t->get<std::string>()) &&
                 t->get<std::string>().size() < 6)
            tipo = std::stoi(t->get<std::string>());
        else if (!(t->is_string() && t->get<std::string>().empty()))
            return rechazoEspera("DATOS_INVALIDOS", "tipo_documento debe ser un número.");
    }
    // Only a real JSON true asks for a replacement; the string "true" or the number 1 leaves an
    // existing case untouched.
    const auto r = c.find("reemplazar");
    const bool reemplazar = r != c.end() && r->is_boolean() && r->get<bool>();

    const auto todas = personas(documento);
    if (todas.empty())
        return rechazoEspera(
            "PACIENTE_NO_ENCONTRADO",
            "No hay ningún paciente registrado con el documento " + documento + ".");
    std::vector<const Paciente*> candidatas;
    for (const auto* p : todas)
        if (!tipo || p->tipoDocumento == *tipo) candidatas.push_back(p);
    // With just one person under the number, a count other than 1 means the type filter excluded
    // them, so `tipo` surely has a value below. With several people, either no type was given or
    // it didn't single one out, and the client gets the list to choose from.
    if (candidatas.size() != 1) {
        if (todas.size() == 1)
            return rechazoEspera("PACIENTE_NO_ENCONTRADO", "El documento " + documento +
                                                               " no está registrado con el tipo " +
                                                               std::to_string(*tipo) + ".");
        Resultado s =
            rechazoEspera("SELECCION_TIPO_DOCUMENTO", "Varias personas tienen el documento " +
                                                          documento + "; indique tipo_documento.");
        json lista = json::array();
        for (const auto* p : todas) lista.push_back(datosPaciente(*p));
        s.cuerpo["personas"] = std::move(lista);
        return s;
    }
    const Paciente& paciente = *candidatas.front();

    // Only open cases dated today or later count, so an expired or handled case doesn't keep the
    // patient from registering again. The comparison includes the type, because the number alone
    // may be shared.
    EnEspera* anterior = nullptr;
    for (auto& e : espera_)
        if (!e.gestionada && e.dia >= hoy() && e.paciente.documento == paciente.documento &&
            e.paciente.tipoDocumento == paciente.tipoDocumento)
            anterior = &e;
    if (anterior && !reemplazar) {
        Resultado s = rechazoEspera("YA_EN_LISTA_ESPERA",
                                    "El paciente ya está en lista de espera con fecha tentativa " +
                                        fechaHora(anterior->dia, anterior->minuto) + " (caso #" +
                                        std::to_string(anterior->id) + ").");
        s.cuerpo["lista_espera_id"] = anterior->id;
        s.cuerpo["fecha_hora"] = fechaHora(anterior->dia, anterior->minuto);
        return s;
    }
    // Checked after the existing case, so a patient already waiting hears about that first, even
    // when the requested turn is also taken.
    if (const auto* b = bloqueoEn(*dia, *minuto))
        return rechazoEspera("TURNO_OCUPADO", "El turno " + fechaHora(*dia, *minuto) +
                                                  " no está disponible: " + b->motivo + ".");
    // The patient's own case doesn't count as an obstacle, which allows a replacement on the same
    // turn, for instance to change only the observations.
    if (const auto* o = ocupante(*dia, *minuto); o && o != anterior)
        return rechazoEspera("TURNO_OCUPADO", "El turno " + fechaHora(*dia, *minuto) +
                                                  " ya está ocupado. Elija otra hora.");

    json respuesta = {{"ok", true}, {"estado", "REGISTRADO"}};
    const EnEspera* registro = nullptr;
    if (anterior) {
        // The old date has to be copied into the answer before the case is overwritten just below.
        respuesta["fecha_hora_anterior"] = fechaHora(anterior->dia, anterior->minuto);
        respuesta["mensaje"] =
            std::string("Fecha tentativa cambiada; la anterior quedó libre. ") + kNoEsCita;
        anterior->dia = *dia;
        anterior->minuto = *minuto;
        // Empty observations in a replacement keep the earlier ones, so they can be changed this
        // way but not cleared.
        if (!observaciones.empty()) anterior->observaciones = observaciones;
        registro = anterior;
    } else {
        respuesta["mensaje"] =
            std::string("Registrado en lista de espera con fecha tentativa. ") + kNoEsCita;
        espera_.push_back(
            {siguienteEspera_++, paciente, *dia, *minuto, observaciones, false, momentoUTC()});
        // Taken after the insertion, since push_back may move the elements. The answer is then
        // filled from the stored case, the same way for a new registration and a replacement.
        registro = &espera_.back();
    }
    respuesta["lista_espera_id"] = registro->id;
    respuesta["fecha_hora"] = fechaHora(registro->dia, registro->minuto);
    respuesta["documento"] = paciente.documento;
    respuesta["tipo_documento"] = paciente.tipoDocumento;
    respuesta["paciente"] = paciente.nombre;
    respuesta["observaciones"] = registro->observaciones;
    return {200, std::move(respuesta)};
}

Resultado Clinica::consultarEspera(const json& c) const {
    std::lock_guard bloqueo(m_);
    // What each filter shows, by the state of a case.
    static const std::map<std::string, std::string> kCasosDe = {
        {"vigentes", "VIGENTE"}, {"vencidas", "VENCIDA"}, {"gestionadas", "GESTIONADA"}};
    // An absent estado means current cases only; "todas" is handled apart because it has no entry
    // in the table.
    std::string estado = texto(c, "estado");
    if (estado.empty()) estado = "vigentes";
    if (estado != "todas" && !kCasosDe.contains(estado))
        return {200,
                {{"ok", false},
                 {"mensaje", "Estado no reconocido: " + estado +
                                 ". Use vigentes, vencidas, gestionadas o todas."}}};
    const std::string documento = texto(c, "documento"), desde = texto(c, "desde"),
                      hasta = texto(c, "hasta");
    const auto diaDesde = leerFecha(desde), diaHasta = leerFecha(hasta);
    // leerFecha returns nothing for both empty and malformed text, so the emptiness test separates
    // a limit that wasn't given from one that can't be read.
    if ((!desde.empty() && !diaDesde) || (!hasta.empty() && !diaHasta))
        return {200, {{"ok", false}, {"mensaje", "Use desde y hasta con el formato AAAA-MM-DD."}}};
    json filtro = {{"estado", estado}};
    if (!documento.empty()) filtro["documento"] = documento;
    if (diaDesde) filtro["desde"] = desde;
    if (diaHasta) filtro["hasta"] = hasta;

    // Pointers are sorted instead of the cases, since this method is const and espera_ has to keep
    // its own order. The id breaks ties between cases on the same turn, which makes the order
    // repeatable.
    std::vector<const EnEspera*> orden;
    for (const auto& e : espera_) orden.push_back(&e);
    std::ranges::sort(orden, [](const EnEspera* a, const EnEspera* b) {
        return std::tie(a->dia, a->minuto, a->id) < std::tie(b->dia, b->minuto, b->id);
    });
    json asignaciones = json::array();
    for (const auto* e : orden) {
        // Being handled wins over the date, so an old handled case is GESTIONADA and not VENCIDA.
        // A case dated today is still VIGENTE.
        const std::string estadoCaso = e->gestionada    ? "GESTIONADA"
                                       : e->dia < hoy() ? "VENCIDA"
                                                        : "VIGENTE";
        if ((estado != "todas" && kCasosDe.at(estado) != estadoCaso) ||
            (!documento.empty() && e->paciente.documento != documento) ||
            (diaDesde && e->dia < *diaDesde) || (diaHasta && e->dia > *diaHasta))
            continue;
        asignaciones.push_back({{"lista_espera_id", e->id},
                                {"fecha_hora", fechaHora(e->dia, e->minuto)},
                                {"documento", e->paciente.documento},
                                {"tipo_documento", e->paciente.tipoDocumento},
                                {"paciente", e->paciente.nombre},
                                {"estado", estadoCaso},
                                {"observaciones", e->observaciones}});
    }
    // Must be read before the answer is built: initialisers in braces run from left to right, so
    // the list would already have been moved away when "total" was evaluated.
    const auto total = asignaciones.size();
    return {200,
            {{"ok", true},
             {"asignaciones", std::move(asignaciones)},
             {"total", total},
             {"filtro", std::move(filtro)}}};
}

// ---- SOAT ---------------------------------------------------------------------------------

Resultado Clinica::validarPaciente(const json& c) const {
    std::lock_guard bloqueo(m_);
    const std::string documento = texto(c, "documento");
    if (recortar(documento).empty())
        return {400, {{"ok", false}, {"error", "Indique el documento del paciente."}}};
    const auto todas = personas(documento);
    if (todas.empty())
        return {200, {{"ok", true}, {"encontrado", false}, {"mensaje", kNoEncontrado}}};
    // `paciente` holds the first match even when several people share the number; `personas` is
    // added only in that case, so its presence tells the client there is a choice to make.
    json r = {{"ok", true},
              {"encontrado", true},
              {"mensaje", "Paciente encontrado."},
              {"paciente", datosPaciente(*todas.front())}};
    if (todas.size() > 1) {
        json lista = json::array();
        for (const auto* p : todas) lista.push_back(datosPaciente(*p));
        r["personas"] = std::move(lista);
    }
    return {200, std::move(r)};
}

// For a URL of a document stored here, its bytes (nothing when the document is
// gone); `propio` says whether the URL points here at all.
std::optional<std::string> Clinica::leerDocumentoPropio(std::string_view url, bool& propio) const {
    const std::string prefijo = origen_ + "/documentos/";
    // Set before any return, so the caller can tell a foreign address (propio false) from a local
    // one whose document doesn't exist (propio true and no bytes).
    propio = !origen_.empty() && url.starts_with(prefijo);
    if (!propio) return std::nullopt;
    url.remove_prefix(prefijo.size());
    const auto barra = url.find('/');
    const auto d = documentos_.find(std::string(url.substr(0, barra)));
    // The stored name is encoded and compared, rather than the URL decoded, so only the exact form
    // written by urlDocumento matches. Id and name must both agree; a right id with another name
    // finds nothing.
    if (barra == std::string_view::npos || d == documentos_.end() ||
        codificarSegmento(d->second.nombre) != url.substr(barra + 1))
        return std::nullopt;
    return leerArchivo(d->second.ruta);
}

std::optional<std::string> Clinica::cupsEn(std::string_view texto) const {
    // Returns the first six-digit run that is in the catalogue, skipping unknown ones. A code
    // returned here therefore exists in cups_, and callers can use cups_.at without it throwing.
    for (auto t : tiradasDeDigitos(texto))
        if (t.size() == 6 && cups_.contains(std::string(t))) return std::string(t);
    return std::nullopt;
}

Resultado Clinica::solicitarSoat(const json& c) {
    std::lock_guard bloqueo(m_);
    const std::string documento = texto(c, "documento");
    if (recortar(documento).empty())
        return {400, {{"ok", false}, {"error", "Indique el documento del paciente."}}};
    // The order matters: the same index links this table with `urls`, and position 0 has to be the
    // medical order, the one searched for a CUPS.
    constexpr const char* kCampos[] = {"url_orden", "url_autorizacion", "url_soat"};
    std::vector<std::string> urls, faltan;
    for (const char* campo : kCampos) {
        urls.push_back(std::string(recortar(texto(c, campo))));
        if (urls.back().empty()) faltan.push_back(campo);
    }
    const auto rechazo = [](const char* estado, const std::string& mensaje) {
        return Resultado{200, {{"ok", false}, {"estado", estado}, {"error", mensaje}}};
    };
    if (!faltan.empty()) {
        std::string lista;
        // Joins the names with commas, so a request without two of them answers "url_orden,
        // url_soat". Listing all the gaps at once spares the client one round per missing field.
        for (const auto& f : faltan) lista += (lista.empty() ? "" : ", ") + f;
        return rechazo("DOCUMENTOS_INCOMPLETOS", "Faltan documentos: " + lista + ".");
    }
    for (std::size_t i = 0; i < urls.size(); ++i)
        if (!urls[i].starts_with("http://") && !urls[i].starts_with("https://"))
            return rechazo("DOCUMENTO_INVALIDO",
                           std::string(kCampos[i]) + " no es una dirección http(s).");
    const auto todas = personas(documento);
    if (todas.empty()) return rechazo("PACIENTE_NO_ENCONTRADO", kNoEncontrado);
    std::optional<std::string> orden;
    // All three addresses are checked, but only those that point here can be found missing.
    // Another address is accepted as it stands, without a connection being made.
    for (std::size_t i = 0; i < urls.size(); ++i) {
        bool propio = false;
        auto contenido = leerDocumentoPropio(urls[i], propio);
        if (propio && !contenido)
            return rechazo("DOCUMENTO_NO_ENCONTRADO",
                           "No se encontró el documento de " + std::string(kCampos[i]) + ".");
        // The order is read; a document kept elsewhere can only be read by its address.
        if (i == 0) orden = propio ? std::move(contenido) : urls[i];
    }
    // `orden` has a value by now: the first pass stored either the document's bytes or the
    // address. For an address kept elsewhere, the code has to appear in the URL itself, as in one
    // that ends in "890201.pdf".
    const auto cups = cupsEn(*orden);
    if (!cups)
        return rechazo("ORDEN_ILEGIBLE", "No se encontró en la orden médica un CUPS del catálogo.");
    const Procedimiento& proc = cups_.at(*cups);
    const Paciente& paciente = *todas.front();
    // A procedure SOAT doesn't cover is still stored and uses up an id. The client then gets ok
    // false together with a solicitud_id, which eliminarSoat accepts like any other.
    SolicitudSoat s{siguienteSoat_++, paciente, *cups,
                    proc.soatActivo ? "AUTORIZADA" : "ORDEN_NO_AUTORIZADA", urls};
    json r = {{"ok", proc.soatActivo},
              {"estado", s.estado},
              {"solicitud_id", s.id},
              {"paciente", datosPaciente(paciente)},
              {"cups", *cups},
              {"cups_descripcion", proc.descripcion},
              {"documentos",
               {{"url_orden", urls[0]}, {"url_autorizacion", urls[1]}, {"url_soat", urls[2]}}}};
    if (proc.soatActivo) {
        r["mensaje"] = "Solicitud SOAT registrada y autorizada.";
    } else {
        r["aviso"] = kSinSoat;
        r["error"] = kSinSoat;
        r["mensaje"] = "Solicitud almacenada con el marcado de orden no autorizada.";
    }
    soat_[s.id] = std::move(s);
    return {200, std::move(r)};
}

Resultado Clinica::eliminarSoat(std::string_view id) {
    std::lock_guard bloqueo(m_);
    const std::string texto(id);
    // The length limit comes before the conversion: up to 14 digits fit a 64-bit long, so
    // std::stol can't overflow there. Any other text is treated as an id that doesn't exist and
    // answers 404.
    const auto s =
        soloDigitos(texto) && texto.size() < 15 ? soat_.find(std::stol(texto)) : soat_.end();
    if (s == soat_.end())
        return {404, {{"ok", false}, {"error", "No existe la solicitud SOAT #" + texto + "."}}};
    // Moved out and erased before the documents are looked at; if it were still in soat_, the
    // search below would find its own URLs and count each document as shared.
    const SolicitudSoat solicitud = std::move(s->second);
    soat_.erase(s);
    // Its documents go too, unless another request still points to them.
    int borrados = 0;
    const std::string prefijo = origen_ + "/documentos/";
    for (const auto& url : solicitud.urls) {
        if (origen_.empty() || !url.starts_with(prefijo)) continue;
        const bool compartido = std::ranges::any_of(soat_, [&](const auto& otra) {
            return std::ranges::find(otra.second.urls, url) != otra.second.urls.end();
        });
        // The id lies between the prefix and the next slash. Without a slash, find gives npos and
        // the length comes out huge, which substr trims to the rest of the text.
        const std::string docId =
            url.substr(prefijo.size(), url.find('/', prefijo.size()) - prefijo.size());
        const auto d = documentos_.find(docId);
        if (compartido || d == documentos_.end()) continue;
        std::error_code ec;
        // Each upload has a folder of its own, named after its id, so removing the parent takes
        // away just this document. The error_code overload keeps a disk failure from throwing
        // halfway through the list.
        std::filesystem::remove_all(d->second.ruta.parent_path(), ec);
        // If the request names the same document twice, the second pass no longer finds it here,
        // so it's counted once.
        documentos_.erase(d);
        ++borrados;
    }
    return {200,
            {{"ok", true},
             {"eliminada", true},
             {"solicitud_id", solicitud.id},
             {"documentos_eliminados", borrados},
             {"mensaje", "Solicitud SOAT #" + texto + " eliminada con sus documentos."}}};
}

// ---- documents --------------------------------------------------------------------------

Resultado Clinica::procesar(const ArchivoRecibido& archivo,
                            const std::map<std::string, std::string>& campos, bool agendar) {
    if (archivo.datos.empty())
        return {422,
                {{"ok", false},
                 {"error", "El documento está vacío."},
                 {"detail", "El archivo recibido no tiene contenido que leer."}}};
    const auto campo = [&](const char* n) {
        const auto i = campos.find(n);
        return i == campos.end() ? std::string() : std::string(recortar(i->second));
    };
    const std::string nombre = limpiarNombre(archivo.nombre);
    std::string tipo = minusculas(campo("tipo"));
    // A known type from the client is taken as it is; one that is missing or unknown is guessed
    // here instead of refused.
    if (!kTiposDocumento.contains(tipo)) {
        // Told apart the way a reader would: by the title on the page, or the file's name.
        const std::string cabeza =
            minusculas(archivo.datos.substr(0, 4096)) + " " + minusculas(nombre);
        // The first match wins, so a page that mentions both words counts as an authorisation.
        // Only the first 4096 bytes are searched, and "orden" is what remains when neither
        // appears.
        tipo = cabeza.find("autoriz") != std::string::npos ? "autorizacion"
               : cabeza.find("soat") != std::string::npos  ? "soat"
                                                           : "orden";
    }
    std::lock_guard bloqueo(m_);
    const Paciente* paciente = nullptr;
    std::vector<const Paciente*> halladas;
    // A document number sent by the client settles the search: if nobody has it, the content isn't
    // tried. Otherwise the runs of 3 to 20 digits are tried in order, up to the first that belongs
    // to someone.
    if (const std::string doc = campo("documento"); !doc.empty()) {
        halladas = personas(doc);
    } else {
        for (auto t : tiradasDeDigitos(archivo.datos))
            if (t.size() >= 3 && t.size() <= 20 && !(halladas = personas(t)).empty()) break;
    }
    const std::string tipoPedido = campo("tipo_documento");
    // Takes the first person whose type fits, or simply the first when no type was asked for. With
    // a type that fits nobody, the patient stays unidentified.
    for (const auto* p : halladas)
        if (!paciente && (tipoPedido.empty() || std::to_string(p->tipoDocumento) == tipoPedido))
            paciente = p;
    // The code sent by the client goes first, and the content is searched only if that field holds
    // none from the catalogue.
    std::optional<std::string> cups = cupsEn(campo("cups"));
    if (!cups) cups = cupsEn(archivo.datos);

    json encontrados = {{"paciente", paciente ? datosPaciente(*paciente) : json(nullptr)},
                        {"cups", cups ? json(*cups) : json(nullptr)}};
    if (cups) {
        encontrados["cups_descripcion"] = cups_.at(*cups).descripcion;
        encontrados["soat_activo"] = cups_.at(*cups).soatActivo;
    }
    json r = {{"ok", true},
              {"documento_id", "proc-" + hexAleatorio(6)},
              {"tipo", tipo},
              {"archivo_nombre", nombre},
              {"mime", detectarMime(nombre, archivo.datos)},
              {"tamano_bytes", archivo.datos.size()},
              {"campos", std::move(encontrados)},
              {"confianza", paciente && cups   ? 0.96
                            : paciente || cups ? 0.71
                                               : 0.34}};
    if (!agendar) return {200, std::move(r)};

    // Moves `r` into the result, so it has to be the last use of it; the callers return straight
    // away.
    const auto sinAgendar = [&](const char* motivo) {
        r["agendado"] = false;
        r["agendamiento"] = {{"estado", "SIN_AGENDAR"}, {"motivo", motivo}};
        return Resultado{200, std::move(r)};
    };
    if (!paciente) return sinAgendar("No se identificó al paciente en el documento.");
    if (!cups) return sinAgendar("No se identificó el procedimiento (CUPS) en el documento.");
    // Days outside and turns inside, so the first free turn is the earliest one in the window.
    for (Dia d = primerDia(); d <= ultimoDia(); d += days{1}) {
        for (int m : turnos()) {
            // Each procedure has its own agenda: a turn taken for one code is still free for
            // another. Blocks apply to all of them, while the waitlist plays no part here.
            const bool tomada = std::ranges::any_of(citas_, [&](const Cita& x) {
                return x.cups == *cups && x.dia == d && x.minuto == m;
            });
            if (tomada || bloqueoEn(d, m)) continue;
            citas_.push_back({siguienteCita_++, *cups, d, m});
            r["agendado"] = true;
            r["agendamiento"] = {{"estado", "AGENDADA"},
                                 {"cita_id", citas_.back().id},
                                 {"fecha_hora", fechaHora(d, m)},
                                 {"cups", *cups},
                                 {"cups_descripcion", cups_.at(*cups).descripcion},
                                 {"documento", paciente->documento}};
            return {200, std::move(r)};
        }
    }
    return sinAgendar("La agenda del procedimiento no tiene turnos libres.");
}

// Counterpart of leerDocumentoPropio, so the path layout and the encoding must change in both at
// once. It reads origen_, which is why subirDocumento calls it with the lock held.
std::string Clinica::urlDocumento(const std::string& id, const std::string& nombre) const {
    return origen_ + "/documentos/" + id + "/" + codificarSegmento(nombre);
}

Resultado Clinica::subirDocumento(std::string_view tipoPedido, const ArchivoRecibido& archivo) {
    std::string tipo = minusculas(recortar(tipoPedido));
    if (tipo.empty()) tipo = "orden";
    if (!kTiposDocumento.contains(tipo))
        return {400,
                {{"ok", false},
                 {"error", "Tipo de documento no válido."},
                 {"detail", "El tipo debe ser orden, autorizacion, soat o general."}}};
    if (archivo.datos.empty())
        return {422,
                {{"ok", false},
                 {"error", "El archivo está vacío."},
                 {"detail", "El archivo recibido no tiene contenido."}}};
    const std::string nombre = limpiarNombre(archivo.nombre);
    const std::string id = hexAleatorio(8);
    // A random id for each upload gives it its own folder, so two files with the same name don't
    // overwrite each other.
    const std::filesystem::path carpeta = almacen_ / id;
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    std::ofstream f(carpeta / nombre, std::ios::binary);
    f.write(archivo.datos.data(), static_cast<std::streamsize>(archivo.datos.size()));
    // Closed before the check because buffered bytes may fail to reach the disk only now; close()
    // then marks the stream as failed. A file that couldn't be opened ends up in the same check,
    // since the write did nothing.
    f.close();
    if (ec || !f)
        return {500,
                {{"ok", false},
                 {"error", "No se pudo guardar el documento."},
                 {"detail", "El almacén de documentos no acepta escrituras."}}};
    const std::string mime = detectarMime(nombre, archivo.datos);
    // The lock is taken only after the file is complete, so other requests don't wait for the
    // disk, and the map never names a document that is still being written.
    std::lock_guard bloqueo(m_);
    documentos_[id] = {nombre, mime, tipo, carpeta / nombre};
    return {200,
            {{"ok", true},
             {"url", urlDocumento(id, nombre)},
             {"archivo_nombre", nombre},
             {"mime", mime},
             {"tamano_bytes", archivo.datos.size()},
             {"tipo", tipo},
             {"documento_id", id},
             {"sha256", sha256Hex(archivo.datos)}}};
}

std::optional<std::pair<std::string, std::string>> Clinica::descargar(
    std::string_view id, std::string_view nombre) const {
    std::filesystem::path ruta;
    std::string mime;
    {
        std::lock_guard bloqueo(m_);
        const auto d = documentos_.find(std::string(id));
        // The name is compared as stored, without percent encoding, unlike the URL in
        // leerDocumentoPropio, so callers have to pass it decoded.
        if (d == documentos_.end() || d->second.nombre != nombre) return std::nullopt;
        ruta = d->second.ruta;
        mime = d->second.mime;
    }
    // The file is read outside the lock, from copies of its path and type, so a large download
    // doesn't hold up other requests. If eliminarSoat removes it in between, opening it fails and
    // the answer is the same as for an unknown document.
    try {
        return std::pair{leerArchivo(ruta), mime};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace norvek::sandbox
