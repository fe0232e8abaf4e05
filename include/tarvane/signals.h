/* C face of the status signals: reading batches of signals from the received frames, the
   descriptor queries (known ids and their units), and the signals' update frequencies. */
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

/* One signal of c_qorv_tarvane6_SetUpdateFrequencyForAll: the bus ("" the default bus), the
   device hash and the signal id. */
typedef struct SignalRef {
  const char* network;
  int32_t deviceHash;
  uint16_t spn;
} SignalRef;

/* Callers pass arrays of these records: their layout is part of the interface. */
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
TARVANE_SIGNALS_ASSERT(sizeof(SignalRef) == 16, "SignalRef is 16 bytes");
TARVANE_SIGNALS_ASSERT(offsetof(SignalRef, deviceHash) == 8, "deviceHash at 8");
TARVANE_SIGNALS_ASSERT(offsetof(SignalRef, spn) == 12, "spn at 12");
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

/* --- Update frequencies ---

   A device sends each status frame with one period, its config 1015 (frame index, period in
   ms). The library records the period asked for each signal and writes each frame's period,
   the smallest non-zero period of its signals (0 when none is wanted), with
   c_qorv_tarvane6_set_configs (sent even when unchanged). A frequency of 0 Hz is 0 (not
   wanted), at most 4 Hz 250 ms, at least 1000 Hz 1 ms, else 1000 / frequency ms truncated.
   A device whose periods were set gets them written again whenever it sends its watched frame
   anew (after a reboot).

   A null network, or a NaN frequency, gives -1002 with nothing stored or written. A signal
   that no status frame carries on the bus's network type gives -10012, nothing stored or
   written. Writes return the status of the config write (-10032 for a time-out of 0, the
   write still sent); the record keeps the asked periods either way. */

/* Sets the signal's frequency and writes its frame's period. */
TARVANE_C_API int c_qorv_tarvane6_SetUpdateFrequency(int context, const char* network, int deviceHash,
                                                     uint16_t signalId, double frequencyHz, double timeoutSeconds);
/* The frequency that applies to the signal: its frame's recorded period, else the frame's
   default period; 0 Hz for a null network or a signal without frame. */
TARVANE_C_API double c_qorv_tarvane6_GetUpdateFrequency(const char* network, int deviceHash, uint16_t signalId);
/* Sets every listed signal to the frequency, then writes each frame concerned once, ordered by
   device hash, frame index and bus. Signals without frame are skipped; the first lookup
   failure is returned (-10012), else the first failed write, else 0. Null signals with
   count > 0, or an element with a null network, give -1002 before anything is stored. */
TARVANE_C_API int c_qorv_tarvane6_SetUpdateFrequencyForAll(int context, const SignalRef* signals, uint64_t count,
                                                           double frequencyHz, double timeoutSeconds);
/* Gives every status frame of the device's model that has no recorded period the period of the
   frequency and writes those frames, in the model's frame order; the first failed write, or 0. */
TARVANE_C_API int c_qorv_tarvane6_OptimizeUpdateFrequencies(int context, const char* network, int deviceHash,
                                                            double frequencyHz, double timeoutSeconds);
/* Writes every recorded frame period of the device on that bus again, by ascending frame
   index; the first failed write, or 0 (also when nothing is recorded). */
TARVANE_C_API int c_qorv_tarvane6_ResendUpdateFrequencies(int context, const char* network, int deviceHash,
                                                          double timeoutSeconds);
/* Forgets the recorded periods of the model's status frames and writes each frame's default
   period, in the model's frame order; the first failed write, or 0. */
TARVANE_C_API int c_qorv_tarvane6_ResetUpdateFrequencies(int context, const char* network, int deviceHash,
                                                         double timeoutSeconds);

#endif
