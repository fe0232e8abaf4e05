/* C face of the signal descriptor table: the per-signal result record and the descriptor queries. */
#ifndef TARVANE_SIGNALS_H
#define TARVANE_SIGNALS_H

#include <stdint.h>

#include "tarvane/export.h"

/* The answer for one signal of a status read. The descriptor queries take it as the units
   holder and set only `units`, which points to constant text living as long as the library. */
typedef struct SignalResult {
  double value;
  uint32_t unitsKey;
  const char* units;
  double hwtimeStampSeconds;
  double swtimeStampSeconds;
  double ecutimeStampSeconds;
  int32_t statusCode;
} SignalResult;

/* Looks the signal up for the network kinds in `flags` (1 classic CAN, 2 CAN FD, 3 both) and
   returns 0, or -10012 for an id the table lacks. A non-null holder receives the units text
   ("" for an unknown id). */
TARVANE_C_API int c_qorv_tarvane6_get_rets(uint32_t spn, uint32_t flags, SignalResult* holder);

/* Copies the signal's units text into dst (at most capacity - 1 characters, then NUL; nothing
   for capacity 0) and returns the lookup status. An unknown id copies "" and returns -10012;
   a null dst returns -1002. */
TARVANE_C_API int c_qorv_tarvane6_get_signal_unit(int spn, char* dst, uint32_t capacity);

#endif
