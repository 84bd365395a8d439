#!/usr/bin/env bash
# Signs a Windows executable with Authenticode: SHA-256 digest, the certificate and key from a
# PKCS#12 file, and an RFC 3161 time stamp from the first --sello URL that answers.
#
#   scripts/firmar.sh --certificado ARCHIVO.pfx [--sello URL]... ENTRADA.exe SALIDA.exe
#
# The password comes from NORVEK_CLAVE_CERTIFICADO or, when that is not set, as one line from
# standard input; osslsigncode reads it from a pipe (-readpass /dev/stdin), never from its
# command line or its environment. SALIDA is written only when the signature was made.
set -euo pipefail
source "$(dirname "$0")/leer-clave.sh"

uso() {
    echo "uso: scripts/firmar.sh --certificado ARCHIVO.pfx [--sello URL]... ENTRADA.exe SALIDA.exe" >&2
    exit 2
}
certificado=
sellos=()
archivos=()
while (($#)); do
    case "$1" in
    --certificado) (($# >= 2)) || uso; certificado=$2; shift 2 ;;
    --sello) (($# >= 2)) || uso; sellos+=("$2"); shift 2 ;;
    -*) uso ;;
    *) archivos+=("$1"); shift ;;
    esac
done
[[ -n $certificado && ${#archivos[@]} -eq 2 ]] || uso
entrada=${archivos[0]}
salida=${archivos[1]}
[[ -r $certificado ]] || { echo "no se puede leer el certificado $certificado" >&2; exit 1; }
[[ -r $entrada ]] || { echo "no se puede leer $entrada" >&2; exit 1; }
leer_clave_certificado

temporal=$(mktemp -d "${TMPDIR:-/tmp}/norvek-firmar.XXXXXX")
trap 'rm -rf "$temporal"' EXIT
argumentos=(sign -pkcs12 "$certificado" -readpass /dev/stdin -h sha256 -n "NORVEK-OCR")
for s in "${sellos[@]}"; do argumentos+=(-ts "$s"); done
if ! printf '%s' "$clave" | osslsigncode "${argumentos[@]}" -in "$entrada" -out "$temporal/firmado.exe" \
    >"$temporal/osslsigncode.log" 2>&1; then
    cat "$temporal/osslsigncode.log" >&2
    echo "no se pudo firmar $entrada" >&2
    exit 1
fi
clave=
mv "$temporal/firmado.exe" "$salida"
echo "Firmado con $certificado${sellos:+ (sello de tiempo: ${sellos[*]})}: $salida"
