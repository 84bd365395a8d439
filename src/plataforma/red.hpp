// Socket options whose meaning differs between platforms.
#pragma once

#include <optional>

namespace norvek::plataforma {

// Prepares a listening socket before it is bound: on Linux the address may be
// reused right after an earlier listener closed, and a connection is handed
// over once its first bytes have arrived (or after about a second of silence);
// on Windows no other socket may bind the same port while this one holds it.
void prepararSocketEscucha(unsigned long long socketNativo);

// Whether each serving thread may run an event loop of its own, accepting on a
// duplicate of the listening socket (Linux). Where not (Windows, whose
// completion port already hands work to whichever thread is free), the
// threads share one loop.
bool escuchaPorHilo();

// A second descriptor for the same listening socket, closed on exec; none when
// `escuchaPorHilo` is false or the system refuses.
std::optional<unsigned long long> duplicarSocketEscucha(unsigned long long socketNativo);

// Closes a socket that no object owns yet.
void cerrarSocket(unsigned long long socketNativo);

}  // namespace norvek::plataforma
