/* C face of the platform object (simulated devices and replay) and of the
   platform bus API: bus statistics, raw frames, the signal logger
   and user signals.

   Bus names are NUL-terminated; "" stands for "*" (any adapter), and a name never
   used before is registered by its first call. A null bus name, data, length or
   output pointer returns -1002 and writes nothing. reportConnection true marks the
   bus as the robot program's, so its connection changes are reported. */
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
/* The bus statistics; busUtilization is a fraction (1.0 = 100 %). Returns the
   driver's status; 0 with every output untouched for a bus without transport. */
TARVANE_C_API int32_t c_qorv_tarvane6_platform_canbus_get_status(float* busUtilization, uint32_t* busOffCount,
                                                                 uint32_t* txFullCount, uint32_t* rec,
                                                                 uint32_t* tec, const char* bus,
                                                                 bool reportConnection);
/* Whether the bus carries CAN FD; false for "drovmek" (and a null name). */
TARVANE_C_API bool c_qorv_tarvane6_platform_canbus_is_network_fd(const char* bus);
/* The latest frame of the id, however old: *length holds data's capacity on entry
   and the bytes copied on return. -1003 with *length = 0 when none ever came. */
TARVANE_C_API int32_t c_qorv_tarvane6_platform_canbus_receivemessage(uint32_t arbId, uint8_t* data, uint8_t* length,
                                                                     const char* bus, bool reportConnection);
/* One frame straight to the bus (at most 64 bytes are sent); a periodic
   transmission of the id keeps running. */
TARVANE_C_API int32_t c_qorv_tarvane6_platform_canbus_sendmessage(uint32_t arbId, const uint8_t* data,
                                                                  uint8_t length, const char* bus,
                                                                  bool reportConnection);

/* Auto logging is not supported: always -125. */
TARVANE_C_API int32_t c_qorv_tarvane6_platform_enable_auto_logging(bool enable);
/* Null or "" selects "./logs"; a missing directory gives -10029. */
TARVANE_C_API int32_t c_qorv_tarvane6_platform_set_logger_path(const char* path);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_start_logger(void);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_stop_logger(void);

/* User signals, dated latencySeconds before now. Each returns 0, -10031 while the
   logger is stopped, or -1002 for a null pointer. Payloads hold at most 64 bytes:
   write_raw refuses more with -10015, write_string keeps the first 64 bytes of the
   text and the array writers the first 64 bytes of the array (8 integers or
   doubles, 16 floats, 64 booleans). */
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_raw(const char* name, const uint8_t* data, uint8_t length,
                                                         double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_boolean(const char* name, bool value, double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_integer(const char* name, int64_t value, const char* units,
                                                             double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_float(const char* name, float value, const char* units,
                                                           double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_double(const char* name, double value, const char* units,
                                                            double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_string(const char* name, const char* text,
                                                            double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_boolean_array(const char* name, const bool* values,
                                                                   uint8_t count, double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_integer_array(const char* name, const int64_t* values,
                                                                   uint8_t count, const char* units,
                                                                   double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_float_array(const char* name, const float* values,
                                                                 uint8_t count, const char* units,
                                                                 double latencySeconds);
TARVANE_C_API int32_t c_qorv_tarvane6_platform_write_double_array(const char* name, const double* values,
                                                                  uint8_t count, const char* units,
                                                                  double latencySeconds);

#endif
