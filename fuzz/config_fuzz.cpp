// Reading and checking the configuration file, and the readers of its values.
//
// The input is the file's content. It is written to one private file (in
// memory when /dev/shm exists) and read back through the same path the
// program takes. The file must be accepted exactly when, without one leading
// byte order mark, it is a JSON object, and then decode to that object; the
// store must accept it exactly when it also holds a non-empty token; the value
// readers and the endpoints built from it must stay consistent with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "remoto/json.hpp"
#include "remoto/rutas.hpp"
#include "remoto/urls.hpp"

namespace {

[[noreturn]] void fallar(const char* que, std::string_view detalle) {
    std::fprintf(stderr, "config: %s\n%.*s\n", que, static_cast<int>(detalle.size()),
                 detalle.data());
    std::abort();
}

std::string carpeta;
std::string archivo;

void borrarArchivo() {
    ::unlink(archivo.c_str());
    ::rmdir(carpeta.c_str());
}

const std::string& rutaArchivo() {
    if (archivo.empty()) {
        struct stat st {};
        std::string plantilla =
            (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
        plantilla += "/norvek-fuzz-config-XXXXXX";
        if (::mkdtemp(plantilla.data()) == nullptr) fallar("no se pudo crear la carpeta", "");
        carpeta = plantilla;
        archivo = carpeta + "/config.json";
        std::atexit(borrarArchivo);
    }
    return archivo;
}

void escribir(std::string_view datos) {
    const int fd = ::open(rutaArchivo().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fallar("no se pudo escribir el archivo", archivo);
    std::size_t hecho = 0;
    while (hecho < datos.size()) {
        const auto n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
        if (n <= 0) fallar("no se pudo escribir el archivo", archivo);
        hecho += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
    escribir(texto);

    const auto leido = norvek::cargarConfig(rutaArchivo());

    // What the file should decode to.
    std::string_view sinMarca = texto;
    if (sinMarca.starts_with(kBOM)) sinMarca.remove_prefix(kBOM.size());
    std::optional<norvek::json::Valor> esperado;
    if (largo <= norvek::kTamanoMaximoConfig && !sinMarca.starts_with(kBOM)) {
        esperado = norvek::json::leer(sinMarca);
        if (esperado && !esperado->is_object()) esperado.reset();
    }

    if (!esperado) {
        if (leido) fallar("configuración aceptada sin ser un objeto JSON", texto);
        if (leido.error().mensaje().empty()) fallar("rechazo sin mensaje", texto);
        return 0;
    }
    if (!leido) fallar("objeto JSON rechazado", leido.error().mensaje());
    const norvek::MapaConfig& cfg = *leido;
    if (!cfg || !cfg->is_object() || *cfg != *esperado)
        fallar("objeto decodificado distinto", texto);

    for (std::string_view clave : {"token", "base_url", "proxy", "endpoint_estado"}) {
        const auto it = cfg->find(clave);
        const std::string valor = norvek::texto(cfg, clave);
        const bool cadena = it != cfg->end() && it->is_string();
        if (valor != (cadena ? it->get<std::string>() : std::string()))
            fallar("lectura de un valor distinta", clave);
    }
    const bool conToken = !norvek::texto(cfg, "token").empty();
    if (norvek::exigirToken(cfg).has_value() != conToken) fallar("exigencia del token", texto);

    // A fresh store reads the same file; it also requires the token.
    norvek::almacenConfig almacen(rutaArchivo());
    const auto obtenido = almacen.obtener();
    if (obtenido.has_value() != conToken) fallar("el almacén decide distinto", texto);
    if (obtenido && **obtenido != *cfg) fallar("el almacén decodifica distinto", texto);

    for (const auto& ruta : norvek::kRutas) {
        const auto url = norvek::endpoint(cfg, ruta.nombre);
        if (url && !norvek::validarURL(*url)) fallar("endpoint inválido aceptado", *url);
    }
    return 0;
}
