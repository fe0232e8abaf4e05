/* C face of device configs: reading and applying them in the config value
   text (one line per value: signal id, comma, type letter, underscore, value,
   line feed) and turning single values into such lines and back. Number texts
   do not depend on the process locale.

   Texts handed out are allocated by the library; release each with
   c_qorv_tarvane6_free_memory. A null pointer argument gives -1002 with every
   output untouched (but for the out texts, which are set to null first) and
   nothing sent. The _no_malloc forms copy their text into the caller's buffer,
   cut to fit and NUL-terminated; they answer -134 when the text and its NUL
   do not fit, and write nothing at all for a capacity of 0.

   Time-outs are whole milliseconds up to 65.535 s; a time-out of 0 or less
   sends the request and answers -10032 without waiting for the reply. */
#ifndef TARVANE_CONFIGS_H
#define TARVANE_CONFIGS_H

#include <stdbool.h>
#include <stdint.h>

#include "tarvane/export.h"

/* Reads every config value of the device; on success *text receives them as
   s lines. Context 1 addresses the alternate frame base; altFrames selects the
   second config channel. */
TARVANE_C_API int c_qorv_tarvane6_get_configs(int context, const char* bus, int deviceHash, double timeoutSeconds,
                                              char** text, bool altFrames);
/* The same into the caller's buffer; an empty text when the read fails. */
TARVANE_C_API int c_qorv_tarvane6_get_configs_no_malloc(int context, const char* bus, int deviceHash,
                                                        double timeoutSeconds, char* buffer, uint32_t capacity,
                                                        bool altFrames);
/* Writes the values of the text (length bytes) to the device. Values the
   device already accepted are not sent again unless sendUnchanged is set;
   sendAll sends every value as the device's whole set. A length of 0 sends
   nothing and gives 0; a malformed line gives -1002 and sends nothing. */
TARVANE_C_API int c_qorv_tarvane6_set_configs(int context, const char* bus, int deviceHash, double timeoutSeconds,
                                              const char* text, uint32_t length, bool sendAll, bool sendUnchanged,
                                              bool altFrames);
/* c_qorv_tarvane6_set_configs(0, ..., false, false, false) when apply is set;
   0 and nothing sent otherwise. */
TARVANE_C_API int c_qorv_tarvane6_requestConfigApply(const char* bus, int deviceHash, double timeoutSeconds,
                                                     const char* text, int length, bool apply);

/* One config line for the value; *text is set to null first. The pair form
   writes "<id>,p_<first>_<second>". */
TARVANE_C_API int c_qorv_tarvane6_serialize_bool(int signalId, bool value, char** text);
TARVANE_C_API int c_qorv_tarvane6_serialize_double(int signalId, double value, char** text);
TARVANE_C_API int c_qorv_tarvane6_serialize_int(int signalId, int value, char** text);
TARVANE_C_API int c_qorv_tarvane6_serialize_pgn(int signalId, uint16_t first, uint16_t second, char** text);
TARVANE_C_API int c_qorv_tarvane6_serialize_bool_no_malloc(int signalId, bool value, char* buffer,
                                                           uint32_t capacity);
TARVANE_C_API int c_qorv_tarvane6_serialize_double_no_malloc(int signalId, double value, char* buffer,
                                                             uint32_t capacity);
TARVANE_C_API int c_qorv_tarvane6_serialize_int_no_malloc(int signalId, int value, char* buffer, uint32_t capacity);
TARVANE_C_API int c_qorv_tarvane6_serialize_pgn_no_malloc(int signalId, uint16_t first, uint16_t second,
                                                          char* buffer, uint32_t capacity);

/* The value of the signal id's line in a text read from a device (length
   bytes): only s lines are read (-1002 for others), an id without a line gives
   -10004, and *value is written only on success. */
TARVANE_C_API int c_qorv_tarvane6_deserialize_bool(int signalId, const char* text, uint32_t length, bool* value);
TARVANE_C_API int c_qorv_tarvane6_deserialize_double(int signalId, const char* text, uint32_t length,
                                                     double* value);
TARVANE_C_API int c_qorv_tarvane6_deserialize_int(int signalId, const char* text, uint32_t length, int* value);
TARVANE_C_API int c_qorv_tarvane6_deserialize_pgn(int signalId, const char* text, uint32_t length, uint16_t* first,
                                                  uint16_t* second);

#endif
