// Reading multipart/form-data bodies (RFC 7578) as browsers and HTTP clients send them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvek::sandbox {

struct Parte {
    std::string nombre;                        // the form field's name
    std::optional<std::string> nombreArchivo;  // present only for file parts
    std::string tipoContenido;                 // the part's own Content-Type, empty when absent
    std::string_view datos;                    // points into the body that was read
};

// The boundary of a "multipart/form-data; boundary=..." content type, or
// nothing when the type is another one or has no usable boundary.
std::optional<std::string> limiteMultipart(std::string_view tipoContenido);

// Splits `cuerpo` into its parts. The parts point into `cuerpo`, which must outlive them.
std::expected<std::vector<Parte>, std::string> leerMultipart(std::string_view cuerpo,
                                                             std::string_view limite);

}  // namespace norvek::sandbox
