// Document upload: one local file to the remote service, directly with the
// configuration's token, or through the bridge when this account may not read
// the configuration. The file is checked and encoded before the configuration
// is read, so a bad path is reported on any machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "consola/consola.hpp"
#include "errores/errores.hpp"
#include "remoto/json.hpp"

namespace norvek {

// The largest file accepted: 20 MiB. Encoded, it stays well under the bridge's
// limit for a document request.
inline constexpr std::uint64_t kLimiteSubida = 20ull * 1024 * 1024;

// Uploads the file at `ruta` as a document of type `tipo`. The result is the
// service's answer, whose `ok` is true; its `url` names the stored document.
Resultado<json::Valor> subirArchivoLocal(std::string_view ruta, std::string_view tipo);

// Posts an encoded upload to the bridge's document route (no credential: the
// bridge adds it).
Resultado<json::Valor> subirPorPuente(std::string_view urlPuente, std::string_view cuerpo,
                                      std::string_view tipoContenido);

// The arguments of `subir` once read.
struct ArgumentosSubir {
    std::string ruta;
    std::string tipo = "orden";  // exactly as typed
    bool json = false;
};
Resultado<ArgumentosSubir> analizarSubir(const std::vector<std::string>& args);

// The readable result block of an upload; `tipo` is shown as typed.
void imprimirSubida(const Escritor& salida, const json::Valor& r, std::string_view tipo);

// The command: the arguments after the word "subir".
ResultadoComando comandoSubir(const std::vector<std::string>& args);

}  // namespace norvek
