#!/usr/bin/python3
"""An RFC 3161 time-stamp authority on the loopback, for the release test only.

    sello_local.py CONFIG_OPENSSL ARCHIVO_PUERTO

Listens on 127.0.0.1 at a port the system picks, writes that port to ARCHIVO_PUERTO, and answers
each POST of a time-stamp query (application/timestamp-query) with `openssl ts -reply` under the
given configuration. It stops after 30 minutes or 20 requests, whichever comes first.
"""

import http.server
import os
import subprocess
import sys
import tempfile
import threading

config, archivo_puerto = sys.argv[1:3]
restantes = [20]


class Manejador(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        largo = int(self.headers.get("Content-Length", "0"))
        if self.headers.get("Content-Type") != "application/timestamp-query" or not 0 < largo < 65536:
            self.send_error(400)
            return
        consulta = self.rfile.read(largo)
        with tempfile.TemporaryDirectory() as d:
            entrada, salida = os.path.join(d, "q.tsq"), os.path.join(d, "r.tsr")
            with open(entrada, "wb") as f:
                f.write(consulta)
            r = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", entrada,
                                "-out", salida], capture_output=True)
            if r.returncode != 0:
                sys.stderr.write(r.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(salida, "rb") as f:
                respuesta = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(respuesta)))
        self.end_headers()
        self.wfile.write(respuesta)
        restantes[0] -= 1
        if restantes[0] <= 0:
            threading.Thread(target=self.server.shutdown).start()

    def log_message(self, *args):
        pass


servidor = http.server.HTTPServer(("127.0.0.1", 0), Manejador)
with open(archivo_puerto + ".tmp", "w", encoding="ascii") as f:
    f.write(str(servidor.server_address[1]))
os.replace(archivo_puerto + ".tmp", archivo_puerto)
reloj = threading.Timer(1800, servidor.shutdown)
reloj.daemon = True
reloj.start()
servidor.serve_forever()
