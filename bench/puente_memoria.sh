#!/usr/bin/env bash
# Measures what the bridge's memory follows: the bytes that arrived, not the bytes
# announced. Against the sandbox of the remote service, on this machine:
#   - resident memory while 8 clients announce a 60 MB document each and then send
#     nothing (each holds no slot, only the blocks its bytes filled, until 30 s
#     without a byte or the request read time-out);
#   - peak resident memory during 8 concurrent 60 MB uploads, against the bound of
#     8 x body + 30 MB.
# Usage: bench/puente_memoria.sh [seconds the stalled clients wait, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
espera=${1:-5}

scripts/instalar-dependencias.sh >/dev/null
. bench/arranque.sh

kb() { awk -v k="$1" '$1==k":"{print $2}' "/proc/$ppuente/status"; }
echo "NORVEK-OCR bridge memory ($(nproc) cores)"
echo "  idle: resident $(kb VmRSS) kB, virtual $(kb VmSize) kB"

# Eight clients announce 60 MB, send the header and 1 KB of body, and stall.
python3 - "$puerto" "$espera" "$ppuente" <<'PY'
import socket, sys, time
puerto, espera, pid = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
largo = 60 * 1000 * 1000
socks = []
for i in range(8):
    s = socket.create_connection(("127.0.0.1", puerto))
    s.sendall(("POST /v1/subir-documento HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: multipart/form-data; boundary=XYZ\r\n"
               "Content-Length: %d\r\n\r\n" % largo).encode() + b"--XYZ\r\n" + b"x" * 1017)
    socks.append(s)
time.sleep(espera)
campos = {l.split(":")[0]: l.split()[1] for l in open("/proc/%s/status" % pid)
          if l.startswith(("VmRSS:", "VmSize:"))}
print("  8 clients that announced 60 MB and stalled, after %gs: resident %s kB, virtual %s kB"
      % (espera, campos["VmRSS"], campos["VmSize"]))
for s in socks:
    s.close()
PY
sleep 1

head -c 60000000 /dev/urandom >"$tmp/doc60.bin"
cuerpo=$(curl -s -o /dev/null -w '%{size_upload}' -F tipo=general -F "archivo=@$tmp/doc60.bin" \
    "http://127.0.0.1:$puerto/v1/subir-documento")
subidas=()
: >"$tmp/codigos"
for _ in $(seq 8); do
    curl -s -o /dev/null -w '%{http_code}\n' -F tipo=general -F "archivo=@$tmp/doc60.bin" \
        "http://127.0.0.1:$puerto/v1/subir-documento" >>"$tmp/codigos" &
    subidas+=($!)
done
wait "${subidas[@]}" || true
pico=$(kb VmHWM)
echo "  peak, 8 concurrent uploads of $cuerpo bytes: $pico kB (statuses: $(sort "$tmp/codigos" | uniq -c | tr -s ' ' | tr '\n' ';'))"
python3 -c "c=$cuerpo;p=$pico*1024;l=8*c+30e6;print(f'  bound 8 x body + 30 MB: {l/1024:.0f} kB; peak is {p/l*100:.0f}% of it')"
