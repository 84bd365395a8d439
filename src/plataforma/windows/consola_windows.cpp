#include <windows.h>

#include "plataforma/consola.hpp"
#include "plataforma/windows/texto_windows.hpp"

namespace norvek::plataforma {

namespace {
// A console gets wide characters; a redirected handle gets the UTF-8 bytes as they are.
void escribir(DWORD cual, std::string_view texto) {
    HANDLE h = GetStdHandle(cual);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || texto.empty()) return;
    DWORD modo = 0;
    if (GetConsoleMode(h, &modo)) {
        const std::wstring ancho = windows::aAncho(texto);
        const wchar_t* p = ancho.data();
        std::size_t resta = ancho.size();
        while (resta > 0) {
            DWORD escritos = 0;
            DWORD pedir = resta > 16384 ? 16384 : static_cast<DWORD>(resta);
            // A surrogate pair is never split between two writes.
            if (pedir < resta && IS_HIGH_SURROGATE(p[pedir - 1])) --pedir;
            if (!WriteConsoleW(h, p, pedir, &escritos, nullptr) || escritos == 0) return;
            p += escritos;
            resta -= escritos;
        }
        return;
    }
    while (!texto.empty()) {
        DWORD escritos = 0;
        const DWORD pedir =
            texto.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(texto.size());
        if (!WriteFile(h, texto.data(), pedir, &escritos, nullptr) || escritos == 0) return;
        texto.remove_prefix(escritos);
    }
}
}  // namespace

void escribirSalida(std::string_view texto) {
    escribir(STD_OUTPUT_HANDLE, texto);
}
void escribirError(std::string_view texto) {
    escribir(STD_ERROR_HANDLE, texto);
}

}  // namespace norvek::plataforma

namespace norvek::plataforma {

bool entradaEsConsola() {
    DWORD modo = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &modo) != 0;
}

std::string leerEntrada(std::size_t maximo) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || maximo == 0) return {};
    DWORD modo = 0;
    if (GetConsoleMode(h, &modo)) {
        // A console hands out UTF-16 units, each at most three UTF-8 bytes (a pair four): a
        // third of the room, less the byte a pair completed below may add, keeps the UTF-8
        // within `maximo`.
        std::wstring ancho(maximo > 3 ? (maximo - 1) / 3 : 1, L'\0');
        DWORD leidos = 0;
        if (!ReadConsoleW(h, ancho.data(), static_cast<DWORD>(ancho.size()), &leidos, nullptr))
            return {};
        ancho.resize(leidos);
        // A character outside the BMP whose second half did not fit comes whole.
        if (!ancho.empty() && IS_HIGH_SURROGATE(ancho.back())) {
            wchar_t bajo = 0;
            DWORD otro = 0;
            if (ReadConsoleW(h, &bajo, 1, &otro, nullptr) && otro == 1) ancho.push_back(bajo);
        }
        // Ctrl+Z at the start of a line ends the input, as it does for other console programs.
        if (!ancho.empty() && ancho.front() == L'\x1a') return {};
        return windows::aUTF8(ancho);
    }
    std::string buf(maximo, '\0');
    DWORD leidos = 0;
    if (!ReadFile(h, buf.data(), static_cast<DWORD>(maximo), &leidos, nullptr)) return {};
    buf.resize(leidos);
    return buf;
}

}  // namespace norvek::plataforma

namespace norvek::plataforma {

namespace {

constexpr wchar_t kInterrumpir = 0x03;  // Ctrl+C
constexpr wchar_t kFinEntrada = 0x1A;   // Ctrl+Z
constexpr wchar_t kRetroceso = 0x08;
constexpr wchar_t kBorrar = 0x7F;

// The console's input mode as it was, put back on every way out.
class ModoRestaurable {
public:
    ModoRestaurable(HANDLE h, DWORD anterior) : h_(h), anterior_(anterior) {}
    ~ModoRestaurable() { SetConsoleMode(h_, anterior_); }
    ModoRestaurable(const ModoRestaurable&) = delete;
    ModoRestaurable& operator=(const ModoRestaurable&) = delete;

private:
    HANDLE h_;
    DWORD anterior_;
};

}  // namespace

std::optional<std::string> leerLineaOculta(std::string_view pregunta, std::size_t maximo) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    DWORD anterior = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &anterior))
        return std::nullopt;
    // Key by key and without echo (echo exists only with line input). Without
    // processed input, Ctrl+C is a character in the buffer instead of a signal
    // that would end the process with the echo still off. Set before the
    // question is shown, so that nothing typed after it is ever echoed.
    const DWORD oculto = anterior & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                                        ENABLE_PROCESSED_INPUT);
    if (!SetConsoleMode(h, oculto)) return std::nullopt;
    const ModoRestaurable restaurar(h, anterior);

    escribirError(pregunta);
    std::wstring ancho;
    for (;;) {
        wchar_t c = 0;
        DWORD leidos = 0;
        if (!ReadConsoleW(h, &c, 1, &leidos, nullptr) || leidos == 0 || c == kInterrumpir ||
            c == kFinEntrada) {
            escribirError("\n");
            return std::nullopt;
        }
        if (c == L'\r' || c == L'\n') break;
        if (c == kRetroceso || c == kBorrar) {
            if (!ancho.empty() && IS_LOW_SURROGATE(ancho.back())) ancho.pop_back();
            if (!ancho.empty()) ancho.pop_back();
        } else if (ancho.size() <= maximo) {
            ancho.push_back(c);
        }
    }
    escribirError("\n");
    std::string texto = windows::aUTF8(ancho);
    if (texto.size() > maximo + 1) texto.resize(maximo + 1);
    return texto;
}

}  // namespace norvek::plataforma
