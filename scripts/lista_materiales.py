#!/usr/bin/python3
"""Writes the CycloneDX 1.5 bill of materials of the Windows executable.

Everything in it is read from the build that made the executable, never typed
in: the compiler, linker and resource compiler (components of scope
"excluded": they made the executable and are not in it) from the compile
commands, the static runtime from the
linker's map (the archive members it pulled in), the header-only libraries
from the compiler's own list of the headers each object read (ninja's deps),
the system DLLs from the executable's import table, and every version from the
Debian package that owns the file.

    lista_materiales.py CARPETA_COMPILACION EJECUTABLE COMMIT SALIDA

SOURCE_DATE_EPOCH, when set, dates the document (the release script sets it
from the commit), so the same build gives the same bytes.
"""

import datetime
import json
import os
import re
import shlex
import subprocess
import sys
import urllib.parse
import uuid
from collections import defaultdict

# Which upstream project a runtime file of the toolchain belongs to. The build
# says which files went in and which package holds each; only these names are
# not written anywhere a program can read. A file missing here is listed under
# its own name, never dropped.
PROYECTO_DE_ARCHIVO = {
    "libstdc++.a": "libstdc++",
    "libgcc.a": "libgcc",
    "libgcc_eh.a": "libgcc",
    "crtbegin.o": "libgcc",
    "crtend.o": "libgcc",
    "libpthread.a": "winpthreads",
    "libwinpthread.a": "winpthreads",
    "crt2.o": "mingw-w64-crt",
    "crt2u.o": "mingw-w64-crt",
    "libmingw32.a": "mingw-w64-crt",
    "libmingwex.a": "mingw-w64-crt",
    "libmoldname.a": "mingw-w64-crt",
    "libmsvcrt.a": "mingw-w64-crt",
}


def fallar(mensaje):
    print(f"lista_materiales: {mensaje}", file=sys.stderr)
    sys.exit(1)


def correr(*args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        fallar(f"{' '.join(args)}: {r.stderr.strip()}")
    return r.stdout


def paquetes_de(rutas):
    """Debian package of each file (by its real path); files no package owns are left out."""
    reales = sorted({os.path.realpath(r) for r in rutas})
    dueno = {}
    # dpkg-query -S exits 1 when some path has no owner; the ones it found still print.
    for i in range(0, len(reales), 500):
        r = subprocess.run(["dpkg-query", "-S", *reales[i:i + 500]], capture_output=True, text=True)
        for linea in r.stdout.splitlines():
            if linea.startswith("diversion "):
                continue
            paquetes, _, ruta = linea.partition(": ")
            dueno[ruta] = paquetes.split(", ")[0]
    return {r: dueno[os.path.realpath(r)] for r in rutas if os.path.realpath(r) in dueno}


_datos_paquete = {}


def datos_paquete(paquete):
    if paquete not in _datos_paquete:
        salida = correr("dpkg-query", "-W", "-f", "${Package}\t${Version}\t${Architecture}\t${Source}",
                        paquete)
        nombre, version, arquitectura, fuente = salida.split("\t")
        _datos_paquete[paquete] = {
            "nombre": nombre.split(":")[0],
            "version": version,
            "arquitectura": arquitectura,
            "fuente": fuente.split(" ")[0] or nombre,
        }
    return _datos_paquete[paquete]


def distribucion():
    datos = {}
    with open("/etc/os-release", encoding="utf-8") as f:
        for linea in f:
            clave, _, valor = linea.strip().partition("=")
            datos[clave] = valor.strip('"')
    return f"{datos.get('ID', 'debian')}-{datos.get('VERSION_ID', '')}".rstrip("-")


def purl(paquete):
    d = datos_paquete(paquete)
    q = urllib.parse.quote
    return (f"pkg:deb/debian/{q(d['nombre'], safe='')}@{q(d['version'], safe='')}"
            f"?arch={q(d['arquitectura'], safe='')}&distro={q(distribucion(), safe='')}")


def propiedades(pares):
    return [{"name": f"norvek:{k}", "value": v} for k, v in pares]


def componente_de_paquete(paquete, ref, tipo="library", nombre=None, extra=()):
    d = datos_paquete(paquete)
    return {
        "type": tipo,
        "bom-ref": ref,
        "name": nombre or d["nombre"],
        "version": d["version"],
        "purl": purl(paquete),
        "properties": propiedades([("paquete-debian", d["nombre"]),
                                   ("paquete-fuente-debian", d["fuente"]), *extra]),
    }


def programas_de_compilacion(carpeta):
    """The compiler and the resource compiler, as the compile commands ran them."""
    with open(os.path.join(carpeta, "compile_commands.json"), encoding="utf-8") as f:
        ordenes = json.load(f)
    por_clase = defaultdict(set)
    for o in ordenes:
        args = shlex.split(o["command"]) if "command" in o else o["arguments"]
        if os.path.basename(args[0]) == "ccache":
            args = args[1:]
        clase = "recursos" if o["file"].endswith(".rc") else "compilador"
        programa = args[0] if "/" in args[0] else correr("sh", "-c", 'command -v "$1"', "-", args[0]).strip()
        por_clase[clase].add(programa)
    for clase, programas in por_clase.items():
        if len(programas) != 1:
            fallar(f"se esperaba un solo {clase}, hay {sorted(programas)}")
    if "compilador" not in por_clase:
        fallar("compile_commands.json no tiene ninguna orden de compilación de C++")
    return {clase: programas.pop() for clase, programas in por_clase.items()}


def herramientas(programas):
    """The programs that made the executable: compiler, linker, resource compiler."""
    cxx = programas["compilador"]
    enlazador = correr(cxx, "-print-prog-name=ld").strip()
    if "/" not in enlazador:
        enlazador = correr("sh", "-c", 'command -v "$1"', "-", enlazador).strip()
    programas = [("compilador", cxx), ("enlazador", enlazador)] + (
        [("recursos", programas["recursos"])] if "recursos" in programas else [])
    duenos = paquetes_de([p for _, p in programas])
    salida = []
    for papel, programa in programas:
        if programa not in duenos:
            fallar(f"ningún paquete de Debian contiene {programa}")
        version = correr(programa, "--version").splitlines()[0]
        # Build tools: not in the executable, so "excluded" from what it needs to run.
        c = componente_de_paquete(duenos[programa], f"herramienta:{papel}", tipo="application",
                                  extra=[("uso", "herramienta de compilacion"), ("papel", papel),
                                         ("programa", programa), ("version-declarada", version)])
        c["scope"] = "excluded"
        salida.append(c)
    return salida


def enlazado_estatico(mapa):
    """Files of the toolchain that the linker put in: archives it took members from, objects it loaded."""
    usados = defaultdict(set)  # file -> members taken
    with open(mapa, encoding="utf-8", errors="replace") as f:
        texto = f.read()
    for m in re.finditer(r"^(/\S+?\.a)\(([^)]+)\)$", texto, re.MULTILINE):
        usados[os.path.normpath(m.group(1))].add(m.group(2))
    for m in re.finditer(r"^LOAD (/\S+\.o)$", texto, re.MULTILINE):
        usados[os.path.normpath(m.group(1))]
    if not usados:
        fallar(f"{mapa} no nombra ningún archivo del sistema enlazado")
    return usados


def importaciones(exe, objdump):
    salida = correr(objdump, "-p", exe)
    dlls = []
    for m in re.finditer(r"DLL Name: (\S+)", salida):
        if m.group(1) not in dlls:
            dlls.append(m.group(1))
    if not dlls:
        fallar(f"{exe} no importa ninguna DLL: ¿es un ejecutable de Windows?")
    return dlls


def cabeceras(carpeta, fuentes):
    """Headers outside the sources that any object of the build read, by Debian package."""
    salida = correr("ninja", "-C", carpeta, "-t", "deps")
    rutas = set()
    for linea in salida.splitlines():
        if linea.startswith("    "):
            ruta = os.path.realpath(os.path.join(carpeta, linea.strip()))
            if not ruta.startswith(fuentes + os.sep) and not ruta.startswith(carpeta + os.sep):
                rutas.add(ruta)
    if not rutas:
        fallar("ninja no guarda las dependencias de la compilación (¿falta compilar?)")
    duenos = paquetes_de(rutas)
    sin_dueno = sorted(rutas - duenos.keys())
    if sin_dueno:
        fallar(f"cabeceras que ningún paquete de Debian contiene: {sin_dueno[:5]}")
    por_paquete = defaultdict(set)
    for ruta, paquete in duenos.items():
        por_paquete[paquete].add(ruta)
    return por_paquete


def partes_usadas(rutas, raiz):
    """The first folder under RAIZ of each header: which parts of Boost were read, say."""
    partes = set()
    for r in rutas:
        if r.startswith(raiz + "/"):
            resto = r[len(raiz) + 1:]
            partes.add(resto.split("/")[0] if "/" in resto else resto)
    return sorted(partes)


def main():
    if len(sys.argv) != 5:
        fallar("uso: lista_materiales.py CARPETA_COMPILACION EJECUTABLE COMMIT SALIDA")
    carpeta, exe, commit, destino = sys.argv[1:]
    carpeta = os.path.realpath(carpeta)

    cache = {}
    with open(os.path.join(carpeta, "CMakeCache.txt"), encoding="utf-8") as f:
        for linea in f:
            m = re.match(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$", linea.rstrip("\n"))
            if m:
                cache[m.group(1)] = m.group(2)
    fuentes = os.path.realpath(cache["CMAKE_HOME_DIRECTORY"])
    version = cache["CMAKE_PROJECT_VERSION"]
    objdump = cache.get("CMAKE_OBJDUMP") or fallar("CMakeCache no nombra objdump")

    programas = programas_de_compilacion(carpeta)
    componentes = herramientas(programas)

    # Static runtime: one component per upstream project and package, naming its files.
    estatico = enlazado_estatico(os.path.join(carpeta, "norvek-ocr-windows.exe.map"))
    dlls = importaciones(exe, objdump)
    importadas = {d.lower() for d in dlls}
    bibliotecas_importacion = defaultdict(list)
    duenos = paquetes_de(estatico.keys())
    grupos = defaultdict(list)
    for archivo in sorted(estatico):
        base = os.path.basename(archivo)
        if archivo not in duenos:
            fallar(f"ningún paquete de Debian contiene {archivo}")
        proyecto = PROYECTO_DE_ARCHIVO.get(base)
        stem = re.sub(r"^lib(.*)\.a$", r"\1", base)
        if proyecto is None and f"{stem}.dll".lower() in importadas:
            bibliotecas_importacion[f"{stem}.dll".lower()].append(base)
            continue
        grupos[(proyecto or base, duenos[archivo])].append(archivo)
    for (proyecto, paquete), archivos in sorted(grupos.items()):
        extra = [("uso", "enlazado estatico")]
        extra += [("archivo", f"{a} ({len(estatico[a])} miembros)" if estatico[a] else a)
                  for a in archivos]
        componentes.append(componente_de_paquete(paquete, f"estatico:{proyecto}", nombre=proyecto,
                                                 extra=extra))

    # Header-only libraries and the toolchain's own headers, by package.
    for paquete, rutas in sorted(cabeceras(carpeta, fuentes).items()):
        extra = [("uso", "cabeceras compiladas"), ("cabeceras-leidas", str(len(rutas)))]
        for raiz in ("/usr/include/boost", "/usr/include/nlohmann"):
            partes = partes_usadas(rutas, raiz)
            if partes:
                extra.append(("partes", " ".join(partes)))
        componentes.append(componente_de_paquete(paquete, f"cabeceras:{datos_paquete(paquete)['nombre']}",
                                                 extra=extra))

    # Windows's own DLLs, as the import table names them.
    for dll in dlls:
        extra = [("uso", "importada del sistema")]
        extra += [("biblioteca-importacion", b) for b in bibliotecas_importacion.get(dll.lower(), [])]
        componentes.append({"type": "library", "bom-ref": f"dll:{dll.lower()}", "name": dll,
                            "scope": "required", "properties": propiedades(extra)})

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or int(
        datetime.datetime.now(datetime.timezone.utc).timestamp())
    fecha = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    principal = {
        "type": "application",
        "bom-ref": "norvek-ocr-windows",
        "name": "norvek-ocr-windows",
        "version": version,
        "properties": propiedades([("commit", commit), ("archivo", os.path.basename(exe))]),
    }
    documento = {
        "$schema": "http://cyclonedx.org/schema/bom-1.5.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL,
                                                     f"norvek-ocr-windows/{version}/{commit}")),
        "version": 1,
        "metadata": {
            "timestamp": fecha,
            "tools": {"components": [{"type": "application", "name": "lista_materiales.py",
                                      "version": commit,
                                      "description": "scripts/lista_materiales.py de este commit"}]},
            "component": principal,
        },
        "components": componentes,
        "dependencies": [{"ref": principal["bom-ref"],
                          "dependsOn": [c["bom-ref"] for c in componentes if c.get("scope") != "excluded"]}]
        + [{"ref": c["bom-ref"], "dependsOn": []} for c in componentes],
    }
    with open(destino, "w", encoding="utf-8") as f:
        json.dump(documento, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
