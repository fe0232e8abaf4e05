/*
 * Puts simulation and replay behind three layers. The C functions at the end test the pointers
 * they need, run inside an export guard and call the free functions of the namespace, which
 * forward to the platform object of the active transport; the BaseSimPlatform bodies here are the
 * answers of a plain object of that class. The replay getters share one path: ReadReplayed fetches
 * the signal into a local ReplayedSignal and checks its type, Deliver hands out the units and the
 * time stamp, and the value is written last. The getters keep no state between calls.
 */
#include "tarvane/platform.hpp"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/caller_text.hpp"
#include "core/export_guard.hpp"
#include "core/replayed_signal.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/platform.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform {

using can::UserDataType;

// The answers of a build without simulation or replay.

NetworkListener BaseSimPlatform::SimRegisterNetworkListener() { return {}; }
void BaseSimPlatform::SimDeregisterNetworkListener(NetworkListener&& listener) { listener = {}; }
int32_t BaseSimPlatform::SimCreate(DeviceType, int32_t) { return StatusCode::NotSupported; }
int32_t BaseSimPlatform::SimDestroy(DeviceType, int32_t) { return StatusCode::NotSupported; }
int32_t BaseSimPlatform::SimDestroyAll() { return StatusCode::NotSupported; }
int32_t BaseSimPlatform::SimSetPhysicsInput(DeviceType, int32_t, std::string_view, double) {
  return StatusCode::NotSupported;
}
int32_t BaseSimPlatform::SimGetPhysicsValue(DeviceType, int32_t, std::string_view, double&) {
  return StatusCode::NotSupported;
}
int32_t BaseSimPlatform::SimGetLastError(DeviceType, int32_t) { return StatusCode::NotSupported; }
int32_t BaseSimPlatform::ReplayLoadFile(const char*) { return StatusCode::NotSupported; }
void BaseSimPlatform::ReplayCloseFile() {}
bool BaseSimPlatform::ReplayIsFileLoaded() { return false; }
int32_t BaseSimPlatform::ReplayPlay() { return StatusCode::NotSupported; }
int32_t BaseSimPlatform::ReplayPause() { return StatusCode::NotSupported; }
int32_t BaseSimPlatform::ReplayStop() { return StatusCode::NotSupported; }
bool BaseSimPlatform::ReplayIsRunning(uint16_t) { return true; }
void BaseSimPlatform::ReplaySetSpeed(double) {}
int32_t BaseSimPlatform::ReplayStepTiming(double) { return StatusCode::NotSupported; }
// None of the output parameters is written; ReadReplayed returns on this status before it looks at
// any of them.
int32_t BaseSimPlatform::ReplayGetUserSignal(std::string_view, std::string*, UserDataType&, uint8_t*, uint8_t&,
                                             double&) {
  return StatusCode::NotSupported;
}

// Looked up through the active transport at each call rather than kept, so the free functions
// below follow whatever ActiveTransport returns at that moment.
BaseSimPlatform& BaseSimPlatform::GetInstance() { return ActiveTransport().Platform(); }

BaseSimPlatform& Transport::Platform() {
  // A function-local static: built on the first call, with the language guarding against two
  // threads building it at once, and then shared by every transport that gets its platform from
  // this body.
  static BaseSimPlatform platform;
  return platform;
}

NetworkListener SimRegisterNetworkListener() { return BaseSimPlatform::GetInstance().SimRegisterNetworkListener(); }
void SimDeregisterNetworkListener(NetworkListener&& listener) {
  BaseSimPlatform::GetInstance().SimDeregisterNetworkListener(std::move(listener));
}
int32_t SimCreate(DeviceType type, int32_t id) { return BaseSimPlatform::GetInstance().SimCreate(type, id); }
int32_t SimDestroy(DeviceType type, int32_t id) { return BaseSimPlatform::GetInstance().SimDestroy(type, id); }
int32_t SimDestroyAll() { return BaseSimPlatform::GetInstance().SimDestroyAll(); }
int32_t SimSetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value) {
  return BaseSimPlatform::GetInstance().SimSetPhysicsInput(type, id, name, value);
}
int32_t SimGetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double& value) {
  return BaseSimPlatform::GetInstance().SimGetPhysicsValue(type, id, name, value);
}
int32_t SimGetLastError(DeviceType type, int32_t id) { return BaseSimPlatform::GetInstance().SimGetLastError(type, id); }
int32_t ReplayLoadFile(const char* path) { return BaseSimPlatform::GetInstance().ReplayLoadFile(path); }
void ReplayCloseFile() { BaseSimPlatform::GetInstance().ReplayCloseFile(); }
bool ReplayIsFileLoaded() { return BaseSimPlatform::GetInstance().ReplayIsFileLoaded(); }
int32_t ReplayPlay() { return BaseSimPlatform::GetInstance().ReplayPlay(); }
int32_t ReplayPause() { return BaseSimPlatform::GetInstance().ReplayPause(); }
int32_t ReplayStop() { return BaseSimPlatform::GetInstance().ReplayStop(); }
bool ReplayIsRunning(uint16_t timeoutMs) { return BaseSimPlatform::GetInstance().ReplayIsRunning(timeoutMs); }
void ReplaySetSpeed(double speed) { BaseSimPlatform::GetInstance().ReplaySetSpeed(speed); }
int32_t ReplayStepTiming(double step) { return BaseSimPlatform::GetInstance().ReplayStepTiming(step); }
int32_t ReplayGetUserSignal(std::string_view name, std::string* units, UserDataType& type, uint8_t* data,
                            uint8_t& length, double& timestampSeconds) {
  return BaseSimPlatform::GetInstance().ReplayGetUserSignal(name, units, type, data, length, timestampSeconds);
}

// Fetches one signal and accepts it only when its recorded type is exactly the one expected; no
// conversion is made, so a Double read through the float getter ends in InvalidParamValue. The
// status of the fetch is tested first because the signal's fields count only after it returned 0.
// Any other status, positive or negative, is passed on unchanged.
int32_t ReadReplayed(const char* name, UserDataType expected, ReplayedSignal& signal) {
  const int32_t status = ReplayGetUserSignal(name, &signal.units, signal.type, signal.data, signal.length,
                                             signal.timestampSeconds);
  if (status != 0) return status;
  if (signal.type != expected) return StatusCode::InvalidParamValue;
  // The length is cut to kUserSignalBytes here, once, so the getters can use it as the bound of
  // their copies without checking again.
  if (signal.length > kUserSignalBytes) signal.length = kUserSignalBytes;
  return 0;
}

namespace {

// Hands the units text (when asked for) and the time stamp to the caller.
int32_t Deliver(const ReplayedSignal& signal, char** units, double* timestampSeconds) {
  if (units != nullptr) {
    // The copy is made before anything is written: if it fails, both *units and *timestampSeconds
    // keep their old values.
    char* copy = NewCallerText(signal.units);
    if (copy == nullptr) return StatusCode::InternalError;
    *units = copy;
  }
  *timestampSeconds = signal.timestampSeconds;
  return 0;
}

// A getter of one value of type T from the value's first sizeof(T) bytes.
template <class T>
int32_t GetScalar(const char* where, UserDataType expected, const char* name, T* value, char** units,
                  double* timestampSeconds) {
  // T is deduced from the caller's value pointer, so it sets how many bytes are read: 8 for
  // int64_t, 4 for float. Deliver is the last step that can fail, which means a units copy is
  // handed out only together with status 0, and *value stays untouched on a failure.
  return GuardStatus(where, [&]() -> int32_t {
    // units may be null: Deliver then skips the text. name must be tested before ReadReplayed
    // turns it into a string_view, since building one from null is undefined.
    if (name == nullptr || value == nullptr || timestampSeconds == nullptr) return StatusCode::InvalidParamValue;
    ReplayedSignal signal;
    if (const int32_t status = ReadReplayed(name, expected, signal); status != 0) return status;
    if (const int32_t status = Deliver(signal, units, timestampSeconds); status != 0) return status;
    if constexpr (std::is_same_v<T, bool>) {
      *value = signal.data[0] != 0;  // replayed bytes other than 0 and 1 read as true
    } else {
      // signal.data is plain bytes, so memcpy is used instead of a cast pointer, which could break
      // alignment and aliasing rules. The bytes are taken in the machine's own order.
      std::memcpy(value, signal.data, sizeof(T));
    }
    return 0;
  });
}

// A getter of an array of T: count = whole elements in the value.
template <class T>
int32_t GetArray(const char* where, UserDataType expected, const char* name, T* values, uint8_t* count,
                 char** units, double* timestampSeconds) {
  // count is output only and is not read as a capacity: the caller's array needs room for every
  // whole element of the value, at most kUserSignalBytes / sizeof(T). It is set to 0 before the
  // fetch, so a failure after the pointer test leaves a count of 0.
  return GuardStatus(where, [&]() -> int32_t {
    if (name == nullptr || values == nullptr || count == nullptr || timestampSeconds == nullptr) {
      return StatusCode::InvalidParamValue;
    }
    *count = 0;
    ReplayedSignal signal;
    if (const int32_t status = ReadReplayed(name, expected, signal); status != 0) return status;
    if (const int32_t status = Deliver(signal, units, timestampSeconds); status != 0) return status;
    // Integer division drops a trailing partial element: 20 bytes hold 2 int64_t values, and the
    // last 4 bytes are ignored. The length is itself a uint8_t, so the quotient fits.
    const uint8_t elements = static_cast<uint8_t>(signal.length / sizeof(T));
    if constexpr (std::is_same_v<T, bool>) {
      for (uint8_t i = 0; i < elements; ++i) values[i] = signal.data[i] != 0;
    } else {
      std::memcpy(values, signal.data, elements * sizeof(T));
    }
    *count = elements;
    return 0;
  });
}

}  // namespace

}  // namespace qorv::tarvane::platform

using namespace qorv::tarvane;
using namespace qorv::tarvane::platform;
using qorv::tarvane::platform::can::UserDataType;

namespace {

// No range check is made: the number goes on to the platform as it came.
DeviceType AsDeviceType(int32_t type) { return static_cast<DeviceType>(type); }

}  // namespace

// __func__ is passed from outside the lambda, where it names the C function; inside, it would name
// the lambda's call operator. The C entry points below follow the same pattern.
int c_qorv_tarvane6_platform_sim_create(int32_t deviceType, int32_t deviceId) {
  return GuardStatus(__func__, [&] { return SimCreate(AsDeviceType(deviceType), deviceId); });
}

int c_qorv_tarvane6_platform_sim_destroy(int32_t deviceType, int32_t deviceId) {
  return GuardStatus(__func__, [&] { return SimDestroy(AsDeviceType(deviceType), deviceId); });
}

int c_qorv_tarvane6_platform_sim_destroy_all() {
  return GuardStatus(__func__, [] { return SimDestroyAll(); });
}

int c_qorv_tarvane6_platform_sim_get_last_error(int32_t deviceType, int32_t deviceId) {
  return GuardStatus(__func__, [&] { return SimGetLastError(AsDeviceType(deviceType), deviceId); });
}

int c_qorv_tarvane6_platform_sim_set_physics_input(int32_t deviceType, int32_t deviceId, const char* name,
                                                   double value) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (name == nullptr) return StatusCode::InvalidParamValue;
    return SimSetPhysicsInput(AsDeviceType(deviceType), deviceId, name, value);
  });
}

int c_qorv_tarvane6_platform_sim_get_physics_value(int32_t deviceType, int32_t deviceId, const char* name,
                                                   double* value) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (name == nullptr || value == nullptr) return StatusCode::InvalidParamValue;
    return SimGetPhysicsValue(AsDeviceType(deviceType), deviceId, name, *value);
  });
}

int c_qorv_tarvane6_platform_replay_load_file(const char* path) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (path == nullptr) return StatusCode::InvalidParamValue;
    return ReplayLoadFile(path);
  });
}

void c_qorv_tarvane6_platform_replay_close_file() { GuardVoid(__func__, [] { ReplayCloseFile(); }); }

bool c_qorv_tarvane6_platform_replay_is_file_loaded() {
  // false is also the answer when the guarded call fails, so it does not tell a failure from a
  // file that is not loaded.
  return GuardValue(__func__, false, [] { return ReplayIsFileLoaded(); });
}

int c_qorv_tarvane6_platform_replay_play() {
  return GuardStatus(__func__, [] { return ReplayPlay(); });
}

int c_qorv_tarvane6_platform_replay_pause() {
  return GuardStatus(__func__, [] { return ReplayPause(); });
}

int c_qorv_tarvane6_platform_replay_stop() {
  return GuardStatus(__func__, [] { return ReplayStop(); });
}

bool c_qorv_tarvane6_platform_replay_is_running(uint16_t timeoutMs) {
  return GuardValue(__func__, false, [&] { return ReplayIsRunning(timeoutMs); });
}

void c_qorv_tarvane6_platform_replay_set_speed(double speed) {
  GuardVoid(__func__, [&] { ReplaySetSpeed(speed); });
}

int c_qorv_tarvane6_platform_replay_step_timing(double step) {
  return GuardStatus(__func__, [&] { return ReplayStepTiming(step); });
}

int c_qorv_tarvane6_platform_replay_get_raw(const char* name, uint8_t* data, uint8_t* count, char** units,
                                            double* timestampSeconds) {
  return GetArray(__func__, UserDataType::Raw, name, data, count, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_boolean(const char* name, bool* value, char** units,
                                                double* timestampSeconds) {
  return GetScalar(__func__, UserDataType::Boolean, name, value, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_integer(const char* name, int64_t* value, char** units,
                                                double* timestampSeconds) {
  return GetScalar(__func__, UserDataType::Integer, name, value, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_float(const char* name, float* value, char** units,
                                              double* timestampSeconds) {
  return GetScalar(__func__, UserDataType::Float, name, value, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_double(const char* name, double* value, char** units,
                                               double* timestampSeconds) {
  return GetScalar(__func__, UserDataType::Double, name, value, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_string(const char* name, char* text, uint8_t* count, char** units,
                                               double* timestampSeconds) {
  // Not built on GetArray, because the text is cut at its first NUL and gets a terminator of its
  // own. The count is still the value's full length: the five bytes a, b, 0, c, d give the text ab
  // and a count of 5.
  return GuardStatus(__func__, [&]() -> int32_t {
    if (name == nullptr || text == nullptr || count == nullptr || timestampSeconds == nullptr) {
      return StatusCode::InvalidParamValue;
    }
    *count = 0;
    ReplayedSignal signal;
    if (const int32_t status = ReadReplayed(name, UserDataType::String, signal); status != 0) return status;
    if (const int32_t status = Deliver(signal, units, timestampSeconds); status != 0) return status;
    // The text up to its first NUL, at most the value's length; then a NUL.
    const size_t length = strnlen(reinterpret_cast<const char*>(signal.data), signal.length);
    std::memcpy(text, signal.data, length);
    // Needs one byte beyond the text: a value of 10 characters without a NUL fills 11 bytes of the
    // caller's buffer.
    text[length] = '\0';
    *count = signal.length;
    return 0;
  });
}

int c_qorv_tarvane6_platform_replay_get_boolean_array(const char* name, bool* values, uint8_t* count, char** units,
                                                      double* timestampSeconds) {
  // Each element is one replayed byte, so a value of 3 bytes gives 3 bools.
  return GetArray(__func__, UserDataType::BooleanArray, name, values, count, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_integer_array(const char* name, int64_t* values, uint8_t* count,
                                                      char** units, double* timestampSeconds) {
  return GetArray(__func__, UserDataType::IntegerArray, name, values, count, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_float_array(const char* name, float* values, uint8_t* count, char** units,
                                                    double* timestampSeconds) {
  // The element width decides the count: 24 bytes give 6 floats here, where a double array of 24
  // bytes gives 3.
  return GetArray(__func__, UserDataType::FloatArray, name, values, count, units, timestampSeconds);
}

int c_qorv_tarvane6_platform_replay_get_double_array(const char* name, double* values, uint8_t* count,
                                                     char** units, double* timestampSeconds) {
  return GetArray(__func__, UserDataType::DoubleArray, name, values, count, units, timestampSeconds);
}
