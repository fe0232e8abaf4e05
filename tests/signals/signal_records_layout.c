/* The status-read records as a C program sees them: the header compiles as C, and its layout
   checks hold there too. */
#include <stddef.h>

#include "tarvane/signals.h"

size_t SignalRecordsSeenFromC(size_t layout[3]);

/* sizeof(SignalResult); layout: sizeof(SignalRequest), then the offsets of units and statusCode. */
size_t SignalRecordsSeenFromC(size_t layout[3]) {
  layout[0] = sizeof(SignalRequest);
  layout[1] = offsetof(SignalResult, units);
  layout[2] = offsetof(SignalResult, statusCode);
  return sizeof(SignalResult);
}
