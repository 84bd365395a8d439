// norvek-sandbox through its HTTP interface: what the program relies on in the
// remote service (credential, status members, operation keys, waitlist, SOAT,
// documents) and the misbehaviour that the other end-to-end tests ask of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "proceso.hpp"
#include "sandbox_cliente.hpp"

namespace norvek::pruebas {
namespace {

using nlohmann::json;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

// With this "today" the schedule runs from 2025-03-11 to 2025-03-31, and the data
// file puts cases 101 and 102 on 2025-03-12, case 105 on 2025-03-13, a closed
// 2025-03-14, an expired case 103 and a handled case 104.
OpcionesSandbox conHoy(std::vector<std::string> mas = {}) {
    mas.insert(mas.begin(), {"--hoy", "2025-03-10"});
    return {.argumentos = std::move(mas)};
}

const std::string kNoEncontrado =
    "No encontrado, por favor verifique el número de documento que esté registrado";
const std::string kSinSoat = "Este procedimiento no puede ser procesado con el SOAT";

ParteMultipart archivo(std::string contenido, std::string nombre = "orden.txt") {
    return {"archivo", std::move(contenido), std::move(nombre)};
}

std::vector<long> casos(const json& respuesta) {
    std::vector<long> ids;
    for (const auto& a : respuesta.at("asignaciones"))
        ids.push_back(a.at("lista_espera_id").get<long>());
    return ids;
}

json registro(std::string documento, std::string fecha, std::string hora) {
    return {{"documento", documento}, {"fecha", fecha}, {"hora", hora}, {"reemplazar", false}};
}

// The text after the host in a URL the sandbox handed out.
std::string rutaDe(const std::string& url) {
    return url.substr(url.find('/', url.find("//") + 2));
}

std::size_t carpetasEn(const std::string& ruta) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(ruta)) n += e.is_directory() ? 1 : 0;
    return n;
}

class SandboxServicio : public testing::Test {
protected:
    Sandbox sb{conHoy()};
};

// ---- process ----------------------------------------------------------------------------

struct ArranqueInvalido {
    std::vector<std::string> args;
    std::string mensaje;
};

class SandboxArranque : public testing::TestWithParam<ArranqueInvalido> {};

TEST_P(SandboxArranque, LineaDeComandosInvalidaTerminaConCodigo2SinEscuchar) {
    const Salida s = correrPrograma(rutaSandbox(), GetParam().args, {.limiteSegundos = 20});
    EXPECT_EQ(s.codigo, 2);
    EXPECT_EQ(s.salida, "");
    EXPECT_NE(s.error.find(GetParam().mensaje), std::string::npos) << s.error;
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, SandboxArranque,
    testing::Values(
        ArranqueInvalido{{"--puerto", "0"}, "falta --token"},
        ArranqueInvalido{{"--token", "t", "--puerto", "70000"}, "--puerto: 70000"},
        ArranqueInvalido{{"--token", "t", "--frobnicar", "1"}, "opción desconocida: --frobnicar"},
        ArranqueInvalido{{"--token", "t", "--datos", "/no/existe/datos.json"},
                         "/no/existe/datos.json"},
        ArranqueInvalido{{"--token", "t", "--hoy", "2025-02-30"}, "--hoy"},
        ArranqueInvalido{{"--token", "t", "--tls-cert", "/tmp/c.pem"}, "--tls-key"},
        ArranqueInvalido{{"--token", "t", "--control", R"({"estado":99})"}, "estado"},
        ArranqueInvalido{{"--token", "t", "--cortar", "a_veces"}, "cortar"},
        ArranqueInvalido{{"--token", "t", "--tls-cert", "/no/c.pem", "--tls-key", "/no/k.pem"},
                         "norvek-sandbox:"}));

TEST(SandboxProceso, SigtermTerminaConCodigo0AunConConexionesAbiertas) {
    Sandbox sb;
    const int puerto = sb.puerto();
    ASSERT_EQ(sb.get("estado").estado, 200);
    ConexionTCP ociosa(puerto);
    EXPECT_EQ(sb.detener(), 0);
    EXPECT_THROW(ConexionTCP{puerto}, std::runtime_error);
}

TEST(SandboxProceso, UsaElArchivoDeDatosYElAlmacenIndicados) {
    CarpetaTemporal carpeta;
    const std::string datos = carpeta.ruta() + "/datos.json";
    std::ofstream(datos) << json{{"cliente", "Hospital de Prueba"},
                                 {"instalacion_id", "inst-77"},
                                 {"tipos_documento", {{"1", "CC"}}},
                                 {"pacientes", json::array()},
                                 {"cups", json::array()}};
    const std::string almacen = carpeta.ruta() + "/almacen";
    Sandbox sb({.argumentos = {"--datos", datos, "--almacen", almacen}});
    const json estado = sb.get("estado").json();
    EXPECT_EQ(estado["cliente"], "Hospital de Prueba");
    EXPECT_EQ(estado["instalacion_id"], "inst-77");

    const json subida = sb.postMultipart("subir-documento", {archivo("contenido")}).json();
    ASSERT_EQ(subida["ok"], true) << subida;
    const auto guardado =
        std::filesystem::path(almacen) / subida["documento_id"].get<std::string>() / "orden.txt";
    std::ifstream f(guardado);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "contenido");
}

// ---- credential and status ------------------------------------------------------------

TEST_F(SandboxServicio, SinLaCredencialExactaCadaRutaDelServicioResponde401) {
    const std::vector<std::pair<std::string, std::string>> rutas = {
        {"GET", "estado"},
        {"POST", "procesar"},
        {"POST", "subir-documento"},
        {"POST", "chequeo-general/registrar"},
        {"POST", "soat/solicitud"},
        {"DELETE", "soat/solicitud/1"},
        {"GET", "operaciones/clave-de-prueba-0001"},
        {"GET", "ruta-que-no-existe"}};
    const std::vector<Encabezados> credenciales = {
        {},
        {{"Authorization", "Bearer otro-token-0123456789abcdef"}},
        {{"Authorization", "Basic " + sb.token()}},
        {{"Authorization", "Bearer " + sb.token() + "x"}},
        {{"Authorization", "Bearer " + sb.token().substr(1)}},
        {{"Authorization", sb.token()}},
        {{"Authorization", "Bearer" + sb.token()}},
        {sb.credencial(), {"Authorization", "Bearer otro"}}};
    for (const auto& [metodo, ruta] : rutas) {
        for (const auto& c : credenciales) {
            SCOPED_TRACE(metodo + " " + ruta + " " + (c.empty() ? "-" : c.back().second));
            const auto r = sb.solicitar({metodo, Sandbox::api(ruta), c, ""});
            EXPECT_EQ(r.estado, 401);
            EXPECT_TRUE(r.encabezado("WWW-Authenticate").starts_with("Bearer"));
            const json j = r.json();
            ASSERT_TRUE(j.is_object()) << r.cuerpo;
            EXPECT_EQ(j["ok"], false);
            EXPECT_TRUE(j["error"].is_string());
        }
        const auto conToken = sb.solicitar({metodo, Sandbox::api(ruta), {sb.credencial()}, ""});
        EXPECT_NE(conToken.estado, 401) << metodo << " " << ruta;
    }
    // The scheme's name is not case-sensitive.
    EXPECT_EQ(
        sb.solicitar({"GET", Sandbox::api("estado"), {{"authorization", "bearer " + sb.token()}}})
            .estado,
        200);
}

TEST_F(SandboxServicio, EstadoLlevaLosMiembrosQueLeeElPrograma) {
    const auto r = sb.get("estado");
    ASSERT_EQ(r.estado, 200);
    EXPECT_TRUE(r.encabezado("Content-Type").starts_with("application/json"));
    const json j = r.json();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["cliente"], "Clínica Santa Lucía (entorno de pruebas)");
    EXPECT_EQ(j["instalacion_id"], "inst-sbx-0001");
    EXPECT_EQ(j["protocolo_agendamiento"], "validado-idempotente-v2");
    EXPECT_TRUE(j["registro_operaciones_disponible"].is_boolean());
    EXPECT_EQ(j["registro_operaciones_disponible"], true);
    EXPECT_EQ(j["fecha_servidor"], "2025-03-10");
}

TEST_F(SandboxServicio, RutaConocidaConOtroMetodoResponde405ConAllow) {
    const auto r = sb.solicitar({"POST", Sandbox::api("estado"), {sb.credencial()}, ""});
    EXPECT_EQ(r.estado, 405);
    EXPECT_EQ(r.encabezado("Allow"), "GET");
    EXPECT_EQ(sb.postJSON("soat/solicitud/1", json::object()).encabezado("Allow"), "DELETE");
}

// ---- operation keys ----------------------------------------------------------------------

TEST(SandboxOperaciones, MismaClaveYMismoContenidoSeEjecutaUnaSolaVez) {
    CarpetaTemporal almacen;
    Sandbox sb(conHoy({"--almacen", almacen.ruta()}));
    const std::string clave = "subida-de-prueba-000000001";
    const std::vector<ParteMultipart> partes = {{"tipo", "orden"}, archivo("Orden 1020304050")};
    const auto primera = sb.postMultipart("subir-documento", partes, clave);
    ASSERT_EQ(primera.estado, 200) << primera.cuerpo;
    EXPECT_EQ(primera.encabezado("Idempotent-Replayed"), "");

    // The retry is encoded with another boundary: same fields and files, same request.
    auto [cuerpo, tipo] = multipart(partes, "otro-limite-distinto");
    const auto segunda =
        sb.solicitar({"POST",
                      Sandbox::api("subir-documento"),
                      {sb.credencial(), {"Content-Type", tipo}, {"Idempotency-Key", clave}},
                      cuerpo});
    EXPECT_EQ(segunda.estado, 200);
    EXPECT_EQ(segunda.cuerpo, primera.cuerpo);
    EXPECT_EQ(segunda.encabezado("Idempotent-Replayed"), "true");
    EXPECT_EQ(carpetasEn(almacen.ruta()), 1u);

    const json op = sb.get("operaciones/" + clave).json();
    EXPECT_EQ(op["ok"], true);
    EXPECT_EQ(op["clave"], clave);
    EXPECT_EQ(op["estado"], "completada");
    EXPECT_EQ(op["codigo_http"], 200);
    EXPECT_EQ(op["resultado"], primera.json());

    // Without a key every upload is a new one.
    sb.postMultipart("subir-documento", partes);
    sb.postMultipart("subir-documento", partes);
    EXPECT_EQ(carpetasEn(almacen.ruta()), 3u);
}

TEST_F(SandboxServicio, MismaClaveConOtraSolicitudResponde409YConservaLaPrimera) {
    const std::string clave = "registro:prueba_0001-abc";
    const auto primera = sb.postJSON("chequeo-general/registrar",
                                     registro("1020304050", "2025-03-12", "10:00"), clave);
    ASSERT_EQ(primera.json()["estado"], "REGISTRADO") << primera.cuerpo;

    const std::vector<std::function<RespuestaHTTP()>> reusos = {
        [&] {
            return sb.postJSON("chequeo-general/registrar",
                               registro("1020304050", "2025-03-12", "10:10"), clave);
        },
        [&] {
            return sb.postJSON("chequeo-general/consultar",
                               registro("1020304050", "2025-03-12", "10:00"), clave);
        },
        [&] { return sb.postMultipart("procesar", {archivo("otra cosa")}, clave); },
    };
    for (std::size_t i = 0; i < reusos.size(); ++i) {
        const auto r = reusos[i]();
        EXPECT_EQ(r.estado, 409) << i;
        EXPECT_EQ(r.json()["ok"], false) << i;
        EXPECT_EQ(r.json()["clave"], clave) << i;
    }
    // The same request again is answered from the register, not registered again
    // (which would say the patient is already on the list).
    const auto repetida = sb.postJSON("chequeo-general/registrar",
                                      registro("1020304050", "2025-03-12", "10:00"), clave);
    EXPECT_EQ(repetida.cuerpo, primera.cuerpo);
    EXPECT_EQ(sb.get("operaciones/" + clave).json()["resultado"], primera.json());
}

TEST_F(SandboxServicio, ConsultaDeOperacionesYClavesInvalidas) {
    struct Caso {
        std::string ruta;
        int estado;
    };
    for (const auto& [ruta, estado] : std::vector<Caso>{
             {"operaciones/clave-que-nadie-uso-1", 404},
             {"operaciones/corta-15-letras", 400},
             {"operaciones/" + std::string(129, 'k'), 400},
             {"operaciones/clave%20con%20espacio", 400},
         }) {
        const auto r = sb.get(ruta);
        EXPECT_EQ(r.estado, estado) << ruta;
        EXPECT_EQ(r.json()["ok"], false) << ruta;
    }
    const auto r = sb.postJSON("chequeo-general/disponibilidad", json::object(), "corta-15-letra");
    EXPECT_EQ(r.estado, 400);
    EXPECT_EQ(r.json()["error"],
              "La clave de operación debe tener entre 16 y 128 caracteres alfanuméricos, _, ., : "
              "o -.");
}

// ---- documents ----------------------------------------------------------------------------

TEST_F(SandboxServicio, SubirDocumentoYDescargarloSinCredencial) {
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 3000; ++i) pdf.push_back(static_cast<char>(i % 256));
    const auto r =
        sb.postMultipart("subir-documento", {{"tipo", " SOAT "}, archivo(pdf, "póliza soat.pdf")});
    ASSERT_EQ(r.estado, 200) << r.cuerpo;
    const json j = r.json();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["archivo_nombre"], "póliza soat.pdf");
    EXPECT_EQ(j["mime"], "application/pdf");
    EXPECT_EQ(j["tamano_bytes"], pdf.size());
    EXPECT_EQ(j["tipo"], "soat");
    const std::string url = j["url"];
    EXPECT_TRUE(url.starts_with(sb.url() + "/documentos/")) << url;

    const auto descarga = sb.solicitar({"GET", rutaDe(url), {}, ""});
    EXPECT_EQ(descarga.estado, 200);
    EXPECT_EQ(descarga.encabezado("Content-Type"), "application/pdf");
    EXPECT_EQ(descarga.cuerpo, pdf);

    EXPECT_EQ(sb.solicitar({"GET", rutaDe(url) + "x", {}, ""}).estado, 404);
    EXPECT_EQ(
        sb.solicitar({"GET", "/documentos/0000000000000000/p%C3%B3liza%20soat.pdf", {}, ""}).estado,
        404);
}

TEST_F(SandboxServicio, SubirDocumentoRechazaConDetailYError) {
    struct Caso {
        std::vector<ParteMultipart> partes;
        int estado;
    };
    for (const auto& [partes, estado] : std::vector<Caso>{
             {{{"tipo", "orden"}}, 400},  // no file
             {{{"tipo", "orden"}, {"archivo", "sin nombre de archivo"}},
              400},                                       // a field, not a file
             {{{"tipo", "factura"}, archivo("x")}, 400},  // unknown type
             {{{"tipo", "orden"}, archivo("")}, 422},     // empty file
         }) {
        const auto r = sb.postMultipart("subir-documento", partes);
        EXPECT_EQ(r.estado, estado) << r.cuerpo;
        const json j = r.json();
        EXPECT_EQ(j["ok"], false) << r.cuerpo;
        EXPECT_FALSE(j.value("detail", "").empty()) << r.cuerpo;
        EXPECT_FALSE(j.value("error", "").empty()) << r.cuerpo;
        EXPECT_FALSE(j.contains("url")) << r.cuerpo;
    }
}

TEST_F(SandboxServicio, RutasDeDocumentosExigenMultipart) {
    struct Caso {
        std::string tipo, cuerpo;
        int estado;
    };
    for (const auto& ruta : {"procesar", "procesar-y-agendar", "subir-documento"}) {
        for (const auto& [tipo, cuerpo, estado] : std::vector<Caso>{
                 {"application/json", "{}", 415},
                 {"multipart/form-data", "--x\r\n\r\n--x--", 415},
                 {"multipart/form-data; boundary=x", "no es multipart", 400},
                 {"multipart/form-data; boundary=x",
                  "--x\r\nContent-Disposition: form-data\r\n\r\nv\r\n--x--", 400},
             }) {
            const auto r = sb.solicitar(
                {"POST", Sandbox::api(ruta), {sb.credencial(), {"Content-Type", tipo}}, cuerpo});
            EXPECT_EQ(r.estado, estado) << ruta << " " << tipo << " " << cuerpo;
            EXPECT_EQ(r.json()["ok"], false) << ruta;
        }
    }
}

TEST_F(SandboxServicio, ProcesarLeeTipoPacienteYCupsDelDocumento) {
    struct Caso {
        std::vector<ParteMultipart> partes;
        std::string tipo;
        json documento, cups;
    };
    for (const auto& c : std::vector<Caso>{
             {{archivo("ORDEN MÉDICA\nPaciente CC 1020304050\nCUPS 879111\n")},
              "orden",
              "1020304050",
              "879111"},
             {{archivo("AUTORIZACIÓN de servicios\nDoc 80123456 procedimiento 890201")},
              "autorizacion",
              "80123456",
              "890201"},
             {{archivo("texto sin datos conocidos 42", "escaneo-soat.pdf")},
              "soat",
              nullptr,
              nullptr},
             {{{"tipo", "general"}, {"documento", "43555777"}, archivo("CUPS 903841")},
              "general",
              "43555777",
              "903841"},
         }) {
        const auto r = sb.postMultipart("procesar", c.partes);
        ASSERT_EQ(r.estado, 200) << r.cuerpo;
        const json j = r.json();
        EXPECT_EQ(j["ok"], true);
        EXPECT_EQ(j["tipo"], c.tipo) << r.cuerpo;
        EXPECT_EQ(j["campos"]["cups"], c.cups) << r.cuerpo;
        if (c.documento.is_null())
            EXPECT_TRUE(j["campos"]["paciente"].is_null()) << r.cuerpo;
        else
            EXPECT_EQ(j["campos"]["paciente"]["documento"], c.documento) << r.cuerpo;
        EXPECT_FALSE(j.contains("agendamiento"));
    }
    const json j =
        sb.postMultipart("procesar", {archivo("Paciente 1020304050 CUPS 879111")}).json();
    EXPECT_EQ(j["campos"]["paciente"]["nombre"], "María Fernanda López Gómez");
    EXPECT_EQ(j["campos"]["cups_descripcion"], "Tomografía computada de cráneo simple");
    EXPECT_EQ(j["campos"]["soat_activo"], true);
}

TEST_F(SandboxServicio, ProcesarYAgendarDaElPrimerTurnoLibreDelProcedimiento) {
    const auto orden = [&](const std::string& texto) {
        return sb.postMultipart("procesar-y-agendar", {archivo(texto)}).json();
    };
    const json a = orden("Paciente 1020304050 CUPS 890201");
    const json b = orden("Paciente 80123456 CUPS 890201");
    const json c = orden("Paciente 80123456 CUPS 903841");
    EXPECT_EQ(a["agendado"], true);
    EXPECT_EQ(a["agendamiento"]["estado"], "AGENDADA");
    EXPECT_EQ(a["agendamiento"]["fecha_hora"], "2025-03-11 08:00");
    EXPECT_EQ(b["agendamiento"]["fecha_hora"], "2025-03-11 08:10");
    EXPECT_EQ(c["agendamiento"]["fecha_hora"], "2025-03-11 08:00");
    EXPECT_NE(a["agendamiento"]["cita_id"], b["agendamiento"]["cita_id"]);

    for (const auto& texto :
         {"sin paciente CUPS 890201", "Paciente 1020304050 sin procedimiento"}) {
        const json j = orden(texto);
        EXPECT_EQ(j["ok"], true) << texto;
        EXPECT_EQ(j["agendado"], false) << texto;
        EXPECT_EQ(j["agendamiento"]["estado"], "SIN_AGENDAR") << texto;
        EXPECT_TRUE(j["agendamiento"]["motivo"].is_string()) << texto;
    }
}

TEST_F(SandboxServicio, CuerposGrandesConYSinExpect100Continue) {
    std::string grande(40 << 20, '\0');
    for (std::size_t i = 0; i < grande.size(); i += 4096) grande[i] = static_cast<char>(i >> 12);
    auto [cuerpo, tipo] = multipart({archivo(grande, "grande.bin")});
    const auto r =
        sb.solicitar({"POST",
                      Sandbox::api("subir-documento"),
                      {sb.credencial(), {"Content-Type", tipo}, {"Expect", "100-continue"}},
                      cuerpo,
                      60s});
    ASSERT_EQ(r.estado, 200) << r.fallo;
    EXPECT_EQ(r.provisionales, std::vector<int>{100});
    EXPECT_EQ(r.json()["tamano_bytes"], grande.size());
    EXPECT_EQ(sb.solicitar({"GET", rutaDe(r.json()["url"].get<std::string>()), {}, "", 60s}).cuerpo,
              grande);
}

TEST_F(SandboxServicio, Expect100ContinueEsperaAlCuerpoYLoTooGrandeSeRechazaAntes) {
    const std::string cuerpo = R"({"fecha":"2025-03-12"})";
    const std::string cabecera = "POST " + Sandbox::api("chequeo-general/disponibilidad") +
                                 " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + sb.token() +
                                 "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                                 "Connection: close\r\nContent-Length: ";
    {
        ConexionTCP c(sb.puerto());
        c.enviar(cabecera + std::to_string(cuerpo.size()) + "\r\n\r\n");
        EXPECT_TRUE(c.recibir("\r\n\r\n", 5s).starts_with("HTTP/1.1 100 Continue\r\n"));
        c.enviar(cuerpo);
        const std::string resto = c.recibirTodo(5s);
        EXPECT_TRUE(resto.starts_with("HTTP/1.1 200 OK\r\n")) << resto;
        EXPECT_NE(resto.find("\"fecha\":\"2025-03-12\""), std::string::npos) << resto;
    }
    ConexionTCP c(sb.puerto());
    c.enviar(cabecera + "70000000\r\n\r\n");
    const std::string r = c.recibir("\r\n\r\n", 5s);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 413 ")) << r;
}

// ---- waitlist ------------------------------------------------------------------------------

TEST_F(SandboxServicio, DisponibilidadDeDias) {
    const json j = sb.postJSON("chequeo-general/disponibilidad", json::object()).json();
    ASSERT_EQ(j["ok"], true);
    const auto& dias = j["dias"];
    ASSERT_EQ(dias.size(), 21u);
    EXPECT_EQ(dias.front()["fecha"], "2025-03-11");
    EXPECT_EQ(dias.back()["fecha"], "2025-03-31");
    EXPECT_EQ(dias[0]["libres"], 48);  // 54 turns less a closed hour
    EXPECT_EQ(dias[1]["libres"], 52);  // cases 101 and 102
    EXPECT_EQ(dias[2]["libres"], 53);  // case 105
    EXPECT_EQ(dias[3]["libres"], 0);   // closed all day
    EXPECT_EQ(dias[4]["libres"], 54);
}

TEST_F(SandboxServicio, DisponibilidadDeHorasDeUnDia) {
    const json j = sb.postJSON("chequeo-general/disponibilidad", {{"fecha", "2025-03-12"}}).json();
    ASSERT_EQ(j["ok"], true);
    EXPECT_EQ(j["fecha"], "2025-03-12");
    const auto& horas = j["horas"];
    ASSERT_EQ(horas.size(), 54u);
    EXPECT_EQ(horas.front()["hora"], "08:00");
    EXPECT_EQ(horas.back()["hora"], "16:50");
    std::vector<std::string> ocupadas;
    for (const auto& h : horas)
        if (h["libre"] == false) ocupadas.push_back(h["hora"]);
    EXPECT_EQ(ocupadas, (std::vector<std::string>{"09:00", "09:10"}));

    for (const json& fecha :
         {json("2025-03-10"), json("2025-04-01"), json("2025-02-30"), json(5)}) {
        const json f = sb.postJSON("chequeo-general/disponibilidad", {{"fecha", fecha}}).json();
        EXPECT_EQ(f["ok"], false) << fecha;
        EXPECT_FALSE(f.value("mensaje", "").empty()) << fecha;
    }
}

struct CasoRegistro {
    std::string nombre;
    json cuerpo;
    std::string estado;
    json extra;  // members the answer must carry besides ok and estado
};

class SandboxRegistro : public testing::TestWithParam<CasoRegistro> {};

TEST_P(SandboxRegistro, EstadoDeLaRespuesta) {
    Sandbox sb(conHoy());
    const auto& c = GetParam();
    const auto r = sb.postJSON("chequeo-general/registrar", c.cuerpo);
    ASSERT_EQ(r.estado, 200);
    const json j = r.json();
    EXPECT_EQ(j["estado"], c.estado) << r.cuerpo;
    EXPECT_EQ(j["ok"], c.estado == "REGISTRADO") << r.cuerpo;
    EXPECT_FALSE(j.value("mensaje", "").empty()) << r.cuerpo;
    for (const auto& [clave, valor] : c.extra.items()) EXPECT_EQ(j[clave], valor) << clave;
}

json conTipo(json cuerpo, json tipo) {
    cuerpo["tipo_documento"] = std::move(tipo);
    return cuerpo;
}

const json kDosPersonas = json::array({{{"documento", "52000111"},
                                        {"nombre", "Ana Lucía Martínez Rojas"},
                                        {"tipo_documento", 1},
                                        {"tipo_documento_sigla", "CC"}},
                                       {{"documento", "52000111"},
                                        {"nombre", "Santiago Martínez Rojas"},
                                        {"tipo_documento", 2},
                                        {"tipo_documento_sigla", "TI"}}});

INSTANTIATE_TEST_SUITE_P(
    Tabla, SandboxRegistro,
    testing::Values(CasoRegistro{"nuevo",
                                 registro("1020304050", "2025-03-12", "10:00"),
                                 "REGISTRADO",
                                 {{"lista_espera_id", 106},
                                  {"fecha_hora", "2025-03-12 10:00"},
                                  {"paciente", "María Fernanda López Gómez"}}},
                    CasoRegistro{"varias_personas",
                                 registro("52000111", "2025-03-12", "10:00"),
                                 "SELECCION_TIPO_DOCUMENTO",
                                 {{"personas", kDosPersonas}}},
                    CasoRegistro{"persona_elegida",
                                 conTipo(registro("52000111", "2025-03-12", "10:00"), "1"),
                                 "REGISTRADO",
                                 {{"paciente", "Ana Lucía Martínez Rojas"}, {"tipo_documento", 1}}},
                    CasoRegistro{"tipo_numerico",
                                 conTipo(registro("52000111", "2025-03-12", "10:00"), 1),
                                 "REGISTRADO",
                                 {{"paciente", "Ana Lucía Martínez Rojas"}}},
                    CasoRegistro{"tipo_de_nadie",
                                 conTipo(registro("52000111", "2025-03-12", "10:00"), "7"),
                                 "SELECCION_TIPO_DOCUMENTO",
                                 {{"personas", kDosPersonas}}},
                    CasoRegistro{"elegida_ya_en_lista",
                                 conTipo(registro("52000111", "2025-03-12", "10:00"), "2"),
                                 "YA_EN_LISTA_ESPERA",
                                 {{"lista_espera_id", 105}, {"fecha_hora", "2025-03-13 08:00"}}},
                    CasoRegistro{"ya_en_lista",
                                 registro("80123456", "2025-03-20", "10:00"),
                                 "YA_EN_LISTA_ESPERA",
                                 {{"lista_espera_id", 101}, {"fecha_hora", "2025-03-12 09:00"}}},
                    CasoRegistro{"turno_de_otro", registro("1020304050", "2025-03-12", "09:10"),
                                 "TURNO_OCUPADO", json::object()},
                    CasoRegistro{"dia_cerrado", registro("1020304050", "2025-03-14", "10:00"),
                                 "TURNO_OCUPADO", json::object()},
                    CasoRegistro{"hora_cerrada", registro("1020304050", "2025-03-11", "12:30"),
                                 "TURNO_OCUPADO", json::object()},
                    CasoRegistro{"solo_caso_vencido",
                                 registro("1098765432", "2025-03-12", "10:00"),
                                 "REGISTRADO",
                                 {{"lista_espera_id", 106}}},
                    CasoRegistro{"solo_caso_gestionado",
                                 registro("1122334455", "2025-03-12", "10:00"),
                                 "REGISTRADO",
                                 {{"tipo_documento", 3}}},
                    CasoRegistro{"documento_minimo",
                                 registro("123", "2025-03-31", "16:50"),
                                 "REGISTRADO",
                                 {{"fecha_hora", "2025-03-31 16:50"}}},
                    CasoRegistro{"desconocido", registro("99999999", "2025-03-12", "10:00"),
                                 "PACIENTE_NO_ENCONTRADO", json::object()},
                    CasoRegistro{"hora_fuera_de_turno",
                                 registro("1020304050", "2025-03-12", "08:05"), "DATOS_INVALIDOS",
                                 json::object()},
                    CasoRegistro{"hora_de_cierre", registro("1020304050", "2025-03-12", "17:00"),
                                 "DATOS_INVALIDOS", json::object()},
                    CasoRegistro{"documento_corto", registro("12", "2025-03-12", "10:00"),
                                 "DATOS_INVALIDOS", json::object()},
                    CasoRegistro{"fecha_inexistente", registro("1020304050", "2025-02-31", "10:00"),
                                 "DATOS_INVALIDOS", json::object()},
                    CasoRegistro{"hoy", registro("1020304050", "2025-03-10", "10:00"),
                                 "FUERA_DE_AGENDA", json::object()},
                    CasoRegistro{"despues_del_horizonte",
                                 registro("1020304050", "2025-04-01", "10:00"), "FUERA_DE_AGENDA",
                                 json::object()}),
    [](const auto& caso) { return caso.param.nombre; });

TEST_F(SandboxServicio, ReemplazarMueveElCasoYLiberaElTurnoAnterior) {
    json cuerpo = registro("80123456", "2025-03-13", "11:00");
    cuerpo["reemplazar"] = true;
    const json j = sb.postJSON("chequeo-general/registrar", cuerpo).json();
    EXPECT_EQ(j["estado"], "REGISTRADO");
    EXPECT_EQ(j["lista_espera_id"], 101);
    EXPECT_EQ(j["fecha_hora"], "2025-03-13 11:00");
    EXPECT_EQ(j["fecha_hora_anterior"], "2025-03-12 09:00");

    const auto libre = [&](const std::string& fecha, const std::string& hora) {
        const json d = sb.postJSON("chequeo-general/disponibilidad", {{"fecha", fecha}}).json();
        for (const auto& h : d["horas"])
            if (h["hora"] == hora) return h["libre"].get<bool>();
        throw std::runtime_error("hora ausente");
    };
    EXPECT_TRUE(libre("2025-03-12", "09:00"));
    EXPECT_FALSE(libre("2025-03-13", "11:00"));
    EXPECT_EQ(casos(sb.postJSON("chequeo-general/consultar", {{"documento", "80123456"}}).json()),
              std::vector<long>{101});
    // The freed turn can be taken, the new one cannot.
    EXPECT_EQ(
        sb.postJSON("chequeo-general/registrar", registro("1020304050", "2025-03-12", "09:00"))
            .json()["estado"],
        "REGISTRADO");
    EXPECT_EQ(sb.postJSON("chequeo-general/registrar", registro("71888999", "2025-03-13", "11:00"))
                  .json()["estado"],
              "TURNO_OCUPADO");
}

TEST_F(SandboxServicio, RegistrosSimultaneosNoCompartenTurno) {
    const std::vector<std::string> documentos = {"1020304050", "1098765432", "1122334455",
                                                 "71888999", "123"};
    std::vector<std::future<std::string>> respuestas;
    for (const auto& d : documentos)
        respuestas.push_back(std::async(std::launch::async, [&, d] {
            return sb.postJSON("chequeo-general/registrar", registro(d, "2025-03-20", "15:00"))
                .json()
                .value("estado", "");
        }));
    std::map<std::string, int> cuenta;
    for (auto& r : respuestas) ++cuenta[r.get()];
    EXPECT_EQ(cuenta, (std::map<std::string, int>{{"REGISTRADO", 1}, {"TURNO_OCUPADO", 4}}));
}

TEST_F(SandboxServicio, ConsultaConFiltros) {
    struct Caso {
        json filtro;
        std::vector<long> casos;
    };
    for (const auto& [filtro, esperados] : std::vector<Caso>{
             {json::object(), {101, 102, 105}},
             {{{"estado", "vigentes"}}, {101, 102, 105}},
             {{{"estado", "todas"}}, {103, 104, 101, 102, 105}},
             {{{"estado", "vencidas"}}, {103}},
             {{{"estado", "gestionadas"}}, {104}},
             {{{"documento", "43555777"}}, {102}},
             {{{"documento", "43555777"}, {"estado", "vencidas"}}, {}},
             {{{"estado", "todas"}, {"desde", "2025-03-06"}, {"hasta", "2025-03-12"}},
              {104, 101, 102}},
             {{{"desde", "2025-03-13"}}, {105}},
         }) {
        const json j = sb.postJSON("chequeo-general/consultar", filtro).json();
        ASSERT_EQ(j["ok"], true) << filtro;
        EXPECT_EQ(casos(j), esperados) << filtro;
    }
    const json uno = sb.postJSON("chequeo-general/consultar", {{"documento", "80123456"}}).json();
    ASSERT_EQ(uno["asignaciones"].size(), 1u);
    EXPECT_EQ(uno["asignaciones"][0], (json{{"lista_espera_id", 101},
                                            {"fecha_hora", "2025-03-12 09:00"},
                                            {"documento", "80123456"},
                                            {"tipo_documento", 1},
                                            {"paciente", "Carlos Andrés Pérez Ruiz"},
                                            {"estado", "VIGENTE"},
                                            {"observaciones", "Prefiere la mañana"}}));

    for (const json& malo : {json{{"estado", "otras"}}, json{{"desde", "12/03/2025"}}}) {
        const json j = sb.postJSON("chequeo-general/consultar", malo).json();
        EXPECT_EQ(j["ok"], false) << malo;
        EXPECT_FALSE(j.value("mensaje", "").empty()) << malo;
    }
}

TEST_F(SandboxServicio, RutasJSONExigenUnObjetoJSON) {
    for (const auto& ruta :
         {"chequeo-general/disponibilidad", "chequeo-general/registrar",
          "chequeo-general/consultar", "soat/validar-paciente", "soat/solicitud"}) {
        const auto texto = sb.solicitar(
            {"POST", Sandbox::api(ruta), {sb.credencial(), {"Content-Type", "text/plain"}}, "{}"});
        EXPECT_EQ(texto.estado, 415) << ruta;
        for (const std::string cuerpo : {"", "[1,2]", "\"x\"", "{\"a\":"}) {
            const auto r = sb.solicitar({"POST",
                                         Sandbox::api(ruta),
                                         {sb.credencial(), {"Content-Type", "application/json"}},
                                         cuerpo});
            EXPECT_EQ(r.estado, 400) << ruta << " " << cuerpo;
            EXPECT_EQ(r.json()["ok"], false) << ruta << " " << cuerpo;
        }
    }
}

// ---- SOAT ----------------------------------------------------------------------------------

TEST_F(SandboxServicio, ValidarPaciente) {
    const json una = sb.postJSON("soat/validar-paciente", {{"documento", "1020304050"}}).json();
    EXPECT_EQ(una["ok"], true);
    EXPECT_EQ(una["encontrado"], true);
    EXPECT_EQ(una["paciente"]["nombre"], "María Fernanda López Gómez");
    EXPECT_EQ(una["paciente"]["documento"], "1020304050");
    EXPECT_FALSE(una.contains("personas"));

    const json dos = sb.postJSON("soat/validar-paciente", {{"documento", "52000111"}}).json();
    EXPECT_EQ(dos["encontrado"], true);
    EXPECT_EQ(dos["personas"], kDosPersonas);

    const json nadie = sb.postJSON("soat/validar-paciente", {{"documento", "000"}}).json();
    EXPECT_EQ(nadie["ok"], true);
    EXPECT_EQ(nadie["encontrado"], false);
    EXPECT_EQ(nadie["mensaje"], kNoEncontrado);
    EXPECT_FALSE(nadie.contains("paciente"));

    EXPECT_EQ(sb.postJSON("soat/validar-paciente", json::object()).estado, 400);
}

TEST_F(SandboxServicio, SolicitudSoatSegunElCupsDeLaOrden) {
    const auto subir = [&](const std::string& texto, const std::string& tipo) {
        return sb.postMultipart("subir-documento", {{"tipo", tipo}, archivo(texto)})
            .json()["url"]
            .get<std::string>();
    };
    const std::string autorizacion = subir("Autorización 1020304050", "autorizacion");
    const std::string soat = subir("Póliza SOAT", "soat");
    const auto solicitar = [&](const std::string& orden) {
        return sb
            .postJSON("soat/solicitud", {{"documento", "1020304050"},
                                         {"url_orden", orden},
                                         {"url_autorizacion", autorizacion},
                                         {"url_soat", soat}})
            .json();
    };

    const json autorizada = solicitar(subir("Orden: tomografía CUPS 879111", "orden"));
    EXPECT_EQ(autorizada["ok"], true);
    EXPECT_EQ(autorizada["estado"], "AUTORIZADA");
    EXPECT_EQ(autorizada["solicitud_id"], 2);
    EXPECT_EQ(autorizada["paciente"]["nombre"], "María Fernanda López Gómez");
    EXPECT_EQ(autorizada["paciente"]["documento"], "1020304050");
    EXPECT_EQ(autorizada["cups"], "879111");
    EXPECT_EQ(autorizada["cups_descripcion"], "Tomografía computada de cráneo simple");
    EXPECT_FALSE(autorizada.contains("aviso"));

    const json negada = solicitar(subir("Orden: consulta CUPS 890201", "orden"));
    EXPECT_EQ(negada["ok"], false);
    EXPECT_EQ(negada["estado"], "ORDEN_NO_AUTORIZADA");
    EXPECT_EQ(negada["solicitud_id"], 3);
    EXPECT_EQ(negada["aviso"], kSinSoat);
    EXPECT_EQ(negada["cups"], "890201");

    // A document kept elsewhere is read by its address.
    const json externa = solicitar("https://docs.example/ordenes/orden-873312.pdf");
    EXPECT_EQ(externa["estado"], "AUTORIZADA");
    EXPECT_EQ(externa["cups"], "873312");
}

TEST_F(SandboxServicio, SolicitudSoatRechazada) {
    const json base = {{"documento", "1020304050"},
                       {"url_orden", "https://docs.example/orden-879111.pdf"},
                       {"url_autorizacion", "https://docs.example/autorizacion.pdf"},
                       {"url_soat", "https://docs.example/soat.pdf"}};
    const auto con = [&](const char* clave, json valor) {
        json c = base;
        if (valor.is_null())
            c.erase(clave);
        else
            c[clave] = std::move(valor);
        return c;
    };
    struct Caso {
        json cuerpo;
        std::string estado;
    };
    for (const auto& [cuerpo, estado] : std::vector<Caso>{
             {con("url_soat", nullptr), "DOCUMENTOS_INCOMPLETOS"},
             {con("url_autorizacion", "  "), "DOCUMENTOS_INCOMPLETOS"},
             {con("url_orden", "C:\\ordenes\\orden-879111.pdf"), "DOCUMENTO_INVALIDO"},
             {con("documento", "99999999"), "PACIENTE_NO_ENCONTRADO"},
             {con("url_orden", "https://docs.example/orden.pdf"), "ORDEN_ILEGIBLE"},
             {con("url_soat", sb.url() + "/documentos/0123456789abcdef/soat.pdf"),
              "DOCUMENTO_NO_ENCONTRADO"},
         }) {
        const auto r = sb.postJSON("soat/solicitud", cuerpo);
        EXPECT_EQ(r.estado, 200);
        const json j = r.json();
        EXPECT_EQ(j["ok"], false) << cuerpo;
        EXPECT_EQ(j["estado"], estado) << cuerpo;
        EXPECT_FALSE(j.value("error", "").empty()) << cuerpo;
        EXPECT_FALSE(j.contains("solicitud_id")) << cuerpo;
    }
    EXPECT_EQ(sb.postJSON("soat/solicitud", con("documento", nullptr)).estado, 400);
    // None of them was stored: the next request number is still 2.
    EXPECT_EQ(sb.postJSON("soat/solicitud", base).json()["solicitud_id"], 2);
}

TEST_F(SandboxServicio, EliminarSolicitudSoatConSusDocumentos) {
    const json existente = sb.borrar("soat/solicitud/1").json();
    EXPECT_EQ(existente["ok"], true);
    EXPECT_EQ(existente["solicitud_id"], 1);
    for (const auto& id : {"1", "999", "abc"}) {
        const auto r = sb.borrar(std::string("soat/solicitud/") + id);
        EXPECT_EQ(r.estado, 404) << id;
        EXPECT_EQ(r.json()["ok"], false) << id;
    }

    const auto subir = [&](const std::string& texto) {
        return sb.postMultipart("subir-documento", {archivo(texto)})
            .json()["url"]
            .get<std::string>();
    };
    const std::vector<std::string> urls = {subir("CUPS 873312"), subir("autorización"),
                                           subir("soat")};
    const json s = sb.postJSON("soat/solicitud", {{"documento", "80123456"},
                                                  {"url_orden", urls[0]},
                                                  {"url_autorizacion", urls[1]},
                                                  {"url_soat", urls[2]}})
                       .json();
    ASSERT_EQ(s["estado"], "AUTORIZADA") << s;
    const json borrada =
        sb.borrar("soat/solicitud/" + std::to_string(s["solicitud_id"].get<long>())).json();
    EXPECT_EQ(borrada["documentos_eliminados"], 3);
    for (const auto& url : urls) EXPECT_EQ(sb.solicitar({"GET", rutaDe(url), {}, ""}).estado, 404);
}

// ---- misbehaviour switches -----------------------------------------------------------------

struct CasoInterruptor {
    std::string nombre;
    json interruptores;
    std::vector<std::string> opciones;  // the same, as command-line options
    std::function<void(const RespuestaHTTP&, std::chrono::milliseconds)> comprobar;
};

class SandboxInterruptores : public testing::TestWithParam<CasoInterruptor> {
protected:
    void probar(const Sandbox& sb) {
        const auto inicio = Reloj::now();
        const auto r = sb.get("estado");
        GetParam().comprobar(
            r, std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio));
    }
};

TEST_P(SandboxInterruptores, PuestosPorControl) {
    Sandbox sb(conHoy());
    sb.control(GetParam().interruptores);
    probar(sb);
}

TEST_P(SandboxInterruptores, PuestosAlArrancar) {
    Sandbox sb(conHoy(GetParam().opciones));
    probar(sb);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, SandboxInterruptores,
    testing::Values(
        CasoInterruptor{"retraso",
                        {{"retraso_ms", 700}},
                        {"--retraso-ms", "700"},
                        [](const RespuestaHTTP& r, std::chrono::milliseconds tardanza) {
                            EXPECT_EQ(r.estado, 200);
                            EXPECT_GE(tardanza, 700ms);
                        }},
        CasoInterruptor{"estado",
                        {{"estado", 503}},
                        {"--estado-http", "503"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 503);
                            EXPECT_EQ(r.json()["ok"], false);
                            EXPECT_TRUE(r.json()["error"].is_string());
                        }},
        CasoInterruptor{"redireccion",
                        {{"redireccion", "http://otro.example/api"}},
                        {"--redireccion", "http://otro.example/api"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 302);
                            EXPECT_EQ(r.encabezado("Location"), "http://otro.example/api");
                        }},
        CasoInterruptor{"redireccion_307",
                        {{"redireccion", "https://otro.example/"}, {"estado", 307}},
                        {"--redireccion", "https://otro.example/", "--estado-http", "307"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 307);
                            EXPECT_EQ(r.encabezado("Location"), "https://otro.example/");
                        }},
        CasoInterruptor{"no_json",
                        {{"no_json", true}},
                        {"--no-json"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 200);
                            EXPECT_FALSE(r.cuerpo.empty());
                            EXPECT_TRUE(r.json().is_discarded()) << r.cuerpo;
                            EXPECT_TRUE(r.encabezado("Content-Type").starts_with("text/html"));
                        }},
        CasoInterruptor{"sin_ok",
                        {{"sin_ok", true}},
                        {"--sin-ok"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 200);
                            const json j = r.json();
                            ASSERT_TRUE(j.is_object()) << r.cuerpo;
                            EXPECT_FALSE(j.contains("ok"));
                            EXPECT_EQ(j["protocolo_agendamiento"], "validado-idempotente-v2");
                        }},
        CasoInterruptor{"cuerpo_grande",
                        {{"cuerpo_grande", 8388609}},
                        {"--cuerpo-grande", "8388609"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 200);
                            EXPECT_EQ(r.cuerpo.size(), 8388609u);
                            const json j = r.json();
                            ASSERT_TRUE(j.is_object());
                            EXPECT_EQ(j["ok"], true);
                            EXPECT_EQ(j["instalacion_id"], "inst-sbx-0001");
                        }},
        CasoInterruptor{
            "fusionar",
            {{"fusionar", {{"registro_operaciones_disponible", "true"}, {"cliente", nullptr}}}},
            {"--control",
             R"({"fusionar":{"registro_operaciones_disponible":"true","cliente":null}})"},
            [](const RespuestaHTTP& r, auto) {
                const json j = r.json();
                EXPECT_EQ(j["registro_operaciones_disponible"], "true");
                EXPECT_FALSE(j.contains("cliente"));
                EXPECT_EQ(j["ok"], true);
            }},
        CasoInterruptor{"cortar",
                        {{"cortar", true}},
                        {"--cortar", "sin_respuesta"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 0);
                            EXPECT_EQ(r.crudo, "");
                            EXPECT_FALSE(r.fallo.empty());
                        }},
        CasoInterruptor{"cortar_al_recibir",
                        {{"cortar", "al_recibir"}},
                        {"--cortar", "al_recibir"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 0);
                            EXPECT_EQ(r.crudo, "");
                        }},
        CasoInterruptor{"cortar_a_medias",
                        {{"cortar", "a_medias"}},
                        {"--cortar", "a_medias"},
                        [](const RespuestaHTTP& r, auto) {
                            EXPECT_EQ(r.estado, 0);
                            EXPECT_FALSE(r.fallo.empty());
                            ASSERT_TRUE(r.crudo.starts_with("HTTP/1.1 200 OK\r\n")) << r.crudo;
                            const auto fin = r.crudo.find("\r\n\r\n");
                            const auto largo = r.crudo.find("Content-Length: ");
                            ASSERT_NE(fin, std::string::npos);
                            ASSERT_NE(largo, std::string::npos);
                            const std::size_t anunciado = std::stoul(r.crudo.substr(largo + 16));
                            EXPECT_EQ(r.crudo.size() - fin - 4, anunciado / 2);
                        }}),
    [](const auto& caso) { return caso.param.nombre; });

TEST_F(SandboxServicio, InterruptoresHastaReiniciarOPorVeces) {
    sb.control({{"estado", 503}});
    EXPECT_EQ(sb.solicitar({"GET", "/_control", {}, ""}).json()["control"],
              (json{{"estado", 503}}));
    EXPECT_EQ(sb.get("estado").estado, 503);
    EXPECT_EQ(sb.get("estado").estado, 503);
    sb.reiniciarControl();
    EXPECT_EQ(sb.get("estado").estado, 200);

    sb.control({{"estado", 500}, {"veces", 2}});
    std::vector<int> estados;
    for (int i = 0; i < 3; ++i) estados.push_back(sb.get("estado").estado);
    EXPECT_EQ(estados, (std::vector<int>{500, 500, 200}));
    EXPECT_EQ(sb.solicitar({"GET", "/_control", {}, ""}).json()["control"], json::object());
}

TEST_F(SandboxServicio, InterruptoresSoloEnLasRutasElegidas) {
    sb.control({{"estado", 503}, {"ruta", "procesar-y-agendar"}});
    EXPECT_EQ(sb.get("estado").estado, 200);
    EXPECT_EQ(sb.postMultipart("procesar", {archivo("CUPS 879111")}).estado, 200);
    EXPECT_EQ(sb.postMultipart("procesar-y-agendar", {archivo("CUPS 879111")}).estado, 503);
}

TEST_F(SandboxServicio, ControlRechazaInterruptoresDesconocidosYConservaLosVigentes) {
    sb.control({{"estado", 503}});
    for (const std::string cuerpo :
         {R"({"estadoo":503})", R"({"estado":"503"})", R"({"estado":99})",
          R"({"cortar":"a_veces"})", R"({"veces":0})", R"({"retraso_ms":-1})", "[1,2]",
          "no es JSON"}) {
        const auto r = sb.solicitar({"POST", "/_control", {}, cuerpo});
        EXPECT_EQ(r.estado, 400) << cuerpo;
        EXPECT_EQ(r.json()["ok"], false) << cuerpo;
    }
    EXPECT_EQ(sb.get("estado").estado, 503);
}

TEST_F(SandboxServicio, ElControlNoPideCredencialNiLoAfectanLosInterruptores) {
    sb.control({{"cortar", true}});
    EXPECT_EQ(sb.get("estado").estado, 0);
    const auto r = sb.solicitar({"POST", "/_control/reiniciar", {}, ""});
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(sb.get("estado").estado, 200);
}

TEST_F(SandboxServicio, ConexionCortadaDejaLaOperacionHecha) {
    const std::string clave = "subida-cortada-0000000001";
    sb.control({{"cortar", true}, {"veces", 1}});
    const auto cortada = sb.postMultipart("subir-documento", {archivo("orden")}, clave);
    EXPECT_EQ(cortada.estado, 0);

    const json op = sb.get("operaciones/" + clave).json();
    EXPECT_EQ(op["estado"], "completada");
    EXPECT_EQ(op["resultado"]["ok"], true);
    const auto reintento = sb.postMultipart("subir-documento", {archivo("orden")}, clave);
    EXPECT_EQ(reintento.encabezado("Idempotent-Replayed"), "true");
    EXPECT_EQ(reintento.json(), op["resultado"]);
}

TEST_F(SandboxServicio, EstadoSimuladoNoEjecutaLaOperacion) {
    const std::string clave = "registro-rechazado-000001";
    const json cuerpo = registro("1020304050", "2025-03-12", "10:00");
    sb.control({{"estado", 503}, {"veces", 1}});
    EXPECT_EQ(sb.postJSON("chequeo-general/registrar", cuerpo, clave).estado, 503);
    EXPECT_EQ(sb.get("operaciones/" + clave).estado, 404);
    const json j = sb.postJSON("chequeo-general/registrar", cuerpo, clave).json();
    EXPECT_EQ(j["estado"], "REGISTRADO");
    EXPECT_EQ(j["lista_espera_id"], 106);
}

// ---- request log ----------------------------------------------------------------------------

TEST_F(SandboxServicio, RegistroDeSolicitudesMuestraLoQueSeEnvio) {
    const std::string cuerpo =
        R"({"documento":"1020304050","fecha":"2025-03-12","hora":"10:00","reemplazar":false})";
    sb.solicitar({"POST",
                  Sandbox::api("chequeo-general/registrar"),
                  {sb.credencial(),
                   {"Content-Type", "application/json"},
                   {"User-Agent", "NORVEK-OCR-WINDOWS/1.0.4"},
                   {"Accept", "application/json"},
                   {"Idempotency-Key", "clave-registro-0000000001"}},
                  cuerpo});
    sb.postMultipart("subir-documento",
                     {{"tipo", "soat"}, archivo("Orden médica de prueba\n", "orden médica.txt")});
    sb.solicitar({"POST",
                  Sandbox::api("procesar"),
                  {sb.credencial(), {"Content-Type", "text/plain"}},
                  std::string(70000, 'a')});

    const json s = sb.solicitudes();
    ASSERT_EQ(s.size(), 3u) << s;  // control requests are not logged
    EXPECT_EQ(s[0]["metodo"], "POST");
    EXPECT_EQ(s[0]["ruta"], "/api/v1/norvek-ocr/chequeo-general/registrar");
    const json& e = s[0]["encabezados"];
    EXPECT_EQ(e["authorization"], "Bearer " + sb.token());
    EXPECT_EQ(e["user-agent"], "NORVEK-OCR-WINDOWS/1.0.4");
    EXPECT_EQ(e["accept"], "application/json");
    EXPECT_EQ(e["content-type"], "application/json");
    EXPECT_EQ(e["idempotency-key"], "clave-registro-0000000001");
    EXPECT_EQ(s[0]["cuerpo"], cuerpo);
    EXPECT_EQ(s[0]["cuerpo_tamano"], cuerpo.size());
    EXPECT_EQ(s[0]["cuerpo_sha256"],
              "1184009335dde3c48f05a11cbf4d72ea4dc51dca9d006c7e8e1fce0f41301621");

    const json& partes = s[1]["multipart"];
    ASSERT_EQ(partes.size(), 2u) << s[1];
    EXPECT_EQ(partes[0]["nombre"], "tipo");
    EXPECT_EQ(partes[0]["valor"], "soat");
    EXPECT_EQ(partes[1]["nombre"], "archivo");
    EXPECT_EQ(partes[1]["archivo"], "orden médica.txt");
    EXPECT_EQ(partes[1]["tipo_contenido"], "application/octet-stream");
    EXPECT_EQ(partes[1]["sha256"],
              "65bf45fa11f3c7d46f7d6688269bb037aff6f1a6716b4eff20ef4258cd20e8cf");

    EXPECT_FALSE(s[2].contains("cuerpo"));  // too big to keep whole
    EXPECT_EQ(s[2]["cuerpo_tamano"], 70000);
    EXPECT_EQ(s[2]["cuerpo_sha256"],
              "66915c0872933db504e7578828dd85b7e74a4e0a061f9756793b89c4151bd4b5");

    sb.limpiarSolicitudes();
    EXPECT_EQ(sb.solicitudes(), json::array());
    sb.control({{"cortar", "al_recibir"}});
    sb.postJSON("chequeo-general/consultar", json::object());
    const json cortada = sb.solicitudes();
    ASSERT_EQ(cortada.size(), 1u);
    EXPECT_EQ(cortada[0]["cortada"], true);
    EXPECT_EQ(cortada[0]["cuerpo_tamano"], 0);
}

// ---- HTTPS ---------------------------------------------------------------------------------

TEST(SandboxTLS, ServicioPorHTTPSConCertificadoDePrueba) {
    const CertificadoPrueba certificado;
    Sandbox sb({.argumentos = {"--hoy", "2025-03-10"}, .tls = &certificado});
    EXPECT_TRUE(sb.url().starts_with("https://127.0.0.1:"));
    const auto estado = sb.get("estado");
    ASSERT_EQ(estado.estado, 200) << estado.fallo;
    EXPECT_EQ(estado.json()["protocolo_agendamiento"], "validado-idempotente-v2");

    const json subida = sb.postMultipart("subir-documento", {archivo("por TLS")}).json();
    EXPECT_TRUE(subida.value("url", "").starts_with(sb.url() + "/documentos/")) << subida;
    EXPECT_EQ(sb.solicitudes().back()["tls"], true);

    // Plain HTTP on the same port gets no HTTP answer.
    EXPECT_EQ(
        enviarHTTP(sb.puerto(), {"GET", Sandbox::api("estado"), {sb.credencial()}, ""}).estado, 0);
}

}  // namespace
}  // namespace norvek::pruebas
