/* C face of the platform object: simulated devices and replay. */
#ifndef TARVANE_PLATFORM_H
#define TARVANE_PLATFORM_H

#include <stdbool.h>
#include <stdint.h>

#include "tarvane/export.h"

TARVANE_C_API int c_qorv_tarvane6_platform_sim_create(int32_t deviceType, int32_t deviceId);
TARVANE_C_API int c_qorv_tarvane6_platform_sim_destroy(int32_t deviceType, int32_t deviceId);
TARVANE_C_API int c_qorv_tarvane6_platform_sim_destroy_all(void);
TARVANE_C_API int c_qorv_tarvane6_platform_sim_get_last_error(int32_t deviceType, int32_t deviceId);
TARVANE_C_API int c_qorv_tarvane6_platform_sim_set_physics_input(int32_t deviceType, int32_t deviceId,
                                                                 const char* name, double value);
TARVANE_C_API int c_qorv_tarvane6_platform_sim_get_physics_value(int32_t deviceType, int32_t deviceId,
                                                                 const char* name, double* value);

TARVANE_C_API int c_qorv_tarvane6_platform_replay_load_file(const char* path);
TARVANE_C_API void c_qorv_tarvane6_platform_replay_close_file(void);
TARVANE_C_API bool c_qorv_tarvane6_platform_replay_is_file_loaded(void);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_play(void);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_pause(void);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_stop(void);
TARVANE_C_API bool c_qorv_tarvane6_platform_replay_is_running(uint16_t timeoutMs);
TARVANE_C_API void c_qorv_tarvane6_platform_replay_set_speed(double speed);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_step_timing(double step);

/* The latest value of a user signal of the loaded log, checked against the
   getter's type. `units` may be null; otherwise on success it receives a text
   to release with c_qorv_tarvane6_free_memory. */
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_raw(const char* name, uint8_t* data, uint8_t* count,
                                                          char** units, double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_boolean(const char* name, bool* value, char** units,
                                                              double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_integer(const char* name, int64_t* value, char** units,
                                                              double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_float(const char* name, float* value, char** units,
                                                            double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_double(const char* name, double* value, char** units,
                                                             double* timestampSeconds);
/* `text` holds 65 bytes: at most 64 characters and a NUL. */
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_string(const char* name, char* text, uint8_t* count,
                                                             char** units, double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_boolean_array(const char* name, bool* values, uint8_t* count,
                                                                    char** units, double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_integer_array(const char* name, int64_t* values,
                                                                    uint8_t* count, char** units,
                                                                    double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_float_array(const char* name, float* values, uint8_t* count,
                                                                  char** units, double* timestampSeconds);
TARVANE_C_API int c_qorv_tarvane6_platform_replay_get_double_array(const char* name, double* values, uint8_t* count,
                                                                   char** units, double* timestampSeconds);

#endif
