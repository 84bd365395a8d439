// Small text helpers of the document and SOAT commands.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvek {

// The last element of a path, after its last backslash or slash.
std::string_view nombreBase(std::string_view ruta);

// Trims white space at both ends, then any single or double quotation marks
// at both ends (a path pasted in quotes keeps working).
std::string rutaSinComillas(std::string_view valor);

// A UTF-8 path in the form the file system takes (wide on Windows).
std::filesystem::path rutaNativa(std::string_view utf8);

// ASCII letters and the Latin-1 letters (Á, ñ, Ü...) in lower or upper case;
// every other character unchanged.
std::string enMinusculas(std::string_view texto);
std::string enMayusculas(std::string_view texto);

}  // namespace norvek
