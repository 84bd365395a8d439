# shellcheck shell=bash
# Shared by the bridge's benchmarks (sourced, not run): builds the bridge and the
# sandbox of the remote service, starts both, and stops them and removes their
# folder when the calling script ends. Sets tmp, pids, token, psb (the sandbox's
# port), puerto and ppuente (the bridge's port and process id).
cmake --preset default >/dev/null
cmake --build --preset default --target norvek-ocr norvek-sandbox >/dev/null

tmp=$(mktemp -d)
pids=()
parar() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap parar EXIT

token="token-de-banco-de-pruebas-0123456789"
build/norvek-sandbox --token "$token" --puerto 0 --almacen "$tmp/almacen" >"$tmp/sandbox.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q LISTO "$tmp/sandbox.out" 2>/dev/null && break; sleep 0.05; done
psb=$(awk '/LISTO/{print $2}' "$tmp/sandbox.out")

mkdir -p "$tmp/NorvekOCR"
printf '{"token":"%s","base_url":"http://127.0.0.1:%s"}' "$token" "$psb" >"$tmp/NorvekOCR/config.json"
chmod 600 "$tmp/NorvekOCR/config.json"
puerto=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
# A caller that runs the bridge its own way (under a profiler, say) defines
# lanzarPuente before sourcing this file: it starts it in the background with
# ProgramData=$tmp, on $puerto, its standard error into $tmp/puente.err.
if declare -F lanzarPuente >/dev/null; then
    lanzarPuente
else
    ProgramData=$tmp build/norvek-ocr serve --puerto "$puerto" 2>"$tmp/puente.err" &
fi
ppuente=$!
pids+=("$ppuente")
for _ in $(seq 400); do grep -q "NORVEK-OCR en" "$tmp/puente.err" 2>/dev/null && break; sleep 0.05; done
