// Socket options and serving loops and threads, whose right choice differs between
// platforms.
#pragma once

namespace norvek::plataforma {

// Prepares a listening socket before it is bound: on Linux the address may be
// reused right after an earlier listener closed; on Windows no other socket may
// bind the same port while this one holds it.
void prepararSocketEscucha(unsigned long long socketNativo);

// How many threads run each of the bridge's event loops: what suits the way the
// system wakes threads waiting for events, and what the platform's HTTP engine for
// a loop (crearMotorHTTP) is made for.
int hilosDelPuente();

// How many event loops the bridge runs: the first accepts every connection and
// hands some to the others when it has more than they do; loops beyond the second
// take connections only while documents are moving (the processors this process may
// run on decide whether that pays, beside the clients and the remote service on the
// same machine).
int lazosDelPuente();

// Whether the peer of a connected TCP socket has closed its side (its FIN or a reset
// has come), told from the connection's state without reading the bytes it sent:
// unknown where the system cannot tell.
enum class EstadoDelPar { abierto, cerrado, desconocido };
EstadoDelPar estadoDelPar(unsigned long long socketNativo);

// Closes a socket no socket object owns (one handed between loops, whose new
// owner could not take it).
void cerrarSocket(unsigned long long socketNativo);

}  // namespace norvek::plataforma
