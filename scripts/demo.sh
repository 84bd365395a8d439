#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, starts the
# sandbox of the remote service and the bridge in front of it, and keeps the
# bridge in the foreground until Ctrl+C. Another terminal can then use it:
#   curl http://127.0.0.1:8585/v1/health
#   ProgramData=<printed folder> build/norvek-ocr status
# Usage: scripts/demo.sh [port, default 8585]
set -euo pipefail
cd "$(dirname "$0")/.."
puerto=${1:-8585}

paso() { printf '\n== %s\n' "$*" >&2; }

paso "1/4 Paquetes de Debian necesarios (solo se instalan los que falten)"
scripts/instalar-dependencias.sh >&2
paso "2/4 Configurando la compilación (build/)"
cmake --preset default >&2
# The first build on a fresh machine takes several minutes: Ninja's progress
# ([n/total]) goes to the terminal so it is plain that work goes on.
paso "3/4 Compilando norvek-ocr y el sandbox (la primera vez tarda varios minutos)"
cmake --build --preset default --target norvek-ocr norvek-sandbox >&2
paso "4/4 Arrancando el servicio remoto de prueba y el puente"

datos=$(mktemp -d /tmp/norvek-demo.XXXXXX)
chmod 755 "$datos"
trap 'kill "$sandbox" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$datos"' EXIT

token=token-de-demostracion-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
build/norvek-sandbox --token "$token" --puerto 0 --almacen "$datos/documentos" >"$datos/sandbox.out" 2>"$datos/sandbox.err" &
sandbox=$!
for _ in $(seq 100); do grep -q LISTO "$datos/sandbox.out" 2>/dev/null && break; sleep 0.05; done
psb=$(awk '/LISTO/{print $2}' "$datos/sandbox.out")
[[ -n $psb ]] || { echo "el sandbox no arrancó" >&2; cat "$datos/sandbox.err" >&2; exit 1; }

# The configuration holds the token: only its owner may read it.
mkdir -p "$datos/NorvekOCR"
printf '{"token":"%s","base_url":"http://127.0.0.1:%s"}\n' "$token" "$psb" >"$datos/NorvekOCR/config.json"
chmod 600 "$datos/NorvekOCR/config.json"
# The request log's folder, as the installer makes it: the bridge writes a line per
# forwarded request there.
mkdir -m 0750 "$datos/NorvekOCR/registros"
# The discovery file names the version of the program, as the installer writes it.
version=$(build/norvek-ocr --version | awk '{print $2}')
printf '{\n  "version": 1,\n  "url": "http://127.0.0.1:%s",\n  "instalado_por": "norvek-ocr-windows %s"\n}\n' "$puerto" "$version" \
    >"$datos/NorvekOCR/puente.json"

cat >&2 <<MSG
Servicio remoto de prueba en http://127.0.0.1:$psb
ProgramData de la demostración: $datos
Pruebe en otra consola:
  curl -s http://127.0.0.1:$puerto/v1/health
  curl -s -H 'Content-Type: application/json' -d '{}' http://127.0.0.1:$puerto/v1/chequeo-general/disponibilidad
  ProgramData=$datos build/norvek-ocr status
  curl -s http://127.0.0.1:$puerto/v1/metricas
  tail $datos/NorvekOCR/registros/solicitudes-*.jsonl
Ctrl+C detiene el puente.
MSG
ProgramData=$datos build/norvek-ocr serve --puerto "$puerto"
