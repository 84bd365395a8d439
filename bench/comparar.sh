#!/usr/bin/env bash
# The bridge side by side with nginx set up as the same loopback reverse proxy, both
# measured in one run with the same clients, against two remote services:
#   - a fast one: a second nginx of its own (its own processes, so that its CPU is not
#     counted as a proxy's) answering a fixed JSON at once. It is never the bottleneck,
#     so these rows measure the proxies themselves: forwarded JSON requests per second
#     and how many got no 2xx (wrk, 8 and 32 connections, one request per connection),
#     the latency (p50, p99) at 1, 8 and 32 connections, the latency added at 1
#     connection over the same request sent straight to the fast service, and the CPU
#     time each proxy's own processes spent per answer (from /proc, in nanoseconds;
#     for nginx, its workers);
#   - a remote service of the bench's own (bench/remoto_lector.cpp), which reads every
#     byte of a body before it answers, in four set-ups: keeping its connections or
#     closing each one after its answer, over plain HTTP or TLS (a test certificate for
#     localhost that both proxies trust, with session resumption). Its rows: multipart
#     documents of 1 MB and 50 MB one at a time (the median time of several) and 8 at
#     once (the median wall time of a few batches), with the CPU per document; the same
#     documents again each with an Idempotency-Key (which lets the bridge send them on a
#     kept connection, as nginx sends every document), and without a key against an
#     nginx that opens a new upstream connection per document as the bridge then does
#     (like with like); JSON
#     against the remote that closes every connection (a new upstream connection per
#     request) at 1, 8 and 32 connections with the CPU per answer and the latency added
#     at 1 connection; JSON over HTTPS with the remote keeping its connections (reuse)
#     and closing them (a handshake per request, resumed where the proxy can), the
#     latter also against an nginx held to TLS 1.3, the bridge's protocol. The last
#     column of these rows is the same measure sent straight to the remote service, which
#     shows that it is not the limit (over TLS without reuse it is wrk's own full
#     handshakes: wrk resumes no session). Per round it also prints the TLS handshakes
#     the remote counted during each proxy's run: version, key-exchange group, and how
#     many resumed a session. (A remote that answers before reading, like the
#     fast one above, measures only the receiving side of a document: a proxy stops
#     sending once the answer has come.)
#   - the sandbox of the remote service, slower than either proxy: the realistic case.
#     Health requests per second, forwarded JSON requests (8 connections) and the
#     latency they add over the same request sent straight to the sandbox, forwarded
#     1 MB and 60 MB documents per second (curl, one at a time), and resident memory:
#     at rest before any request, the peak over 8 concurrent 60 MB uploads, and at rest
#     again once all of the above is over.
# The last column is bridge / nginx: above 1 is better for the bridge on rates, worse on
# latencies, CPU and memory.
#
# The wrk measurements run in rounds, and the side that goes first alternates from one
# round to the next; each figure is the median over the rounds, so that one noisy run or
# the order of the runs does not decide the comparison. On a busy machine rates and
# latencies move with the load; the CPU per answer moves less.
#
# nginx gets what the bridge does: the bearer token added, 8 forwarded requests at once
# (503 beyond), the bridge's body limits (16,384 bytes on JSON routes, 62,980,096 on
# document routes) with the body read whole, in memory, before it is forwarded,
# "Connection: close" to clients and a fixed 200 for health. It runs in its best set-up
# for this: from a config file of its own in a temporary folder, in the foreground, one
# worker per core, and keeping its connections to the remote service open between
# requests (as the bridge does for the read-only routes measured here). Against the bench's
# own remote it also keeps every body in memory (client_body_buffer_size as large as the
# limit, proxy_request_buffering on) and, over TLS, reuses its TLS sessions
# (proxy_ssl_session_reuse on), offers the bridge's key exchanges in the bridge's order
# (X25519 first; the system's policy puts P-384 first) and checks the certificate as the
# bridge does.
#
# Usage: bench/comparar.sh [seconds per wrk run, default 4] [rounds, default 3]
# (about 10 minutes with the defaults). NORVEK_SECCIONES chooses the remotes measured,
# any of "rapido lector sandbox" (default all three; "lector" alone takes about 3 minutes).
# NORVEK_BUILD names the build folder (default build/, configured with the default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
segundos=${1:-4}
rondas=${2:-3}
construccion=${NORVEK_BUILD:-build}
secciones=" ${NORVEK_SECCIONES:-rapido lector sandbox} "
medir() { [[ $secciones == *" $1 "* ]]; }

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
cmake --build "$construccion" --target norvek-ocr norvek-sandbox norvek-remoto-banco >/dev/null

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

token="token-de-banco-de-pruebas-0123456789"
mkdir -p "$tmp/almacen"
"$construccion/norvek-sandbox" --token "$token" --puerto 0 --almacen "$tmp/almacen" \
    >"$tmp/sandbox.out" 2>/dev/null &
pids+=($!)
esperar "$tmp/sandbox.out" LISTO
psb=$(awk '/LISTO/{print $2}' "$tmp/sandbox.out")

usuario=""
[[ $(id -u) -eq 0 ]] && usuario="user root root;"  # its workers write under $tmp, mode 0700
temporales() {  # folder: nginx's temporary paths, all under $tmp
    local t
    for t in client_body proxy fastcgi uwsgi scgi; do echo "    ${t}_temp_path $1/$t;"; done
}

# The start of an nginx configuration of its own, up to the opening of http.
cabeceraNginx() {  # folder, worker processes
    cat <<NGINX
$usuario
daemon off;
worker_processes $2;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
$(temporales "$1")
NGINX
}

# The fast remote service: nginx answering every request with a fixed JSON at once.
prapido=$(puertoLibre)
mkdir -p "$tmp/rapido"
{
    cabeceraNginx "$tmp/rapido" 1
    cat <<NGINX
    server {
        listen 127.0.0.1:$prapido;
        keepalive_requests 1000000;
        default_type application/json;
        location / { return 200 '{"ok":true,"paciente":{"documento":"1020304050","vigente":true}}'; }
    }
}
NGINX
} >"$tmp/rapido/nginx.conf"
/usr/sbin/nginx -c "$tmp/rapido/nginx.conf" -p "$tmp/rapido" -e "$tmp/rapido/error.log" &
pids+=($!)

# The bench's own remote service in its four set-ups, on ports plector (keeps its
# connections), pcierra (closes each one), ptlsMantiene and ptlsCierra (the same over TLS).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/clave.pem" \
    -out "$tmp/cert.pem" -days 2 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
declare -A pidLector
arrancarLector() {  # variable for its port, name, options...
    local variable=$1 nombre=$2
    shift 2
    "$construccion/norvek-remoto-banco" --hilos 8 "$@" >"$tmp/$nombre.out" 2>&1 &
    pids+=($!)
    pidLector[$nombre]=$!
    esperar "$tmp/$nombre.out" LISTO
    printf -v "$variable" '%s' "$(awk '/LISTO/{print $2}' "$tmp/$nombre.out")"
}
tls=(--tls-cert "$tmp/cert.pem" --tls-clave "$tmp/clave.pem")
plector="" pcierra="" ptlsMantiene="" ptlsCierra=""
arrancarLector plector lector
arrancarLector pcierra cierra --cerrar
arrancarLector ptlsMantiene tls-mantiene "${tls[@]}"
arrancarLector ptlsCierra tls-cierra --cerrar "${tls[@]}"

# The bridge, with `serve`: one per remote service. It trusts the test certificate.
arrancarPuente() {  # folder, remote base URL; sets ppuente and puente
    # The request log's folder too, as the installer leaves it: the bridge logs every
    # forwarded request, as the installed service does.
    mkdir -p "$1/NorvekOCR/registros"
    printf '{"token":"%s","base_url":"%s"}' "$token" "$2" >"$1/NorvekOCR/config.json"
    chmod 600 "$1/NorvekOCR/config.json"
    ppuente=$(puertoLibre)
    SSL_CERT_FILE=$tmp/cert.pem ProgramData=$1 "$construccion/norvek-ocr" serve --puerto "$ppuente" \
        2>"$1/puente.err" &
    puente=$!
    pids+=("$puente")
    esperar "$1/puente.err" "NORVEK-OCR en"
}
mkdir -p "$tmp/puente-rapido"
arrancarPuente "$tmp/puente-rapido" "http://127.0.0.1:$prapido"
ppuenteR=$ppuente
puenteR=$puente
declare -A ppuenteL puenteL pnginxL
for par in lector:"http://127.0.0.1:$plector" cierra:"http://127.0.0.1:$pcierra" \
    tls-mantiene:"https://127.0.0.1:$ptlsMantiene" tls-cierra:"https://127.0.0.1:$ptlsCierra"; do
    mkdir -p "$tmp/puente-${par%%:*}"
    arrancarPuente "$tmp/puente-${par%%:*}" "${par#*:}"
    ppuenteL[${par%%:*}]=$ppuente
    puenteL[${par%%:*}]=$puente
    pnginxL[${par%%:*}]=$(puertoLibre)
done
# Two more of nginx's servers, to compare like with like where its best set-up does what
# the bridge does not: "nuevo" opens a new connection to the keeping remote for every
# request, as the bridge does for a document without an Idempotency-Key; "tls13-cierra"
# speaks only TLS 1.3 to the closing TLS remote, the bridge's protocol there.
pnginxL[nuevo]=$(puertoLibre)
pnginxL[tls13-cierra]=$(puertoLibre)
arrancarPuente "$tmp" "http://127.0.0.1:$psb"

# nginx, as the same proxy: one server to the sandbox, one to the fast service.
pnginx=$(puertoLibre)
pnginxR=$(puertoLibre)
mkdir -p "$tmp/nginx"
salud='{"estado":"PUENTE_ACTIVO","motor":"NORVEK-OCR","ok":true,"servidor_remoto_verificado":false,"version":"1.0.4"}'
ubicacion() {  # local path, remote path, body limit, remote deadline[, upstream[, scheme]]
    cat <<NGINX
        location = $1 {
            limit_except POST { deny all; }
            limit_conn ${5:-reenvio} 8;
            client_max_body_size $3;
            client_body_buffer_size $3;
            proxy_read_timeout $4;
            proxy_send_timeout $4;
            proxy_pass ${6:-http}://${5:-remoto}/api/v1/norvek-ocr/$2;
        }
NGINX
}
# The settings both of nginx's servers share.
comunes() {
    cat <<NGINX
        keepalive_timeout 0;
        client_header_timeout 10s;
        client_body_timeout 120s;
        send_timeout 360s;
        large_client_header_buffers 4 64k;
        proxy_http_version 1.1;
        proxy_redirect off;
        proxy_set_header Authorization "Bearer $token";
        proxy_set_header Connection "";
        proxy_request_buffering on;
        default_type application/json;
        location = / { return 200 '$salud'; }
        location = /v1/health { return 200 '$salud'; }
        location / { return 404 '{"error":"Ruta no encontrada.","ok":false}'; }
NGINX
}
{
    cabeceraNginx "$tmp/nginx" auto
    cat <<NGINX
    limit_conn_zone \$server_port zone=reenvio:1m;
    limit_conn_zone \$server_port zone=rapido:1m;
    limit_conn_status 503;
    upstream remoto { server 127.0.0.1:$psb; keepalive 16; }
    upstream rapido { server 127.0.0.1:$prapido; keepalive 16; }
    server {
        listen 127.0.0.1:$pnginxR;
$(comunes)
$(ubicacion /v1/soat/validar-paciente soat/validar-paciente 16384 15s rapido)
    }
NGINX
    # The bench's own remote: one server per set-up, JSON and documents. Upstream
    # connections are kept everywhere (nginx's fastest set-up even against a remote that
    # closes them); TLS sessions are reused and the certificate checked.
    for par in lector:"$plector" cierra:"$pcierra" tls-mantiene:"$ptlsMantiene" \
        tls-cierra:"$ptlsCierra" nuevo:"$plector" tls13-cierra:"$ptlsCierra"; do
        nombre=${par%%:*}
        esquema=http mantener="keepalive 16;" protocolos=""
        [[ $nombre == tls* ]] && esquema=https
        [[ $nombre == nuevo ]] && mantener=""
        [[ $nombre == tls13-* ]] && protocolos="proxy_ssl_protocols TLSv1.3;"
        cat <<NGINX
    limit_conn_zone \$server_port zone=$nombre:1m;
    upstream $nombre { server 127.0.0.1:${par#*:}; $mantener }
    server {
        listen 127.0.0.1:${pnginxL[$nombre]};
$(comunes)
        proxy_ssl_trusted_certificate $tmp/cert.pem;
        proxy_ssl_verify on;
        proxy_ssl_name localhost;
        proxy_ssl_server_name on;
        proxy_ssl_session_reuse on;
        proxy_ssl_conf_command Groups X25519:P-256:P-384;
        $protocolos
$(ubicacion /v1/soat/validar-paciente soat/validar-paciente 16384 15s "$nombre" "$esquema")
$(ubicacion /v1/subir-documento subir-documento 62980096 300s "$nombre" "$esquema")
    }
NGINX
    done
    cat <<NGINX
    server {
        listen 127.0.0.1:$pnginx;
$(comunes)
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
pids+=("$pngx")
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$pnginx/v1/health" && break; sleep 0.05; done
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$prapido/" && break; sleep 0.05; done

# Resident memory in kB (VmRSS now, or VmHWM the peak) of a process and its children.
memoria() {  # pid, field
    local total=0 p
    for p in "$1" $(pgrep -P "$1" || true); do
        total=$((total + $(awk -v c="$2:" '$1==c{print $2}' "/proc/$p/status")))
    done
    echo "$total"
}
carga_inicial=$(cut -d' ' -f1-3 /proc/loadavg)
reposo_puente=$(memoria "$puente" VmRSS)
reposo_nginx=$(memoria "$pngx" VmRSS)

# Both answer alike before anything is measured.
for url in "http://127.0.0.1:$ppuente" "http://127.0.0.1:$pnginx" "http://127.0.0.1:$ppuenteR" \
    "http://127.0.0.1:$pnginxR"; do
    codigo=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
        -d '{"documento":"1020304050"}' "$url/v1/soat/validar-paciente")
    [[ $codigo == 200 ]] || { echo "$url: validar-paciente respondió $codigo" >&2; exit 1; }
done

rps() { awk '/Requests\/sec/{print $2}' "$1"; }
# CPU time of a proxy's own processes so far, in nanoseconds: the first field of each
# thread's schedstat. /proc/<pid>/stat counts in clock ticks (10 ms here), too coarse
# for a 1 MB document; both proxies keep their threads for their whole run, so no
# thread's time is lost to its end.
tics() {  # pids
    local t=0 p hilo ns
    for p in "$@"; do
        for hilo in /proc/"$p"/task/*/schedstat; do
            read -r ns _ <"$hilo"
            t=$((t + ns))
        done
    done
    echo "$t"
}
hz=1000000000  # units of tics per second
trabajadores=$(pgrep -P "$pngx" | tr '\n' ' ')  # nginx's workers: its CPU is theirs
# Microseconds of CPU per answer over a wrk run.
cpuPorRespuesta() {  # ticks before, ticks after, wrk output
    awk -v t=$(($2 - $1)) -v hz="$hz" '/requests in/{printf "%.1f", t * 1e6 / hz / $1}' "$3"
}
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
# The port (p) and the processes (procesos) of one side, for one remote service.
elegirLado() {  # side, the bridge's port, the bridge's pid, nginx's port
    if [[ $1 == puente ]]; then
        p=$2
        procesos=$3
    else
        p=$4
        procesos=$trabajadores
    fi
}
# A wrk run against the side chosen last, and the CPU its processes spent per answer.
wrkConCPU() {  # wrk output, CPU output, wrk arguments...
    local salida=$1 cpu=$2 antes
    shift 2
    # shellcheck disable=SC2086
    antes=$(tics $procesos)
    wrk "$@" >"$salida"
    # shellcheck disable=SC2086
    cpuPorRespuesta "$antes" "$(tics $procesos)" "$salida" >"$cpu"
}
if medir sandbox; then
    for r in $(seq "$rondas"); do
        orden=(puente nginx)
        ((r % 2 == 0)) && orden=(nginx puente)
        for lado in "${orden[@]}"; do
            elegirLado "$lado" "$ppuente" "$puente" "$pnginx"
            wrkConCPU "$tmp/salud.$lado.$r" "$tmp/scpu.$lado.$r" -t2 -c16 -d"${segundos}s" \
                -H 'Connection: close' "http://127.0.0.1:$p/v1/health"
        done
        # Each proxy is paired with a direct run just before it, so that both see the same
        # load: one connection (c1) and eight (c8).
        for c in 1 8; do
            for lado in "${orden[@]}"; do
                elegirLado "$lado" "$ppuente" "$puente" "$pnginx"
                wrk -t$((c > 1 ? 2 : 1)) -c$c -d"${segundos}s" --latency -s "$tmp/post.lua" \
                    -H 'Connection: close' -H "Authorization: Bearer $token" \
                    "http://127.0.0.1:$psb/api/v1/norvek-ocr${ruta_json#/v1}" >"$tmp/directo$c.$lado.$r"
                wrk -t$((c > 1 ? 2 : 1)) -c$c -d"${segundos}s" --latency -s "$tmp/post.lua" \
                    -H 'Connection: close' "http://127.0.0.1:$p$ruta_json" >"$tmp/json$c.$lado.$r"
            done
        done
    done
fi

# The fast remote service: each proxy at 1, 8 and 32 connections, with the CPU its own
# processes spend meanwhile, and at 1 connection the same request sent straight to it.
if medir rapido; then
    for r in $(seq "$rondas"); do
        orden=(puente nginx)
        ((r % 2 == 0)) && orden=(nginx puente)
        wrk -t1 -c1 -d"${segundos}s" --latency -s "$tmp/post.lua" -H 'Connection: close' \
            -H "Authorization: Bearer $token" \
            "http://127.0.0.1:$prapido/api/v1/norvek-ocr${ruta_json#/v1}" >"$tmp/rdirecto.$r"
        for c in 1 8 32; do
            for lado in "${orden[@]}"; do
                elegirLado "$lado" "$ppuenteR" "$puenteR" "$pnginxR"
                wrkConCPU "$tmp/rjson$c.$lado.$r" "$tmp/rcpu$c.$lado.$r" -t$((c > 1 ? 2 : 1)) -c$c \
                    -d"${segundos}s" --latency -s "$tmp/post.lua" -H 'Connection: close' \
                    "http://127.0.0.1:$p$ruta_json"
            done
        done
    done
fi

# The bench's own remote service, which reads every body byte before it answers.
# A side here is puente, nginx or directo (straight to the remote); for the direct side
# no process of ours is counted.
elegirLadoLector() {  # side, set-up name: sets p, ruta_base and procesos
    case $1 in
    puente) p=${ppuenteL[$2]} ruta_base=/v1 procesos=${puenteL[$2]} ;;
    nginx) p=${pnginxL[$2]} ruta_base=/v1 procesos=$trabajadores ;;
    *)
        declare -A directos=([lector]=$plector [cierra]=$pcierra [tls-mantiene]=$ptlsMantiene
            [tls-cierra]=$ptlsCierra)
        p=${directos[$2]} ruta_base=/api/v1/norvek-ocr procesos=""
        ;;
    esac
}
# Documents timed by bench/documentos.py: its times go to $tmp/<label>.<side>, the CPU
# ticks its run cost the side's processes and the documents it sent to $tmp/<label>cpu.<side>.
documentosLector() {  # side, label, documents sent, documentos.py arguments after the path...
    local lado=$1 etiqueta=$2 cuantos=$3 antes
    shift 3
    elegirLadoLector "$lado" "${montaje:-lector}"
    # shellcheck disable=SC2086
    antes=$(tics $procesos)
    python3 bench/documentos.py "$p" "$ruta_base/subir-documento" "$@" >>"$tmp/$etiqueta.$lado"
    # shellcheck disable=SC2086
    echo "$(($(tics $procesos) - antes)) $cuantos" >>"$tmp/${etiqueta}cpu.$lado"
}
# The TLS handshakes a remote has counted so far (its "SALUDOS" line, on SIGUSR1).
saludos() {  # set-up name
    local antes
    antes=$(grep -c SALUDOS "$tmp/$1.out" || true)
    kill -USR1 "${pidLector[$1]}"
    for _ in $(seq 100); do
        (($(grep -c SALUDOS "$tmp/$1.out" || true) > antes)) && break
        sleep 0.01
    done
    grep SALUDOS "$tmp/$1.out" | tail -1
}
# The handshakes between two such lines, in words.
saludosEntre() {  # line before, line after
    python3 - "$1" "$2" <<'PY'
import sys
def leer(linea):
    campos = linea.split()[1:]
    r = {}
    for c in campos:
        partes = c.split(":")
        r[partes[0]] = [int(x) for x in partes[1:]]
    return r
a, b = leer(sys.argv[1]), leer(sys.argv[2])
ofrecidas = b.get("ofrecidas", [0])[0] - a.get("ofrecidas", [0])[0]
grupos = []
total = 0
for g, valores in sorted(b.items()):
    if g == "ofrecidas":
        continue
    n, reanudados = valores
    n0, r0 = a.get(g, (0, 0))
    if n - n0:
        grupos.append(f"{n - n0} {g} ({reanudados - r0} resumed)")
        total += n - n0
print(f"{total} handshakes: {', '.join(grupos) or 'none'}; {ofrecidas} offered a session")
PY
}
if medir lector; then
    # Both proxies forward alike to every set-up before anything is measured.
    for nombre in lector cierra tls-mantiene tls-cierra; do
        for url in "http://127.0.0.1:${ppuenteL[$nombre]}" "http://127.0.0.1:${pnginxL[$nombre]}"; do
            codigo=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
                -d '{"documento":"1020304050"}' "$url/v1/soat/validar-paciente")
            [[ $codigo == 200 ]] || { echo "$url ($nombre): validar-paciente respondió $codigo" >&2; exit 1; }
        done
    done
    for nombre in nuevo tls13-cierra; do
        codigo=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
            -d '{"documento":"1020304050"}' "http://127.0.0.1:${pnginxL[$nombre]}/v1/soat/validar-paciente")
        [[ $codigo == 200 ]] || { echo "nginx ($nombre): validar-paciente respondió $codigo" >&2; exit 1; }
    done
    for r in $(seq "$rondas"); do
        orden=(puente nginx directo)
        ((r % 2 == 0)) && orden=(directo nginx puente)
        for lado in "${orden[@]}"; do
            documentosLector "$lado" ldoc1 7 1000000 serie 7
            documentosLector "$lado" ldoc50 3 50000000 serie 3
            documentosLector "$lado" ljuntos1 8 1000000 juntos 8 1
            documentosLector "$lado" ljuntos50 8 50000000 juntos 8 1
            # With an Idempotency-Key each: the bridge may then send it on a kept
            # connection, as nginx does every document.
            [[ $lado == directo ]] && continue
            documentosLector "$lado" ldoc1clave 7 1000000 serie 7 --clave
            documentosLector "$lado" ljuntos1clave 8 1000000 juntos 8 1 --clave
            documentosLector "$lado" ljuntos50clave 8 50000000 juntos 8 1 --clave
            # nginx opening a new upstream connection per document, as the bridge does
            # for one without a key.
            [[ $lado == nginx ]] || continue
            montaje=nuevo documentosLector nginx ldoc1nuevo 7 1000000 serie 7
            montaje=nuevo documentosLector nginx ljuntos1nuevo 8 1000000 juntos 8 1
            montaje=nuevo documentosLector nginx ljuntos50nuevo 8 50000000 juntos 8 1
        done
        # JSON to the remote that closes every connection: a new upstream connection per
        # request. The direct runs go first, at 1 and 8 connections.
        for c in 1 8; do
            wrk -t$((c > 1 ? 2 : 1)) -c$c -d"${segundos}s" --latency -s "$tmp/post.lua" \
                -H 'Connection: close' -H "Authorization: Bearer $token" \
                "http://127.0.0.1:$pcierra/api/v1/norvek-ocr${ruta_json#/v1}" >"$tmp/cdirecto$c.$r"
        done
        for c in 1 8 32; do
            for lado in "${orden[@]}"; do
                [[ $lado == directo ]] && continue
                elegirLadoLector "$lado" cierra
                wrkConCPU "$tmp/cjson$c.$lado.$r" "$tmp/ccpu$c.$lado.$r" -t$((c > 1 ? 2 : 1)) \
                    -c$c -d"${segundos}s" --latency -s "$tmp/post.lua" -H 'Connection: close' \
                    "http://127.0.0.1:$p$ruta_json"
            done
        done
        # JSON over HTTPS, with the remote keeping its connections and closing them, and
        # the closing one again with nginx held to TLS 1.3.
        for nombre in tls-mantiene tls-cierra tls13-cierra; do
            for lado in "${orden[@]}"; do
                [[ $nombre == tls13-cierra && $lado != nginx ]] && continue
                elegirLadoLector "$lado" "$nombre"
                if [[ $lado == directo ]]; then
                    # Straight to the remote, wrk keeps its connections where the remote
                    # does; it resumes no TLS session.
                    cerrar=()
                    [[ $nombre == tls-cierra ]] && cerrar=(-H 'Connection: close')
                    wrk -t2 -c8 -d"${segundos}s" --latency -s "$tmp/post.lua" "${cerrar[@]}" \
                        -H "Authorization: Bearer $token" \
                        "https://127.0.0.1:$p/api/v1/norvek-ocr${ruta_json#/v1}" >"$tmp/$nombre.directo.$r"
                    continue
                fi
                remoto=${nombre/tls13-/tls-}
                saludos "$remoto" >"$tmp/$nombre.saludos-antes.$lado.$r"
                wrkConCPU "$tmp/$nombre.$lado.$r" "$tmp/${nombre}cpu.$lado.$r" -t2 -c8 \
                    -d"${segundos}s" --latency -s "$tmp/post.lua" -H 'Connection: close' \
                    "http://127.0.0.1:$p$ruta_json"
                saludos "$remoto" >"$tmp/$nombre.saludos.$lado.$r"
            done
        done
    done
fi

# The median of a measure over the rounds: mediana <function> <file prefix> [argument].
mediana() {
    local f=$1 prefijo=$2 arg=${3:-} r
    for r in $(seq "$rondas"); do "$f" "$prefijo.$r" ${arg:+"$arg"}; echo; done |
        awk 'NF' | sort -g | awk '{v[NR]=$1} END{printf "%s", (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
# The latency a proxy adds over the direct run to the fast service of the same round.
anadidaRapida() {  # proxy file (rjson1.<side>.<round>), percentile
    python3 -c "print(f'{$(lat "$1" "$2") - $(lat "$(dirname "$1")/rdirecto.${1##*.}" "$2"):.3f}')"
}
# The latency a proxy adds over the direct run to the closing remote of the same round.
anadidaCierra() {  # proxy file (cjson1.<side>.<round>), percentile
    python3 -c "print(f'{$(lat "$1" "$2") - $(lat "$(dirname "$1")/cdirecto1.${1##*.}" "$2"):.3f}')"
}
# The median of all the lines of a file, and the CPU per document of a documentosLector
# label in milliseconds.
medianaLineas() { sort -g "$1" | awk '{v[NR]=$1} END{printf "%s", (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
cpuPorDocumento() {  # file of "<ticks> <documents>" lines
    awk -v hz="$hz" '{t+=$1; n+=$2} END{printf "%.2f", t * 1000 / hz / n}' "$1"
}
# The latency a proxy adds over its paired direct run, in one round.
anadida() {  # proxy file (json<c>.<side>.<round>), percentile
    local directo
    directo="$(dirname "$1")/directo$(basename "$1" | cut -c5-)"
    python3 -c "print(f'{$(lat "$1" "$2") - $(lat "$directo" "$2"):.3f}')"
}

documentos() {  # port, size in bytes, count: prints documents per second
    head -c "$2" /dev/urandom >"$tmp/doc.bin"
    local inicio fin
    inicio=$(date +%s.%N)
    for _ in $(seq "$3"); do
        curl -s -o /dev/null -w '%{http_code}\n' -F tipo=general -F "archivo=@$tmp/doc.bin" \
            "http://127.0.0.1:$1/v1/subir-documento" >>"$tmp/codigos.$1"
    done
    fin=$(date +%s.%N)
    find "$tmp/almacen" -mindepth 1 -delete
    python3 -c "print(f'{$3/($fin-$inicio):.2f}')"
}
declare -A pico
if medir sandbox; then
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
        if [[ $lado == puente ]]; then p=$ppuente pid=$puente; else p=$pnginx pid=$pngx; fi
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
fi

# The rows of one kind of document run: one 1 MB document at a time, and 8 x 1 MB and
# 8 x 50 MB at once, each with its CPU per document.
filasDocumentos() {  # the bridge's label suffix, nginx's label suffix
    local b=$1 n=$2 tam
    fila "  1 MB document, one at a time (ms)" "$(medianaLineas "$tmp/ldoc1$b.puente")" \
        "$(medianaLineas "$tmp/ldoc1$n.nginx")"
    fila "    CPU per document (ms, own processes)" "$(cpuPorDocumento "$tmp/ldoc1${b}cpu.puente")" \
        "$(cpuPorDocumento "$tmp/ldoc1${n}cpu.nginx")"
    for tam in 1 50; do
        fila "  8 x $tam MB at once (wall ms)" "$(medianaLineas "$tmp/ljuntos$tam$b.puente")" \
            "$(medianaLineas "$tmp/ljuntos$tam$n.nginx")"
        fila "    CPU per document (ms, own processes)" \
            "$(cpuPorDocumento "$tmp/ljuntos$tam${b}cpu.puente")" \
            "$(cpuPorDocumento "$tmp/ljuntos$tam${n}cpu.nginx")"
    done
}

fila() {  # label, bridge, nginx[, straight to the remote]
    python3 - "$@" <<'PY'
import sys
nombre, a, b = sys.argv[1:4]
try:
    r = f"{float(a) / float(b):.2f}" if float(b) != 0 else "-"
except ValueError:
    r = "-"
directo = f" {sys.argv[4]:>10}" if len(sys.argv) > 4 else ""
print(f"{nombre:<44} {a:>12} {b:>12} {r:>8}{directo}")
PY
}
# A row of medians over the rounds: filaMediana <label> <function> <file prefix> [argument],
# the prefix completed with ".puente" and ".nginx".
filaMediana() {  # ...[, straight to the remote]
    fila "$1" "$(mediana "$2" "$3.puente" "${4-}")" "$(mediana "$2" "$3.nginx" "${4-}")" ${5:+"$5"}
}

echo "NORVEK-OCR bridge and nginx $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///') side by side" \
    "($(nproc) cores, CPUs allowed $(taskset -pc $$ | sed 's/.*: //'), load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at the end, ${segundos}s per wrk run, median of $rondas rounds)"
echo "load average at the start: $carga_inicial"
echo
printf '%-44s %12s %12s %8s %10s\n' "" bridge nginx ratio direct
if medir rapido; then
    echo "Against a fast remote service (nginx answering a fixed JSON at once):"
    for c in 8 32; do
        filaMediana "forwarded JSON answers/s, any status (c$c)" rps "$tmp/rjson$c"
        filaMediana "forwarded JSON answers/s, 2xx only (c$c)" rps2xx "$tmp/rjson$c"
        filaMediana "  answers not 2xx (503s) or socket errors" fallos "$tmp/rjson$c"
    done
    for c in 1 8 32; do
        for p in 50% 99%; do
            filaMediana "latency p${p%\%} (ms, c$c)" lat "$tmp/rjson$c" "$p"
        done
    done
    filaMediana "added latency p50 (ms, c1, over direct)" anadidaRapida "$tmp/rjson1" 50%
    for c in 1 8 32; do
        filaMediana "CPU per answer (us, own processes, c$c)" cat "$tmp/rcpu$c"
    done
fi
if medir lector; then
    echo "Against the bench's own remote, which reads every body byte before it answers:"
    for tam in 1 50; do
        n=$(wc -l <"$tmp/ldoc$tam.puente")
        fila "$tam MB document, one at a time (ms, median of $n)" \
            "$(medianaLineas "$tmp/ldoc$tam.puente")" "$(medianaLineas "$tmp/ldoc$tam.nginx")" \
            "$(medianaLineas "$tmp/ldoc$tam.directo")"
        fila "  CPU per document (ms, own processes)" "$(cpuPorDocumento "$tmp/ldoc${tam}cpu.puente")" \
            "$(cpuPorDocumento "$tmp/ldoc${tam}cpu.nginx")"
        fila "8 x $tam MB at once (wall ms, median of $rondas)" \
            "$(medianaLineas "$tmp/ljuntos$tam.puente")" "$(medianaLineas "$tmp/ljuntos$tam.nginx")" \
            "$(medianaLineas "$tmp/ljuntos$tam.directo")"
        fila "  CPU per document (ms, own processes)" \
            "$(cpuPorDocumento "$tmp/ljuntos${tam}cpu.puente")" \
            "$(cpuPorDocumento "$tmp/ljuntos${tam}cpu.nginx")"
    done
    echo "  The same documents, each with an Idempotency-Key (the bridge may then reuse a"
    echo "  kept connection, as nginx does for every document):"
    filasDocumentos clave clave
    echo "  Without a key, nginx too opening a new upstream connection per document (the"
    echo "  bridge's figures are those of the rows without a key above):"
    filasDocumentos "" nuevo
    echo "  JSON, the remote closing every connection (a new upstream connection per request):"
    for c in 1 8 32; do
        directo=""
        [[ $c == 32 ]] || directo=$(mediana rps2xx "$tmp/cdirecto$c")
        filaMediana "  answers/s, 2xx only (c$c)" rps2xx "$tmp/cjson$c" "" "$directo"
        filaMediana "    answers not 2xx or socket errors" fallos "$tmp/cjson$c"
        filaMediana "    CPU per answer (us, own processes)" cat "$tmp/ccpu$c"
    done
    filaMediana "  latency p50 (ms, c1)" lat "$tmp/cjson1" 50% "$(mediana lat "$tmp/cdirecto1" 50%)"
    filaMediana "  added latency p50 (ms, c1, over direct)" anadidaCierra "$tmp/cjson1" 50%
    for nombre in tls-mantiene tls-cierra; do
        if [[ $nombre == tls-mantiene ]]; then
            echo "  JSON over HTTPS, the remote keeping its connections (reuse), c8:"
        else
            echo "  JSON over HTTPS, the remote closing every connection (a handshake each), c8:"
        fi
        filaMediana "  answers/s, 2xx only" rps2xx "$tmp/$nombre" "" \
            "$(mediana rps2xx "$tmp/$nombre.directo")"
        filaMediana "    answers not 2xx or socket errors" fallos "$tmp/$nombre"
        filaMediana "    latency p50 (ms)" lat "$tmp/$nombre" 50% "$(mediana lat "$tmp/$nombre.directo" 50%)"
        filaMediana "    CPU per answer (us, own processes)" cat "$tmp/${nombre}cpu"
    done
    echo "  The same with nginx held to TLS 1.3, the bridge's protocol (bridge as above):"
    fila "  answers/s, 2xx only" "$(mediana rps2xx "$tmp/tls-cierra.puente")" \
        "$(mediana rps2xx "$tmp/tls13-cierra.nginx")"
    fila "    CPU per answer (us, own processes)" "$(mediana cat "$tmp/tls-cierracpu.puente")" \
        "$(mediana cat "$tmp/tls13-cierracpu.nginx")"
fi
if medir sandbox; then
    echo "Against the sandbox of the remote service:"
    filaMediana "health requests/s (1 per connection, c16)" rps "$tmp/salud"
    filaMediana "CPU per health answer (us, own processes)" cat "$tmp/scpu"
    filaMediana "forwarded JSON answers/s, any status (c8)" rps "$tmp/json8"
    filaMediana "forwarded JSON answers/s, 2xx only (c8)" rps2xx "$tmp/json8"
    filaMediana "  answers not 2xx (503s) or socket errors" fallos "$tmp/json8"
    for c in 1 8; do
        for p in 50% 99%; do
            filaMediana "added latency p${p%\%} (ms, c$c)" anadida "$tmp/json$c" "$p"
        done
    done
    filaMediana "1 MB documents/s (one at a time)" cat "$tmp/doc1"
    filaMediana "60 MB documents/s (one at a time)" cat "$tmp/doc60"
fi
fila "idle resident memory (kB)" "$reposo_puente" "$reposo_nginx"
if medir sandbox; then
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
fi
if medir rapido; then
    for r in $(seq "$rondas"); do
        echo "round $r, fast service straight: p50 $(lat "$tmp/rdirecto.$r" 50%) ms," \
            "$(rps "$tmp/rdirecto.$r") requests/s"
        for lado in puente nginx; do
            for c in 1 8 32; do
                echo "  via $lado c$c: $(rps "$tmp/rjson$c.$lado.$r") answers/s," \
                    "$(fallos "$tmp/rjson$c.$lado.$r") not 2xx, p50 $(lat "$tmp/rjson$c.$lado.$r" 50%) ms," \
                    "p99 $(lat "$tmp/rjson$c.$lado.$r" 99%) ms, CPU $(cat "$tmp/rcpu$c.$lado.$r") us/answer"
            done
        done
    done
fi
if medir lector; then
    for r in $(seq "$rondas"); do
        for nombre in tls-mantiene tls-cierra tls13-cierra; do
            for lado in puente nginx; do
                [[ -e $tmp/$nombre.$lado.$r ]] || continue
                echo "round $r, $nombre via $lado: $(rps2xx "$tmp/$nombre.$lado.$r") answers/s," \
                    "at the remote $(saludosEntre "$(cat "$tmp/$nombre.saludos-antes.$lado.$r")" \
                        "$(cat "$tmp/$nombre.saludos.$lado.$r")")"
            done
        done
    done
    for lado in puente nginx directo; do
        echo "documents via $lado (ms): 1 MB $(tr '\n' ' ' <"$tmp/ldoc1.$lado");" \
            "50 MB $(tr '\n' ' ' <"$tmp/ldoc50.$lado"); 8 x 1 MB $(tr '\n' ' ' <"$tmp/ljuntos1.$lado");" \
            "8 x 50 MB $(tr '\n' ' ' <"$tmp/ljuntos50.$lado")"
    done
    for lado in puente nginx; do
        echo "documents with keys via $lado (ms): 1 MB $(tr '\n' ' ' <"$tmp/ldoc1clave.$lado");" \
            "8 x 1 MB $(tr '\n' ' ' <"$tmp/ljuntos1clave.$lado");" \
            "8 x 50 MB $(tr '\n' ' ' <"$tmp/ljuntos50clave.$lado")"
    done
    echo "documents via nginx, new upstream connections (ms): 1 MB $(tr '\n' ' ' <"$tmp/ldoc1nuevo.nginx");" \
        "8 x 1 MB $(tr '\n' ' ' <"$tmp/ljuntos1nuevo.nginx"); 8 x 50 MB $(tr '\n' ' ' <"$tmp/ljuntos50nuevo.nginx")"
fi
if medir sandbox; then
    echo "document statuses: bridge $(sort "$tmp/codigos.$ppuente" | uniq -c | tr -s ' ' | tr '\n' ';')" \
        "nginx $(sort "$tmp/codigos.$pnginx" | uniq -c | tr -s ' ' | tr '\n' ';')"
fi
echo "nginx memory is the sum over its master and $(pgrep -cP "$pngx") workers, its CPU over the workers"
