// Fixed names of the program.
#pragma once

#include <string_view>

#include "constantes/version.hpp"  // generated from version.hpp.in

namespace norvek::constantes {

inline constexpr std::string_view kVersion = NORVEK_VERSION;
inline constexpr std::string_view kNombreServicio = "NorvekOCR";
inline constexpr std::string_view kLineaVersion = "NORVEK-OCR-WINDOWS " NORVEK_VERSION;
inline constexpr std::string_view kUserAgent = "NORVEK-OCR-WINDOWS/" NORVEK_VERSION;
inline constexpr std::string_view kMotor = "NORVEK-OCR";
inline constexpr std::string_view kPrefijoAPI = "/api/v1/norvek-ocr/";
// Where the remote service lives when the configuration names no base URL.
inline constexpr std::string_view kURLBasePredeterminada = "https://api.norvek-ocr.com";
inline constexpr long long kPuertoPredeterminado = 8585;

}  // namespace norvek::constantes
