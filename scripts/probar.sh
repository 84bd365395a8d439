#!/usr/bin/env bash
# The whole test suite from a fresh machine: dependencies, the links of the
# documentation, the Windows build, the release command's test, the Linux build
# with its tests (the signed release executable runs under Wine in the same CTest
# run), the naming rule over the sources of both builds, then the sanitizer build
# with its tests, then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/instalar-dependencias.sh
scripts/enlaces.sh

cmake --preset windows
cmake --build --preset windows

# The release command: two builds of HEAD compared byte for byte, one signed with a throwaway
# certificate and checked, its bill of materials validated. The Wine group below runs on that
# signed executable, with the test helpers of the Windows build beside it.
scripts/probar-publicacion.sh "$PWD/build-publicacion-prueba"
carpeta_wine=$PWD/build-publicacion-prueba/wine
mkdir -p "$carpeta_wine"
cp build-publicacion-prueba/b/norvek-ocr-windows.exe build-publicacion-prueba/b/norvek-ocr-windows.exe.debug \
    build-windows/norvek-prueba-*.exe build-windows/norvek-prueba-*.dll "$carpeta_wine/"
exe_windows=$carpeta_wine/norvek-ocr-windows.exe

cmake --preset default -DNORVEK_EXE_WINDOWS="$exe_windows"
cmake --build --preset default
ctest --preset default

scripts/nombres.sh

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

scripts/fuzz.sh 15
