// The command line: the common options, the parsers of the commands with
// options of their own, the integer syntax and the quoting of values.
//
// The input is the argument list, NUL-separated; the first argument is the
// command word. Beyond not failing, an accepted common option set must come
// back equal when written out again as options, an accepted port lies in
// range, integers read back from their decimal form, and a quoted value is
// one printable, valid UTF-8 line between double quotes.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chequeo/chequeo.hpp"
#include "consola/opciones.hpp"
#include "documentos/subir.hpp"
#include "soat/soat.hpp"

namespace {

using Args = std::vector<std::string>;

[[noreturn]] void fallar(const char* que, std::string_view detalle) {
    std::fprintf(stderr, "opciones: %s\n%.*s\n", que, static_cast<int>(detalle.size()),
                 detalle.data());
    std::abort();
}

Args partir(std::string_view texto) {
    Args args;
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        const auto fin = texto.find('\0', inicio);
        if (fin == std::string_view::npos) {
            args.emplace_back(texto.substr(inicio));
            break;
        }
        args.emplace_back(texto.substr(inicio, fin - inicio));
        inicio = fin + 1;
    }
    return args;
}

// The common options written back in the option syntax.
Args escribirOpciones(const norvek::opcionesComunes& o) {
    return {"--url=" + o.url,
            "-proxy=" + o.proxy,
            "--puerto",
            std::to_string(o.puerto),
            std::string("--silencioso=") + (o.silencioso ? "true" : "false"),
            std::string("--borrar-config=") + (o.borrarConfig ? "1" : "0"),
            std::string("-raw=") + (o.raw ? "T" : "F")};
}

void comprobarEntero(const std::string& s) {
    const auto e = norvek::leerEntero(s);
    if (e.error.empty()) {
        const auto otra = norvek::leerEntero(std::to_string(e.valor));
        if (!otra.error.empty() || otra.valor != e.valor) fallar("entero sin ida y vuelta", s);
    } else if (e.error != "parse error" && e.error != "value out of range") {
        fallar("error de entero desconocido", s);
    }
    // Plain decimal digits, without the leading 0 that means octal, read as in C++.
    std::string_view cuerpo = s;
    if (!cuerpo.empty() && cuerpo[0] == '-') cuerpo.remove_prefix(1);
    if (cuerpo.empty() || cuerpo[0] < '1' || cuerpo[0] > '9' ||
        cuerpo.find_first_not_of("0123456789") != std::string_view::npos)
        return;
    long long v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        if (e.error != "value out of range") fallar("rango de entero distinto", s);
    } else if (!e.error.empty() || e.valor != v) {
        fallar("entero decimal distinto", s);
    }
}

void comprobarCita(const std::string& s) {
    const std::string c = norvek::citar(s);
    if (c.size() < 2 || c.front() != '"' || c.back() != '"') fallar("cita sin comillas", c);
    bool soloImprimible = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') soloImprimible = false;
    }
    if (soloImprimible && c != "\"" + s + "\"") fallar("cita de texto imprimible", c);
    for (std::size_t i = 1; i + 1 < c.size(); ++i) {
        const auto b = static_cast<unsigned char>(c[i]);
        if (b < 0x20 || b == 0x7F) fallar("control sin escapar en la cita", c);
        if (b == '"' && c[i - 1] != '\\') fallar("comilla sin escapar en la cita", c);
        if (b >= 0x80) {
            // A sequence is copied only when it is valid UTF-8.
            std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
            if (n == 0 || i + n > c.size() - 1) fallar("UTF-8 inválido en la cita", c);
            for (std::size_t k = 1; k < n; ++k) {
                if ((static_cast<unsigned char>(c[i + k]) & 0xC0) != 0x80)
                    fallar("UTF-8 inválido en la cita", c);
            }
            i += n - 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const Args todos = partir(std::string_view(reinterpret_cast<const char*>(datos), largo));
    const std::string& palabra = todos.front();
    const Args resto(todos.begin() + 1, todos.end());

    // What the dispatcher does with the word: the commands with options of their
    // own take the rest; the others take the common options.
    if (palabra == "soat") {
        (void)norvek::analizarSoat(resto);
    } else if (palabra == "subir") {
        (void)norvek::analizarSubir(resto);
    } else if (palabra == "chequeo-general") {
        (void)norvek::analizarChequeo(resto);
    } else {
        const auto o = norvek::analizar(palabra, resto);
        if (o) {
            if (o->puerto < 1 || o->puerto > 65535) fallar("puerto fuera de rango aceptado", "");
            const auto otra = norvek::analizar(palabra, escribirOpciones(*o));
            if (!otra) fallar("las opciones escritas no se leen", otra.error().mensaje());
            if (!(*otra == *o)) fallar("las opciones escritas se leen distintas", o->url);
        } else if (o.error().mensaje().empty()) {
            fallar("error sin mensaje", palabra);
        }
        (void)norvek::leerPuertoServicio(resto, 8585);
    }

    for (const auto& a : todos) {
        comprobarEntero(a);
        comprobarCita(a);
    }
    return 0;
}
