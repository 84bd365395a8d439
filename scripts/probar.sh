#!/usr/bin/env bash
# The whole test suite from a fresh machine: dependencies, the links of the
# documentation, the Windows build,
# the Linux build with its tests (the Windows executable runs under Wine in the
# same CTest run), then the sanitizer build with its tests, then a short run of
# every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/instalar-dependencias.sh
scripts/enlaces.sh

cmake --preset windows
cmake --build --preset windows
exe_windows=$PWD/build-windows/norvek-ocr-windows.exe

cmake --preset default -DNORVEK_EXE_WINDOWS="$exe_windows"
cmake --build --preset default
ctest --preset default

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

scripts/fuzz.sh 15
