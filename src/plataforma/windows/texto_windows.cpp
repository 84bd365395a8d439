/*
 * Converts between UTF-8 and UTF-16 in two passes, one to measure and one to fill, with explicit
 * lengths, so the input needs no final NUL.
 */
#include "plataforma/windows/texto_windows.hpp"

#include <windows.h>

namespace norvek::plataforma::windows {

std::wstring aAncho(std::string_view utf8) {
    // A length of zero is an error to the API, so empty text returns early.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // n counts UTF-16 units, not bytes: "ñ" is two bytes and gives one. If measuring fails, n is 0
    // and the result is empty.
    std::wstring salida(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), salida.data(), n);
    return salida;
}

std::string aUTF8(std::wstring_view ancho) {
    if (ancho.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, ancho.data(), static_cast<int>(ancho.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string salida(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, ancho.data(), static_cast<int>(ancho.size()), salida.data(), n,
                        nullptr, nullptr);
    return salida;
}

}  // namespace norvek::plataforma::windows
