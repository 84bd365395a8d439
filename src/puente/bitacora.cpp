/*
 * Logs requests as JSON lines in daily files, written by one background thread so that callers
 * only queue a line. That thread drains the queue into a batch in memory, switching file or
 * deleting old ones as each line requires, and appends the batch in one call. A file's name
 * carries its day and part, and the list of files is rebuilt by reading those names back from the
 * folder. Two counters, of lines queued and lines dealt with, let a caller wait for the writer to
 * catch up. Lines that can't be queued or written are dropped and, when there are metrics,
 * counted.
 */
#include "puente/bitacora.hpp"

#include <algorithm>
#include <charconv>

#include "config/config.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/escritura.hpp"
#include "remoto/solicitud.hpp"

namespace norvek {

namespace {

using namespace std::chrono;
constexpr std::string_view kPrefijo = "solicitudes-";
constexpr std::string_view kSufijo = ".jsonl";

void numero(std::string& s, std::uint64_t n) {
    // A 64-bit number has at most 20 digits, so to_chars always fits and its error needs no check.
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, n);
    s.append(b, r.ptr);
}

// `n` in `ancho` digits, zeros before.
void digitos(std::string& s, unsigned n, int ancho) {
    char b[8];
    // Filled from the right, so 7 in three digits gives 007. Digits beyond `ancho` are lost, and
    // `ancho` can't exceed the size of `b`.
    for (int i = ancho - 1; i >= 0; --i) {
        b[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    s.append(b, static_cast<std::size_t>(ancho));
}

void fecha(std::string& s, sys_days d) {
    const year_month_day f(d);
    digitos(s, static_cast<unsigned>(static_cast<int>(f.year())), 4);
    s.push_back('-');
    digitos(s, static_cast<unsigned>(f.month()), 2);
    s.push_back('-');
    digitos(s, static_cast<unsigned>(f.day()), 2);
}

std::optional<unsigned> leerDigitos(std::string_view s) {
    // Nine digits at most keep `n` from overflowing: 999999999 still fits in 32 bits.
    if (s.empty() || s.size() > 9) return std::nullopt;
    unsigned n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

}  // namespace

std::string carpetaBitacora(std::string_view rutaConfig) {
    std::size_t fin = rutaConfig.size();
    while (fin > 0 && !plataforma::esSeparadorRuta(rutaConfig[fin - 1])) --fin;
    // A bare file name gives a relative folder; otherwise the separator stays, so the folder lands
    // beside the configuration file.
    if (fin == 0) return std::string(kCarpetaBitacora);
    std::string r(rutaConfig.substr(0, fin));
    r.append(kCarpetaBitacora);
    return r;
}

void LineaSolicitud::ponerClave(std::string_view k) {
    // A rejected key leaves the line as it was. textoLinea writes the key unescaped, so this check
    // must stay.
    if (k.empty() || k.size() > clave.size() || !claveValida(k)) return;
    std::copy(k.begin(), k.end(), clave.begin());
    largoClave = static_cast<std::uint8_t>(k.size());
}

std::string textoLinea(const LineaSolicitud& l) {
    std::string s;
    s.reserve(256);
    s.append(R"({"bytes_entrada":)");
    numero(s, l.bytesEntrada);
    s.append(R"(,"bytes_salida":)");
    numero(s, l.bytesSalida);
    // The key has passed the operation-key pattern: nothing in it needs escaping.
    if (l.largoClave > 0) s.append(R"(,"clave":")").append(l.verClave()).append("\"");
    s.append(R"(,"duracion_ms":)");
    numero(s, l.duracionMs);
    s.append(R"(,"estado":)");
    numero(s, l.estado);
    s.append(R"(,"hora":")");
    const auto dia = floor<days>(l.hora);
    fecha(s, dia);
    const hh_mm_ss<milliseconds> h(floor<milliseconds>(l.hora - dia));
    s.push_back('T');
    digitos(s, static_cast<unsigned>(h.hours().count()), 2);
    s.push_back(':');
    digitos(s, static_cast<unsigned>(h.minutes().count()), 2);
    s.push_back(':');
    digitos(s, static_cast<unsigned>(h.seconds().count()), 2);
    s.push_back('.');
    digitos(s, static_cast<unsigned>(h.subseconds().count()), 3);
    s.append("Z\"");
    // The remote status appears only when a call was made and got one; with no call, the result
    // below reads sin_llamada.
    if (l.llamada && l.estadoRemoto != 0) {
        s.append(R"(,"remoto":)");
        numero(s, l.estadoRemoto);
    }
    s.append(R"(,"resultado":")")
        .append(l.llamada ? nombreResultado(l.resultado) : std::string_view("sin_llamada"));
    s.append(R"(","ruta":")").append(nombreRutaMetrica(l.ruta)).append("\"}\n");
    return s;
}

std::string nombreArchivoBitacora(const NombreBitacora& n) {
    std::string s(kPrefijo);
    fecha(s, n.dia);
    // Part 0 has no number in its name; part 2 puts .2 between the date and the suffix.
    if (n.parte > 0) {
        s.push_back('.');
        numero(s, n.parte);
    }
    s.append(kSufijo);
    return s;
}

// Accepts only names that nombreArchivoBitacora would write, because abrir and purgar rebuild the
// path to delete from the parsed value.
std::optional<NombreBitacora> leerNombreBitacora(std::string_view nombre) {
    if (!nombre.starts_with(kPrefijo) || !nombre.ends_with(kSufijo)) return std::nullopt;
    nombre.remove_prefix(kPrefijo.size());
    nombre.remove_suffix(kSufijo.size());
    if (nombre.size() < 10 || nombre[4] != '-' || nombre[7] != '-') return std::nullopt;
    const auto a = leerDigitos(nombre.substr(0, 4));
    const auto m = leerDigitos(nombre.substr(5, 2));
    const auto d = leerDigitos(nombre.substr(8, 2));
    if (!a || !m || !d) return std::nullopt;
    const year_month_day f{year(static_cast<int>(*a)), month(*m), day(*d)};
    if (!f.ok()) return std::nullopt;
    NombreBitacora r{sys_days(f), 0};
    nombre.remove_prefix(10);
    if (nombre.empty()) return r;
    if (nombre.front() != '.') return std::nullopt;
    const auto p = leerDigitos(nombre.substr(1));
    // A part of .0 or .02 is refused: rebuilt, it would name a different file.
    if (!p || *p == 0 || nombre[1] == '0') return std::nullopt;
    r.parte = *p;
    return r;
}

BitacoraSolicitudes::BitacoraSolicitudes(OpcionesBitacora o)
    : o_(std::move(o)), cola_(o_.capacidad) {
    // Started in the body, once the queue and options that the thread uses at once are built.
    hilo_ = std::thread([this] { trabajar(); });
}

BitacoraSolicitudes::~BitacoraSolicitudes() {
    {
        // The flag changes under the mutex so that it can't fall between the writer's check and
        // its sleep, which would lose the wake-up.
        const std::lock_guard l(mu_);
        parar_.store(true);
    }
    cv_.notify_one();
    hilo_.join();
}

void BitacoraSolicitudes::despertar() {
    {
        const std::lock_guard l(mu_);
        urgente_.store(true);
    }
    cv_.notify_one();
}

void BitacoraSolicitudes::anotar(const LineaSolicitud& l) {
    if (!cola_.poner(l)) {
        if (o_.metricas) o_.metricas->lineaDescartada();
        return;
    }
    // Counted only once queued. With a capacity of 1000, the wake-up below comes at 250 lines
    // pending, and the exchange lets one caller notify until the writer clears the flag.
    const std::uint64_t n = anotadas_.fetch_add(1, std::memory_order_release) + 1;
    // The writer takes the lines a batch at a time, on its own rhythm: a request
    // wakes it only when the queue is filling up, so that most requests cost no
    // system call here.
    if (n - hechas_.load(std::memory_order_relaxed) >= o_.capacidad / 4 && !urgente_.exchange(true))
        cv_.notify_one();
}

bool BitacoraSolicitudes::esperarVacia(std::chrono::milliseconds limite) {
    const auto fin = steady_clock::now() + limite;
    despertar();
    // Both counters are read again on each pass, so lines noted during the wait prolong it, up to
    // the limit.
    while (hechas_.load(std::memory_order_acquire) < anotadas_.load(std::memory_order_acquire)) {
        if (steady_clock::now() >= fin) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

void BitacoraSolicitudes::trabajar() {
    const auto ahora = o_.reloj ? o_.reloj() : system_clock::now();
    if (!abrir(floor<days>(ahora), false)) ultimoFallo_ = steady_clock::now();
    LineaSolicitud l;
    for (;;) {
        // Read before draining, so that lines queued before the stop are still written in this
        // last pass.
        const bool ultima = parar_.load();
        std::uint64_t n = 0;
        while (cola_.sacar(l)) {
            escribir(l);
            ++n;
        }
        vaciarLote();
        // Raised after the batch is flushed, so esperarVacia doesn't return true while lines are
        // only in memory. Dropped lines count too.
        hechas_.fetch_add(n, std::memory_order_release);
        if (ultima) return;
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, o_.intervalo, [&] { return urgente_.load() || parar_.load(); });
        urgente_.store(false);
    }
}

void BitacoraSolicitudes::vaciarLote() {
    if (lote_.empty()) return;
    const std::uint64_t lineas = loteLineas_;
    const plataforma::HechoSistema r =
        actual_ ? actual_->anexar(lote_) : plataforma::HechoSistema{};
    // Cleared whatever the outcome: a failed batch is counted as lost, not tried again.
    lote_.clear();
    loteLineas_ = 0;
    if (!r) {
        fallar(r.error());
        if (o_.metricas) o_.metricas->lineaNoEscrita(lineas);
        return;
    }
    fallando_ = false;
}

void BitacoraSolicitudes::fallar(const plataforma::FallaSistema& f) {
    actual_.reset();
    ultimoFallo_ = steady_clock::now();
    // Reports once per run of failures; a batch written successfully ends the run.
    if (fallando_) return;
    fallando_ = true;
    if (o_.alFallar) o_.alFallar(f.texto);
}

// Opens the file of `dia` that lines go to: the day's last part, or a new part
// after it. Looks at the folder first and deletes what is past its days. The
// lines kept for the file open so far go to it first.
bool BitacoraSolicitudes::abrir(sys_days dia, bool parteNueva) {
    vaciarLote();
    actual_.reset();
    auto lista = plataforma::listarArchivos(o_.carpeta);
    if (!lista) {
        fallar(lista.error());
        return false;
    }
    archivos_.clear();
    total_ = 0;
    for (const auto& a : *lista) {
        // Files with other names are neither counted nor deleted.
        if (const auto n = leerNombreBitacora(a.nombre)) archivos_.push_back({*n, a.tamano});
    }
    std::sort(archivos_.begin(), archivos_.end(),
              [](const Archivo& a, const Archivo& b) { return a.nombre < b.nombre; });
    // Past its days: gone, whatever the size.
    const sys_days primero = dia - days(o_.dias - 1);
    // With 7 days kept and `dia` the 10th, files before the 4th go. One that can't be deleted
    // stays listed and still counts in the total.
    std::erase_if(archivos_, [&](const Archivo& a) {
        if (a.nombre.dia >= primero) return false;
        return plataforma::borrarArchivo(unirRuta(o_.carpeta, nombreArchivoBitacora(a.nombre)))
            .has_value();
    });
    for (const auto& a : archivos_) total_ += a.tamano;

    NombreBitacora destino{dia, 0};
    std::optional<std::size_t> deHoy;
    // The last match wins, so this relies on the sort leaving the day's highest part last.
    for (std::size_t i = 0; i < archivos_.size(); ++i)
        if (archivos_[i].nombre.dia == dia) deHoy = i;
    if (deHoy) {
        destino = archivos_[*deHoy].nombre;
        if (parteNueva || archivos_[*deHoy].tamano >= o_.maximoArchivo) ++destino.parte;
    }
    auto abierto = plataforma::abrirAnexo(unirRuta(o_.carpeta, nombreArchivoBitacora(destino)));
    if (!abierto) {
        fallar(abierto.error());
        return false;
    }
    const auto tam = (*abierto)->tamano();
    // The open file goes last, whatever its date: it is never the one deleted to make room.
    std::erase_if(archivos_, [&](const Archivo& a) { return a.nombre == destino; });
    archivos_.push_back({destino, tam ? *tam : 0});
    total_ = 0;
    for (const auto& a : archivos_) total_ += a.tamano;
    actual_ = std::move(*abierto);
    return true;
}

// Deletes the oldest files until `porEscribir` more bytes fit in the total.
void BitacoraSolicitudes::purgar(std::uint64_t porEscribir) {
    // The open file is last in the list, so stopping at one entry spares it even when the total is
    // exceeded.
    while (total_ + porEscribir > o_.maximoTotal && archivos_.size() > 1) {
        const Archivo viejo = archivos_.front();
        if (!plataforma::borrarArchivo(unirRuta(o_.carpeta, nombreArchivoBitacora(viejo.nombre))))
            return;
        total_ -= std::min(total_, viejo.tamano);
        archivos_.erase(archivos_.begin());
    }
}

void BitacoraSolicitudes::escribir(const LineaSolicitud& l) {
    // After a failure, lines are dropped without touching the disk until the retry wait has
    // passed.
    if (!actual_ && fallando_ && steady_clock::now() - ultimoFallo_ < o_.esperaReintento) {
        if (o_.metricas) o_.metricas->lineaNoEscrita();
        return;
    }
    const sys_days dia = floor<days>(l.hora);
    // The line's own time picks the file, so a request from before midnight that arrives late
    // reopens the previous day's.
    if (!actual_ || archivos_.empty() || archivos_.back().nombre.dia != dia) {
        if (!abrir(dia, false)) {
            if (o_.metricas) o_.metricas->lineaNoEscrita();
            return;
        }
    }
    const std::string texto = textoLinea(l);
    // With a maximum of 1000, a 200-byte line after 900 bytes starts a new part. An empty file
    // takes a line of any size, or an oversized one would never find a place.
    if (archivos_.back().tamano > 0 && archivos_.back().tamano + texto.size() > o_.maximoArchivo) {
        if (!abrir(dia, true)) {
            if (o_.metricas) o_.metricas->lineaNoEscrita();
            return;
        }
    }
    purgar(texto.size());
    // Written with the rest of the batch (vaciarLote).
    lote_ += texto;
    ++loteLineas_;
    // Sizes grow before the batch reaches the disk, so the limits already include lines still in
    // memory.
    archivos_.back().tamano += texto.size();
    total_ += texto.size();
}

}  // namespace norvek
