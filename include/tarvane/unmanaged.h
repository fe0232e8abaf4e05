/* C face of the enable feed (see tarvane/unmanaged.hpp). */
#ifndef TARVANE_UNMANAGED_H
#define TARVANE_UNMANAGED_H

#include <stdbool.h>

#include "tarvane/export.h"

/* After a feed of 100, the enable state holds through 99 whole elapsed milliseconds and is false
   at 100, so feed again sooner. */
TARVANE_C_API void c_qorv_tarvane6_unmanaged_feed_enable(int timeoutMs);
TARVANE_C_API int c_qorv_tarvane6_unmanaged_get_api_compliancy(void);
TARVANE_C_API bool c_qorv_tarvane6_unmanaged_get_enable_state(void);
TARVANE_C_API int c_qorv_tarvane6_unmanaged_get_tarvane_version(void);
TARVANE_C_API bool c_qorv_tarvane6_unmanaged_get_transmit_enable(void);
TARVANE_C_API void c_qorv_tarvane6_unmanaged_load_tarvane(void);
/* Passing false lasts only until the next feed switches transmit back on, so stop feeding first. */
TARVANE_C_API void c_qorv_tarvane6_unmanaged_set_transmit_enable(bool enable);

#endif
