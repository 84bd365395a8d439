#!/usr/bin/env bash
# The naming rule (.clang-tidy: readability-identifier-naming) over every source
# file under src/, read twice: with the compile commands of the Linux build
# (build/) and with those of the Windows build (build-windows/, read for the
# mingw-w64 target), so both backends and the headers each includes are checked.
# Prints each finding once and fails on any, or when a file cannot be read.
# Both builds must be configured first. NORVEK_NOMBRES_CONFIG names another
# configuration file (to measure a candidate rule); NORVEK_HILOS the parallel runs.
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=clang-tidy-19
config=${NORVEK_NOMBRES_CONFIG:-.clang-tidy}
hilos=${NORVEK_HILOS:-$(nproc)}
raiz=$PWD

salida=$(mktemp -d)
trap 'rm -rf "$salida"' EXIT

# The files under src/ of one compile database, NUL-separated.
fuentes() {
    python3 - "$1/compile_commands.json" "$raiz/src/" <<'PY'
import json, os, sys
vistos = set()
for e in json.load(open(sys.argv[1])):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(sys.argv[2]) and f not in vistos:
        vistos.add(f)
        sys.stdout.write(f + "\0")
PY
}

fallo=0
revisar() {
    local carpeta=$1
    shift
    if [[ ! -f $carpeta/compile_commands.json ]]; then
        echo "nombres: $carpeta/compile_commands.json is missing; configure that build first." >&2
        exit 2
    fi
    # -Wno-error: the builds' warnings are the compilers' business; only this check reports here.
    fuentes "$carpeta" | xargs -0 -r -n 2 -P "$hilos" \
        "$tidy" -p "$carpeta" --config-file="$config" --header-filter="^$raiz/src/" --quiet \
        --extra-arg=-Wno-error "$@" \
        >"$salida/$carpeta.txt" 2>"$salida/$carpeta.err" || fallo=1
}

revisar build
revisar build-windows --extra-arg-before=--target=x86_64-w64-mingw32

hallazgos=$(cat "$salida"/*.txt | grep -E '^/.*:[0-9]+:[0-9]+: (warning|error):' |
    sed "s|^$raiz/||" | sort -u || true)
if [[ -n $hallazgos ]]; then
    echo "$hallazgos"
    echo "nombres: $(wc -l <<<"$hallazgos") names break the rule in .clang-tidy." >&2
    exit 1
fi
if ((fallo)); then
    cat "$salida"/*.err >&2
    echo "nombres: clang-tidy could not read every file." >&2
    exit 1
fi
echo "nombres: every name under src/ follows the rule."
