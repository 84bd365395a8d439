#!/usr/bin/env bash
# Makes the release folder of one commit:
#   norvek-ocr-windows.exe         stripped, with a debug link to the file below; signed when
#                                  a certificate is given
#   norvek-ocr-windows.exe.debug   its symbols
#   norvek-ocr-windows.cdx.json    its bill of materials (CycloneDX 1.5), read from the build
#   SHA256SUMS                     the SHA-256 of the three files above
#
#   scripts/publicar.sh [--commit REV] [--certificado ARCHIVO.pfx [--sello URL]...] CARPETA
#
# The commit is built from its own tree (git archive) in a private temporary folder, never from
# the working tree, with SOURCE_DATE_EPOCH set to its commit time: the same commit gives the same
# executable, byte for byte, wherever and whenever it is built.
#
# Signing (scripts/firmar.sh): Authenticode with SHA-256, with an RFC 3161 time stamp from the
# --sello URLs. The certificate's password is read, before the build, from NORVEK_CLAVE_CERTIFICADO
# or, when that is not set, as one line from standard input; it reaches osslsigncode through
# pipes, never a command line or an environment.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)

uso() {
    echo "uso: scripts/publicar.sh [--commit REV] [--certificado ARCHIVO.pfx [--sello URL]...] CARPETA" >&2
    exit 2
}

commit=HEAD
certificado=
sellos=()
destino=
while (($#)); do
    case "$1" in
    --commit) (($# >= 2)) || uso; commit=$2; shift 2 ;;
    --certificado) (($# >= 2)) || uso; certificado=$2; shift 2 ;;
    --sello) (($# >= 2)) || uso; sellos+=("$2"); shift 2 ;;
    -h | --help) uso ;;
    -*) echo "opción desconocida: $1" >&2; uso ;;
    *) [[ -z $destino ]] || uso; destino=$1; shift ;;
    esac
done
[[ -n $destino ]] || uso
if ((${#sellos[@]})) && [[ -z $certificado ]]; then
    echo "--sello necesita --certificado" >&2
    exit 2
fi

# The password first, before a build of a minute; it goes on to the signing script by a pipe.
clave=
if [[ -n $certificado ]]; then
    [[ -r $certificado ]] || { echo "no se puede leer el certificado $certificado" >&2; exit 1; }
    source "$raiz/scripts/leer-clave.sh"
    leer_clave_certificado
fi

rev=$(git -C "$raiz" rev-parse --verify --quiet "$commit^{commit}") ||
    { echo "no existe el commit $commit" >&2; exit 1; }
if [[ $(git -C "$raiz" rev-parse HEAD) == "$rev" ]] &&
    [[ -n $(git -C "$raiz" status --porcelain --untracked-files=no) ]]; then
    echo "Aviso: hay cambios sin confirmar; se publica el commit $rev tal como está confirmado." >&2
fi

mkdir -p "$destino"
destino=$(cd "$destino" && pwd)
if [[ -n $(ls -A "$destino") ]]; then
    echo "la carpeta $destino no está vacía" >&2
    exit 1
fi

trabajo=$(mktemp -d "${TMPDIR:-/tmp}/norvek-publicar.XXXXXX")
trap 'rm -rf "$trabajo"' EXIT
fuente=$trabajo/fuente
mkdir "$fuente"
git -C "$raiz" archive --format=tar "$rev" | tar -x -C "$fuente"

# Nothing of this machine's environment may reach the build: no compiler cache, no flags of its
# own, one time zone and locale; the time is the commit's.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
export CCACHE_DISABLE=1 TZ=UTC LC_ALL=C.UTF-8
SOURCE_DATE_EPOCH=$(git -C "$raiz" log -1 --format=%ct "$rev")
export SOURCE_DATE_EPOCH
umask 022

echo "Compilando el commit $rev ($(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ))..."
(
    cd "$fuente"
    cmake --preset publicacion >"$trabajo/configurar.log" ||
        { cat "$trabajo/configurar.log" >&2; exit 1; }
    cmake --build --preset publicacion -j "${NORVEK_TRABAJOS:-$(nproc)}" >"$trabajo/compilar.log" ||
        { tail -50 "$trabajo/compilar.log" >&2; exit 1; }
)
compilacion=$fuente/build-publicacion
exe=norvek-ocr-windows.exe
# Everything is made in the private folder and moved at the end: a failure leaves CARPETA empty.
salida=$trabajo/publicacion
mkdir "$salida"
objcopy=$(sed -n 's/^CMAKE_OBJCOPY:FILEPATH=//p' "$compilacion/CMakeCache.txt")

# Symbols apart; the executable keeps only their file's name and checksum (objcopy dates the
# copy's header from SOURCE_DATE_EPOCH).
"$objcopy" --only-keep-debug "$compilacion/$exe" "$salida/$exe.debug"
"$objcopy" --strip-all --add-gnu-debuglink="$salida/$exe.debug" "$compilacion/$exe" "$trabajo/$exe"

/usr/bin/python3 "$raiz/scripts/lista_materiales.py" "$compilacion" "$trabajo/$exe" "$rev" \
    "$salida/norvek-ocr-windows.cdx.json"

if [[ -n $certificado ]]; then
    firma=(--certificado "$certificado")
    for s in "${sellos[@]}"; do firma+=(--sello "$s"); done
    printf '%s\n' "$clave" | "$raiz/scripts/firmar.sh" "${firma[@]}" "$trabajo/$exe" "$salida/$exe" >/dev/null
    clave=
    echo "Firmado con $certificado${sellos:+ (sello de tiempo: ${sellos[*]})}."
else
    cp "$trabajo/$exe" "$salida/$exe"
fi

(cd "$salida" && sha256sum "$exe" "$exe.debug" norvek-ocr-windows.cdx.json >SHA256SUMS)
mv "$salida"/* "$destino/"
echo "Publicación en $destino:"
(cd "$destino" && cat SHA256SUMS)
