#!/usr/bin/env bash
# Tests the release command end to end:
#   - two release builds of HEAD, in two different folders at two different times, the second
#     signed with a throwaway certificate (made here with openssl) and time-stamped by a local
#     RFC 3161 authority on the loopback;
#   - the first build with the second's signature attached is the second, byte for byte, and
#     symbols and bill of materials are the same files;
#   - the signature verifies against the throwaway CA, and fails against another CA and on a
#     changed byte; the password, given in the environment or on standard input, never reached
#     osslsigncode's command line or environment; a wrong one signs nothing;
#   - checksums, debug link and the bill of materials (CycloneDX 1.5 schema, and what it names).
#
#   scripts/probar-publicacion.sh [CARPETA]     (build-publicacion-prueba by default)
#
# The signed executable is left in CARPETA/b for the Wine group (scripts/probar.sh).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
w=${1:-$raiz/build-publicacion-prueba}
# Only a folder this script made before is emptied.
if [[ -e $w && ! -e $w/.prueba-publicacion && -n $(ls -A "$w") ]]; then
    echo "$w existe y no es de una prueba anterior: elija otra carpeta" >&2
    exit 2
fi
rm -rf "$w"
mkdir -p "$w/cert" "$w/falso"
touch "$w/.prueba-publicacion"
w=$(cd "$w" && pwd)
exe=norvek-ocr-windows.exe
fallos=0
bien=0
comprobar() { # DESCRIPCIÓN ORDEN...
    local d=$1
    shift
    if "$@" >"$w/ultima.log" 2>&1; then
        bien=$((bien + 1))
        echo "ok: $d"
    else
        fallos=$((fallos + 1))
        echo "FALLO: $d" >&2
        sed 's/^/    /' "$w/ultima.log" >&2
    fi
}
no() { ! "$@"; }

# --- Throwaway PKI: a CA, a code-signing certificate, a time-stamp authority --------------------
c=$w/cert
cat >"$c/ext.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = NORVEK-OCR prueba
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[firma]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[sello]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
certificado() { # NOMBRE SUJETO EXTENSIÓN [CA]
    openssl req -new -newkey rsa:3072 -nodes -keyout "$c/$1.key" -out "$c/$1.csr" -subj "$2" \
        -config "$c/ext.cnf" 2>/dev/null
    if [[ $3 == ca ]]; then
        openssl x509 -req -in "$c/$1.csr" -signkey "$c/$1.key" -out "$c/$1.pem" -days 2 \
            -extfile "$c/ext.cnf" -extensions ca 2>/dev/null
    else
        openssl x509 -req -in "$c/$1.csr" -CA "$c/$4.pem" -CAkey "$c/$4.key" -CAcreateserial \
            -out "$c/$1.pem" -days 2 -extfile "$c/ext.cnf" -extensions "$3" 2>/dev/null
    fi
}
certificado ca "/CN=NORVEK-OCR CA de prueba" ca
certificado otra-ca "/CN=Otra CA de prueba" ca
certificado firma "/O=NORVEK-OCR prueba/CN=NORVEK-OCR firma de prueba" firma ca
certificado sello "/CN=NORVEK-OCR sellos de prueba" sello ca
clave="prueba $(openssl rand -hex 12)"
NORVEK_CLAVE_PFX=$clave openssl pkcs12 -export -inkey "$c/firma.key" -in "$c/firma.pem" \
    -certfile "$c/ca.pem" -out "$c/firma.pfx" -passout env:NORVEK_CLAVE_PFX

echo 1000 >"$c/serie"
cat >"$c/tsa.cnf" <<EOF
[tsa]
default_tsa = tsa_prueba
[tsa_prueba]
serial = $c/serie
crypto_device = builtin
signer_cert = $c/sello.pem
certs = $c/ca.pem
signer_key = $c/sello.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
/usr/bin/python3 "$raiz/tests/publicacion/sello_local.py" "$c/tsa.cnf" "$c/puerto" &
pid_sello=$!
trap 'kill "$pid_sello" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -s $c/puerto ]] && break; sleep 0.1; done
url_sello="http://127.0.0.1:$(cat "$c/puerto")/"

# osslsigncode behind a recorder of its command line and environment.
real=$(command -v osslsigncode)
cat >"$w/falso/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$w/argv.log"
env >>"$w/env.log"
exec "$real" "\$@"
EOF
chmod +x "$w/falso/osslsigncode"

# --- Two builds ----------------------------------------------------------------------------------
mkdir -p "$w/a" "$w/b"
echo "== Publicación 1 (sin firma) en $w/a"
"$raiz/scripts/publicar.sh" "$w/a"
sleep 1 # the second build starts in another second whatever the first took
echo "== Publicación 2 (firmada, con sello de tiempo) en $w/b"
# Its private build folder lies elsewhere, at a path of another length.
mkdir -p "$w/temporal-de-la-segunda-compilacion"
NORVEK_CLAVE_CERTIFICADO=$clave PATH="$w/falso:$PATH" TMPDIR="$w/temporal-de-la-segunda-compilacion" \
    "$raiz/scripts/publicar.sh" --certificado "$c/firma.pfx" --sello "$url_sello" "$w/b" </dev/null

# --- Same bytes ----------------------------------------------------------------------------------
echo "== Comprobaciones"
comprobar "símbolos idénticos en las dos compilaciones" cmp "$w/a/$exe.debug" "$w/b/$exe.debug"
comprobar "lista de materiales idéntica" cmp "$w/a/norvek-ocr-windows.cdx.json" "$w/b/norvek-ocr-windows.cdx.json"
comprobar "la publicación 2 está firmada y la 1 no" no cmp -s "$w/a/$exe" "$w/b/$exe"
# A signature covers the image, not itself: attached to the first build it must give the second.
con_firma_ajena() {
    osslsigncode extract-signature -in "$w/b/$exe" -out "$w/firma.der" &&
        osslsigncode attach-signature -sigin "$w/firma.der" -CAfile "$c/ca.pem" \
            -TSA-CAfile "$c/ca.pem" -in "$w/a/$exe" -out "$w/a-con-firma.exe" &&
        cmp "$w/a-con-firma.exe" "$w/b/$exe"
}
comprobar "ejecutable 1 con la firma del 2 = ejecutable 2, byte a byte" con_firma_ajena

# --- Signature -----------------------------------------------------------------------------------
verificar() { osslsigncode verify -in "$1" -CAfile "$2" -TSA-CAfile "$2"; }
comprobar "la firma verifica con la CA de prueba" verificar "$w/b/$exe" "$c/ca.pem"
verificar "$w/b/$exe" "$c/ca.pem" >"$w/verificar.log" 2>&1 || true
comprobar "resumen SHA-256" grep -q "Message digest algorithm  : SHA256" "$w/verificar.log"
comprobar "sello de tiempo RFC 3161 verificado" grep -q "Timestamp Server Signature verification: ok" "$w/verificar.log"
comprobar "firmante: el certificado de prueba" grep -q "Subject: /O=NORVEK-OCR prueba/CN=NORVEK-OCR firma de prueba" "$w/verificar.log"
comprobar "la firma no verifica con otra CA" no verificar "$w/b/$exe" "$c/otra-ca.pem"
cp "$w/b/$exe" "$w/alterado.exe"
printf 'X' | dd of="$w/alterado.exe" bs=1 seek=4096 conv=notrunc status=none
comprobar "la firma no verifica tras cambiar un byte" no verificar "$w/alterado.exe" "$c/ca.pem"
# The signing script alone, its password on standard input: once right, once wrong.
firmar() { # CLAVE SALIDA
    printf '%s\n' "$1" | PATH="$w/falso:$PATH" "$raiz/scripts/firmar.sh" --certificado "$c/firma.pfx" \
        "$w/a/$exe" "$2"
}
comprobar "firmar.sh con la contraseña en la entrada estándar" firmar "$clave" "$w/a-firmado.exe"
comprobar "esa firma verifica" verificar "$w/a-firmado.exe" "$c/ca.pem"
comprobar "con una contraseña equivocada no firma" no firmar "equivocada" "$w/mal-firmado.exe"
comprobar "ni deja archivo de salida" test ! -e "$w/mal-firmado.exe"
comprobar "osslsigncode leyó la contraseña de su entrada estándar" grep -qx -- "/dev/stdin" "$w/argv.log"
comprobar "la contraseña no estuvo en la línea de órdenes" no grep -qF -- "$clave" "$w/argv.log"
comprobar "ni en el entorno de osslsigncode" no grep -qF -- "$clave" "$w/env.log"

# --- Checksums, symbols --------------------------------------------------------------------------
for x in a b; do
    comprobar "SHA256SUMS de la publicación $x" sh -c "cd '$w/$x' && sha256sum --strict -c SHA256SUMS"
done
objdump=x86_64-w64-mingw32-objdump
objcopy=x86_64-w64-mingw32-objcopy
"$objdump" -h "$w/b/$exe" >"$w/secciones.log"
comprobar "el ejecutable no lleva información de depuración" no grep -q " \.debug_" "$w/secciones.log"
comprobar "el ejecutable no lleva tabla de símbolos" sh -c "$objdump -t '$w/b/$exe' | grep -q 'no symbols'"
comprobar "los símbolos están en el archivo aparte" sh -c "$objdump -h '$w/b/$exe.debug' | grep -q ' \.debug_info'"
"$objcopy" --dump-section .gnu_debuglink="$w/enlace.bin" "$w/a/$exe" "$w/descartar.exe"
comprobar "el enlace de depuración nombra el archivo y su CRC32" /usr/bin/python3 -c '
import sys, zlib
enlace, simbolos = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
nombre = enlace[:enlace.index(b"\0")]
crc = int.from_bytes(enlace[-4:], "little")
assert nombre == b"norvek-ocr-windows.exe.debug", nombre
assert crc == zlib.crc32(simbolos), (crc, zlib.crc32(simbolos))
' "$w/enlace.bin" "$w/a/$exe.debug"
comprobar "ninguna carpeta de la compilación en el ejecutable ni en sus símbolos" \
    no grep -qaE "norvek-publicar\.|$raiz" "$w/b/$exe" "$w/b/$exe.debug"

# --- Version record and manifest survive signing ---------------------------------------------
x86_64-w64-mingw32-windres -i "$w/b/$exe" -O rc >"$w/recursos.rc" 2>&1 || true
comprobar "el firmado conserva su registro de versión" grep -q "FILEVERSION" "$w/recursos.rc"
comprobar "el firmado conserva su manifiesto" grep -q "requestedExecutionLevel" "$w/recursos.rc"

# --- Bill of materials ---------------------------------------------------------------------------
sbom=$w/b/norvek-ocr-windows.cdx.json
comprobar "la lista de materiales valida contra CycloneDX 1.5" \
    /usr/bin/python3 "$raiz/tests/publicacion/validar_sbom.py" "$sbom"
# The validator rejects what the schema forbids, here and in the SPDX schema it refers to.
/usr/bin/python3 - "$sbom" "$w/sbom-mal-tipo.json" "$w/sbom-mal-licencia.json" <<'EOF'
import json, sys
bom = json.load(open(sys.argv[1]))
bom["components"][0]["type"] = "programa"
json.dump(bom, open(sys.argv[2], "w"))
bom = json.load(open(sys.argv[1]))
bom["components"][0]["licenses"] = [{"license": {"id": "No-Es-SPDX"}}]
json.dump(bom, open(sys.argv[3], "w"))
EOF
for malo in mal-tipo mal-licencia; do
    comprobar "el validador rechaza sbom-$malo.json" \
        no /usr/bin/python3 "$raiz/tests/publicacion/validar_sbom.py" "$w/sbom-$malo.json"
done
comprobar "la lista de materiales nombra lo que la compilación usó, con las versiones de dpkg" \
    /usr/bin/python3 - "$sbom" "$w/b/$exe" <<'EOF'
import json, re, subprocess, sys
bom = json.load(open(sys.argv[1]))
def version(paquete):
    return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", paquete], check=True,
                          capture_output=True, text=True).stdout
def propiedad(c, nombre):
    return [p["value"] for p in c.get("properties", []) if p["name"] == "norvek:" + nombre]
componentes = {c["bom-ref"]: c for c in bom["components"]}
faltan = []
for ref, paquete in {"herramienta:compilador": "g++-mingw-w64-x86-64-posix",
                     "herramienta:enlazador": "binutils-mingw-w64-x86-64",
                     "herramienta:recursos": "binutils-mingw-w64-x86-64"}.items():
    c = componentes.get(ref)
    if not c or c["version"] != version(paquete) or c.get("scope") != "excluded":
        faltan.append(f"{ref}: {paquete} {version(paquete)}, fuera del ejecutable")
esperados = {"estatico:libstdc++": "g++-mingw-w64-x86-64-posix",
             "estatico:libgcc": "gcc-mingw-w64-x86-64-posix",
             "estatico:winpthreads": "mingw-w64-x86-64-dev",
             "estatico:mingw-w64-crt": "mingw-w64-x86-64-dev",
             "cabeceras:libboost1.74-dev": "libboost1.74-dev",
             "cabeceras:nlohmann-json3-dev": "nlohmann-json3-dev"}
for ref, paquete in esperados.items():
    c = componentes.get(ref)
    if not c or c["version"] != version(paquete) or propiedad(c, "paquete-debian") != [paquete]:
        faltan.append(f"{ref} de {paquete} {version(paquete)}")
if "asio" not in " ".join(propiedad(componentes.get("cabeceras:libboost1.74-dev", {}), "partes")).split():
    faltan.append("Boost.Asio entre las partes de Boost")
dlls = re.findall(r"DLL Name: (\S+)", subprocess.run(
    ["x86_64-w64-mingw32-objdump", "-p", sys.argv[2]], check=True, capture_output=True,
    text=True).stdout)
nombradas = [c["name"] for c in bom["components"] if c["bom-ref"].startswith("dll:")]
if sorted(nombradas) != sorted(set(dlls)):
    faltan.append(f"DLL importadas {sorted(set(dlls))}, la lista dice {sorted(nombradas)}")
if bom["metadata"]["component"]["version"] == "" or not propiedad(bom["metadata"]["component"], "commit"):
    faltan.append("versión y commit del ejecutable")
if faltan:
    sys.exit("falta o no coincide: " + "; ".join(faltan))
EOF

echo "$bien passed, $fallos failed"
((fallos == 0))
