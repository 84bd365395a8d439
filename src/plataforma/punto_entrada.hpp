// The program's entry: each platform's `main` (windows/, posix/punto_entrada.cpp)
// turns its command line into UTF-8 arguments and hands them to `principal`,
// which the program above the platform defines (main/despacho.cpp).
#pragma once

#include <string>
#include <vector>

namespace norvek {

// Runs the program for the arguments after the program name and returns the
// process exit code, having written any error message to standard error.
int principal(const std::vector<std::string>& args);

}  // namespace norvek
