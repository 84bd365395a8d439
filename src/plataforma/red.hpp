// Socket options whose meaning differs between platforms.
#pragma once

namespace norvek::plataforma {

// Prepares a listening socket before it is bound: on Linux the address may be
// reused right after an earlier listener closed; on Windows no other socket
// may bind the same port while this one holds it.
void prepararSocketEscucha(unsigned long long socketNativo);

}  // namespace norvek::plataforma
