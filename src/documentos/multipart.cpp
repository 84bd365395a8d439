#include "documentos/multipart.hpp"

#include "consola/consola.hpp"
#include "documentos/texto.hpp"
#include "plataforma/aleatorio.hpp"

namespace norvek {

namespace {

// 30 random bytes in hex: 60 characters, within the 70 that a boundary may have.
constexpr std::size_t kBytesLimite = 30;
constexpr std::string_view kTipoPredeterminado = "orden";
constexpr std::string_view kSinAleatorio =
    "No se pudo generar el delimitador multipart: el sistema no entregó bytes aleatorios.";

}  // namespace

Resultado<std::string> nuevoLimiteMultipart() {
    const std::string bytes = plataforma::bytesAleatorios(kBytesLimite);
    if (bytes.size() != kBytesLimite) return falla(Error::plataforma(std::string(kSinAleatorio)));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string limite;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        limite += kHex[b >> 4];
        limite += kHex[b & 0xF];
    }
    return limite;
}

std::string tipoContenidoMultipart(std::string_view limite) {
    return "multipart/form-data; boundary=" + std::string(limite);
}

std::string escaparNombreArchivo(std::string_view nombre) {
    std::string r;
    r.reserve(nombre.size());
    for (const char c : nombre) {
        // A line break would end the part's header and let the name write headers of its own.
        if (c == '\r') {
            r += "%0D";
            continue;
        }
        if (c == '\n') {
            r += "%0A";
            continue;
        }
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r;
}

std::string tipoDocumento(std::string_view tipo) {
    std::string t = enMinusculas(recortar(tipo));
    // Trimming comes first, so a text of blanks also gets the default; " SOAT " gives "soat".
    if (t.empty()) t = kTipoPredeterminado;
    return t;
}

// Ends with the blank line that closes the file part's header, so the file's bytes must follow
// directly. nombreArchivo is escaped here and must arrive unescaped.
std::string inicioSubida(std::string_view limite, std::string_view tipo,
                         std::string_view nombreArchivo) {
    std::string s;
    s += "--";
    s += limite;
    s += "\r\nContent-Disposition: form-data; name=\"tipo\"\r\n\r\n";
    s += tipo;
    s += "\r\n--";
    s += limite;
    s += "\r\nContent-Disposition: form-data; name=\"archivo\"; filename=\"";
    s += escaparNombreArchivo(nombreArchivo);
    s += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    return s;
}

// The leading line break belongs to the delimiter, not to the file, so the content needs none
// added.
std::string cierreSubida(std::string_view limite) {
    return "\r\n--" + std::string(limite) + "--\r\n";
}

std::string codificarSubida(std::string_view limite, std::string_view tipo,
                            std::string_view nombreArchivo, std::string_view contenido) {
    std::string s = inicioSubida(limite, tipo, nombreArchivo);
    s += contenido;
    s += cierreSubida(limite);
    return s;
}

}  // namespace norvek
