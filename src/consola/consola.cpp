/*
 * Gives the program its console writers and its line readers. Standard input and a fixed text
 * share one reader, which joins the chunks of a source function into lines.
 */
#include "consola/consola.hpp"

#include <utility>

#include "plataforma/consola.hpp"

namespace norvek {

namespace {

class LectorPorTrozos : public LectorLineas {
public:
    using Fuente = std::function<std::string()>;
    explicit LectorPorTrozos(Fuente f) : fuente_(std::move(f)) {}

    // Chunks need not match lines: "ab" followed by "c\nd" returns "abc\n", line break included,
    // and keeps "d" for the next call.
    LineaLeida leer() override {
        for (;;) {
            const auto fin = pendiente_.find('\n');
            if (fin != std::string::npos) {
                LineaLeida l{pendiente_.substr(0, fin + 1), false};
                pendiente_.erase(0, fin + 1);
                return l;
            }
            // The exchange empties the buffer, so an unterminated last line is delivered once, and
            // later calls return an empty text with the end mark.
            if (terminado_) return LineaLeida{std::exchange(pendiente_, {}), true};
            std::string trozo = fuente_();
            // An empty chunk means the end; the source is not asked again.
            if (trozo.empty()) terminado_ = true;
            pendiente_ += trozo;
        }
    }

private:
    Fuente fuente_;
    std::string pendiente_;
    bool terminado_ = false;
};

}  // namespace

Escritor salidaEstandar() {
    return [](std::string_view t) { plataforma::escribirSalida(t); };
}
Escritor errorEstandar() {
    return [](std::string_view t) { plataforma::escribirError(t); };
}

std::unique_ptr<LectorLineas> lectorEntradaEstandar(std::size_t bufer) {
    return std::make_unique<LectorPorTrozos>([bufer] { return plataforma::leerEntrada(bufer); });
}

std::unique_ptr<LectorLineas> lectorDeTexto(std::string texto) {
    // Hands over the whole text once, then the empty chunk that ends the reading.
    return std::make_unique<LectorPorTrozos>([t = std::move(texto), dado = false]() mutable {
        if (dado) return std::string();
        dado = true;
        return std::move(t);
    });
}

std::string recortar(std::string_view s) {
    auto blanco = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
    while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace norvek
