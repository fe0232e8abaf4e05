/* C face of the status signals: reading batches of signals from the received frames, and the
   descriptor queries (known ids and their units). */
#ifndef TARVANE_SIGNALS_H
#define TARVANE_SIGNALS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tarvane/export.h"

/* One requested signal: the device hash (bits 0-5 device number, 6-21 model code, 22 the
   addressing flag) and the signal id, of which only the low 16 bits select the signal. */
typedef struct SignalRequest {
  uint32_t deviceHash;
  uint32_t spn;
} SignalRequest;

/* The answer for one signal of a status read. The descriptor queries take it as the units
   holder and set only `units`, which points to constant text living as long as the library. */
typedef struct SignalResult {
  double value;               /* written only when statusCode is not negative */
  uint32_t unitsKey;          /* id of the signal whose description decoded the value */
  const char* units;          /* "" when the signal has none; never freed by the caller */
  double hwtimeStampSeconds;  /* the adapter's receive time of the frame */
  double swtimeStampSeconds;  /* the system receive time of the frame */
  double ecutimeStampSeconds; /* the device's own time stamp; 0 when absent or not trusted */
  int32_t statusCode;
} SignalResult;

/* Callers pass arrays of both records: their layout is part of the interface. */
#ifdef __cplusplus
#define TARVANE_SIGNALS_ASSERT(condition, text) static_assert(condition, text)
#else
#define TARVANE_SIGNALS_ASSERT(condition, text) _Static_assert(condition, text)
#endif
TARVANE_SIGNALS_ASSERT(sizeof(SignalRequest) == 8, "SignalRequest is 8 bytes");
TARVANE_SIGNALS_ASSERT(offsetof(SignalRequest, spn) == 4, "spn at 4");
TARVANE_SIGNALS_ASSERT(sizeof(SignalResult) == 56, "SignalResult is 56 bytes");
TARVANE_SIGNALS_ASSERT(offsetof(SignalResult, unitsKey) == 8, "unitsKey at 8");
TARVANE_SIGNALS_ASSERT(offsetof(SignalResult, units) == 16, "units at 16");
TARVANE_SIGNALS_ASSERT(offsetof(SignalResult, hwtimeStampSeconds) == 24, "hwtimeStampSeconds at 24");
TARVANE_SIGNALS_ASSERT(offsetof(SignalResult, swtimeStampSeconds) == 32, "swtimeStampSeconds at 32");
TARVANE_SIGNALS_ASSERT(offsetof(SignalResult, ecutimeStampSeconds) == 40, "ecutimeStampSeconds at 40");
TARVANE_SIGNALS_ASSERT(offsetof(SignalResult, statusCode) == 48, "statusCode at 48");
#undef TARVANE_SIGNALS_ASSERT

/* Reads `count` signals from the cached frames of the bus `network` ("" the default bus) into
   results[0] to results[count - 1], optionally first waiting until every frame that carries
   one of them has arrived anew.

   The time-out is clamped to 0 to 65.535 s (NaN counts as 0) and serves both as the wait's
   time-out and as the maximum frame age; a time-out of 0 means no wait and a maximum age of
   300 ms. Per signal: 0; 1000 for a frame older than the maximum age and 10001 for a frame
   whose two receive times lie more than 10 ms apart (both still deliver the value); -1003 for
   no frame; -1100 for a device hash with the addressing flag; -2000 for a signal that no frame
   carries or an unknown id. A negative status leaves `value` as it was.

   Returns the wait's status when a wait failed (-1003, or -1002 when there was nothing to wait
   for), else the first non-zero status in request order, else 0. A negative count, null
   requests or results with count > 0, or a null network return -1002 and write nothing. */
TARVANE_C_API int c_qorv_tarvane6_get_signal(int count, const SignalRequest* requests, SignalResult* results,
                                             const char* network, bool waitForUpdate, double timeoutSeconds);

/* The same read over parallel arrays of `count` elements each: values and the adapter, system
   and device time stamps of each signal. A signal whose status is negative gives value 0.0;
   per-signal statuses and units are not returned. Returns the call status of the read; a
   count above INT32_MAX, a null array with count > 0 or a null network returns -1002 and
   writes nothing. */
TARVANE_C_API int c_qorv_tarvane6_get_signal_simplified(const char* network, int waitForUpdate, double timeoutSeconds,
                                                        uint32_t count, const int32_t* deviceHashes,
                                                        const int32_t* spns, double* values,
                                                        double* hwTimestampsSeconds, double* swTimestampsSeconds,
                                                        double* ecuTimestampsSeconds);

/* Looks the signal up by the low 16 bits of `spn` for the network kinds in `flags` (1 classic
   CAN, 2 CAN FD, 3 both) and returns 0, or -10012 for an id the table lacks. A non-null holder
   receives the units text ("" for an unknown id). */
TARVANE_C_API int c_qorv_tarvane6_get_rets(uint32_t spn, uint32_t flags, SignalResult* holder);

/* Copies the units text of the signal (the low 16 bits of `spn`) into dst and returns the lookup
   status. The capacity counts modulo 65536: at most capacity - 1 characters, then NUL; nothing
   for a capacity of 0 (65536 included), whatever dst is. An unknown id copies "" and returns
   -10012; a null dst with a capacity returns -1002. */
TARVANE_C_API int c_qorv_tarvane6_get_signal_unit(int spn, char* dst, uint32_t capacity);

#endif
