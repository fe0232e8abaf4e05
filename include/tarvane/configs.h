/* C face of device configs: reading and applying them in the config value
   text (one line per value: signal id, comma, type letter, underscore, value)
   and turning single values into such lines and back.

   Texts handed out are allocated by the library; release each with
   c_qorv_tarvane6_free_memory. A null pointer argument gives -1002 with every
   output untouched (but for the out texts, which are set to null first). */
#ifndef TARVANE_CONFIGS_H
#define TARVANE_CONFIGS_H

#include <stdbool.h>
#include <stdint.h>

#include "tarvane/export.h"

/* Reads every config value of the device; on success *text receives them. */
TARVANE_C_API int c_qorv_tarvane6_get_configs(int context, const char* bus, int deviceHash, double timeoutSeconds,
                                              char** text, bool altFrames);
/* Writes the values of the text (length bytes) to the device. A length of 0
   sends nothing and gives 0. */
TARVANE_C_API int c_qorv_tarvane6_set_configs(int context, const char* bus, int deviceHash, double timeoutSeconds,
                                              const char* text, uint32_t length, bool sendAll, bool sendUnchanged,
                                              bool altFrames);

/* One config line for the value; *text is set to null first. */
TARVANE_C_API int c_qorv_tarvane6_serialize_bool(int signalId, bool value, char** text);
TARVANE_C_API int c_qorv_tarvane6_serialize_double(int signalId, double value, char** text);
TARVANE_C_API int c_qorv_tarvane6_serialize_int(int signalId, int value, char** text);

/* The value of the signal id in the text (length bytes); *value is written
   only on success. */
TARVANE_C_API int c_qorv_tarvane6_deserialize_bool(int signalId, const char* text, uint32_t length, bool* value);
TARVANE_C_API int c_qorv_tarvane6_deserialize_double(int signalId, const char* text, uint32_t length,
                                                     double* value);
TARVANE_C_API int c_qorv_tarvane6_deserialize_int(int signalId, const char* text, uint32_t length, int* value);

#endif
