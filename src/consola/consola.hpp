// Console helpers of the operator commands: a line reader and the writer the
// wizards and printers write to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvek {

// Where a command writes text (standard output, standard error, or a test's buffer).
using Escritor = std::function<void(std::string_view)>;

Escritor salidaEstandar();
Escritor errorEstandar();

// One line as read: its text up to and including the line break, and whether
// the input ended (then the text may be a last line without its break, or empty).
struct LineaLeida {
    std::string texto;
    bool fin = false;
};

class LectorLineas {
public:
    virtual ~LectorLineas() = default;
    virtual LineaLeida leer() = 0;
};

// Lines from standard input, read in chunks of `bufer` bytes.
std::unique_ptr<LectorLineas> lectorEntradaEstandar(std::size_t bufer = 4096);
// Lines from a fixed text (tests and scripted input).
std::unique_ptr<LectorLineas> lectorDeTexto(std::string texto);

// Removes spaces, tabs, line breaks and the other ASCII white space at both ends.
std::string recortar(std::string_view s);

}  // namespace norvek
