/*
 * Checks how the configuration is located, read, refused and queried, mostly against real files in
 * scratch folders with real modes, owners and links. Most groups pair a parameter struct with one
 * test body and a table of rows, and compare errors by their full message, so a change of wording
 * in the loader has to be repeated in the constants here. Tests that change a file's owner or
 * group, or switch account, are skipped unless the process runs as root. Reads by another account
 * go through `cargarComoNadie`, which does the work in a forked child so that the test process
 * keeps its own privileges.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_prueba.hpp"

namespace norvek {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir;
using prueba::VariableTemporal;

// Expected when the look-up fails for a cause other than absence or denied access, such as a path
// that runs through a regular file.
constexpr const char* kInsegura = "No se puede leer la configuración de forma segura.";
// One message covers two refusals, a wrong kind of entry and a file over the size limit, so
// matching it does not tell which check fired.
constexpr const char* kNoRegular = "La configuración debe ser un archivo regular de hasta 64 KiB.";
constexpr const char* kNoJSON = "La configuración no contiene un objeto JSON válido.";
constexpr const char* kAmplios =
    "La configuración contiene credenciales y otros usuarios pueden leerla. Ejecute de nuevo el "
    "instalador como Administrador.";
constexpr const char* kSinPermiso =
    "La cuenta actual no puede leer la configuración de NORVEK-OCR. Abra la consola como "
    "Administrador.";
constexpr const char* kSinToken =
    "Esta instalación de NORVEK-OCR no tiene configurada una credencial de acceso.";

// "" for a map, the message for an error.
std::string mensajeDe(const Resultado<MapaConfig>& r) {
    // A missing file also gives "", because its result is a value holding a null map. Callers that
    // must tell the two apart have to look at `*r` as well.
    return r ? "" : r.error().mensaje();
}

// Skips the file checks, so any JSON value can become a map, even a list. Malformed text makes
// `parse` throw, which fails the test instead of giving a null map.
MapaConfig mapaDe(std::string_view json) {
    return std::make_shared<const nlohmann::json>(nlohmann::json::parse(json));
}

// ---- Location ----

struct CasoRuta {
    // None removes the variable and "" sets it to empty; the table expects the same paths from
    // both.
    std::optional<std::string> programData;
    std::optional<std::string> variableConfig;
    // The folder exactly as `programData()` returns it, trailing slashes included; only the joined
    // path below is tidied.
    std::string datos;
    std::string plataforma;
    std::string elegida;
};

class ConfigRuta : public testing::TestWithParam<CasoRuta> {};

TEST_P(ConfigRuta, SigueElEntorno) {
    const auto& c = GetParam();
    // Both variables are pinned in each row, so values in the environment of whoever runs the
    // tests cannot leak in. The guards need names: an unnamed temporary would restore the old
    // value before the expectations run.
    VariableTemporal datos("ProgramData", c.programData);
    VariableTemporal config("NORVEK_OCR_CONFIG", c.variableConfig);
    EXPECT_EQ(programData(), c.datos);
    EXPECT_EQ(rutaConfigPlataforma(), c.plataforma);
    EXPECT_EQ(rutaConfig(), c.elegida);
}

// With "/srv/datos//" the folder keeps its slashes while the joined path becomes
// "/srv/datos/NorvekOCR/config.json". A non-empty NORVEK_OCR_CONFIG changes only the chosen path
// and is taken verbatim: " /x//y.json" keeps its leading space and double slash, and a relative
// path stays relative.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ConfigRuta,
    testing::Values(
        CasoRuta{std::nullopt, std::nullopt, "/var/lib", "/var/lib/NorvekOCR/config.json",
                 "/var/lib/NorvekOCR/config.json"},
        CasoRuta{"", "", "/var/lib", "/var/lib/NorvekOCR/config.json",
                 "/var/lib/NorvekOCR/config.json"},
        CasoRuta{"/srv/datos", std::nullopt, "/srv/datos", "/srv/datos/NorvekOCR/config.json",
                 "/srv/datos/NorvekOCR/config.json"},
        CasoRuta{"/srv/datos//", "", "/srv/datos//", "/srv/datos/NorvekOCR/config.json",
                 "/srv/datos/NorvekOCR/config.json"},
        CasoRuta{"/", std::nullopt, "/", "/NorvekOCR/config.json", "/NorvekOCR/config.json"},
        CasoRuta{"/srv/datos", "relativa/otra.json", "/srv/datos",
                 "/srv/datos/NorvekOCR/config.json", "relativa/otra.json"},
        CasoRuta{std::nullopt, " /x//y.json", "/var/lib", "/var/lib/NorvekOCR/config.json",
                 " /x//y.json"}));

// ---- Reading: contents ----

struct CasoContenido {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* nombre;
    // A `std::string` rather than a C string, so the row with trailing zero bytes keeps them.
    std::string contenido;
    std::string mensaje;  // "" when the map is accepted
};

class ConfigContenido : public testing::TestWithParam<CasoContenido> {};

TEST_P(ConfigContenido, AceptaSoloUnObjeto) {
    const auto& c = GetParam();
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, c.contenido);
    const auto r = cargarConfig(ruta);
    ASSERT_EQ(mensajeDe(r), c.mensaje);
    if (r) {
        // `mensajeDe` gives "" for a null map too, so this is what proves the file was really
        // read.
        ASSERT_NE(*r, nullptr);
        // Accepted rows must all carry this same token.
        EXPECT_EQ(texto(*r, "token"), "tok-0123456789abcdef");
    } else {
        EXPECT_EQ(codigoSalida(r.error()), 2);
        EXPECT_FALSE(esSinPermiso(r.error()));
    }
}

// Builds a valid object of exactly `total` bytes. The fixed parts take 43 and 2 bytes, so 65536
// gets 65491 letters of padding. `total` must be at least 45, because the subtraction is unsigned
// and would wrap.
std::string deTamano(std::size_t total) {
    const std::string cabeza = R"({"token":"tok-0123456789abcdef","relleno":")";
    const std::string cola = "\"}";
    return cabeza + std::string(total - cabeza.size() - cola.size(), 'x') + cola;
}

// The limit is inclusive: 65536 bytes pass and 65537 do not. One leading byte order mark is
// skipped, but a second one is invalid JSON. Anything after the object other than white space is
// refused, zero bytes included, and so are comments.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ConfigContenido,
    testing::Values(
        CasoContenido{"objeto", R"({"token":"tok-0123456789abcdef","otro":[1,2]})", ""},
        CasoContenido{"espacios", " \n\t{\"token\":\"tok-0123456789abcdef\"}\r\n ", ""},
        CasoContenido{"marca", "\xEF\xBB\xBF{\"token\":\"tok-0123456789abcdef\"}", ""},
        CasoContenido{"justo64KiB", deTamano(65536), ""},
        CasoContenido{"unoDeMas", deTamano(65537), kNoRegular},
        CasoContenido{"dosMarcas", "\xEF\xBB\xBF\xEF\xBB\xBF{\"token\":\"tok-0123456789abcdef\"}",
                      kNoJSON},
        CasoContenido{"soloMarca", "\xEF\xBB\xBF", kNoJSON}, CasoContenido{"vacio", "", kNoJSON},
        CasoContenido{"lista", "[]", kNoJSON}, CasoContenido{"nulo", "null", kNoJSON},
        CasoContenido{"cadena", R"("tok-0123456789abcdef")", kNoJSON},
        CasoContenido{"numero", "17", kNoJSON},
        CasoContenido{"sinCerrar", R"({"token":"tok-0123456789abcdef")", kNoJSON},
        CasoContenido{"restoDetras", R"({"token":"tok-0123456789abcdef"} {})", kNoJSON},
        CasoContenido{"nulDetras",
                      std::string(R"({"token":"tok-0123456789abcdef"})") + std::string(4, '\0'),
                      kNoJSON},
        CasoContenido{"comentario", "// x\n{\"token\":\"tok-0123456789abcdef\"}", kNoJSON}),
    [](const auto& caso) { return std::string(caso.param.nombre); });

// ---- Reading: the entry at the path ----

TEST(ConfigCarga, ArchivoAusenteNoEsError) {
    CarpetaTemporal carpeta;
    // Absence has two forms, a missing file and a missing parent folder, and both must give a null
    // map.
    for (const std::string& ruta : {carpeta / "config.json", carpeta / "falta/config.json"}) {
        const auto r = cargarConfig(ruta);
        // The streamed text is evaluated only when the assertion fails, so `error()` is not called
        // on a result that holds a value.
        ASSERT_TRUE(r.has_value()) << ruta << ": " << r.error().mensaje();
        EXPECT_EQ(*r, nullptr) << ruta;
        EXPECT_EQ(exigirToken(*r).error().mensaje(), kSinToken);
    }
}

TEST(ConfigCarga, EntradasQueNoSonArchivoRegular) {
    CarpetaTemporal carpeta;
    const std::string valido = carpeta / "valido.json";
    escribir(valido, R"({"token":"tok-0123456789abcdef"})");
    // Shows that the link's target loads by itself, so the refusal of `enlace` below comes from
    // the link and not from the contents.
    ASSERT_TRUE(cargarConfig(valido).has_value());

    const std::string enlace = carpeta / "enlace.json";
    ASSERT_EQ(::symlink(valido.c_str(), enlace.c_str()), 0);
    // The target does not exist, yet this must not pass for an absent file: the entry itself is
    // there.
    const std::string roto = carpeta / "roto.json";
    ASSERT_EQ(::symlink((carpeta / "nada").c_str(), roto.c_str()), 0);
    const std::string directorio = carpeta / "directorio.json";
    ASSERT_EQ(::mkdir(directorio.c_str(), 0700), 0);
    // A plain blocking open of a FIFO with no writer would wait forever, so a loader that opened
    // it that way would hang this test rather than fail it.
    const std::string tuberia = carpeta / "tuberia.json";
    ASSERT_EQ(::mkfifo(tuberia.c_str(), 0600), 0);

    for (const auto& ruta : {enlace, roto, directorio, tuberia}) {
        const auto r = cargarConfig(ruta);
        EXPECT_EQ(mensajeDe(r), kNoRegular) << ruta;
    }
}

TEST(ConfigCarga, BusquedaFallidaPorOtraCausa) {
    CarpetaTemporal carpeta;
    const std::string archivo = carpeta / "archivo";
    escribir(archivo, "{}");
    // A path that goes through a file: neither absent nor denied.
    EXPECT_EQ(mensajeDe(cargarConfig(archivo + "/config.json")), kInsegura);
}

// ---- Reading: the permission check on real files ----

struct CasoModo {
    mode_t modo;
    gid_t grupo;
    std::string mensaje;
};

class ConfigModo : public testing::TestWithParam<CasoModo> {};

TEST_P(ConfigModo, OtrosUsuariosNoPuedenTenerAcceso) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's group needs root";
    const auto& c = GetParam();
    CarpetaTemporal carpeta;
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, R"({"token":"tok-0123456789abcdef"})", c.modo);
    ASSERT_EQ(::chown(ruta.c_str(), 0, c.grupo), 0);
    const auto r = cargarConfig(ruta);
    EXPECT_EQ(mensajeDe(r), c.mensaje) << std::oct << c.modo << " gid " << std::dec << c.grupo;
    // The separate permission check must reach the same verdict as the full load.
    const auto permisos = verificarPermisosConfig(ruta);
    EXPECT_EQ(permisos ? "" : permisos.error().mensaje(), c.mensaje);
}

// Group bits are accepted for gid 0 and refused for another group: 0640 passes with gid 0 and
// fails with 65534. Any bit counts, not only read, as 0610 and 0601 show. Mode 0000 still loads
// because root's reads are not stopped by mode bits.
INSTANTIATE_TEST_SUITE_P(Tabla, ConfigModo,
                         testing::Values(CasoModo{0600, 0, ""}, CasoModo{0400, 0, ""},
                                         CasoModo{0000, 0, ""}, CasoModo{0640, 0, ""},
                                         CasoModo{0660, 0, ""}, CasoModo{0640, 65534, kAmplios},
                                         CasoModo{0610, 65534, kAmplios},
                                         CasoModo{0644, 0, kAmplios}, CasoModo{0604, 0, kAmplios},
                                         CasoModo{0601, 0, kAmplios}));

// ---- Reading as an account that may not reach the file ----

// Runs `cargarConfig(ruta)` as nobody in a child process and returns what it saw:
// "S" or "N" (no-permission flag) followed by the message, or "ok".
std::string cargarComoNadie(const std::string& ruta, DuenoConfig dueno = DuenoConfig::cualquiera) {
    // Set-up failures come back as ordinary text that matches no expected value, so the caller's
    // comparison fails and prints the cause.
    int tubo[2];
    if (::pipe(tubo) != 0) return "pipe";
    const pid_t hijo = ::fork();
    // The child leaves through `_exit` and never returns: returning would continue a second copy
    // of the test run and destroy the caller's `CarpetaTemporal`, which tries to delete the folder
    // the parent is using.
    if (hijo == 0) {
        ::close(tubo[0]);
        std::string informe = "no se pudo cambiar de cuenta";
        // The order matters: once the uid is given up, the process may no longer change its
        // groups. The supplementary groups are cleared so that none inherited from root can open
        // the file.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const auto r = cargarConfig(ruta, dueno);
            informe = r ? "ok" : (esSinPermiso(r.error()) ? "S" : "N") + r.error().mensaje();
        }
        // A short or failed write turns into exit status 1, which the parent reports as a failed
        // child.
        const ssize_t n = ::write(tubo[1], informe.data(), informe.size());
        ::_exit(n == static_cast<ssize_t>(informe.size()) ? 0 : 1);
    }
    ::close(tubo[1]);
    std::string leido;
    char bloque[512];
    // The loop ends at end of file, which can arrive only because the parent has closed its own
    // write end. Reading before `waitpid` also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(tubo[0], bloque, sizeof bloque)) > 0;) {
        leido.append(bloque, static_cast<std::size_t>(n));
    }
    ::close(tubo[0]);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    // Also catches a child killed by a signal, whose partial report is appended for diagnosis.
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return "el proceso hijo falló: " + leido;
    return leido;
}

TEST(ConfigSinPermiso, CuentaSinAccesoRecibeElErrorSinPermiso) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another account needs root";
    CarpetaTemporal carpeta;
    // `mkdtemp` creates the folder with mode 0700, which would shut nobody out of both cases below
    // and hide the difference between them.
    ASSERT_EQ(::chmod(carpeta.ruta().c_str(), 0755), 0);

    // The folder shuts the look-up out.
    const std::string cerrada = carpeta / "cerrada";
    ASSERT_EQ(::mkdir(cerrada.c_str(), 0700), 0);
    escribir(cerrada + "/config.json", R"({"token":"tok-0123456789abcdef"})");
    // The folder lets the look-up and the access check through; the read is refused.
    const std::string abierta = carpeta / "abierta";
    ASSERT_EQ(::mkdir(abierta.c_str(), 0755), 0);
    // The mode given to `mkdir` is cut down by the umask; `chmod` sets it exactly.
    ASSERT_EQ(::chmod(abierta.c_str(), 0755), 0);
    escribir(abierta + "/config.json", R"({"token":"tok-0123456789abcdef"})");

    // Refusal at the look-up and refusal at the read must look the same to the user, with the same
    // message and the no-permission flag.
    EXPECT_EQ(cargarComoNadie(cerrada + "/config.json"), std::string("S") + kSinPermiso);
    EXPECT_EQ(cargarComoNadie(abierta + "/config.json"), std::string("S") + kSinPermiso);
    // A missing file in a reachable folder stays "no configuration" for that account.
    EXPECT_EQ(cargarComoNadie(abierta + "/otra.json"), "ok");
}

// ---- Readers of the map ----

struct CasoToken {
    std::optional<std::string> json;  // none: no map at all
    // "" means two things at once: `texto` finds nothing and `exigirToken` must fail.
    std::string token;
};

class ConfigToken : public testing::TestWithParam<CasoToken> {};

TEST_P(ConfigToken, TextoYExigirToken) {
    const auto& c = GetParam();
    const MapaConfig cfg = c.json ? mapaDe(*c.json) : nullptr;
    EXPECT_EQ(texto(cfg, "token"), c.token);
    const auto r = exigirToken(cfg);
    if (c.token.empty()) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().mensaje(), kSinToken);
        EXPECT_EQ(codigoSalida(r.error()), 2);
        EXPECT_FALSE(esSinPermiso(r.error()));
    } else {
        EXPECT_TRUE(r.has_value());
    }
}

// Only a string member of an object counts: 5 is not turned into "5", and "Token" does not match
// "token". Nothing is trimmed, so a token of one space is accepted.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ConfigToken,
    testing::Values(CasoToken{R"({"token":"tok-0123456789abcdef"})", "tok-0123456789abcdef"},
                    CasoToken{R"({"token":" "})", " "}, CasoToken{R"({"token":""})", ""},
                    CasoToken{R"({"token":5})", ""}, CasoToken{R"({"token":true})", ""},
                    CasoToken{R"({"token":null})", ""}, CasoToken{R"({"token":["a"]})", ""},
                    CasoToken{R"({"token":{"token":"a"}})", ""},
                    CasoToken{R"({"Token":"tok-0123456789abcdef"})", ""}, CasoToken{R"({})", ""},
                    CasoToken{std::nullopt, ""}));

TEST(ConfigTexto, LeeCualquierMiembroDeTexto) {
    // In a raw string the escape reaches the JSON parser undecoded, so finding "año" below shows
    // that keys are compared after decoding.
    const MapaConfig cfg = mapaDe(
        R"({"base_url":"https://x.example/api/","proxy":7,"endpoint_procesar":"","a\u00f1o":"2024"})");
    EXPECT_EQ(texto(cfg, "base_url"), "https://x.example/api/");
    EXPECT_EQ(texto(cfg, "proxy"), "");
    EXPECT_EQ(texto(cfg, "endpoint_procesar"), "");
    EXPECT_EQ(texto(cfg, "año"), "2024");
    EXPECT_EQ(texto(cfg, "falta"), "");
    // A root that is not an object gives "" instead of throwing.
    EXPECT_EQ(texto(mapaDe("[\"base_url\"]"), "base_url"), "");
}

// ---- Whose file the bridge takes ----

constexpr const char* kAjenoSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
// Differs from `kAjenoSid` only in its last number, so a comparison that stopped short of the end
// would be caught.
constexpr const char* kOtroSid = "S-1-5-21-1004336348-1177238915-682003330-1002";

struct CasoDueno {
    const char* nombre;
    DuenoConfig regla;
    // None stands for an owner that could not be read, which only `cualquiera` accepts.
    std::optional<std::string> propietario;
    // None stands for an unknown current account; it must not match any owner.
    std::optional<std::string> actual;
    bool aceptado;
};

class ConfigDueno : public testing::TestWithParam<CasoDueno> {};

TEST_P(ConfigDueno, Regla) {
    const auto& c = GetParam();
    // The rule works on plain strings, so Windows owners can be tested here without files or
    // accounts.
    const auto r = evaluarDuenoConfig(c.regla, c.propietario, c.actual);
    EXPECT_EQ(r.has_value(), c.aceptado);
    if (!r) {
        EXPECT_EQ(codigoSalida(r.error()), 2);
    }
}

// Under `deConfianza` the current account makes no difference, even when it equals the owner.
// `deConfianzaOPropio` adds that one match: owner ...-1001 passes for account ...-1001 and fails
// for ...-1002 or none.
INSTANTIATE_TEST_SUITE_P(
    Tabla, ConfigDueno,
    testing::Values(
        CasoDueno{"servicioSystem", DuenoConfig::deConfianza, "S-1-5-18", {}, true},
        CasoDueno{"servicioAdministradores", DuenoConfig::deConfianza, "S-1-5-32-544", {}, true},
        CasoDueno{"servicioTrustedInstaller",
                  DuenoConfig::deConfianza,
                  "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                  {},
                  true},
        CasoDueno{"servicioOtraCuenta", DuenoConfig::deConfianza, kAjenoSid, {}, false},
        // The service's own account does not count: it could rewrite its list.
        CasoDueno{"servicioSuPropiaCuenta", DuenoConfig::deConfianza,
                  "S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631",
                  "S-1-5-80-164430012-1405019311-52439989-1718230688-3295958631", false},
        CasoDueno{"servicioDuenoIlegible", DuenoConfig::deConfianza, {}, {}, false},
        CasoDueno{"serveAdministradores", DuenoConfig::deConfianzaOPropio, "S-1-5-32-544",
                  kAjenoSid, true},
        CasoDueno{"serveSuPropiaCuenta", DuenoConfig::deConfianzaOPropio, kAjenoSid, kAjenoSid,
                  true},
        CasoDueno{"serveOtraCuenta", DuenoConfig::deConfianzaOPropio, kAjenoSid, kOtroSid, false},
        CasoDueno{"serveCuentaDesconocida", DuenoConfig::deConfianzaOPropio, kAjenoSid, {}, false},
        CasoDueno{"consolaOtraCuenta", DuenoConfig::cualquiera, kAjenoSid, {}, true},
        CasoDueno{"consolaDuenoIlegible", DuenoConfig::cualquiera, {}, {}, true}),
    [](const auto& i) { return std::string(i.param.nombre); });

// On the Linux stand-in the owner is the file's uid: root's passes for the
// service, another's only for that account's own foreground bridge.
TEST(ConfigDueno, PropietarioDelArchivoEnLinux) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    CarpetaTemporal carpeta;
    ASSERT_EQ(::chmod(carpeta.ruta().c_str(), 0755), 0);
    const std::string ruta = carpeta / "config.json";
    escribir(ruta, R"({"token":"tok-0123456789abcdef"})", 0600);
    EXPECT_TRUE(cargarConfig(ruta, DuenoConfig::deConfianza));
    // With mode 0600 the new group gains no access, so the permission check still passes and only
    // the owner rule can refuse the file.
    ASSERT_EQ(::chown(ruta.c_str(), 65534, 65534), 0);
    // The message names the owner, so the test relies on uid 65534 resolving to "nobody" on the
    // machine.
    const std::string ajena =
        "La configuración pertenece a nobody, que no es SYSTEM, Administradores ni "
        "TrustedInstaller, y no se usa. Ejecute de nuevo el instalador como Administrador.";
    EXPECT_EQ(mensajeDe(cargarConfig(ruta, DuenoConfig::deConfianza)), ajena);
    // Refused here because the test runs as root and the file is not root's; the same rule accepts
    // it below, when the child runs as the owner.
    EXPECT_EQ(mensajeDe(cargarConfig(ruta, DuenoConfig::deConfianzaOPropio)), ajena);
    EXPECT_EQ(mensajeDe(cargarConfig(ruta)), "");
    EXPECT_EQ(cargarComoNadie(ruta, DuenoConfig::deConfianzaOPropio), "ok");
    // The "N" matters: a refused owner is not reported as a lack of permission, since this account
    // can read the file.
    EXPECT_EQ(cargarComoNadie(ruta, DuenoConfig::deConfianza), "N" + ajena);
    // The store keeps the rule.
    almacenConfig almacen(ruta, DuenoConfig::deConfianza);
    EXPECT_EQ(mensajeDe(almacen.obtener()), ajena);
}

}  // namespace
}  // namespace norvek
