/*
 * Turns the arguments after the command word into an exit code or an error. The arguments are
 * parsed into a subcommand and its options, each subcommand builds a JSON body, and one shared
 * call encodes it and sends it either straight to the remote service or through the local bridge.
 * Both roads yield the same kind of answer object, which is then shown as JSON or through the
 * subcommand's printer. With no subcommand the interactive wizard takes over and is given that
 * same call to work with.
 */
#include "chequeo/chequeo.hpp"

#include <array>
#include <chrono>
#include <span>

#include "chequeo/asistente.hpp"
#include "chequeo/imprimir.hpp"
#include "chequeo/lectores.hpp"
#include "consola/consola.hpp"
#include "consola/opciones.hpp"
#include "plataforma/consola.hpp"
#include "remoto/caminos.hpp"
#include "remoto/cliente_puente.hpp"
#include "remoto/salida_json.hpp"

namespace norvek {

namespace {

constexpr std::string_view kPalabra = "chequeo-general";

constexpr std::string_view kAyuda =
    "Chequeo General (CUPS 891010): lista de espera con fecha tentativa. No es una cita en TQV.\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe chequeo-general\n"
    "      Asistente: pide el documento, muestra los días y las horas libres y registra.\n"
    "  norvek-ocr-windows.exe chequeo-general registrar --documento N --fecha AAAA-MM-DD "
    "--hora HH:MM\n"
    "      [--tipo-documento T] [--observaciones TEXTO] [--reemplazar] [--json]\n"
    "  norvek-ocr-windows.exe chequeo-general dias [--json]\n"
    "  norvek-ocr-windows.exe chequeo-general horas --fecha AAAA-MM-DD [--json]\n"
    "  norvek-ocr-windows.exe chequeo-general consultar [--documento N]\n"
    "      [--estado vigentes|vencidas|gestionadas|todas] [--desde AAAA-MM-DD] "
    "[--hasta AAAA-MM-DD] [--json]\n"
    "\n"
    "Horario: todos los días de 08:00 a 17:00, turnos de 10 minutos, un paciente por turno.\n";

constexpr std::string_view kNecesitaConsola =
    "El asistente necesita una consola. En modo desatendido use: chequeo-general registrar "
    "--documento N --fecha AAAA-MM-DD --hora HH:MM";
constexpr std::string_view kUseFecha = "Use --fecha AAAA-MM-DD.";
constexpr std::string_view kUseRegistrar =
    "Use --documento (solo números) --fecha AAAA-MM-DD --hora HH:MM.";

// The bridge forwards a registration for up to its time limit; this waits a little longer.
constexpr std::chrono::seconds kPlazoPuente =
    rutaFija(kRutaRegistrar).plazo + std::chrono::seconds(10);
// Standard input is read in chunks of this size by the wizard.
constexpr std::size_t kBuferEntrada = 4096;

// Each name here is matched again by its literal text in analizarChequeo, so an option added to
// the table has no effect until a line there stores it. The kind separates options that carry a
// value from bare switches.
constexpr std::array<DefinicionOpcion, 11> kOpciones{{
    {"documento", TipoOpcion::valor},
    {"tipo-documento", TipoOpcion::valor},
    {"fecha", TipoOpcion::valor},
    {"hora", TipoOpcion::valor},
    {"observaciones", TipoOpcion::valor},
    {"reemplazar", TipoOpcion::interruptor},
    {"estado", TipoOpcion::valor},
    {"desde", TipoOpcion::valor},
    {"hasta", TipoOpcion::valor},
    {"json", TipoOpcion::interruptor},
    {"raw", TipoOpcion::interruptor},
}};

// An empty text passes, so callers must settle the length themselves, as documentoValido and
// conForma do.
bool digitos(std::string_view s) {
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Whether `texto` has the shape of `forma`, where '9' stands for one ASCII
// digit and any other character for itself.
bool conForma(std::string_view texto, std::string_view forma) {
    // Equal lengths come first because the loop indexes both texts with the same i. With
    // "9999-99-99", "2025-3-14" stops here at 9 characters against 10, while "2025/03/14" gets
    // through and fails at index 4.
    if (texto.size() != forma.size()) return false;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const bool esperaDigito = forma[i] == '9';
        if (esperaDigito ? !digitos(texto.substr(i, 1)) : texto[i] != forma[i]) return false;
    }
    return true;
}

using Impresora = void (*)(const Escritor&, const json::Valor&);

// Shows the outcome of one call: its error, or the answer as JSON or through
// the subcommand's printer; a printed answer whose `ok` is not true gives 5.
ResultadoComando mostrarRespuesta(const Resultado<json::Valor>& r, bool comoJSON,
                                  Impresora imprimir) {
    if (!r) return {0, r.error()};
    // In this mode the exit code is whatever imprimirJSON returns; `ok` is not looked at here,
    // unlike the printed form below.
    if (comoJSON) return {imprimirJSON(*r, true), std::nullopt};
    imprimir(salidaEstandar(), *r);
    return {esOk(*r) ? 0 : 5, std::nullopt};
}

// Leaves the member out altogether when the option is empty, so the receiver sees an absent key
// and not an empty string.
void siNoVacio(json::Valor& cuerpo, std::string_view clave, const std::string& valor) {
    if (!valor.empty()) cuerpo[std::string(clave)] = valor;
}

ResultadoComando asistente(const OpcionesChequeo& o) {
    // Checked before anything is read, so an unattended run ends with an input error that points
    // to `registrar` and does not wait for answers.
    if (!plataforma::entradaEsConsola()) return {0, errEntrada(std::string(kNecesitaConsola))};
    const auto lector = lectorEntradaEstandar(kBuferEntrada);
    // Prompts go to standard error, and of the parsed options only the document reaches the
    // wizard. The reader is lent by reference and stays owned here until the wizard returns.
    return asistenteChequeo(*lector, errorEstandar(), llamarChequeo, o.documento);
}

}  // namespace

// The lower bound also shuts out the empty text, which digitos alone would accept.
bool documentoValido(std::string_view texto) {
    return texto.size() >= 3 && texto.size() <= 20 && digitos(texto);
}

bool fechaValida(std::string_view texto) {
    return conForma(texto, "9999-99-99");
}

bool horaValida(std::string_view texto) {
    return conForma(texto, "99:99");
}

Resultado<OrdenChequeo> analizarChequeo(const std::vector<std::string>& args) {
    OrdenChequeo orden;
    std::vector<std::string> resto = args;
    // Only the first argument can be the subcommand. It is taken out before the option reader
    // runs, since otherwise it would count as an unexpected argument. When the line opens with an
    // option, as in "--documento 123", the subcommand stays empty and the wizard is chosen.
    if (!resto.empty() && !resto.front().starts_with("-")) {
        orden.subcomando = resto.front();
        resto.erase(resto.begin());
    }
    OpcionesChequeo& o = orden.opciones;
    LectorOpciones lector(resto, kOpciones);
    std::string_view nombre;
    std::string valor;
    while (lector.siguiente(nombre, valor)) {
        // Values are stored as written, with no check of their shape, and a repeated option
        // overwrites the earlier one. Both "json" and "raw" write the same flag, so the last of
        // them given decides.
        if (nombre == "documento") o.documento = valor;
        if (nombre == "tipo-documento") o.tipoDocumento = valor;
        if (nombre == "fecha") o.fecha = valor;
        if (nombre == "hora") o.hora = valor;
        if (nombre == "observaciones") o.observaciones = valor;
        if (nombre == "reemplazar") o.reemplazar = valor == "true";
        if (nombre == "estado") o.estado = valor;
        if (nombre == "desde") o.desde = valor;
        if (nombre == "hasta") o.hasta = valor;
        if (nombre == "json" || nombre == "raw") o.json = valor == "true";
    }
    // The loop ends alike on a fault, on a stray argument and at the end of the line, so these two
    // checks tell them apart. The fault goes first.
    if (!lector.fallo.empty()) return falla(errOpcionNoValida(kPalabra, lector.fallo));
    if (lector.posicion() < resto.size())
        return falla(errArgumentoNoEsperado(resto[lector.posicion()]));
    return orden;
}

Resultado<json::Valor> chequeoPorPuente(std::string_view urlPuente, std::string_view ruta,
                                        std::string_view cuerpo) {
    // The route name is translated to the bridge's local path through the route table; a name that
    // is not there becomes a platform error before anything is sent.
    const RutaAPI* camino = buscarRuta(ruta);
    if (camino == nullptr)
        return falla(Error::plataforma("ruta sin camino en el puente: " + std::string(ruta)));
    auto r = enviarPuente(std::string(urlPuente) + std::string(camino->local), cuerpo,
                          "application/json", kPlazoPuente);
    // Two failures are kept apart: the bridge could not be reached or did not answer, and, further
    // down, it answered with something other than status 200 and a JSON object.
    if (!r) return falla(errEnvioPuente(r.error(), urlPuente));
    if (r->estado == 200 && r->esObjeto) return std::move(r->objeto);
    return falla(errRespuestaPuente(*r));
}

Resultado<json::Valor> llamarChequeo(std::string_view ruta, const json::Valor& cuerpo) {
    const std::string bytes = json::escribir(cuerpo);
    // The road is chosen per call, so a wizard session that makes several calls chooses again each
    // time. `camino` owns the client and configuration used below and has to outlive the request.
    auto camino = elegirCamino();
    if (!camino) return falla(camino.error());
    if (!camino->directo()) return chequeoPorPuente(camino->urlPuente, ruta, bytes);
    auto r = enviarChequeo(Contexto::fondo(), *camino->cliente, camino->cfg, ruta, bytes);
    if (!r) return falla(r.error());
    return std::move(r->objeto);
}

ResultadoComando comandoChequeo(const std::vector<std::string>& args) {
    auto orden = analizarChequeo(args);
    if (!orden) return {0, orden.error()};
    const std::string& sub = orden->subcomando;
    const OpcionesChequeo& o = orden->opciones;

    // Subcommands are compared exactly, case included. Shape checks come before the call, so a
    // malformed date or hour costs no request; whether the day exists or the slot is free is left
    // to the answer.
    if (sub.empty() || sub == "asistente") return asistente(o);
    if (sub == "dias") {
        // `dias` and `horas` share one route: an empty body asks for the list of days, and a body
        // with `fecha` asks for the hours of that day.
        return mostrarRespuesta(llamarChequeo(kRutaDisponibilidad, json::Valor::object()), o.json,
                                imprimirDias);
    }
    if (sub == "horas") {
        if (!fechaValida(o.fecha)) return {0, errEntrada(std::string(kUseFecha))};
        json::Valor cuerpo = json::Valor::object();
        cuerpo["fecha"] = o.fecha;
        return mostrarRespuesta(llamarChequeo(kRutaDisponibilidad, cuerpo), o.json, imprimirHoras);
    }
    if (sub == "registrar") {
        if (!documentoValido(o.documento) || !fechaValida(o.fecha) || !horaValida(o.hora))
            return {0, errEntrada(std::string(kUseRegistrar))};
        json::Valor cuerpo = json::Valor::object();
        cuerpo["documento"] = o.documento;
        cuerpo["fecha"] = o.fecha;
        cuerpo["hora"] = o.hora;
        // Sent even when false, whereas the two optional texts below are dropped when empty.
        cuerpo["reemplazar"] = o.reemplazar;
        siNoVacio(cuerpo, "tipo_documento", o.tipoDocumento);
        siNoVacio(cuerpo, "observaciones", o.observaciones);
        return mostrarRespuesta(llamarChequeo(kRutaRegistrar, cuerpo), o.json, imprimirRegistro);
    }
    if (sub == "consultar") {
        // Every filter is optional and goes out as typed, with no shape check. Without filters the
        // body is an empty object.
        json::Valor cuerpo = json::Valor::object();
        siNoVacio(cuerpo, "documento", o.documento);
        siNoVacio(cuerpo, "estado", o.estado);
        siNoVacio(cuerpo, "desde", o.desde);
        siNoVacio(cuerpo, "hasta", o.hasta);
        return mostrarRespuesta(llamarChequeo(kRutaConsultar, cuerpo), o.json,
                                imprimirAsignaciones);
    }
    if (sub == "help" || sub == "ayuda") {
        salidaEstandar()(kAyuda);
        return {0, std::nullopt};
    }
    // An unknown subcommand prints the same help, but on standard error and with the input-error
    // code, so a script can tell it from a help request, which ends with 0.
    errorEstandar()(kAyuda);
    return {codigoDeTipo(TipoError::entrada), std::nullopt};
}

}  // namespace norvek
