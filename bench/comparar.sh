#!/usr/bin/env bash
# The bridge side by side with nginx set up as the same loopback reverse proxy to the
# sandbox of the remote service, both measured in one run with the same clients:
#   - health requests per second, one request per connection (wrk);
#   - forwarded JSON requests per second (wrk, 8 connections), and the latency they add
#     (p50, p99) over the same request sent straight to the sandbox: one request at a
#     time, which is the proxy's own cost, and under that load of 8 connections, where the
#     proxies, wrk and the sandbox share the cores;
#   - forwarded 1 MB and 60 MB documents per second (curl, one at a time);
#   - resident memory: at rest before any request, the peak over 8 concurrent 60 MB
#     uploads, and at rest again once all of the above is over (the libraries a remote
#     call brings into use stay mapped, and so do buffers either proxy keeps).
# The last column is bridge / nginx: above 1 is better for the bridge on rates, worse on
# latencies and memory.
#
# The wrk measurements run in rounds, and the side that goes first alternates from one
# round to the next; each figure is the median over the rounds, so that one noisy run or
# the order of the runs does not decide the comparison.
#
# nginx gets what the bridge does: the bearer token added, 8 forwarded requests at once
# (503 beyond), the bridge's body limits (16,384 bytes on JSON routes, 62,980,096 on
# document routes) with the body read whole, in memory, before it is forwarded,
# "Connection: close" to clients and a fixed 200 for health. It runs from a config file of
# its own in a temporary folder, in the foreground, with one worker per core.
#
# Usage: bench/comparar.sh [seconds per wrk run, default 5] [rounds, default 3]
# NORVEK_BUILD names the build folder (default build/, configured with the default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
segundos=${1:-5}
rondas=${2:-3}
construccion=${NORVEK_BUILD:-build}

scripts/instalar-dependencias.sh >/dev/null
faltan=()
command -v wrk >/dev/null || faltan+=(wrk)
[[ -x /usr/sbin/nginx ]] || faltan+=(nginx)
if ((${#faltan[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Faltan paquetes (${faltan[*]}); ejecute este script como root." >&2
        exit 1
    fi
    # The package would start nginx as a system service on port 80: forbid that meanwhile.
    politica=/usr/sbin/policy-rc.d
    propia=0
    if [[ ! -e $politica ]]; then
        printf '#!/bin/sh\nexit 101\n' >"$politica"
        chmod 755 "$politica"
        propia=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q "${faltan[@]}" >/dev/null 2>&1 ||
        { apt-get update -q >/dev/null && apt-get install -y -q "${faltan[@]}" >/dev/null; }
    if ((propia)); then rm -f "$politica"; fi
fi
if [[ $construccion == build ]]; then
    cmake --preset default >/dev/null
else
    cmake --preset default -B "$construccion" >/dev/null
fi
cmake --build "$construccion" --target norvek-ocr norvek-sandbox >/dev/null

tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$tmp"' EXIT

puertoLibre() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
esperar() {  # file, text
    for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    echo "no arrancó: $1" >&2
    cat "$1" >&2
    exit 1
}

token=token-de-banco-de-pruebas-0123456789
mkdir -p "$tmp/almacen"
"$construccion/norvek-sandbox" --token "$token" --puerto 0 --almacen "$tmp/almacen" \
    >"$tmp/sandbox.out" 2>/dev/null &
pids+=($!)
esperar "$tmp/sandbox.out" LISTO
psb=$(awk '/LISTO/{print $2}' "$tmp/sandbox.out")

# The bridge, with `serve`.
mkdir -p "$tmp/NorvekOCR"
printf '{"token":"%s","base_url":"http://127.0.0.1:%s"}' "$token" "$psb" >"$tmp/NorvekOCR/config.json"
chmod 600 "$tmp/NorvekOCR/config.json"
ppuente=$(puertoLibre)
ProgramData=$tmp "$construccion/norvek-ocr" serve --puerto "$ppuente" 2>"$tmp/puente.err" &
puente=$!
pids+=($puente)
esperar "$tmp/puente.err" "NORVEK-OCR en"

# nginx, as the same proxy.
pnginx=$(puertoLibre)
mkdir -p "$tmp/nginx"
usuario=""
[[ $(id -u) -eq 0 ]] && usuario="user root root;"  # its workers write under $tmp, mode 0700
salud='{"estado":"PUENTE_ACTIVO","motor":"NORVEK-OCR","ok":true,"servidor_remoto_verificado":false,"version":"1.0.4"}'
ubicacion() {  # local path, remote path, body limit, remote deadline
    cat <<NGINX
        location = $1 {
            limit_except POST { deny all; }
            limit_conn reenvio 8;
            client_max_body_size $3;
            client_body_buffer_size $3;
            proxy_read_timeout $4;
            proxy_send_timeout $4;
            proxy_pass http://remoto/api/v1/norvek-ocr/$2;
        }
NGINX
}
{
    cat <<NGINX
$usuario
daemon off;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $tmp/nginx/cuerpos;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    limit_conn_zone \$server_port zone=reenvio:1m;
    limit_conn_status 503;
    upstream remoto { server 127.0.0.1:$psb; }
    server {
        listen 127.0.0.1:$pnginx;
        keepalive_timeout 0;
        client_header_timeout 10s;
        client_body_timeout 120s;
        send_timeout 360s;
        large_client_header_buffers 4 64k;
        proxy_http_version 1.1;
        proxy_redirect off;
        proxy_set_header Authorization "Bearer $token";
        default_type application/json;
        location = / { return 200 '$salud'; }
        location = /v1/health { return 200 '$salud'; }
        location / { return 404 '{"error":"Ruta no encontrada.","ok":false}'; }
        location = /v1/estado {
            limit_conn reenvio 8;
            proxy_read_timeout 15s;
            proxy_pass http://remoto/api/v1/norvek-ocr/estado;
        }
NGINX
    for ruta in chequeo-general/disponibilidad chequeo-general/consultar soat/validar-paciente; do
        ubicacion "/v1/$ruta" "$ruta" 16384 15s
    done
    ubicacion /v1/chequeo-general/registrar chequeo-general/registrar 16384 120s
    ubicacion /v1/soat/solicitud soat/solicitud 16384 180s
    for par in ocr:procesar procesar:procesar agendar:procesar-y-agendar \
        procesar-y-agendar:procesar-y-agendar subir-documento:subir-documento; do
        ubicacion "/v1/${par%%:*}" "${par#*:}" 62980096 300s
    done
    echo "    }"
    echo "}"
} >"$tmp/nginx/nginx.conf"
/usr/sbin/nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx" -e "$tmp/nginx/error.log" &
pngx=$!
pids+=($pngx)
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$pnginx/v1/health" && break; sleep 0.05; done

# Resident memory in kB (VmRSS now, or VmHWM the peak) of a process and its children.
memoria() {  # pid, field
    local total=0 p
    for p in "$1" $(pgrep -P "$1" || true); do
        total=$((total + $(awk -v c="$2:" '$1==c{print $2}' "/proc/$p/status")))
    done
    echo "$total"
}
reposo_puente=$(memoria "$puente" VmRSS)
reposo_nginx=$(memoria "$pngx" VmRSS)

# Both answer alike before anything is measured.
for url in "http://127.0.0.1:$ppuente" "http://127.0.0.1:$pnginx"; do
    codigo=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
        -d '{"documento":"1020304050"}' "$url/v1/soat/validar-paciente")
    [[ $codigo == 200 ]] || { echo "$url: validar-paciente respondió $codigo" >&2; exit 1; }
done

rps() { awk '/Requests\/sec/{print $2}' "$1"; }
# Requests per second that got a 2xx answer.
rps2xx() {
    awk '/requests in/{n=$1; t=$4; sub(/,$/, "", t)
            if (t ~ /ms$/) { sub(/ms$/, "", t); t /= 1000 }
            else if (t ~ /m$/) { sub(/m$/, "", t); t *= 60 }
            else sub(/s$/, "", t)}
         /Non-2xx/{n -= $NF} END{printf "%.2f", n / t}' "$1"
}
# A latency percentile of wrk's distribution, in milliseconds.
lat() {
    awk -v p="$2" '$1==p {
        v = $2
        if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 }
        else if (v ~ /ms$/) { sub(/ms$/, "", v) }
        else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }
        printf "%.3f", v }' "$1"
}
# Answers that were not 2xx/3xx, plus socket errors.
fallos() {
    awk '/Non-2xx/{n+=$NF} /Socket errors/{gsub(/,/,""); n+=$4+$6+$8+$10} END{print n+0}' "$1"
}

cat >"$tmp/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"documento":"1020304050"}'
wrk.headers["Content-Type"] = "application/json"
LUA
ruta_json=/v1/soat/validar-paciente
for r in $(seq "$rondas"); do
    orden=(puente nginx)
    ((r % 2 == 0)) && orden=(nginx puente)
    for lado in "${orden[@]}"; do
        [[ $lado == puente ]] && p=$ppuente || p=$pnginx
        wrk -t2 -c16 -d"${segundos}s" -H 'Connection: close' "http://127.0.0.1:$p/v1/health" \
            >"$tmp/salud.$lado.$r"
    done
    # Each proxy is paired with a direct run just before it, so that both see the same
    # load: one connection (c1) and eight (c8).
    for c in 1 8; do
        for lado in "${orden[@]}"; do
            [[ $lado == puente ]] && p=$ppuente || p=$pnginx
            wrk -t$((c > 1 ? 2 : 1)) -c$c -d"${segundos}s" --latency -s "$tmp/post.lua" \
                -H 'Connection: close' -H "Authorization: Bearer $token" \
                "http://127.0.0.1:$psb/api/v1/norvek-ocr${ruta_json#/v1}" >"$tmp/directo$c.$lado.$r"
            wrk -t$((c > 1 ? 2 : 1)) -c$c -d"${segundos}s" --latency -s "$tmp/post.lua" \
                -H 'Connection: close' "http://127.0.0.1:$p$ruta_json" >"$tmp/json$c.$lado.$r"
        done
    done
done

# The median of a measure over the rounds: mediana <function> <file prefix> [argument].
mediana() {
    local f=$1 prefijo=$2 arg=${3:-} r
    for r in $(seq "$rondas"); do "$f" "$prefijo.$r" $arg; echo; done |
        awk 'NF' | sort -g | awk '{v[NR]=$1} END{printf "%s", (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
# The latency a proxy adds over its paired direct run, in one round.
anadida() {  # proxy file (json<c>.<side>.<round>), percentile
    local directo
    directo="$(dirname "$1")/directo$(basename "$1" | cut -c5-)"
    python3 -c "print(f'{$(lat "$1" "$2") - $(lat "$directo" "$2"):.3f}')"
}

documentos() {  # port, size in bytes, count: prints documents per second
    head -c "$2" /dev/urandom >"$tmp/doc.bin"
    local inicio fin i
    inicio=$(date +%s.%N)
    for i in $(seq "$3"); do
        curl -s -o /dev/null -w '%{http_code}\n' -F tipo=general -F "archivo=@$tmp/doc.bin" \
            "http://127.0.0.1:$1/v1/subir-documento" >>"$tmp/codigos.$1"
    done
    fin=$(date +%s.%N)
    find "$tmp/almacen" -mindepth 1 -delete
    python3 -c "print(f'{$3/($fin-$inicio):.2f}')"
}
declare -A pico
for r in $(seq "$rondas"); do
    orden=(puente nginx)
    ((r % 2 == 0)) && orden=(nginx puente)
    for lado in "${orden[@]}"; do
        [[ $lado == puente ]] && p=$ppuente || p=$pnginx
        documentos "$p" 1000000 20 >"$tmp/doc1.$lado.$r"
        documentos "$p" 60000000 3 >"$tmp/doc60.$lado.$r"
    done
done
head -c 60000000 /dev/urandom >"$tmp/doc60.bin"
for lado in puente nginx; do
    [[ $lado == puente ]] && { p=$ppuente; pid=$puente; } || { p=$pnginx; pid=$pngx; }
    subidas=()
    for _ in $(seq 8); do
        curl -s -o /dev/null -w '%{http_code}\n' -F tipo=general -F "archivo=@$tmp/doc60.bin" \
            "http://127.0.0.1:$p/v1/subir-documento" >>"$tmp/codigos.$p" &
        subidas+=($!)
    done
    wait "${subidas[@]}" || true
    pico[$lado]=$(memoria "$pid" VmHWM)
    find "$tmp/almacen" -mindepth 1 -delete
done
sleep 2
despues_puente=$(memoria "$puente" VmRSS)
despues_nginx=$(memoria "$pngx" VmRSS)

fila() {  # label, bridge, nginx
    python3 - "$@" <<'PY'
import sys
nombre, a, b = sys.argv[1:4]
try:
    r = f"{float(a) / float(b):.2f}" if float(b) != 0 else "-"
except ValueError:
    r = "-"
print(f"{nombre:<44} {a:>12} {b:>12} {r:>8}")
PY
}

echo "NORVEK-OCR bridge and nginx $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///') side by side" \
    "($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), ${segundos}s per wrk run," \
    "median of $rondas rounds)"
echo
printf '%-44s %12s %12s %8s\n' "" bridge nginx ratio
fila "health requests/s (1 per connection, c16)" "$(mediana rps "$tmp/salud.puente")" \
    "$(mediana rps "$tmp/salud.nginx")"
fila "forwarded JSON answers/s, any status (c8)" "$(mediana rps "$tmp/json8.puente")" \
    "$(mediana rps "$tmp/json8.nginx")"
fila "forwarded JSON answers/s, 2xx only (c8)" "$(mediana rps2xx "$tmp/json8.puente")" \
    "$(mediana rps2xx "$tmp/json8.nginx")"
fila "  answers not 2xx (503s) or socket errors" "$(mediana fallos "$tmp/json8.puente")" \
    "$(mediana fallos "$tmp/json8.nginx")"
for c in 1 8; do
    for p in 50% 99%; do
        fila "added latency p${p%\%} (ms, c$c)" "$(mediana anadida "$tmp/json$c.puente" "$p")" \
            "$(mediana anadida "$tmp/json$c.nginx" "$p")"
    done
done
fila "1 MB documents/s (one at a time)" "$(mediana cat "$tmp/doc1.puente")" \
    "$(mediana cat "$tmp/doc1.nginx")"
fila "60 MB documents/s (one at a time)" "$(mediana cat "$tmp/doc60.puente")" \
    "$(mediana cat "$tmp/doc60.nginx")"
fila "idle resident memory (kB)" "$reposo_puente" "$reposo_nginx"
fila "peak resident memory (kB, 8 x 60 MB at once)" "${pico[puente]}" "${pico[nginx]}"
fila "idle resident memory after all that (kB)" "$despues_puente" "$despues_nginx"
echo
for r in $(seq "$rondas"); do
    for lado in puente nginx; do
        echo "round $r, via $lado: health $(rps "$tmp/salud.$lado.$r")/s"
        for c in 1 8; do
            echo "  JSON c$c: p50 $(lat "$tmp/json$c.$lado.$r" 50%) ms," \
                "p99 $(lat "$tmp/json$c.$lado.$r" 99%) ms; direct run paired with it:" \
                "p50 $(lat "$tmp/directo$c.$lado.$r" 50%) ms," \
                "p99 $(lat "$tmp/directo$c.$lado.$r" 99%) ms, $(rps "$tmp/directo$c.$lado.$r") requests/s"
        done
    done
done
echo "document statuses: bridge $(sort "$tmp/codigos.$ppuente" | uniq -c | tr -s ' ' | tr '\n' ';')" \
    "nginx $(sort "$tmp/codigos.$pnginx" | uniq -c | tr -s ' ' | tr '\n' ';')"
echo "nginx memory is the sum over its master and $(pgrep -cP "$pngx") workers"
