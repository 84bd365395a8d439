#!/usr/bin/env bash
# The CPU instructions the bridge itself spends on one request, counted by callgrind:
# a forwarded JSON request (POST soat/validar-paciente) and a health request, one
# connection at a time, each "Connection: close". Unlike times, these counts do not
# move with the load of the machine, so that two builds can be compared exactly: a
# change to the bridge's per-request work shows here even when timings drown it.
# System calls are counted as one instruction each; the kernel's work is not in
# these figures (see bench/comparar.sh for the CPU time, kernel included).
#
# The remote service is the sandbox; the bridge runs under valgrind, which is slow,
# so the default 1,000 requests of each kind take about a minute.
# Usage: bench/instrucciones.sh [requests of each kind, default 1000]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-1000}

scripts/instalar-dependencias.sh >/dev/null
if ! command -v valgrind >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q valgrind >/dev/null
fi
lanzarPuente() {
    ProgramData=$tmp valgrind --tool=callgrind --log-file="$tmp/valgrind.log" \
        --callgrind-out-file="$tmp/cg.out" build/norvek-ocr serve --puerto "$puerto" \
        2>"$tmp/puente.err" &
}
. bench/arranque.sh
pvg=$ppuente

# Sends `cuantas` requests of a kind, one connection after another, and prints how
# many did not get 200.
pedir() {  # kind (json or salud), how many
    python3 - "$puerto" "$1" "$2" <<'PY'
import socket, sys
puerto, clase, cuantas = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
cuerpo = b'{"documento":"1020304050"}'
if clase == "json":
    pedido = (b"POST /v1/soat/validar-paciente HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
              b"Content-Type: application/json\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
              % (puerto, len(cuerpo)) + cuerpo)
else:
    pedido = b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % puerto
malas = 0
for _ in range(cuantas):
    s = socket.create_connection(("127.0.0.1", puerto))
    s.sendall(pedido)
    respuesta = b""
    while True:
        trozo = s.recv(65536)
        if not trozo:
            break
        respuesta += trozo
    s.close()
    malas += not respuesta.startswith(b"HTTP/1.1 200")
print(malas)
PY
}

# The instructions counted while `pedir` runs, per request. The first requests open
# the kept connection to the remote service and fill the caches: not counted.
medir() {  # kind
    pedir "$1" 50 >/dev/null
    callgrind_control -z "$pvg" >/dev/null 2>&1
    local malas
    malas=$(pedir "$1" "$n")
    callgrind_control -d "$pvg" >/dev/null 2>&1
    local volcado
    volcado=$(find "$tmp" -maxdepth 1 -name 'cg.out.*' -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
    local total
    total=$(callgrind_annotate "$volcado" 2>/dev/null | awk '/PROGRAM TOTALS/{gsub(/,/, "", $1); print $1}')
    printf '%-36s %12d   (%d requests, %d not 200)\n' "$2" $((total / n)) "$n" "$malas"
}

echo "Instructions the bridge spends per request (callgrind, one connection at a time)"
medir json "forwarded JSON (soat/validar-paciente)"
medir salud "health"
