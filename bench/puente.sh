#!/usr/bin/env bash
# Measures the bridge on this machine, against the sandbox of the remote service:
#   - health requests per second, one request per connection (wrk);
#   - added latency (p50, p99) of a forwarded JSON request over the same request
#     sent straight to the sandbox (wrk, same concurrency);
#   - forwarded 1 MB and 60 MB documents per second and MB/s (curl);
#   - the bridge's peak resident memory with 8 concurrent 60 MB uploads.
# Usage: bench/puente.sh [seconds per run, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
segundos=${1:-5}

scripts/instalar-dependencias.sh >/dev/null
command -v wrk >/dev/null || { DEBIAN_FRONTEND=noninteractive apt-get install -y -q wrk >/dev/null; }
. bench/arranque.sh

echo "NORVEK-OCR bridge benchmark ($(nproc) cores, ${segundos}s per run)"
echo
rps() { awk '/Requests\/sec/{print $2}'; }
lat() { awk -v p="$1" '$1==p{print $2}'; }

echo "Health, Connection: close"
wrk -t2 -c16 -d"${segundos}s" -H 'Connection: close' "http://127.0.0.1:$puerto/v1/health" >"$tmp/salud"
echo "  requests/s: $(rps <"$tmp/salud")"

cat >"$tmp/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"documento":"1012345678"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Connection"] = "close"
LUA
echo
echo "Forwarded JSON (POST soat/validar-paciente), 8 connections"
wrk -t2 -c8 -d"${segundos}s" --latency -s "$tmp/post.lua" "http://127.0.0.1:$puerto/v1/soat/validar-paciente" >"$tmp/puente"
wrk -t2 -c8 -d"${segundos}s" --latency -s "$tmp/post.lua" -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$psb/api/v1/norvek-ocr/soat/validar-paciente" >"$tmp/directo"
printf '  %-10s %12s %10s %10s\n' "" "requests/s" "p50" "p99"
printf '  %-10s %12s %10s %10s\n' bridge "$(rps <"$tmp/puente")" "$(lat 50% <"$tmp/puente")" "$(lat 99% <"$tmp/puente")"
printf '  %-10s %12s %10s %10s\n' direct "$(rps <"$tmp/directo")" "$(lat 50% <"$tmp/directo")" "$(lat 99% <"$tmp/directo")"

documento() {  # size in bytes, count
    head -c "$1" /dev/urandom >"$tmp/doc.bin"
    local inicio fin
    inicio=$(date +%s.%N)
    for _ in $(seq "$2"); do
        curl -s -o /dev/null -w '%{http_code}\n' -F tipo=general -F "archivo=@$tmp/doc.bin" \
            "http://127.0.0.1:$puerto/v1/subir-documento" >>"$tmp/codigos"
    done
    fin=$(date +%s.%N)
    python3 -c "t=$fin-$inicio;n=$2;b=$1;print(f'  {b/1e6:.0f} MB: {n/t:.2f} documents/s, {n*b/1e6/t:.1f} MB/s')"
}
echo
echo "Forwarded documents (POST subir-documento, one at a time)"
documento 1000000 20
documento 60000000 3
echo "  statuses: $(sort "$tmp/codigos" | uniq -c | tr -s ' ' | tr '\n' ';')"

echo
echo "Peak resident memory of the bridge"
grep VmRSS /proc/$ppuente/status | awk '{print "  idle now:   " $2 " kB"}'
head -c 60000000 /dev/urandom >"$tmp/doc60.bin"
subidas=()
for _ in $(seq 8); do
    curl -s -o /dev/null -F tipo=general -F "archivo=@$tmp/doc60.bin" "http://127.0.0.1:$puerto/v1/subir-documento" &
    subidas+=($!)
done
wait "${subidas[@]}" || true
grep VmHWM /proc/$ppuente/status | awk '{print "  peak (8 x 60 MB uploads): " $2 " kB"}'
