// The bridge's handling of one request: framing, the local-client guard, the
// routes and the forwarding, with a scripted remote service and no sockets.
//
// Input: one control byte, the raw request bytes, then (after four NUL bytes)
// the body the remote service answers with. The control byte picks one of four
// configurations (bits 0-1) and how the remote service answers (bits 2-5).
//
// The request goes through Beast's request parser with the server's limits
// exactly as a connection does (the header first, the body once the bridge has
// accepted it), then through the bridge's dispatch and forwarding handlers.
// Checked beyond not failing:
// - the body the bridge reads is exactly the length it accepted;
// - every answer is a status in range with an empty body, the health object,
//   the remote body untouched (200 only) or the {"error","ok":false} envelope;
// - a request with an Origin or a cross-site fetch marker never reaches the
//   remote service;
// - what reaches the remote service goes to the configured origin with the
//   configured token, carrying the local body unchanged;
// - no concurrency slot is left taken.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "constantes/constantes.hpp"
#include "plataforma/cliente_http.hpp"
#include "puente/puente.hpp"
#include "remoto/json.hpp"
#include "remoto/urls.hpp"

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

[[noreturn]] void fallar(const char* que, std::string_view detalle) {
    std::fprintf(stderr, "puente: %s\n%.*s\n", que, static_cast<int>(detalle.size()),
                 detalle.data());
    std::abort();
}

constexpr std::size_t kLimiteCabecera = 65536;  // the server's header limit
constexpr long long kPuerto = 8585;
const std::string kToken = "token-de-prueba-123456";
const std::string kEstadoCompatible =
    R"({"ok":true,"protocolo_agendamiento":"validado-idempotente-v2","registro_operaciones_disponible":true})";

// The remote service's answer for this run.
struct Guion {
    int estado = 200;
    bool sinRespuesta = false;
    bool cancelado = false;
    bool incompleto = false;
    bool estadoCompatible = false;  // status queries get the compatible protocol
    std::string cuerpo;
};

struct Llamada {
    std::string metodo;
    std::string url;
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::optional<std::string> cuerpo;
    std::string respondido;  // the body the scripted service answered with
};

Guion guion;
std::vector<Llamada> llamadas;

// The pieces of a sent body, one after another (to compare with what was received).
std::string juntar(const norvek::plataforma::CuerpoHTTP& c) {
    std::string r;
    for (auto t : c.trozos()) r.append(t);
    return r;
}

class ClienteGuionado final : public norvek::plataforma::ClienteHTTP {
public:
    norvek::plataforma::ResultadoHTTP enviar(const norvek::Contexto&,
                                             const norvek::plataforma::SolicitudHTTP& s,
                                             std::size_t limite2xx,
                                             std::size_t limiteOtros) override {
        llamadas.push_back(
            Llamada{s.metodo, s.url, s.cabeceras,
                    s.cuerpo ? std::optional<std::string>(juntar(*s.cuerpo)) : std::nullopt});
        if (guion.sinRespuesta) {
            return norvek::plataforma::SinRespuesta{guion.cancelado, "guion"};
        }
        norvek::plataforma::RespuestaHTTP r;
        r.estado = guion.estado;
        r.cuerpo =
            guion.estadoCompatible && s.url.ends_with("/estado") ? kEstadoCompatible : guion.cuerpo;
        const std::size_t limite = r.estado >= 200 && r.estado <= 299 ? limite2xx : limiteOtros;
        if (r.cuerpo.size() > limite) r.cuerpo.resize(limite);
        r.cuerpoIncompleto = guion.incompleto;
        llamadas.back().respondido = r.cuerpo;
        return r;
    }
};

// The four configurations, and the origin each one's requests must go to.
struct Configuracion {
    norvek::json::Valor valor;
    std::string base;  // empty: nothing may be forwarded
};

std::vector<Configuracion> configuraciones() {
    using V = norvek::json::Valor;
    return {
        {V{{"token", kToken}, {"base_url", "https://remoto.prueba/"}}, "https://remoto.prueba"},
        {V{{"base_url", "https://remoto.prueba"}}, ""},
        {V{{"token", kToken},
           {"base_url", "http://127.0.0.1:9"},
           {"endpoint_procesar", "https://otro.prueba/api/v1/norvek-ocr/procesar"},
           {"endpoint_estado", "http://127.0.0.1:9/otra/estado"}},
         "http://127.0.0.1:9"},
        {V{{"token", kToken}, {"proxy", "ftp://proxy.prueba"}}, ""},
    };
}

struct Entorno {
    std::filesystem::path carpeta;
    std::vector<Configuracion> cfg = configuraciones();
    std::vector<std::unique_ptr<norvek::puente>> puentes;

    Entorno() {
        std::string plantilla =
            (std::filesystem::temp_directory_path() / "norvek-fuzz-puente-XXXXXX").string();
        if (::mkdtemp(plantilla.data()) == nullptr) fallar("no se pudo crear la carpeta", "");
        carpeta = plantilla;
        for (std::size_t i = 0; i < cfg.size(); ++i) {
            const auto ruta = carpeta / ("config-" + std::to_string(i) + ".json");
            std::ofstream(ruta) << norvek::json::escribir(cfg[i].valor);
            std::filesystem::permissions(
                ruta, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            puentes.push_back(norvek::nuevoPuente(ruta.string(), kPuerto));
        }
    }
    ~Entorno() {
        std::error_code ec;
        std::filesystem::remove_all(carpeta, ec);
    }
};

Entorno& entorno() {
    static Entorno e;
    return e;
}

Guion guionDe(std::uint8_t control, std::string cuerpo) {
    Guion g;
    g.cuerpo = std::move(cuerpo);
    switch ((control >> 2) & 0xF) {
        case 0:
        case 1:
            break;
        case 2:
            g.estadoCompatible = true;
            break;
        case 3:
            g.incompleto = true;
            break;
        case 4:
            g.sinRespuesta = true;
            break;
        case 5:
            g.sinRespuesta = true;
            g.cancelado = true;
            break;
        case 6:
            g.estado = 404;
            break;
        case 7:
            g.estado = 500;
            break;
        case 8:
            g.estado = 401;
            break;
        case 9:
            g.estado = 429;
            break;
        case 10:
            g.estado = 302;
            break;
        case 11:
            g.estado = 503;
            break;
        case 12:
            g.estado = 413;
            break;
        case 13:
            g.estado = 201;
            break;
        case 14:
            g.estado = 100;
            break;
        default:
            g.estado = 400;
            break;
    }
    return g;
}

// Feeds `datos` to the parser until `hecho` holds; the bytes not consumed stay
// in `datos`. At the end of the input the parser sees the end of the stream.
template <class Hecho>
beast::error_code alimentar(http::request_parser<http::string_body>& p, std::string_view& datos,
                            Hecho hecho) {
    beast::error_code ec;
    while (!hecho()) {
        if (datos.empty()) {
            p.put_eof(ec);
            if (!ec && !hecho()) ec = http::error::partial_message;
            return ec;
        }
        const auto n = p.put(boost::asio::buffer(datos.data(), datos.size()), ec);
        datos.remove_prefix(n);
        if (ec == http::error::need_more) {
            // The whole input is already here: more cannot come.
            ec = {};
            if (n == 0) {
                p.put_eof(ec);
                if (!ec) ec = http::error::partial_message;
                return ec;
            }
            continue;
        }
        if (ec) return ec;
    }
    return ec;
}

bool esSobreDeError(const norvek::json::Valor& v) {
    if (!v.is_object() || v.size() != 2) return false;
    const auto e = v.find("error");
    const auto ok = v.find("ok");
    return e != v.end() && e->is_string() && !e->get_ref<const std::string&>().empty() &&
           ok != v.end() && ok->is_boolean() && !ok->get<bool>();
}

std::string_view cabeceraDe(const Llamada& l, std::string_view nombre) {
    for (const auto& [k, v] : l.cabeceras) {
        if (beast::iequals(beast::string_view(k.data(), k.size()),
                           beast::string_view(nombre.data(), nombre.size())))
            return v;
    }
    return {};
}

// Runs the steps of a forwarded request one after another, with blocking calls.
norvek::RespuestaLocal completar(norvek::PasoReenvio p) {
    while (auto* l = std::get_if<norvek::LlamadaPuente>(&p.paso)) {
        auto luego = std::move(l->luego);
        p = luego(norvek::enviarYClasificar(*l->cliente, l->llamada));
    }
    return std::get<norvek::RespuestaLocal>(std::move(p.paso));
}

}  // namespace

// The program's HTTP client, replaced here by the scripted remote service.
namespace norvek::plataforma {
Resultado<std::shared_ptr<ClienteHTTP>> crearClienteHTTP(const EleccionProxy&) {
    return std::shared_ptr<ClienteHTTP>(std::make_shared<ClienteGuionado>());
}
}  // namespace norvek::plataforma

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    if (largo == 0) return 0;
    Entorno& e = entorno();
    const std::uint8_t control = datos[0];
    std::string_view resto(reinterpret_cast<const char*>(datos + 1), largo - 1);
    const auto separador = resto.find(std::string_view("\0\0\0\0", 4));
    std::string_view solicitud = resto.substr(0, separador);
    const std::string remoto(separador == std::string_view::npos ? std::string_view()
                                                                 : resto.substr(separador + 4));
    const std::size_t indice = control & 3;
    const Configuracion& cfg = e.cfg[indice];
    norvek::puente& puente = *e.puentes[indice];
    guion = guionDe(control, remoto);
    llamadas.clear();

    http::request_parser<http::string_body> parser;
    parser.header_limit(kLimiteCabecera);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());

    std::optional<norvek::RespuestaLocal> respuesta;
    norvek::CabeceraLocal c;
    bool conCabecera = false;
    std::string cuerpoLocal;
    std::string tipoLocal;

    const auto ec = alimentar(parser, solicitud, [&] { return parser.is_header_done(); });
    if (ec) {
        // What the server answers when the header cannot be read.
        if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding) {
            respuesta = norvek::sobreDeError(400, norvek::textos::kContentLength);
        } else if (ec == http::error::header_limit) {
            respuesta = norvek::RespuestaLocal{431, ""};
        } else if (ec != http::error::end_of_stream) {
            respuesta = norvek::RespuestaLocal{400, ""};
        }
    } else {
        conCabecera = true;
        const auto& req = parser.get();
        // Views of the parser's bytes, as the server makes them.
        const auto vista = [](auto v) { return std::string_view(v.data(), v.size()); };
        c.metodo = vista(req.method_string());
        c.destino = vista(req.target());
        for (const auto& f : req) c.campos.emplace_back(vista(f.name_string()), vista(f.value()));

        auto plan = puente.ServeHTTP(c);
        const norvek::Contexto ctx = norvek::Contexto::fondo().conCancelacion();
        if (auto* inmediato = std::get_if<norvek::PlanInmediato>(&plan)) {
            respuesta = std::move(inmediato->respuesta);
        } else if (auto* consulta = std::get_if<norvek::PlanConsulta>(&plan)) {
            respuesta = completar(puente.reenviarConsulta(ctx, consulta->clave));
        } else {
            auto& conCuerpo = std::get<norvek::PlanConCuerpo>(plan);
            if (!parser.content_length() || *parser.content_length() != conCuerpo.largo)
                fallar("el largo aceptado no es el que se leerá", c.destino);
            parser.body_limit(conCuerpo.largo);
            const auto ecCuerpo = alimentar(parser, solicitud, [&] { return parser.is_done(); });
            if (ecCuerpo) {
                respuesta = norvek::sobreDeError(408, norvek::textos::kCargaAgotada);
            } else {
                cuerpoLocal = parser.get().body();
                if (cuerpoLocal.size() != conCuerpo.largo)
                    fallar("cuerpo de otro largo que el aceptado", c.destino);
                if (conCuerpo.tipo == norvek::TipoRuta::documento) {
                    tipoLocal = std::string(parser.get()[http::field::content_type]);
                    const std::string clave(parser.get()["Idempotency-Key"]);
                    norvek::CuerpoEnBloques bloques;
                    bloques.agregar(cuerpoLocal);
                    respuesta = completar(
                        puente.reenviarDocumento(ctx, conCuerpo.ruta, bloques, tipoLocal, clave));
                } else {
                    respuesta = completar(puente.reenviarJSON(ctx, conCuerpo.ruta, cuerpoLocal));
                }
            }
        }
    }

    if (puente.cupos.libres() != 8) fallar("un Cupo quedó tomado", c.destino);

    if (respuesta) {
        const auto& r = *respuesta;
        if (r.estado < 100 || r.estado > 599) fallar("estado fuera de rango", r.cuerpo);
        if (!r.cuerpo.empty()) {
            const auto v = norvek::json::leer(r.cuerpo);
            if (!v || !v->is_object()) fallar("respuesta que no es un objeto JSON", r.cuerpo);
            if (r.estado == 200) {
                const bool salud = v->contains("estado") && (*v)["estado"] == "PUENTE_ACTIVO";
                const bool reenviada = !llamadas.empty() && r.cuerpo == llamadas.back().respondido;
                if (!salud && !reenviada) fallar("200 con un cuerpo ajeno", r.cuerpo);
            } else if (!esSobreDeError(*v)) {
                fallar("error sin el sobre de error", r.cuerpo);
            }
        } else if (r.estado == 200) {
            fallar("200 sin cuerpo", c.destino);
        }
    }

    if (!llamadas.empty()) {
        if (!conCabecera) fallar("llamada remota sin cabecera", "");
        if (!c.valor("Origin").empty())
            fallar("una solicitud con Origin llegó al remoto", c.destino);
        for (auto v : c.valores("Sec-Fetch-Site")) {
            if (v == "cross-site" || v == "same-site")
                fallar("una solicitud de otro sitio llegó al remoto", c.destino);
        }
        if (cfg.base.empty()) fallar("reenvío con una configuración que no lo permite", c.destino);
        const auto base = norvek::validarURL(cfg.base);
        for (const auto& l : llamadas) {
            const auto o = norvek::validarURL(l.url);
            if (!o || !base || !(*o == *base)) fallar("llamada a otro origen", l.url);
            if (cabeceraDe(l, "Authorization") != "Bearer " + kToken)
                fallar("llamada sin la credencial configurada", l.url);
            if (l.metodo == "GET") {
                if (l.cuerpo) fallar("GET con cuerpo", l.url);
            } else if (l.metodo == "POST") {
                const std::string esperado = cuerpoLocal.empty() ? "{}" : cuerpoLocal;
                if (!l.cuerpo || *l.cuerpo != esperado) fallar("cuerpo reenviado distinto", l.url);
                if (!tipoLocal.empty() && cabeceraDe(l, "Content-Type") != tipoLocal)
                    fallar("tipo de contenido reenviado distinto", l.url);
            } else {
                fallar("método remoto inesperado", l.metodo);
            }
        }
    }
    return 0;
}
