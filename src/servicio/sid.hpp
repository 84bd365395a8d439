// The security identifier of a service's virtual account, computed from the
// service's name by the published Windows rule, and the pieces it needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvek {

// SHA-1 digest of `datos`.
std::array<std::uint8_t, 20> sha1(std::string_view datos);

// `texto` (UTF-8) upper-cased character by character and encoded as UTF-16.
// Letters of the Latin (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic
// blocks are mapped to their upper-case forms; every other character stays as
// it is. Malformed UTF-8 becomes U+FFFD.
std::u16string mayusculasUTF16(std::string_view texto);

// "S-1-5-80" and the SHA-1 of the upper-cased name in UTF-16 little-endian,
// read as five 32-bit little-endian numbers: "S-1-5-80-a-b-c-d-e".
std::string sidServicioVirtual(std::string_view nombre);

}  // namespace norvek
