#!/usr/bin/env python3
"""Multipart documents posted to a proxy (or straight to the remote service) and timed
from inside one process, so that starting a client program is not part of the figure.

  documentos.py PORT PATH BYTES serie N      N documents one after the other: the time
                                             of each, in ms, one a line
  documentos.py PORT PATH BYTES juntos N R   R times N documents sent at once: the wall
                                             time of each batch, in ms, one a line

Each document is one connection ("Connection: close"), as back-end applications send
them. With --clave after the arguments, each carries an Idempotency-Key of its own, as
an application that may retry it sends it. An answer counts only when it is a 200 whose JSON says that the remote service
received the whole body ("recibidos"); anything else ends the run with status 1.
Traffic goes only to 127.0.0.1. Every socket operation has a time-out of 120 s.
"""
import os
import socket
import uuid
import sys
import threading
import time


def cuerpo(tamano):
    frontera = "norvekbancodepruebas0123456789"
    cabeza = (
        f"--{frontera}\r\n"
        'Content-Disposition: form-data; name="tipo"\r\n\r\ngeneral\r\n'
        f"--{frontera}\r\n"
        'Content-Disposition: form-data; name="archivo"; filename="documento.bin"\r\n'
        "Content-Type: application/octet-stream\r\n\r\n"
    ).encode()
    cola = f"\r\n--{frontera}--\r\n".encode()
    datos = os.urandom(max(0, tamano - len(cabeza) - len(cola)))
    return f"multipart/form-data; boundary={frontera}", cabeza + datos + cola


CON_CLAVE = "--clave" in sys.argv[1:]


def enviar(puerto, ruta, tipo, datos):
    clave = f"Idempotency-Key: banco-{uuid.uuid4().hex}\r\n" if CON_CLAVE else ""
    encabezado = (
        f"POST {ruta} HTTP/1.1\r\nHost: 127.0.0.1:{puerto}\r\nContent-Type: {tipo}\r\n"
        f"Content-Length: {len(datos)}\r\n{clave}Connection: close\r\n\r\n"
    ).encode()
    inicio = time.perf_counter()
    with socket.create_connection(("127.0.0.1", puerto), timeout=120) as s:
        s.sendall(encabezado)
        s.sendall(datos)
        partes = []
        while True:
            parte = s.recv(65536)
            if not parte:
                break
            partes.append(parte)
    fin = time.perf_counter()
    respuesta = b"".join(partes)
    linea = respuesta.split(b"\r\n", 1)[0]
    if b" 200 " not in linea + b" " or f'"recibidos":{len(datos)}'.encode() not in respuesta:
        sys.stderr.write(f"respuesta inesperada: {respuesta[:300]!r}\n")
        sys.exit(1)
    return inicio, fin


def main():
    argumentos = [a for a in sys.argv[1:] if a != "--clave"]
    puerto, ruta, tamano, modo, n = (int(argumentos[0]), argumentos[1], int(argumentos[2]),
                                     argumentos[3], int(argumentos[4]))
    tipo, datos = cuerpo(tamano)
    if modo == "serie":
        for _ in range(n):
            inicio, fin = enviar(puerto, ruta, tipo, datos)
            print(f"{(fin - inicio) * 1000:.3f}", flush=True)
        return
    for _ in range(int(argumentos[5])):
        barrera = threading.Barrier(n + 1)
        finales = []
        fallos = []

        def uno():
            barrera.wait()
            try:
                finales.append(enviar(puerto, ruta, tipo, datos)[1])
            except SystemExit:
                fallos.append(1)

        hilos = [threading.Thread(target=uno) for _ in range(n)]
        for h in hilos:
            h.start()
        barrera.wait()
        inicio = time.perf_counter()
        for h in hilos:
            h.join()
        if fallos:
            sys.exit(1)
        print(f"{(max(finales) - inicio) * 1000:.3f}", flush=True)


if __name__ == "__main__":
    main()
