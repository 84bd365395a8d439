// The route table holds together: every route is one the bridge serves and the
// senders send as its record says.
#include "remoto/rutas.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "puente/puente.hpp"
#include "remoto/caminos.hpp"

namespace norvek {
namespace {

TEST(TablaDeRutas, NombresYCaminosSinRepetir) {
    std::set<std::string_view> nombres, locales, remotas;
    for (const auto& r : kRutas) {
        EXPECT_TRUE(nombres.insert(r.nombre).second) << r.nombre;
        EXPECT_TRUE(remotas.insert(r.remota).second) << r.nombre;
        EXPECT_TRUE(locales.insert(r.local).second) << r.local;
        if (!r.alias.empty()) {
            EXPECT_TRUE(locales.insert(r.alias).second) << r.alias;
        }
    }
    for (auto local : locales) {
        EXPECT_TRUE(local.starts_with("/v1/")) << local;
        EXPECT_NE(local, kLocalSalud);
        // An operation query could otherwise be read as a route, or a route as a query.
        EXPECT_FALSE(local.starts_with(kLocalOperaciones)) << local;
    }
    for (const auto& r : kRutas) {
        EXPECT_EQ(buscarRuta(r.nombre), &r);
        EXPECT_EQ(rutaDeLocal(r.local), &r);
        if (!r.alias.empty()) {
            EXPECT_EQ(rutaDeLocal(r.alias), &r);
        }
    }
    EXPECT_EQ(buscarRuta("otra"), nullptr);
    EXPECT_EQ(rutaDeLocal(""), nullptr);
}

// A call that changes something at the remote service finishes on its own once
// sent; a call that only reads ends with whoever asked for it.
TEST(TablaDeRutas, SoloSobrevivenLasLlamadasQueCambianAlgo) {
    const Contexto llamador = Contexto::fondo().conCancelacion();
    llamador.cancelar();
    for (const auto& r : kRutas) {
        // A document always changes something; a status query only reads.
        if (r.tipo == TipoRuta::documento) {
            EXPECT_FALSE(r.soloLee) << r.nombre;
        }
        if (r.tipo == TipoRuta::consulta) {
            EXPECT_TRUE(r.soloLee) << r.nombre;
        }
        // Whoever asked is gone: only a call that reads goes with them.
        EXPECT_EQ(contextoDeLlamada(llamador, r).cancelado(), r.soloLee) << r.nombre;
        EXPECT_GT(r.plazo.count(), 0) << r.nombre;
    }
}

TEST(TablaDeRutas, CadaRutaSeAlcanzaPorElPuente) {
    auto p = nuevoPuente("/nonexistent/config.json", 8585);
    for (const auto& r : kRutas) {
        // The bridge's write time-out, sized by `espera`, must let every call end.
        EXPECT_LE(r.plazo, p->espera) << r.nombre;
        for (auto local : {r.local, r.alias}) {
            if (local.empty()) continue;
            const bool documento = r.tipo == TipoRuta::documento;
            CabeceraLocal c{r.tipo == TipoRuta::consulta ? "GET" : "POST",
                            local,
                            {{"Host", "127.0.0.1"},
                             {"Content-Length", "2"},
                             {"Content-Type", documento ? "multipart/form-data; boundary=xyz"
                                                        : "application/json"}}};
            auto plan = p->ServeHTTP(c);
            if (r.tipo == TipoRuta::consulta) {
                const auto* consulta = std::get_if<PlanConsulta>(&plan);
                ASSERT_NE(consulta, nullptr) << local;
                EXPECT_EQ(consulta->clave, "") << local;
                continue;
            }
            const auto* conCuerpo = std::get_if<PlanConCuerpo>(&plan);
            ASSERT_NE(conCuerpo, nullptr) << local;
            EXPECT_EQ(conCuerpo->ruta, r.nombre) << local;
            EXPECT_EQ(conCuerpo->tipo, r.tipo) << local;
            EXPECT_EQ(rutaLocal(r.tipo, local), r.nombre) << local;
        }
    }
}

TEST(TablaDeRutas, ElRemitenteJSONSigueElRegistroDeCadaRuta) {
    const MapaConfig cfg = std::make_shared<const json::Valor>(
        json::Valor{{"token", "token-de-prueba-123456"}, {"base_url", "https://api.ejemplo.co"}});
    const Contexto llamador = Contexto::fondo().conCancelacion();
    llamador.cancelar();
    for (const auto& r : kRutas) {
        const auto antes = Contexto::Reloj::now();
        const auto l = llamadaJSONRemoto(llamador, cfg, r.nombre, "{}");
        const auto despues = Contexto::Reloj::now();
        if (r.tipo != TipoRuta::chequeo && r.tipo != TipoRuta::soat) {
            EXPECT_FALSE(l.has_value()) << r.nombre;
            continue;
        }
        ASSERT_TRUE(l.has_value()) << r.nombre << ": " << l.error().mensaje();
        EXPECT_EQ(l->solicitud.metodo, "POST");
        EXPECT_EQ(l->solicitud.url,
                  "https://api.ejemplo.co/api/v1/norvek-ocr/" + std::string(r.remota));
        EXPECT_EQ(l->solicitud.repetible, r.soloLee) << r.nombre;
        // Detached from the caller, a call keeps going after the caller is gone.
        EXPECT_EQ(l->ctx.cancelado(), !r.sobrevive()) << r.nombre;
        // The route's own time limit, counted from when the call was prepared.
        ASSERT_TRUE(l->ctx.plazo().has_value());
        EXPECT_GE(*l->ctx.plazo(), antes + r.plazo) << r.nombre;
        EXPECT_LE(*l->ctx.plazo(), despues + r.plazo) << r.nombre;
    }
    EXPECT_FALSE(llamadaJSONRemoto(Contexto::fondo(), cfg, "otra", "{}").has_value());
}

}  // namespace
}  // namespace norvek
