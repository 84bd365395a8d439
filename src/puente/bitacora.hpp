// The request log: one JSON line per forwarded request, in daily files of the
// `registros` folder next to the configuration, kept 30 days and 100 MB in all.
//
// The bridge hands each line over as plain values to a bounded queue that
// never waits and never allocates; one writer thread formats and writes them.
// A line that finds the queue full is dropped and counted. Writing that fails
// (no folder, a full disk) never reaches the bridge: it is said once, and the
// writer tries again now and then until it works.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plataforma/anexos.hpp"
#include "puente/metricas.hpp"

namespace norvek {

inline constexpr std::string_view kCarpetaBitacora = "registros";

// The log folder of a configuration path: `registros` in the same folder.
std::string carpetaBitacora(std::string_view rutaConfig);

// One forwarded request as the log keeps it. Never a body, a query, a header
// other than the idempotency key, or anything of the configuration.
struct LineaSolicitud {
    std::chrono::system_clock::time_point hora;                   // when the answer was written
    std::uint16_t ruta = kMetricaNinguna;                         // as counted in the metrics
    std::uint16_t estado = 0;                                     // the local answer's status
    bool llamada = false;                                         // a remote call was made
    ResultadoLlamada resultado = ResultadoLlamada::sinRespuesta;  // of the last one
    std::uint16_t estadoRemoto = 0;                               // its status; 0 without an answer
    std::uint32_t duracionMs = 0;
    std::uint64_t bytesEntrada = 0;  // body bytes received from the client
    std::uint64_t bytesSalida = 0;   // body bytes answered to it
    std::uint8_t largoClave = 0;
    std::array<char, 128> clave{};

    // Keeps the client's idempotency key when it matches the operation-key
    // pattern; anything else is left out of the log.
    void ponerClave(std::string_view k);
    std::string_view verClave() const { return {clave.data(), largoClave}; }
};

// The line: a JSON object, keys in ascending byte order, then a line feed.
std::string textoLinea(const LineaSolicitud& l);

// A file of the log: "solicitudes-AAAA-MM-DD.jsonl", and for the parts a day
// needs past the size of one file, "solicitudes-AAAA-MM-DD.N.jsonl" (N from 1).
struct NombreBitacora {
    std::chrono::sys_days dia;
    unsigned parte = 0;
    auto operator<=>(const NombreBitacora&) const = default;
};
std::string nombreArchivoBitacora(const NombreBitacora& n);
std::optional<NombreBitacora> leerNombreBitacora(std::string_view nombre);

// A bounded queue of many producers and one consumer, without locks: each place
// has a sequence number that says whose turn it is (after D. Vyukov). Its places
// are allocated once, when it is made.
template <class T>
class ColaAcotada {
public:
    // `capacidad` is rounded up to a power of two.
    explicit ColaAcotada(std::size_t capacidad) {
        std::size_t n = 1;
        while (n < capacidad) n <<= 1;
        mascara_ = n - 1;
        lugares_ = std::make_unique<Lugar[]>(n);
        for (std::size_t i = 0; i < n; ++i) lugares_[i].turno.store(i, std::memory_order_relaxed);
    }
    // False when full.
    bool poner(const T& v) {
        std::size_t pos = entrada_.load(std::memory_order_relaxed);
        for (;;) {
            Lugar& l = lugares_[pos & mascara_];
            const std::size_t turno = l.turno.load(std::memory_order_acquire);
            const auto dif = static_cast<std::ptrdiff_t>(turno) - static_cast<std::ptrdiff_t>(pos);
            if (dif == 0) {
                if (entrada_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    l.valor = v;
                    l.turno.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (dif < 0) {
                return false;
            } else {
                pos = entrada_.load(std::memory_order_relaxed);
            }
        }
    }
    // From the one consumer only. False when empty.
    bool sacar(T& v) {
        const std::size_t pos = salida_;
        Lugar& l = lugares_[pos & mascara_];
        const std::size_t turno = l.turno.load(std::memory_order_acquire);
        if (static_cast<std::ptrdiff_t>(turno) - static_cast<std::ptrdiff_t>(pos + 1) < 0)
            return false;
        v = l.valor;
        salida_ = pos + 1;
        l.turno.store(pos + mascara_ + 1, std::memory_order_release);
        return true;
    }

private:
    struct Lugar {
        std::atomic<std::size_t> turno{0};
        T valor{};
    };
    std::unique_ptr<Lugar[]> lugares_;
    std::size_t mascara_ = 0;
    alignas(64) std::atomic<std::size_t> entrada_{0};
    alignas(64) std::size_t salida_ = 0;
};

struct OpcionesBitacora {
    std::string carpeta;
    std::size_t capacidad = 2048;                     // lines waiting at most
    std::uint64_t maximoTotal = 100ull << 20;         // all the files together
    std::uint64_t maximoArchivo = 10ull << 20;        // one file; past it the day gets a new part
    int dias = 30;                                    // today and the 29 days before it are kept
    std::chrono::milliseconds esperaReintento{1000};  // between attempts while writing fails
    // How often the writer takes what has been queued (sooner when the queue fills).
    std::chrono::milliseconds intervalo{200};
    Metricas* metricas = nullptr;  // counts the lines lost; may be none
    // Called from the writer's thread, with the system's text, when writing
    // fails after it worked (or at the first attempt); not again until it has
    // worked once more.
    std::function<void(const std::string&)> alFallar;
    // The date of the file opened at start; the system clock unless a test sets it.
    std::function<std::chrono::system_clock::time_point()> reloj;
};

class BitacoraSolicitudes {
public:
    // Starts the writer, which opens today's file at once (so that a folder that
    // cannot be written is told at start).
    explicit BitacoraSolicitudes(OpcionesBitacora o);
    // Writes what is queued, then stops the writer.
    ~BitacoraSolicitudes();
    BitacoraSolicitudes(const BitacoraSolicitudes&) = delete;
    BitacoraSolicitudes& operator=(const BitacoraSolicitudes&) = delete;

    // Queues one line; never waits. A full queue drops it (counted).
    void anotar(const LineaSolicitud& l);
    // Waits until every line queued so far has been written or given up, at most `limite`.
    bool esperarVacia(std::chrono::milliseconds limite);

private:
    struct Archivo {
        NombreBitacora nombre;
        std::uint64_t tamano = 0;
    };
    void trabajar();
    void escribir(const LineaSolicitud& l);
    bool abrir(std::chrono::sys_days dia, bool parteNueva);
    void purgar(std::uint64_t porEscribir);
    void fallar(const plataforma::FallaSistema& f);
    void vaciarLote();
    void despertar();

    OpcionesBitacora o_;
    ColaAcotada<LineaSolicitud> cola_;
    std::atomic<std::uint64_t> anotadas_{0};
    std::atomic<std::uint64_t> hechas_{0};
    std::atomic<bool> urgente_{false};
    std::atomic<bool> parar_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    // The writer's own state.
    std::unique_ptr<plataforma::ArchivoAnexo> actual_;
    std::vector<Archivo> archivos_;  // ours in the folder, oldest first; the open one last
    std::uint64_t total_ = 0;
    bool fallando_ = false;
    std::string lote_;  // lines formatted for the open file, not written yet
    std::uint64_t loteLineas_ = 0;
    std::chrono::steady_clock::time_point ultimoFallo_{};
    std::thread hilo_;
};

}  // namespace norvek
