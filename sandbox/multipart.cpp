/*
 * Splits a multipart/form-data body into its parts without copying their contents. limiteMultipart
 * takes the boundary out of the Content-Type and the caller hands it to leerMultipart, which walks
 * the body from one delimiter to the next with a single position and passes each header block to
 * leerEncabezados. The Content-Type and the Content-Disposition both go through partir, which cuts
 * a value into its main word and its parameters. The first error ends the reading and comes back
 * as text, so a partial list is not returned.
 */
#include "multipart.hpp"

#include <map>

#include "comun.hpp"

namespace norvek::sandbox {

namespace {

constexpr auto npos = std::string_view::npos;

// A header value such as `form-data; name="archivo"; filename="a.pdf"`.
struct ValorConParametros {
    std::string principal;                          // lower case
    std::map<std::string, std::string> parametros;  // names in lower case; the first one wins
};

ValorConParametros partir(std::string_view v) {
    ValorConParametros r;
    const auto primero = v.find(';');
    r.principal = minusculas(recortar(v.substr(0, primero)));
    // Each turn starts with i just after a semicolon and leaves it after a later one or at the
    // end, so the loop finishes on malformed input too.
    std::size_t i = primero == npos ? v.size() : primero + 1;
    while (i < v.size()) {
        const auto igual = v.find_first_of("=;", i);
        if (igual == npos || v[igual] == ';') {  // a parameter without value says nothing
            i = igual == npos ? v.size() : igual + 1;
            continue;
        }
        std::string nombre = minusculas(recortar(v.substr(i, igual - i)));
        i = igual + 1;
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        std::string valor;
        if (i < v.size() && v[i] == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                // A backslash escapes only a quote or another backslash. The value "C:\tmp\a.pdf"
                // keeps its backslashes, while "a\"b" gives a"b and its inner quote does not close
                // the value.
                if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\')) ++i;
                valor.push_back(v[i]);
            }
            // The search starts after the quoted text, so a semicolon inside the quotes does not
            // end the parameter. Text between the closing quote and the next semicolon is dropped.
            const auto sig = v.find(';', i);
            i = sig == npos ? v.size() : sig + 1;
        } else {
            const auto sig = v.find(';', i);
            valor = recortar(v.substr(i, sig == npos ? npos : sig - i));
            i = sig == npos ? v.size() : sig + 1;
        }
        r.parametros.emplace(std::move(nombre), std::move(valor));
    }
    return r;
}

int valorHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// filename*=UTF-8''%C3%B3rden.pdf (RFC 8187); nothing for other charsets.
std::optional<std::string> nombreExtendido(std::string_view v) {
    const auto comilla = v.find('\'');
    if (comilla == npos || minusculas(v.substr(0, comilla)) != "utf-8") return std::nullopt;
    const auto segunda = v.find('\'', comilla + 1);
    if (segunda == npos) return std::nullopt;
    std::string s;
    for (std::size_t i = segunda + 1; i < v.size(); ++i) {
        // %C3%B3 gives 12*16+3 = 195 and 11*16+3 = 179, the two UTF-8 bytes of one letter. A %
        // without two hex digits after it stays as plain text.
        if (v[i] == '%' && i + 2 < v.size() && valorHex(v[i + 1]) >= 0 && valorHex(v[i + 2]) >= 0) {
            s.push_back(static_cast<char>(valorHex(v[i + 1]) * 16 + valorHex(v[i + 2])));
            i += 2;
        } else {
            s.push_back(v[i]);
        }
    }
    return s;
}

std::expected<Parte, std::string> leerEncabezados(std::string_view bloque) {
    Parte p;
    bool conNombre = false;
    while (!bloque.empty()) {
        const auto fin = bloque.find("\r\n");
        const std::string_view linea = bloque.substr(0, fin);
        bloque = fin == npos ? std::string_view{} : bloque.substr(fin + 2);
        const auto dos = linea.find(':');
        if (dos == npos) return std::unexpected("encabezado de parte sin ':'");
        const std::string nombre = minusculas(recortar(linea.substr(0, dos)));
        const std::string_view valor = recortar(linea.substr(dos + 1));
        if (nombre == "content-type") {
            p.tipoContenido = valor;
        } else if (nombre == "content-disposition") {
            auto d = partir(valor);
            if (d.principal != "form-data") return std::unexpected("parte que no es form-data");
            if (auto n = d.parametros.find("name"); n != d.parametros.end()) {
                p.nombre = n->second;
                conNombre = true;
            }
            // filename* goes first and wins over filename whatever their order in the header. If
            // its charset is not accepted, nombreArchivo stays empty and the plain filename is
            // used.
            if (auto f = d.parametros.find("filename*"); f != d.parametros.end())
                p.nombreArchivo = nombreExtendido(f->second);
            if (auto f = d.parametros.find("filename"); f != d.parametros.end() && !p.nombreArchivo)
                p.nombreArchivo = f->second;
        }
    }
    if (!conNombre) return std::unexpected("parte sin nombre de campo");
    return p;
}

}  // namespace

std::optional<std::string> limiteMultipart(std::string_view tipoContenido) {
    auto v = partir(tipoContenido);
    if (v.principal != "multipart/form-data") return std::nullopt;
    const auto b = v.parametros.find("boundary");
    if (b == v.parametros.end() || b->second.empty() || b->second.size() > 200) return std::nullopt;
    return b->second;
}

std::expected<std::vector<Parte>, std::string> leerMultipart(std::string_view cuerpo,
                                                             std::string_view limite) {
    const std::string delimitador = "--" + std::string(limite);
    // The line break before a delimiter belongs to the delimiter, not to the data. Searching for
    // both together keeps those two bytes out of the part.
    const std::string separador = "\r\n" + delimitador;
    std::size_t p;
    if (cuerpo.starts_with(delimitador)) {
        p = delimitador.size();
    } else {  // a preamble before the first delimiter is allowed and ignored
        const auto f = cuerpo.find(separador);
        if (f == npos) return std::unexpected("no aparece el delimitador");
        p = f + separador.size();
    }
    std::vector<Parte> partes;
    for (;;) {
        if (cuerpo.substr(p, 2) == "--") return partes;  // closing delimiter
        while (p < cuerpo.size() && (cuerpo[p] == ' ' || cuerpo[p] == '\t')) ++p;
        if (cuerpo.substr(p, 2) != "\r\n") return std::unexpected("delimitador mal terminado");
        p += 2;
        std::string_view encabezados;
        // A blank line right after the delimiter means no headers. It is caught here because the
        // search below would run on into the part's data; leerEncabezados then refuses the empty
        // block for want of a field name.
        if (cuerpo.substr(p, 2) == "\r\n") {
            p += 2;
        } else {
            const auto fin = cuerpo.find("\r\n\r\n", p);
            if (fin == npos) return std::unexpected("encabezados de parte sin terminar");
            encabezados = cuerpo.substr(p, fin - p);
            p = fin + 4;
        }
        auto parte = leerEncabezados(encabezados);
        if (!parte) return std::unexpected(parte.error());
        const auto fin = cuerpo.find(separador, p);
        if (fin == npos) return std::unexpected("falta el delimitador de cierre");
        parte->datos = cuerpo.substr(p, fin - p);
        partes.push_back(std::move(*parte));
        p = fin + separador.size();
    }
}

}  // namespace norvek::sandbox
