/* C face of the diagnostics server's life. */
#ifndef TARVANE_DIAGNOSTICS_H
#define TARVANE_DIAGNOSTICS_H

#include "tarvane/export.h"

/* The diagnostics server, created on the first call (port 1250, start delay
   5000 ms), as an opaque handle. The library creates it when it loads. */
TARVANE_C_API void* c_Tarvane_Diagnostics_Create(void);
/* Stops the server's threads if it exists; creates nothing. */
TARVANE_C_API void c_Tarvane_Diagnostics_Dispose(void);
/* seconds >= 0: the server starts that long after it was created (only while
   it has not started yet); negative: it never starts. Always 0. */
TARVANE_C_API int c_Tarvane_Diagnostics_SetSecondsToStart(double seconds);

#endif
