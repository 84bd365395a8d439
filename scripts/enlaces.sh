#!/usr/bin/env bash
# Checks that every link of the documentation resolves: each relative link in
# README.md, docs/*.md and sandbox/README.md names a file or folder of the
# repository, and each "#anchor" a heading of its target page (as GitHub makes
# anchors from headings). Links outside the repository (http, https, mailto)
# are not fetched. Prints each broken link and fails when there is one.
# Usage: scripts/enlaces.sh [files...]
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# == 0)); then set -- README.md docs/*.md sandbox/README.md; fi

python3 - "$@" <<'PY'
import os, re, sys, unicodedata

def sin_codigo(texto):
    # Links inside fenced blocks and code spans are examples, not links.
    texto = re.sub(r"^(```|~~~).*?^\1[^\n]*$", "", texto, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", texto)

def anclas(ruta):
    vistas, r = {}, set()
    texto = re.sub(r"^(```|~~~).*?^\1[^\n]*$", "", open(ruta, encoding="utf-8").read(),
                   flags=re.S | re.M)
    for m in re.finditer(r"^#{1,6}\s+(.*?)\s*#*\s*$", texto, re.M):
        titulo = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", m.group(1))
        ancla = "".join(c for c in titulo.lower().replace("`", "")
                        if c in " -_" or unicodedata.category(c)[0] in "LN")
        ancla = ancla.replace(" ", "-")
        n = vistas.get(ancla, 0)
        vistas[ancla] = n + 1
        r.add(ancla if n == 0 else f"{ancla}-{n}")
    return r

rotos = 0
for origen in sys.argv[1:]:
    texto = sin_codigo(open(origen, encoding="utf-8").read())
    for m in re.finditer(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", texto):
        destino = m.group(1)
        if re.match(r"^[a-z]+:", destino):
            continue
        archivo, _, ancla = destino.partition("#")
        ruta = os.path.normpath(os.path.join(os.path.dirname(origen), archivo)) if archivo else origen
        if not os.path.exists(ruta):
            print(f"{origen}: {destino}: no existe {ruta}")
            rotos += 1
        elif ancla and (not ruta.endswith(".md") or ancla not in anclas(ruta)):
            print(f"{origen}: {destino}: {ruta} no tiene el título #{ancla}")
            rotos += 1
print(f"enlaces: {len(sys.argv) - 1} documentos, {rotos} enlaces rotos")
sys.exit(1 if rotos else 0)
PY
