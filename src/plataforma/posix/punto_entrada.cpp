/*
 * Hands the arguments after the program name to norvek::principal.
 */
#include <string>
#include <vector>

#include "plataforma/punto_entrada.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return norvek::principal(args);
}
