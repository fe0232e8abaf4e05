/* The frame record as a C program sees it through the public header. */
#include <stddef.h>

#include "tarvane/canframe.h"
#include "tarvane/platform.h" /* the bus API's C declarations compile as C */

_Static_assert(sizeof(canframe_t) == 96, "canframe_t is 96 bytes");
_Static_assert(offsetof(canframe_t, arbId) == 0, "arbId at 0");
_Static_assert(offsetof(canframe_t, hwTimestampUs) == 8, "hwTimestampUs at 8");
_Static_assert(offsetof(canframe_t, swTimestampUs) == 16, "swTimestampUs at 16");
_Static_assert(offsetof(canframe_t, data) == 24, "data at 24");
_Static_assert(offsetof(canframe_t, flags) == 88, "flags at 88");
_Static_assert(offsetof(canframe_t, len) == 92, "len at 92");

void CanframeLayoutSeenFromC(size_t layout[7]);

/* Size, then the offsets of arbId, hwTimestampUs, swTimestampUs, data, flags, len. */
void CanframeLayoutSeenFromC(size_t layout[7]) {
  layout[0] = sizeof(canframe_t);
  layout[1] = offsetof(canframe_t, arbId);
  layout[2] = offsetof(canframe_t, hwTimestampUs);
  layout[3] = offsetof(canframe_t, swTimestampUs);
  layout[4] = offsetof(canframe_t, data);
  layout[5] = offsetof(canframe_t, flags);
  layout[6] = offsetof(canframe_t, len);
}
