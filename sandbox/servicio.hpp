// The remote API itself: credential check, route table, the operations register
// behind `Idempotency-Key`, and the public download of stored documents.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "clinica.hpp"
#include "comun.hpp"

namespace norvek::sandbox {

class Servicio {
public:
    Servicio(Clinica& clinica, std::string token);

    // Answers one complete request (never a /_control one). Safe to call from many threads.
    Respuesta atender(const Peticion& p);

    struct Ruta;

private:
    // One request carried out under an operation key.
    struct Operacion {
        std::string huella;  // digest of what was asked, to tell a retry from a reuse
        std::string metodo, ruta, creada, terminada;
        bool enCurso = true;
        unsigned estado = 0;
        std::string tipoContenido, cuerpo;
    };

    bool autorizado(const Peticion& p) const;
    Respuesta unaVez(const Peticion& p, const Ruta& ruta, std::string_view argumento);
    Respuesta documento(const Peticion& p, std::string_view resto) const;

    Respuesta estado(const Peticion& p, std::string_view);
    Respuesta operacion(const Peticion& p, std::string_view clave);
    Respuesta procesar(const Peticion& p, std::string_view);
    Respuesta procesarYAgendar(const Peticion& p, std::string_view);
    Respuesta subirDocumento(const Peticion& p, std::string_view);
    Respuesta disponibilidad(const Peticion& p, std::string_view);
    Respuesta registrar(const Peticion& p, std::string_view);
    Respuesta consultar(const Peticion& p, std::string_view);
    Respuesta validarPaciente(const Peticion& p, std::string_view);
    Respuesta solicitudSoat(const Peticion& p, std::string_view);
    Respuesta eliminarSoat(const Peticion& p, std::string_view id);

    Respuesta documentoProcesado(const Peticion& p, bool agendar);

    Clinica& clinica_;
    const std::string token_;
    std::mutex mOperaciones_;
    std::map<std::string, Operacion, std::less<>> operaciones_;
};

}  // namespace norvek::sandbox
