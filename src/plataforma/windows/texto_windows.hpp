// UTF-8 <-> UTF-16 at the Windows edge.
#pragma once

#include <string>
#include <string_view>

namespace norvek::plataforma::windows {

std::wstring aAncho(std::string_view utf8);
std::string aUTF8(std::wstring_view ancho);

}  // namespace norvek::plataforma::windows
