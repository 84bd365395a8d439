/*
 * Reads members out of remote JSON answers without failing on an unexpected shape: types are
 * tested first, and a mismatch falls back to an empty list, 0, false or an empty text.
 */
#include "chequeo/lectores.hpp"

#include <cmath>
#include <cstdint>

#include "base/caracteres.hpp"
namespace norvek {

std::vector<json::Valor> lista(const json::Valor& respuesta, std::string_view clave) {
    std::vector<json::Valor> r;
    if (!respuesta.is_object()) return r;
    const auto it = respuesta.find(std::string(clave));
    if (it == respuesta.end() || !it->is_array()) return r;
    for (const auto& e : *it) {
        // Elements are copied, so the list does not depend on the answer staying alive.
        if (e.is_object()) r.push_back(e);
    }
    return r;
}

long long numero(const json::Valor& valor) {
    if (!valor.is_number()) return 0;
    if (valor.is_number_integer()) return valor.get<long long>();
    const double d = std::trunc(valor.get<double>());
    // Written as a negated range so that NaN is rejected too. The bounds sit just inside long
    // long, beyond which the cast is undefined: 1e19 gives 0, while -2.7 has already become -2.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<long long>(d);
}

std::string enteroTexto(const json::Valor& valor) {
    // Unsigned goes first because `is_number_integer` is true for it as well, and the signed
    // branch would print 18446744073709551615 as -1.
    if (valor.is_number_unsigned()) return std::to_string(valor.get<std::uint64_t>());
    if (valor.is_number_integer()) return std::to_string(valor.get<std::int64_t>());
    return std::to_string(numero(valor));
}

std::string mensajeDe(const json::Valor& respuesta) {
    if (!respuesta.is_object()) return {};
    const auto m = respuesta.find("mensaje");
    if (m != respuesta.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
        return textoSeguro(m->get_ref<const std::string&>());
    const auto e = respuesta.find("error");
    if (e != respuesta.end() && e->is_string())
        return textoSeguro(e->get_ref<const std::string&>());
    return {};
}

bool esOk(const json::Valor& respuesta) {
    if (!respuesta.is_object()) return false;
    const auto ok = respuesta.find("ok");
    return ok != respuesta.end() && ok->is_boolean() && ok->get<bool>();
}

std::string textoDe(const json::Valor& respuesta, std::string_view clave) {
    if (!respuesta.is_object()) return {};
    const auto it = respuesta.find(std::string(clave));
    if (it == respuesta.end()) return {};
    if (it->is_string()) return textoSeguro(it->get_ref<const std::string&>());
    // A member that is present but null therefore prints as "null", unlike an absent one.
    return json::escribir(*it);
}

}  // namespace norvek
