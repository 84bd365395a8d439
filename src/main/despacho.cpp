/*
 * Turns the command line into one command run, and its result into the process exit code.
 * principal first checks whether the process ran as the service; if not, ejecutar looks the first
 * word up in kComandos and correr runs that entry, with parsed options or raw arguments. A command
 * hands back a number or an error, and codigoFinal prints the error, so commands can return one
 * without printing it.
 */
#include "main/despacho.hpp"

#include <algorithm>

#include "chequeo/chequeo.hpp"
#include "constantes/constantes.hpp"
#include "documentos/subir.hpp"
#include "instalador/instalador.hpp"
#include "main/estado.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/punto_entrada.hpp"
#include "servicio/servicio.hpp"
#include "soat/soat.hpp"

namespace norvek {

namespace {

// textoUso puts the service name in place of %s, so print this text through that function.
constexpr std::string_view kUso =
    "NORVEK-OCR para Windows Server " NORVEK_VERSION
    "\n"
    "\n"
    "Sin argumentos (doble clic), el programa se instala y registra el servicio %s con inicio "
    "automático.\n"
    "\n"
    "Uso:\n"
    "  norvek-ocr-windows.exe instalar   [--url URL] [--puerto N] [--proxy URL] [--silencioso]\n"
    "  norvek-ocr-windows.exe desinstalar [--borrar-config] [--silencioso]\n"
    "  norvek-ocr-windows.exe status | doctor [--raw]\n"
    "  norvek-ocr-windows.exe serve      [--puerto N]\n"
    "  norvek-ocr-windows.exe chequeo-general [registrar|dias|horas|consultar|ayuda] ...\n"
    "      Chequeo General (CUPS 891010): lista de espera con fecha tentativa (sin subcomando: "
    "asistente).\n"
    "  norvek-ocr-windows.exe soat [registrar|validar-paciente|ayuda] ...\n"
    "      SOAT: solicitud con orden, autorización y documento SOAT (sin subcomando: asistente).\n"
    "  norvek-ocr-windows.exe subir <archivo> [--tipo orden|autorizacion|soat|general] [--json]\n"
    "      Sube una orden médica, autorización o documento y entrega la URL accesible.\n"
    "  norvek-ocr-windows.exe --version\n";

ResultadoComando mostrarUso(const std::vector<std::string>&) {
    plataforma::escribirSalida(textoUso());
    return {};
}

ResultadoComando mostrarVersion(const std::vector<std::string>&) {
    plataforma::escribirSalida(std::string(constantes::kLineaVersion) + "\n");
    return {};
}

// Every command of the program. `servicio` is the word on the command line the
// service is registered with; typed at a console it is `serve`.
constexpr std::array<Comando, 10> kComandos{{
    {{"-h", "/?", "ayuda", "--help"}, {}, nullptr, mostrarUso},
    {{"version", "-version", "--version"}, {}, nullptr, mostrarVersion},
    {{"instalar"}, kOpcionesComunes, comandoInstalar, nullptr},
    {{"desinstalar"}, kOpcionesComunes, comandoDesinstalar, nullptr},
    {{"status"}, kOpcionesComunes, comandoStatus, nullptr},
    {{"doctor"}, kOpcionesComunes, comandoDoctor, nullptr},
    {{"serve", "servicio"}, kOpcionesComunes, comandoServe, nullptr},
    {{"chequeo-general"}, {}, nullptr, comandoChequeo},
    {{"soat"}, {}, nullptr, comandoSoat},
    {{"subir"}, {}, nullptr, comandoSubir},
}};

// An entry without conArgumentos must have conOpciones set, as it is called unchecked. The 0
// beside a parse error is not the exit code: codigoFinal looks at the error first.
ResultadoComando correr(const Comando& c, std::string_view palabra,
                        const std::vector<std::string>& resto) {
    if (c.conArgumentos != nullptr) return c.conArgumentos(resto);
    auto o = analizar(palabra, resto, c.opciones);
    if (!o) return {0, o.error()};
    return c.conOpciones(*o);
}

}  // namespace

// Unused places in palabras are empty, so without the first test an empty argument would match the
// version entry, which fills three of its four places.
bool Comando::nombradoPor(std::string_view palabra) const {
    return !palabra.empty() && std::ranges::find(palabras, palabra) != palabras.end();
}

std::span<const Comando> comandos() {
    return kComandos;
}

const Comando* buscarComando(std::string_view palabra) {
    const auto it =
        std::ranges::find_if(kComandos, [&](const Comando& c) { return c.nombradoPor(palabra); });
    // The pointer leads into the constant table, so it stays valid for the whole run. If two
    // entries shared a word, the earlier one would win.
    return it == kComandos.end() ? nullptr : &*it;
}

std::string textoUso() {
    return formato(kUso, {constantes::kNombreServicio});
}

// The program started without arguments (a double click) installs.
ResultadoComando comandoPredeterminado() {
    // The lookup is dereferenced unchecked, so the table must keep the word instalar.
    return correr(*buscarComando("instalar"), "instalar", {});
}

ResultadoComando ejecutar(const std::vector<std::string>& args) {
    if (args.empty()) return comandoPredeterminado();
    const std::string& palabra = args[0];
    const std::vector<std::string> resto(args.begin() + 1, args.end());
    if (const Comando* c = buscarComando(palabra)) return correr(*c, palabra, resto);

    // An unknown word: a fault in the options that follow it is reported first.
    auto o = analizar(palabra, resto, kOpcionesComunes);
    if (!o) return {0, o.error()};
    plataforma::escribirError(textoUso());
    // No error is set because the usage text is already the message; only the code for input
    // errors is passed on.
    return {codigoDeTipo(TipoError::entrada), std::nullopt};
}

int codigoFinal(const ResultadoComando& r) {
    if (!r.error) return r.numero;
    if (esInterrumpida(*r.error)) {
        plataforma::escribirError(std::string(textos::kInterrumpida) + "\n");
        // An interruption gets a fixed text and code, bypassing both the error's own message and
        // codigoSalida.
        return 130;
    }
    plataforma::escribirError(r.error->mensaje() + "\n");
    return codigoSalida(*r.error);
}

int principal(const std::vector<std::string>& args) {
    // Has to come before dispatching: a service run ends here with 0 or 1, and its arguments never
    // reach ejecutar.
    const auto servicio = ejecutarComoServicioSiCorresponde();
    if (servicio.fueServicio) return servicio.error ? 1 : 0;
    return codigoFinal(ejecutar(args));
}

}  // namespace norvek
