// The body of a document upload: a multipart/form-data request with the
// document type and the file, built whole in memory.
#pragma once

#include <string>
#include <string_view>

#include "errores/errores.hpp"

namespace norvek {

// A fresh random boundary; an error when the system gave no random bytes.
Resultado<std::string> nuevoLimiteMultipart();

// "multipart/form-data; boundary=" followed by `limite`.
std::string tipoContenidoMultipart(std::string_view limite);

// The upload's two parts around the file's bytes: the `tipo` field and the
// header of the `archivo` part come before them, the closing delimiter after.
std::string inicioSubida(std::string_view limite, std::string_view tipo,
                         std::string_view nombreArchivo);
std::string cierreSubida(std::string_view limite);

// The whole body for `contenido`: inicioSubida + contenido + cierreSubida.
std::string codificarSubida(std::string_view limite, std::string_view tipo,
                            std::string_view nombreArchivo, std::string_view contenido);

// A file name as it stands between the double quotes of a Content-Disposition
// header: backslash and double quote escaped with a backslash.
std::string escaparNombreArchivo(std::string_view nombre);

// The document type as the field carries it: trimmed, in lower case, "orden" when empty.
std::string tipoDocumento(std::string_view tipo);

}  // namespace norvek
