#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the program
# and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/instalar-dependencias.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default --target norvek-ocr >/dev/null
exec build/norvek-ocr "${@:---help}"
