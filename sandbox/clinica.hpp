// The clinic behind the service: patient directory, CUPS catalogue, the
// "Chequeo General" waitlist, scheduled appointments, SOAT requests and stored
// documents. Loaded from the data file, then kept in memory; every operation
// takes the one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvek::sandbox {

using Dia = std::chrono::sys_days;

// What an operation of the clinic answers: the HTTP status and the JSON object.
struct Resultado {
    unsigned estado = 200;
    nlohmann::json cuerpo;
};

// A file received in a multipart request.
struct ArchivoRecibido {
    std::string nombre;  // as the client named it
    std::string_view datos;
};

class Clinica {
public:
    struct Opciones {
        std::filesystem::path datos;    // the JSON data file
        std::filesystem::path almacen;  // where uploaded documents are written
        std::optional<Dia> hoy;         // a fixed "today"; the local date when absent
    };
    static std::expected<std::unique_ptr<Clinica>, std::string> cargar(const Opciones& o);

    // "http://127.0.0.1:PORT" or "https://...": the origin of the document URLs handed out.
    void fijarOrigen(std::string origen);

    nlohmann::json estado() const;

    Resultado disponibilidad(const nlohmann::json& cuerpo) const;
    Resultado registrarEspera(const nlohmann::json& cuerpo);
    Resultado consultarEspera(const nlohmann::json& cuerpo) const;

    Resultado validarPaciente(const nlohmann::json& cuerpo) const;
    Resultado solicitarSoat(const nlohmann::json& cuerpo);
    Resultado eliminarSoat(std::string_view id);

    Resultado procesar(const ArchivoRecibido& archivo,
                       const std::map<std::string, std::string>& campos, bool agendar);
    Resultado subirDocumento(std::string_view tipo, const ArchivoRecibido& archivo);
    // The stored bytes and media type of the document `id` named `nombre`.
    std::optional<std::pair<std::string, std::string>> descargar(std::string_view id,
                                                                 std::string_view nombre) const;

private:
    struct Paciente {
        std::string documento;
        int tipoDocumento = 1;
        std::string nombre;
    };
    struct Procedimiento {
        std::string descripcion;
        bool soatActivo = false;
    };
    struct Bloqueo {
        Dia dia;
        int desde = 0, hasta = 0;  // minutes after midnight, [desde, hasta)
        std::string motivo;
    };
    struct EnEspera {
        long id = 0;
        Paciente paciente;
        Dia dia;
        int minuto = 0;
        std::string observaciones;
        bool gestionada = false;
        std::string registrada;
    };
    struct Cita {
        long id = 0;
        std::string cups;
        Dia dia;
        int minuto = 0;
    };
    struct SolicitudSoat {
        long id = 0;
        Paciente paciente;
        std::string cups, estado;
        std::vector<std::string> urls;
    };
    struct Documento {
        std::string nombre, mime, tipo;
        std::filesystem::path ruta;
    };

    Clinica() = default;
    Dia hoy() const;
    Dia primerDia() const;
    Dia ultimoDia() const;
    std::vector<int> turnos() const;
    const Bloqueo* bloqueoEn(Dia d, int minuto) const;
    const EnEspera* ocupante(Dia d, int minuto) const;
    int libresEn(Dia d) const;
    std::vector<const Paciente*> personas(std::string_view documento) const;
    nlohmann::json datosPaciente(const Paciente& p) const;
    std::optional<std::string> leerDocumentoPropio(std::string_view url, bool& propio) const;
    std::optional<std::string> cupsEn(std::string_view texto) const;
    std::string urlDocumento(const std::string& id, const std::string& nombre) const;

    std::string cliente_, instalacionId_;
    std::optional<Dia> hoyFijo_;
    int inicio_ = 8 * 60, fin_ = 17 * 60, minutosTurno_ = 10, horizonte_ = 21;
    std::map<int, std::string> siglasTipo_;
    std::vector<Paciente> pacientes_;
    std::map<std::string, Procedimiento> cups_;
    std::vector<Bloqueo> bloqueos_;
    std::vector<EnEspera> espera_;
    std::vector<Cita> citas_;
    std::map<long, SolicitudSoat> soat_;
    std::map<std::string, Documento> documentos_;
    long siguienteEspera_ = 1, siguienteCita_ = 1, siguienteSoat_ = 1;
    std::filesystem::path almacen_;
    std::string origen_;
    mutable std::mutex m_;
};

}  // namespace norvek::sandbox
