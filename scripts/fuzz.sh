#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang, ASan, UBSan) and runs each
# one over a copy of its seed corpus for the given seconds (default 20). Fails on
# any finding: a crash, a sanitizer report, a broken invariant, a timeout, a
# leak or running out of memory. The repository's corpus is never written to;
# new inputs and crash artifacts stay in a temporary folder, kept on failure.
#
# Usage: scripts/fuzz.sh [seconds per target]
# Environment: NORVEK_FUZZ_OBJETIVOS="json urls" runs only those targets;
# NORVEK_JOBS limits the build's parallel jobs; NORVEK_DIR_FUZZ builds in
# another folder than the preset's build-fuzz.
set -euo pipefail

segundos=${1:-20}
if ! [[ $segundos =~ ^[1-9][0-9]*$ ]]; then
    echo "Uso: $0 [segundos por objetivo]" >&2
    exit 2
fi

raiz=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
compilacion=${NORVEK_DIR_FUZZ:-$raiz/build-fuzz}
objetivos=(${NORVEK_FUZZ_OBJETIVOS:-opciones config urls puente json})
inicio=$SECONDS

"$raiz/scripts/instalar-dependencias.sh"

cd "$raiz"
cmake --preset fuzz -B "$compilacion" >/dev/null
cmake --build "$compilacion" --target norvek_fuzz ${NORVEK_JOBS:+-j "$NORVEK_JOBS"}
compilado=$SECONDS

trabajo=$(mktemp -d "${TMPDIR:-/tmp}/norvek-fuzz.XXXXXX")
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

fallidos=()
for objetivo in "${objetivos[@]}"; do
    binario="$compilacion/fuzz/fuzz_$objetivo"
    corpus="$trabajo/corpus/$objetivo"
    artefactos="$trabajo/artefactos/$objetivo"
    mkdir -p "$corpus" "$artefactos"
    cp -R "$raiz/fuzz/corpus/$objetivo/." "$corpus/"
    opciones=(-max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artefactos/")
    case $objetivo in
        config) diccionario=json ;;
        *) diccionario=$objetivo ;;
    esac
    if [[ -f $raiz/fuzz/diccionarios/$diccionario.dict ]]; then
        opciones+=(-dict="$raiz/fuzz/diccionarios/$diccionario.dict")
    fi
    echo "== fuzz_$objetivo: ${segundos} s"
    if ! "$binario" "${opciones[@]}" "$corpus" >"$trabajo/$objetivo.log" 2>&1; then
        fallidos+=("$objetivo")
        tail -n 60 "$trabajo/$objetivo.log" >&2
        echo "fuzz_$objetivo falló; entradas en $artefactos" >&2
    else
        grep -E '^(stat::number_of_executed_units|Done )' "$trabajo/$objetivo.log" || true
    fi
done

echo "Compilación: $((compilado - inicio)) s; ejecución: $((SECONDS - compilado)) s"
if ((${#fallidos[@]})); then
    echo "Hallazgos en: ${fallidos[*]} (registros y entradas en $trabajo)" >&2
    exit 1
fi
rm -rf "$trabajo"
