#include "main/despacho.hpp"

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

constexpr std::string_view kUso =
    "NORVEK-OCR para Windows Server 1.0.4\n"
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

bool esPalabraAyuda(std::string_view p) {
    return p == "-h" || p == "/?" || p == "ayuda" || p == "--help";
}
bool esPalabraVersion(std::string_view p) {
    return p == "version" || p == "-version" || p == "--version";
}

}  // namespace

std::string textoUso() {
    return formato(kUso, {constantes::kNombreServicio});
}

ResultadoComando comandoPredeterminado() {
    auto o = analizar("instalar", {});
    if (!o) return {0, o.error()};
    return comandoInstalar(*o);
}

ResultadoComando ejecutar(const std::vector<std::string>& args) {
    if (args.empty()) return comandoPredeterminado();
    const std::string& palabra = args[0];
    const std::vector<std::string> resto(args.begin() + 1, args.end());

    if (esPalabraAyuda(palabra)) {
        plataforma::escribirSalida(textoUso());
        return {};
    }
    if (esPalabraVersion(palabra)) {
        plataforma::escribirSalida(std::string(constantes::kLineaVersion) + "\n");
        return {};
    }
    if (palabra == "soat") return comandoSoat(resto);
    if (palabra == "subir") return comandoSubir(resto);
    if (palabra == "chequeo-general") return comandoChequeo(resto);

    auto o = analizar(palabra, resto);
    if (!o) return {0, o.error()};

    if (palabra == "serve") return comandoServe(*o);
    if (palabra == "servicio") return comandoServe(*o);
    if (palabra == "status") return comandoStatus(*o);
    if (palabra == "doctor") return comandoDoctor(*o);
    if (palabra == "instalar") return comandoInstalar(*o);
    if (palabra == "desinstalar") return comandoDesinstalar(*o);

    plataforma::escribirError(textoUso());
    return {2, std::nullopt};
}

int codigoFinal(const ResultadoComando& r) {
    if (!r.error) return r.numero;
    if (esInterrumpida(*r.error)) {
        plataforma::escribirError(std::string(textos::kInterrumpida) + "\n");
        return 130;
    }
    plataforma::escribirError(r.error->mensaje() + "\n");
    return codigoSalida(*r.error);
}

int principal(const std::vector<std::string>& args) {
    const auto servicio = ejecutarComoServicioSiCorresponde();
    if (servicio.fueServicio) return servicio.error ? 1 : 0;
    return codigoFinal(ejecutar(args));
}

}  // namespace norvek
