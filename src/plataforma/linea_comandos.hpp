// The Windows command-line convention: how a list of arguments becomes the one
// string that Windows hands to a new process, and back. Plain text handling,
// the same on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvek::plataforma {

// One argument as it is written in a command line: an empty argument becomes
// two double quotes; one with a space or a tab is wrapped in double quotes;
// every double quote is preceded by a backslash, and the backslashes right
// before a double quote or before the closing quote are doubled; everything
// else is written unchanged.
std::string citarArgumento(std::string_view arg);

// The arguments quoted one by one and joined with single spaces.
std::string unirLineaComandos(const std::vector<std::string>& args);

// The arguments of a command line, read by the rules of the Windows C runtime:
// spaces and tabs separate arguments outside double quotes; 2n backslashes and
// a double quote give n backslashes and open or close a quoted part; 2n+1
// backslashes and a double quote give n backslashes and a double quote; other
// backslashes are themselves. The inverse of `unirLineaComandos`.
std::vector<std::string> dividirLineaComandos(std::string_view linea);

}  // namespace norvek::plataforma
