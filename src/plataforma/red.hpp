// Socket options and serving threads, whose right choice differs between platforms.
#pragma once

namespace norvek::plataforma {

// Prepares a listening socket before it is bound: on Linux the address may be
// reused right after an earlier listener closed, and a connection is handed
// over once its first bytes have arrived (or after about a second of silence);
// on Windows no other socket may bind the same port while this one holds it.
void prepararSocketEscucha(unsigned long long socketNativo);

// How many threads run the bridge's event loop: what suits the way the system
// wakes threads waiting for events, and what the platform's HTTP engine for a
// loop (crearMotorHTTP) is made for.
int hilosDelPuente();

}  // namespace norvek::plataforma
