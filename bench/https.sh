#!/usr/bin/env bash
# Forwarded JSON requests per second over HTTPS: the sandbox serves TLS with a
# test certificate for localhost, the bridge forwards to https://localhost, and
# wrk sends POST soat/validar-paciente with 8 connections (one request per
# local connection, as back-end applications do). The cost that connection
# reuse to the remote service saves is the TCP and TLS handshake per request.
#
# Usage: bench/https.sh [seconds per run, default 5] [bridge executable ...]
# With several executables (for instance one built from an earlier commit) each
# is measured in turn against the same sandbox, one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
segundos=${1:-5}
shift || true

scripts/instalar-dependencias.sh >/dev/null
command -v wrk >/dev/null || { DEBIAN_FRONTEND=noninteractive apt-get install -y -q wrk >/dev/null; }
cmake --preset default >/dev/null
cmake --build --preset default --target norvek-ocr norvek-sandbox >/dev/null
binarios=("$@")
((${#binarios[@]})) || binarios=("$PWD/build/norvek-ocr")

tmp=$(mktemp -d)
pids=()
parar() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap parar EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/clave.pem" \
    -out "$tmp/cert.pem" -days 2 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null

token="token-de-banco-de-pruebas-0123456789"
build/norvek-sandbox --token "$token" --puerto 0 --almacen "$tmp/almacen" \
    --tls-cert "$tmp/cert.pem" --tls-key "$tmp/clave.pem" >"$tmp/sandbox.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q LISTO "$tmp/sandbox.out" 2>/dev/null && break; sleep 0.05; done
psb=$(awk '/LISTO/{print $2}' "$tmp/sandbox.out")

mkdir -p "$tmp/NorvekOCR"
printf '{"token":"%s","base_url":"https://localhost:%s"}' "$token" "$psb" >"$tmp/NorvekOCR/config.json"
chmod 600 "$tmp/NorvekOCR/config.json"

cat >"$tmp/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"documento":"1012345678"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Connection"] = "close"
LUA

echo "Forwarded JSON over HTTPS ($(nproc) cores, ${segundos}s, 8 connections)"
printf '  %-40s %12s %10s %10s %s\n' executable "requests/s" p50 p99 statuses
for binario in "${binarios[@]}"; do
    puerto=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
    SSL_CERT_FILE=$tmp/cert.pem ProgramData=$tmp "$binario" serve --puerto "$puerto" 2>"$tmp/puente.err" &
    ppuente=$!
    pids+=("$ppuente")
    for _ in $(seq 100); do grep -q "NORVEK-OCR en" "$tmp/puente.err" 2>/dev/null && break; sleep 0.05; done
    wrk -t2 -c8 -d"${segundos}s" --latency -s "$tmp/post.lua" \
        "http://127.0.0.1:$puerto/v1/soat/validar-paciente" >"$tmp/wrk"
    no2xx=$(awk '/Non-2xx/{print $NF}' "$tmp/wrk")
    printf '  %-40s %12s %10s %10s %s\n' "$(basename "$(dirname "$binario")")/$(basename "$binario")" \
        "$(awk '/Requests\/sec/{print $2}' "$tmp/wrk")" "$(awk '$1=="50%"{print $2}' "$tmp/wrk")" \
        "$(awk '$1=="99%"{print $2}' "$tmp/wrk")" "${no2xx:+non-2xx: $no2xx}"
    kill -INT "$ppuente"
    wait "$ppuente" 2>/dev/null || true
done
