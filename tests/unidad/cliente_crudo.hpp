// A raw HTTP/1.1 client for server tests: it sends exactly the bytes it is
// given, so that malformed framing and odd headers can be tried.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "plataforma/posix/falla_posix.hpp"

namespace norvek::pruebas {

struct RespuestaCruda {
    int estado = 0;  // 0 when no status line arrived
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::string cuerpo;
    std::string todo;      // every byte received
    bool cerrada = false;  // the peer closed or reset the connection (not the time limit)
    std::string cabecera(std::string_view nombre) const;
};

class ConexionCruda {
public:
    // `bufferRecepcion` (bytes), when given, caps the socket's receive buffer, so that
    // what the client does not read stays on the server's side.
    explicit ConexionCruda(int puerto, int bufferRecepcion = 0);
    bool conectada() const { return fd_.valido(); }
    void enviar(std::string_view datos);
    // Sends what the socket takes now, without waiting; returns how much (0 when none).
    std::size_t enviarSinEsperar(std::string_view datos);
    void cerrarEscritura();
    // Reads until the peer closes (or `limite`), then parses one answer.
    RespuestaCruda leerHastaCierre(std::chrono::milliseconds limite = std::chrono::seconds(30));
    // Reads until `fin` has arrived (or `limite`); returns what arrived.
    std::string leerHasta(std::string_view fin,
                          std::chrono::milliseconds limite = std::chrono::seconds(10));
    void cerrar();

private:
    plataforma::posix::Descriptor fd_;
    std::string pendiente_;
};

RespuestaCruda analizarRespuesta(const std::string& bytes);

// One request, one answer.
RespuestaCruda pedir(int puerto, std::string_view bytes);
std::string solicitud(std::string_view metodo, std::string_view destino, int puerto,
                      std::vector<std::string> cabeceras = {}, std::string_view cuerpo = "",
                      bool conLargo = true);

}  // namespace norvek::pruebas
