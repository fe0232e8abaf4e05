/* C face of the diagnostics server's life. */
#ifndef TARVANE_DIAGNOSTICS_H
#define TARVANE_DIAGNOSTICS_H

#include "tarvane/export.h"

/* The diagnostics server, created on the first call (port 1250, start delay
   5000 ms), as an opaque handle. The library creates it when it loads. */
TARVANE_C_API void* c_Tarvane_Diagnostics_Create(void);
/* The diagnostics server, as c_Tarvane_Diagnostics_Create, listening on that
   port (only while it has not left its start delay; later calls keep the port). */
TARVANE_C_API void* c_Tarvane_Diagnostics_Create_On_Port(int port);
/* Makes the server's "shutdown" request available, which ends the process. */
TARVANE_C_API void* c_Tarvane_Diagnostics_EnableEarlyShutdown(void);
/* Closes the server and stops its threads if it exists; creates nothing. */
TARVANE_C_API void c_Tarvane_Diagnostics_Dispose(void);
/* seconds >= 0: the server starts that long after it was created (only while
   it has not started yet); negative: it never starts. Always 0. */
TARVANE_C_API int c_Tarvane_Diagnostics_SetSecondsToStart(double seconds);

#endif
