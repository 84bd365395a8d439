// A failure that the operating system reported: the Windows error number that
// names it and the system's own text for it. The Linux backends give the
// nearest Windows number, so the portable code tells failures apart the same
// way on both platforms.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "errores/errores.hpp"

namespace norvek::plataforma {

struct FallaSistema {
    std::uint32_t codigo = 0;
    std::string texto;
};

template <class T>
using ResultadoSistema = std::expected<T, FallaSistema>;
using HechoSistema = std::expected<void, FallaSistema>;

inline std::unexpected<FallaSistema> fallaSistema(std::uint32_t codigo, std::string texto) {
    return std::unexpected<FallaSistema>(FallaSistema{codigo, std::move(texto)});
}

// The failure as the program's error: the system's text, exit code 2, and its
// error number.
inline Error errorDe(const FallaSistema& f) {
    return Error::plataforma(f.texto, f.codigo);
}
// The program's own message for a failed step, with the system's text for the
// failure on the next line: the reason stays in the chain, its error number too.
inline Error errorDe(std::string_view mensaje, const FallaSistema& f) {
    return errorDe(f).envolver(std::string(mensaje) + "\n");
}

// Windows error numbers that the portable code looks for.
inline constexpr std::uint32_t kErrorArchivoNoEncontrado = 2;
inline constexpr std::uint32_t kErrorRutaNoEncontrada = 3;
inline constexpr std::uint32_t kErrorAccesoDenegado = 5;
inline constexpr std::uint32_t kErrorParametro = 87;
inline constexpr std::uint32_t kErrorNombreInvalido = 123;
inline constexpr std::uint32_t kErrorYaExiste = 183;
inline constexpr std::uint32_t kErrorCancelado = 1223;
inline constexpr std::uint32_t kErrorServicioNoExiste = 1060;
inline constexpr std::uint32_t kErrorControlNoAceptado = 1061;
inline constexpr std::uint32_t kErrorServicioNoActivo = 1062;
inline constexpr std::uint32_t kErrorSinControlador = 1063;
inline constexpr std::uint32_t kErrorServicioEnEjecucion = 1056;
inline constexpr std::uint32_t kErrorServicioExiste = 1073;
inline constexpr std::uint32_t kErrorObjetoNoEncontrado = 4312;

}  // namespace norvek::plataforma
