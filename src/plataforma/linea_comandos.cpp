/*
 * Converts between an argument list and one command line, in both directions. Quoting and
 * splitting must agree on backslashes, which are special only when a double quote follows them, so
 * both count the run of backslashes before deciding.
 */
#include "plataforma/linea_comandos.hpp"

#include <utility>

namespace norvek::plataforma {

std::string citarArgumento(std::string_view arg) {
    if (arg.empty()) return "\"\"";
    const bool entreComillas = arg.find_first_of(" \t") != std::string_view::npos;
    std::string r;
    r.reserve(arg.size() + 4);
    if (entreComillas) r.push_back('"');
    std::size_t barras = 0;  // backslashes written since the last other character
    for (const char c : arg) {
        if (c == '\\') {
            ++barras;
        } else {
            // The run itself is already written, so this adds as many again plus one to escape the
            // quote: one backslash before a quote comes out as three.
            if (c == '"') r.append(barras + 1, '\\');
            barras = 0;
        }
        r.push_back(c);
    }
    if (entreComillas) {
        r.append(barras, '\\');
        r.push_back('"');
    }
    return r;
}

std::string unirLineaComandos(const std::vector<std::string>& args) {
    std::string linea;
    for (const auto& a : args) {
        // Even an empty first argument leaves two quotes in linea, so the separator is not lost.
        if (!linea.empty()) linea.push_back(' ');
        linea += citarArgumento(a);
    }
    return linea;
}

std::vector<std::string> dividirLineaComandos(std::string_view linea) {
    std::vector<std::string> args;
    std::string actual;
    bool enArgumento = false;  // an argument has begun (an empty "" counts)
    bool entreComillas = false;
    std::size_t i = 0;
    while (i < linea.size()) {
        const char c = linea[i];
        if ((c == ' ' || c == '\t') && !entreComillas) {
            if (enArgumento) args.push_back(std::exchange(actual, {}));
            enArgumento = false;
            ++i;
            continue;
        }
        enArgumento = true;
        if (c == '\\') {
            std::size_t barras = 0;
            while (i < linea.size() && linea[i] == '\\') {
                ++barras;
                ++i;
            }
            if (i < linea.size() && linea[i] == '"') {
                actual.append(barras / 2, '\\');
                // An even run leaves the quote unread, and the next pass takes it as a delimiter.
                // An odd run consumes it: three backslashes and a quote give one backslash and a
                // quote.
                if (barras % 2 == 1) {
                    actual.push_back('"');
                    ++i;
                }
            } else {
                actual.append(barras, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Inside quotes, two double quotes stand for one.
            if (entreComillas && i + 1 < linea.size() && linea[i + 1] == '"') {
                actual.push_back('"');
                // The quoted part stays open after the pair.
                i += 2;
                continue;
            }
            entreComillas = !entreComillas;
            ++i;
            continue;
        }
        actual.push_back(c);
        ++i;
    }
    // An unclosed quote still yields its argument here.
    if (enArgumento) args.push_back(std::move(actual));
    return args;
}

}  // namespace norvek::plataforma
