// A scripted HTTP peer on 127.0.0.1 for client tests: it records each request
// and answers with the raw bytes it was given, late, partly or never. An answer
// with a Content-Length and without "Connection: close" keeps its connection
// open for the next request.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/posix/falla_posix.hpp"

namespace norvek::pruebas {

struct PeticionVista {
    std::string lineaInicial;  // "GET /x HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::string cuerpo;
    bool abandonada = false;  // the client had closed its connection when the answer was due
    int conexion = 0;         // which connection it came on, 1 for the first accepted
    std::string cabecera(
        std::string_view nombre) const;  // first value, case-insensitive; "" if absent
    bool tiene(std::string_view nombre) const;
};

struct Guion {
    std::string respuesta;                 // raw bytes written back
    std::chrono::milliseconds retraso{0};  // before answering
    bool nuncaResponder = false;           // hold the connection open until the server stops
    bool cerrarSinResponder = false;
    // Written `pausa` after `respuesta`: an answer whose end comes later.
    std::string resto;
    std::chrono::milliseconds pausa{0};
};

class ServidorPrueba {
public:
    // `guion` is asked for each request, in order of arrival.
    explicit ServidorPrueba(std::function<Guion(const PeticionVista&)> guion);
    ~ServidorPrueba();
    int puerto() const { return puerto_; }
    std::string url(std::string_view ruta = "/") const;
    std::vector<PeticionVista> peticiones() const;
    // Waits until `n` requests have been answered (or abandoned), at most `limite`.
    bool esperarAtendidas(std::size_t n,
                          std::chrono::milliseconds limite = std::chrono::seconds(30)) const;

    // From now on, answer every request with `respuesta` as soon as its header has
    // come, without reading its body, and then hold the connection open, reading
    // nothing more, until the server stops (as a server refusing an upload may).
    void responderAntesDelCuerpo(std::string respuesta);

    // A complete answer with a JSON body.
    static std::string respuesta(int estado, std::string_view cuerpo, std::string_view extra = "");

private:
    void atender(int fd, int conexion);
    plataforma::posix::Descriptor escucha_;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::thread hilo_;
    std::vector<std::thread> conexiones_;
    mutable std::mutex mu_;
    std::vector<PeticionVista> peticiones_;
    std::atomic<std::size_t> atendidas_{0};
    std::vector<plataforma::posix::Descriptor> abiertos_;  // under mu_
    std::function<Guion(const PeticionVista&)> guion_;
    std::string antesDelCuerpo_;  // under mu_
};

}  // namespace norvek::pruebas
