// Pieces every part of the sandbox shares: the request and answer records and a
// few small text helpers.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvek::sandbox {

using Peticion = boost::beast::http::request<boost::beast::http::string_body>;

// Every route of the service lies under this path.
inline constexpr std::string_view kPrefijoApi = "/api/v1/norvek-ocr/";

// One answer, before it is written.
struct Respuesta {
    unsigned estado = 200;
    std::string tipoContenido = "application/json; charset=utf-8";
    std::string cuerpo;
    std::vector<std::pair<std::string, std::string>> encabezados;  // besides the usual ones
};

// `cuerpo` written as compact JSON.
Respuesta respuestaJSON(unsigned estado, const nlohmann::json& cuerpo);
// The refusal every route uses: {"error": mensaje, "ok": false}.
Respuesta respuestaError(unsigned estado, std::string_view mensaje);

// Compact JSON; bytes that are not UTF-8 are replaced instead of failing.
std::string textoJSON(const nlohmann::json& valor);
bool esUTF8(std::string_view texto);

std::string sha256Hex(std::string_view datos);
std::string hexAleatorio(std::size_t bytes);
std::string minusculas(std::string_view texto);
std::string_view recortar(std::string_view texto);
// The current UTC time as 2025-03-14T09:30:00Z.
std::string momentoUTC();
// The path of a request target, without its query.
std::string_view caminoDe(std::string_view destino);

}  // namespace norvek::sandbox
