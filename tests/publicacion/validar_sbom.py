#!/usr/bin/python3
"""Validates a bill of materials against the CycloneDX 1.5 JSON schema kept beside this file.

    validar_sbom.py SBOM.json

Exits 0 when it validates; otherwise prints each violation with its place in the document.
"""

import datetime
import json
import os
import re
import sys

import jsonschema

CARPETA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cyclonedx")


def main():
    if len(sys.argv) != 2:
        print("uso: validar_sbom.py SBOM.json", file=sys.stderr)
        return 2
    esquemas = {}
    for nombre in ("bom-1.5.SNAPSHOT.schema.json", "spdx.SNAPSHOT.schema.json",
                   "jsf-0.82.SNAPSHOT.schema.json"):
        with open(os.path.join(CARPETA, nombre), encoding="utf-8") as f:
            esquemas[nombre] = json.load(f)
    principal = esquemas["bom-1.5.SNAPSHOT.schema.json"]
    # The references are relative to the main schema's $id: resolve them to the local copies.
    base = principal["$id"].rsplit("/", 1)[0]
    almacen = {f"{base}/{nombre}": esquema for nombre, esquema in esquemas.items()}
    almacen.update({e["$id"]: e for e in esquemas.values() if "$id" in e})
    resolutor = jsonschema.RefResolver.from_schema(principal, store=almacen)
    jsonschema.Draft7Validator.check_schema(principal)
    validador = jsonschema.Draft7Validator(principal, resolver=resolutor,
                                           format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)

    with open(sys.argv[1], encoding="utf-8") as f:
        documento = json.load(f)
    errores = sorted(validador.iter_errors(documento), key=lambda e: list(e.absolute_path))
    for e in errores:
        lugar = "/".join(str(p) for p in e.absolute_path) or "(raíz)"
        print(f"{sys.argv[1]}: {lugar}: {e.message}", file=sys.stderr)
    # The schema leaves the document's own version optional (see cyclonedx/ORIGEN.md); ours has it.
    if not isinstance(documento.get("version"), int) or documento["version"] < 1:
        print(f"{sys.argv[1]}: version: falta o no es un entero positivo", file=sys.stderr)
        errores.append(None)
    # Debian's jsonschema checks the "date-time" format only with a module Debian does not
    # ship (rfc3339-validator): the one date of the document is checked here.
    fecha = documento.get("metadata", {}).get("timestamp", "")
    rfc3339 = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})"
    try:
        valida = bool(re.fullmatch(rfc3339, fecha)) and bool(
            datetime.datetime.fromisoformat(fecha.replace("Z", "+00:00")))
    except ValueError:
        valida = False
    if not valida:
        print(f"{sys.argv[1]}: metadata/timestamp: {fecha!r} no es una fecha RFC 3339", file=sys.stderr)
        errores.append(None)
    if errores:
        return 1
    print(f"{sys.argv[1]}: válido según CycloneDX 1.5")
    return 0


if __name__ == "__main__":
    sys.exit(main())
