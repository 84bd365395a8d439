// Deletion at the next restart on Linux. A running program's file may be
// deleted at once here, so the entry goes right away when it can; otherwise
// its path is added to al-reiniciar.txt in the simulated services folder,
// which nothing carries out by itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plataforma/borrado_reinicio.hpp"
#include "plataforma/posix/falla_posix.hpp"
#include "plataforma/posix/servicios_simulados.hpp"

namespace norvek::plataforma {

HechoSistema borrarAlReiniciar(const std::string& ruta) {
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return posix::fallaErrno();
    }
    const int r = S_ISDIR(st.st_mode) ? ::rmdir(ruta.c_str()) : ::unlink(ruta.c_str());
    if (r == 0) return {};

    const std::string carpeta = simulacion::carpetaServicios();
    if (auto c = simulacion::crearCarpeta(carpeta); !c) return c;
    const std::string lista = carpeta + "/al-reiniciar.txt";
    posix::Descriptor fd(
        ::open(lista.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valido()) return posix::fallaErrno();
    const std::string linea = ruta + "\n";
    if (::write(fd.get(), linea.data(), linea.size()) < 0) return posix::fallaErrno();
    return {};
}

}  // namespace norvek::plataforma
