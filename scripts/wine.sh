#!/usr/bin/env bash
# Runs Windows executables under Wine the same way every time:
#   wine.sh preparar PREFIJO         fresh prefix (wineboot -i) and a persistent wineserver
#   wine.sh ejecutar EXE [ARGS...]   runs EXE in $WINEPREFIX with a time limit
#   wine.sh terminar PREFIJO         ends the wineserver of the prefix
set -uo pipefail
# Overrides the caller gives (a test's "bcrypt=n,b") come after the fixed ones.
export LANG=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
limite=${NORVEK_WINE_LIMITE:-120}

case "${1:-}" in
preparar)
    export WINEPREFIX=$2
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The prefix is made first; its session then ends, and a persistent server
    # starts one session that every later process joins (each then starts in
    # milliseconds). Starting the persistent server before `wineboot -i` instead
    # leaves two service managers in the session, which answer by turns.
    timeout 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot falló" >&2; exit 1; }
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
    timeout 10 wineserver -p >/dev/null 2>&1 || { echo "wineserver falló" >&2; exit 1; }
    timeout 60 wineboot >/dev/null 2>&1 || { echo "wineboot falló" >&2; exit 1; }
    ;;
ejecutar)
    shift
    : "${WINEPREFIX:?WINEPREFIX sin definir}"
    exec timeout "$limite" wine "$@"
    ;;
terminar)
    export WINEPREFIX=$2
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    ;;
*)
    echo "uso: wine.sh preparar|ejecutar|terminar ..." >&2
    exit 2
    ;;
esac
