/* C face of the library. */
#ifndef TARVANE_TARVANE_H
#define TARVANE_TARVANE_H

#include <stdint.h>

#include "tarvane/export.h"

/* Status texts: the code's name, and its description. Both copy at most capacity - 1
   characters and end them in NUL. A capacity of 0 writes nothing; the description also writes
   nothing with a capacity of 1 (or less), while the name then leaves an empty text. */
TARVANE_C_API char* c_qorv_tarvane_get_status_string(int32_t code, char* dst, uint32_t capacity);
TARVANE_C_API char* c_Logger_GetShortDescription(int32_t code, char* dst, int32_t capacity);

/* Reports to standard error, at most once per 3 s for each location text. A
   null details or location text reports nothing; a null call stack is empty. */
TARVANE_C_API void c_qorv_tarvane_report_error(int32_t isError, int32_t code, int32_t isWarning, const char* details,
                                               const char* location, const char* callStack);
/* Logs an error entry: reported on standard error unless an entry of the same
   origin and origin key was reported within the last 3000 ms. Codes 0 and
   1010 log nothing. Returns 0; -1002 (nothing logged) for a null origin or
   origin detail. A null stack trace is empty. */
TARVANE_C_API int32_t c_Logger_Log(int32_t code, const char* origin, const char* originDetail, int32_t originKey,
                                   const char* stackTrace);

/* Clocks in seconds and the build identity (0 or 1). */
TARVANE_C_API double c_qorv_tarvane6_get_current_time_seconds(void);
TARVANE_C_API double c_qorv_tarvane6_get_system_time_seconds(void);
TARVANE_C_API int c_qorv_tarvane6_is_simulation(void);
TARVANE_C_API int c_qorv_tarvane6_is_replay(void);

/* Device hash of a device number and model name ("drakmor", "quellis", ...). */
TARVANE_C_API int c_qorv_tarvane6_encode_device(int32_t deviceNumber, const char* model, const char* bus,
                                                uint32_t* hash);

/* Releases a text the library handed out and clears the caller's pointer. */
TARVANE_C_API void c_qorv_tarvane6_free_memory(char** memory);

#endif
