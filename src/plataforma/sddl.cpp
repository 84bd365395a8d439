/*
 * Parses an SDDL string into plain data and turns its DACL into mode bits. leerSDDL cuts the
 * string into sections and passes each parenthesised entry to leerEntrada, which reads the rights
 * with leerDerechos and the account with leerSID; one unreadable part makes the whole parse fail.
 * modoDeLista works on the parsed entries and needs their SIDs in full form, because
 * esCuentaAmplia compares whole strings and knows no aliases.
 */
#include "plataforma/sddl.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/url.hpp"

namespace norvek::plataforma {

namespace {

struct Alias {
    std::string_view corto;
    std::string_view sid;
};
// An alias that is not in this table, such as DA, makes leerSID fail, and with it the whole parse.
constexpr std::array<Alias, 20> kAlias{{
    {"AN", "S-1-5-7"},      {"AO", "S-1-5-32-548"}, {"AU", "S-1-5-11"},     {"BA", "S-1-5-32-544"},
    {"BG", "S-1-5-32-546"}, {"BO", "S-1-5-32-551"}, {"BU", "S-1-5-32-545"}, {"CG", "S-1-3-1"},
    {"CO", "S-1-3-0"},      {"IU", "S-1-5-4"},      {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},
    {"NU", "S-1-5-2"},      {"PU", "S-1-5-32-547"}, {"RD", "S-1-5-32-555"}, {"SO", "S-1-5-32-549"},
    {"SU", "S-1-5-6"},      {"SY", "S-1-5-18"},     {"WD", "S-1-1-0"},      {"OW", "S-1-3-4"},
}};

struct Derecho {
    std::string_view corto;
    std::uint32_t mascara;
};
// WD is a right here and an account in kAlias; the field it stands in decides which table is
// searched.
constexpr std::array<Derecho, 25> kDerechos{{
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"RC", 0x20000},    {"SD", 0x10000},    {"WD", 0x40000},    {"WO", 0x80000},
    {"FA", 0x1F01FF},   {"FR", 0x120089},   {"FW", 0x120116},   {"FX", 0x1200A0},
    {"KA", 0xF003F},    {"KR", 0x20019},    {"KW", 0x20006},    {"KX", 0x20019},
    {"CC", 0x1},        {"DC", 0x2},        {"LC", 0x4},        {"SW", 0x8},
    {"RP", 0x10},       {"WP", 0x20},       {"DT", 0x40},       {"LO", 0x80},
    {"CR", 0x100},
}};

// "S-1-" and at least one more number, numbers joined by hyphens.
bool esSIDTextual(std::string_view s) {
    if (!s.starts_with("S-1-")) return false;
    s.remove_prefix(4);
    // True while the last character read is a digit. It refuses a doubled hyphen, and at the end a
    // trailing one: "S-1-5" passes, "S-1-5-" does not.
    bool enNumero = false;
    for (const char c : s) {
        if (esDigito(c)) {
            enNumero = true;
        } else if (c == '-' && enNumero) {
            enNumero = false;
        } else {
            return false;
        }
    }
    return enNumero;
}

std::optional<std::string> leerSID(std::string_view s) {
    if (esSIDTextual(s)) return std::string(s);
    for (const auto& a : kAlias) {
        if (a.corto == s) return std::string(a.sid);
    }
    return std::nullopt;
}

// Takes a hexadecimal number, a decimal number or a run of two-letter rights, told apart by how
// the text begins. Empty text is refused.
std::optional<std::uint32_t> leerDerechos(std::string_view s) {
    if (s.empty()) return std::nullopt;
    if (s.starts_with("0x") || s.starts_with("0X")) {
        s.remove_prefix(2);
        // Eight hexadecimal digits fill 32 bits exactly, so the loop below cannot overflow.
        if (s.empty() || s.size() > 8) return std::nullopt;
        std::uint32_t v = 0;
        for (const char c : s) {
            const int d = std::isxdigit(static_cast<unsigned char>(c)) == 0 ? -1
                          : esDigito(c)                                     ? c - '0'
                                        : (std::tolower(c) - 'a' + 10);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }
    if (esDigito(s[0])) {
        std::uint64_t v = 0;
        for (const char c : s) {
            if (!esDigito(c)) return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so v never exceeds 32 bits before the next multiplication
            // and the 64-bit sum cannot wrap.
            if (v > 0xFFFFFFFFu) return std::nullopt;
        }
        return static_cast<std::uint32_t>(v);
    }
    if (s.size() % 2 != 0) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const auto token = s.substr(i, 2);
        bool conocido = false;
        for (const auto& d : kDerechos) {
            if (d.corto == token) {
                // Rights add up: "GRGW" gives 0x80000000 | 0x40000000 = 0xC0000000.
                v |= d.mascara;
                conocido = true;
            }
        }
        if (!conocido) return std::nullopt;
    }
    return v;
}

// "type;flags;rights;object;inherited object;sid"
std::optional<EntradaSDDL> leerEntrada(std::string_view s) {
    std::array<std::string_view, 6> campos;
    std::size_t n = 0;
    for (;;) {
        const auto punto = s.find(';');
        // Checked before storing, so a seventh field fails instead of being written past the
        // array; too few fields are caught after the loop.
        if (n == campos.size()) return std::nullopt;
        campos[n++] = s.substr(0, punto);
        if (punto == std::string_view::npos) break;
        s.remove_prefix(punto + 1);
    }
    if (n != campos.size()) return std::nullopt;
    EntradaSDDL e;
    if (campos[0] == "A") {
        e.permitida = true;
    } else if (campos[0] == "D") {
        e.permitida = false;
    } else {
        return std::nullopt;
    }
    auto banderas = campos[1];
    if (banderas.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < banderas.size(); i += 2) {
        const auto b = banderas.substr(i, 2);
        if (b == "OI") {
            e.heredaObjetos = true;
        } else if (b == "CI") {
            e.heredaCarpetas = true;
        } else if (b == "IO") {
            e.soloHerencia = true;
        } else if (b == "NP") {
            e.sinPropagar = true;
        } else if (b == "ID") {
            e.heredada = true;
        } else {
            return std::nullopt;
        }
    }
    const auto derechos = leerDerechos(campos[2]);
    if (!derechos) return std::nullopt;
    e.derechos = *derechos;
    // The two object fields must be empty: an entry limited to an object type is refused, not read
    // as if it applied to everything.
    if (!campos[3].empty() || !campos[4].empty()) return std::nullopt;
    auto sid = leerSID(campos[5]);
    if (!sid) return std::nullopt;
    e.sid = std::move(*sid);
    return e;
}

// A section letter counts only with a colon right after it. In "O:SYG:BA" the S is followed by Y,
// so the owner runs on to "G:" and is read as "SY".
bool esMarcaSeccion(std::string_view s, std::size_t i) {
    return i + 1 < s.size() && s[i + 1] == ':' &&
           (s[i] == 'O' || s[i] == 'G' || s[i] == 'D' || s[i] == 'S');
}

constexpr std::array<std::string_view, 7> kCuentasAmplias = {
    "S-1-1-0",       // Everyone
    "S-1-5-11",      // Authenticated Users
    "S-1-5-32-545",  // Users
    "S-1-5-4",       // Interactive
    "S-1-5-7",       // Anonymous Logon
    "S-1-5-32-546",  // Guests
    "S-1-5-2",       // Network
};

}  // namespace

bool esCuentaAmplia(std::string_view sid) {
    return std::ranges::find(kCuentasAmplias, sid) != kCuentasAmplias.end();
}

std::optional<DescriptorSDDL> leerSDDL(std::string_view s) {
    DescriptorSDDL d;
    // One flag per section, in the order O, G, D, S; a section that appears twice fails the parse.
    bool visto[4] = {false, false, false, false};
    std::size_t i = 0;
    if (s.empty()) return std::nullopt;
    while (i < s.size()) {
        if (!esMarcaSeccion(s, i)) return std::nullopt;
        const char seccion = s[i];
        const int indice = seccion == 'O' ? 0 : seccion == 'G' ? 1 : seccion == 'D' ? 2 : 3;
        if (visto[indice]) return std::nullopt;
        visto[indice] = true;
        i += 2;
        if (seccion == 'O' || seccion == 'G') {
            std::size_t fin = i;
            while (fin < s.size() && !esMarcaSeccion(s, fin)) ++fin;
            auto sid = leerSID(s.substr(i, fin - i));
            if (!sid) return std::nullopt;
            (seccion == 'O' ? d.propietario : d.grupo) = std::move(*sid);
            i = fin;
            continue;
        }
        bool protegida = false, autoheredada = false;
        // Control flags stand between the colon and the first entry. Text left after the entries
        // must begin a new section, or the check at the top of the outer loop refuses it.
        while (i < s.size() && s[i] != '(' && !esMarcaSeccion(s, i)) {
            const auto resto = s.substr(i);
            if (resto.starts_with("NO_ACCESS_CONTROL")) {
                i += 17;
            } else if (resto.starts_with("AI")) {
                autoheredada = true;
                i += 2;
            } else if (resto.starts_with("AR")) {
                // AR is accepted, but nothing of it is kept.
                i += 2;
            } else if (resto.starts_with("P")) {
                protegida = true;
                i += 1;
            } else {
                return std::nullopt;
            }
        }
        std::vector<EntradaSDDL> entradas;
        while (i < s.size() && s[i] == '(') {
            const auto cierre = s.find(')', i);
            if (cierre == std::string_view::npos) return std::nullopt;
            auto e = leerEntrada(s.substr(i + 1, cierre - i - 1));
            if (!e) return std::nullopt;
            entradas.push_back(std::move(*e));
            i = cierre + 1;
        }
        // A bare "D:" still sets tieneDACL, which tells an empty list from a string without one.
        if (seccion == 'D') {
            d.tieneDACL = true;
            d.protegida = protegida;
            d.autoheredada = autoheredada;
            d.dacl = std::move(entradas);
        }
    }
    return d;
}

std::uint32_t modoDeLista(const DescriptorSDDL& d, bool protegido, bool carpeta,
                          std::uint32_t modoActual, std::uint32_t modoPadre) {
    // Only the owner's execute bit is looked at; a folder counts as executable whatever its
    // present mode.
    const bool ejecutable = carpeta || (modoActual & 0100) != 0;
    std::uint32_t modo = 0600 | (ejecutable ? 0100u : 0u);
    bool lectura = !protegido && (modoPadre & 0004) != 0;
    bool negada = false;
    for (const auto& e : d.dacl) {
        // An inherit-only entry says nothing about this object itself, only about its children.
        if (e.soloHerencia || !esCuentaAmplia(e.sid)) continue;
        // One of these bits is enough to count as reading. FR (0x120089) contains 0x1; FW
        // (0x120116) does not, so a write-only entry is skipped.
        if ((e.derechos & (kLeerDatos | kLecturaGenerica | kTodoGenerico)) == 0) continue;
        (e.permitida ? lectura : negada) = true;
    }
    std::uint32_t otros = 0;
    // A deny entry wins wherever it stands in the list. With "D:(A;;FR;;;WD)" and `protegido`, a
    // file at 0600 becomes 0644 and a folder 0755; with the entry denied instead, they get 0600
    // and 0711.
    if (lectura && !negada) otros |= 0004 | (ejecutable ? 0001u : 0u);
    if (carpeta) otros |= 0001;
    // The group never gets more than everybody else.
    return modo | otros | (otros << 3);
}

}  // namespace norvek::plataforma
