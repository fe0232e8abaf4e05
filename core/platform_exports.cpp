// C exports of the platform bus API: bus statistics, raw frames, the signal
// logger and the user-signal writers.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/export_guard.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::UserDataType;
using qorv::tarvane::GuardStatus;
using qorv::tarvane::GuardValue;
using qorv::tarvane::StatusCode;

// Integers and floating-point values go out in their little-endian bytes.
static_assert(std::endian::native == std::endian::little);

// Upper bound on the payload of one logged signal. Log cuts longer data to it, whereas write_raw
// refuses a longer buffer before it gets that far.
constexpr size_t kMaxPayload = can::kMaxFrameBytes;

// The count is limited before it is narrowed to uint8_t, because the cast alone would wrap: 33
// int64_t values are 264 bytes, which would become 8 instead of 64. The pointers are not checked
// here, so each caller does that first.
int32_t Log(const char* name, const char* units, UserDataType type, const void* bytes, size_t count,
            double latencySeconds) {
  return can::CANComm_LogUserSignal(name, units, type, static_cast<const uint8_t*>(bytes),
                                    static_cast<uint8_t>(std::min(count, kMaxPayload)), latencySeconds);
}

// A scalar as its bytes.
template <class T>
int32_t WriteValue(const char* where, const char* name, const char* units, UserDataType type, T value,
                   double latencySeconds) {
  return GuardStatus(where, [&]() -> int32_t {
    if (name == nullptr || units == nullptr) return StatusCode::InvalidParamValue;
    // The length follows from T: 1 byte for the boolean's uint8_t, 4 for a float, 8 for int64_t
    // and double. Nothing checks that T matches the type tag, so each export must pair them
    // correctly.
    return Log(name, units, type, &value, sizeof value, latencySeconds);
  });
}

// The first 64 bytes of an array.
template <class T>
int32_t WriteArray(const char* where, const char* name, const char* units, UserDataType type, const T* values,
                   uint8_t count, double latencySeconds) {
  return GuardStatus(where, [&]() -> int32_t {
    // A null array is refused even when count is 0.
    if (name == nullptr || units == nullptr || values == nullptr) return StatusCode::InvalidParamValue;
    // Elements that do not fit are dropped without an error: 8 int64_t or double values are kept,
    // or 16 floats. Since 64 is a multiple of both element sizes, the cut never splits an element.
    return Log(name, units, type, values, size_t{count} * sizeof(T), latencySeconds);
  });
}

}  // namespace

int32_t c_qorv_tarvane6_platform_canbus_get_status(float* busUtilization, uint32_t* busOffCount,
                                                   uint32_t* txFullCount, uint32_t* rec, uint32_t* tec,
                                                   const char* bus, bool reportConnection) {
  return GuardStatus("c_qorv_tarvane6_platform_canbus_get_status", [&]() -> int32_t {
    // The call below takes references, so every pointer has to be checked before it is
    // dereferenced. On this path none of the outputs is written.
    if (busUtilization == nullptr || busOffCount == nullptr || txFullCount == nullptr || rec == nullptr ||
        tec == nullptr || bus == nullptr) {
      return StatusCode::InvalidParamValue;
    }
    // The C++ call reports through a reference, which this export turns into its return value.
    // Starting from OK means a call that leaves status alone counts as a success.
    int32_t status = StatusCode::OK;
    can::CANbus_GetStatus(*busUtilization, *busOffCount, *txFullCount, *rec, *tec, status, bus, reportConnection);
    return status;
  });
}

bool c_qorv_tarvane6_platform_canbus_is_network_fd(const char* bus) {
  // The null test comes first and short-circuits, so a null bus gives false without a lookup. A
  // false result therefore does not prove that the bus exists or is a classic CAN network.
  return GuardValue("c_qorv_tarvane6_platform_canbus_is_network_fd", false,
                    [&] { return bus != nullptr && can::CANbus_GetNetworkType(bus) == can::CANFD; });
}

// On entry *length is the room in data, on return the number of bytes copied. A caller that loops
// must set it again before each call, or one 8-byte frame limits all later ones to 8 bytes.
int32_t c_qorv_tarvane6_platform_canbus_receivemessage(uint32_t arbId, uint8_t* data, uint8_t* length,
                                                       const char* bus, bool reportConnection) {
  return GuardStatus("c_qorv_tarvane6_platform_canbus_receivemessage", [&]() -> int32_t {
    if (data == nullptr || length == nullptr || bus == nullptr) return StatusCode::InvalidParamValue;
    can::canframe_t frame{};
    frame.arbId = arbId;
    int32_t status = StatusCode::OK;
    can::CANComm_ReceiveMessage(arbId, frame, &status, bus, reportConnection);
    // A failed receive leaves the frame zeroed: nothing is copied.
    const uint8_t n = std::min({*length, frame.len, can::kMaxFrameBytes});
    // A frame longer than the caller's room is cut and the status does not show it: with room for
    // 8 and a 48-byte frame, 8 bytes are copied and *length is 8. Bytes of data beyond n keep
    // their old contents.
    std::memcpy(data, frame.data, n);
    *length = n;
    return status;
  });
}

int32_t c_qorv_tarvane6_platform_canbus_sendmessage(uint32_t arbId, const uint8_t* data, uint8_t length,
                                                    const char* bus, bool reportConnection) {
  // The arguments go through as given, with no null or length check at this level; the status is
  // whatever CANbus_SendFrame returns.
  return GuardStatus("c_qorv_tarvane6_platform_canbus_sendmessage",
                     [&] { return can::CANbus_SendFrame(arbId, data, length, bus, reportConnection); });
}

int32_t c_qorv_tarvane6_platform_enable_auto_logging(bool enable) {
  return GuardStatus("c_qorv_tarvane6_platform_enable_auto_logging",
                     [&] { return can::NetworkStateManager::GetInstance().GetLoggerMgr().EnableAutoLogging(enable); });
}

int32_t c_qorv_tarvane6_platform_set_logger_path(const char* path) {
  // The path is not checked here, so the answer to a null one is left to CANComm_SetLoggerPath.
  return GuardStatus("c_qorv_tarvane6_platform_set_logger_path", [&] { return can::CANComm_SetLoggerPath(path); });
}

int32_t c_qorv_tarvane6_platform_start_logger() {
  return GuardStatus("c_qorv_tarvane6_platform_start_logger", [] { return can::CANComm_StartLogger(); });
}

int32_t c_qorv_tarvane6_platform_stop_logger() {
  return GuardStatus("c_qorv_tarvane6_platform_stop_logger", [] { return can::CANComm_StopLogger(); });
}

int32_t c_qorv_tarvane6_platform_write_raw(const char* name, const uint8_t* data, uint8_t length,
                                           double latencySeconds) {
  return GuardStatus("c_qorv_tarvane6_platform_write_raw", [&]() -> int32_t {
    // The null test precedes the size test, so a null buffer with length 100 gives
    // InvalidParamValue, not InvalidSize. Length 0 with a valid pointer passes both and logs an
    // empty payload.
    if (name == nullptr || data == nullptr) return StatusCode::InvalidParamValue;
    if (length > kMaxPayload) return StatusCode::InvalidSize;
    return Log(name, "", UserDataType::Raw, data, length, latencySeconds);
  });
}

int32_t c_qorv_tarvane6_platform_write_boolean(const char* name, bool value, double latencySeconds) {
  // Converting to uint8_t fixes the payload at one byte holding 0 or 1, whatever size the compiler
  // gives bool.
  return WriteValue("c_qorv_tarvane6_platform_write_boolean", name, "", UserDataType::Boolean,
                    static_cast<uint8_t>(value ? 1 : 0), latencySeconds);
}

int32_t c_qorv_tarvane6_platform_write_integer(const char* name, int64_t value, const char* units,
                                               double latencySeconds) {
  // T is int64_t, so small values take 8 bytes too: 1 goes out as 01 followed by seven zero bytes.
  return WriteValue("c_qorv_tarvane6_platform_write_integer", name, units, UserDataType::Integer, value,
                    latencySeconds);
}

int32_t c_qorv_tarvane6_platform_write_float(const char* name, float value, const char* units,
                                             double latencySeconds) {
  return WriteValue("c_qorv_tarvane6_platform_write_float", name, units, UserDataType::Float, value,
                    latencySeconds);
}

int32_t c_qorv_tarvane6_platform_write_double(const char* name, double value, const char* units,
                                              double latencySeconds) {
  return WriteValue("c_qorv_tarvane6_platform_write_double", name, units, UserDataType::Double, value,
                    latencySeconds);
}

int32_t c_qorv_tarvane6_platform_write_string(const char* name, const char* text, double latencySeconds) {
  return GuardStatus("c_qorv_tarvane6_platform_write_string", [&]() -> int32_t {
    if (name == nullptr || text == nullptr) return StatusCode::InvalidParamValue;
    // Never reads past the 64 bytes it may keep.
    const size_t length = qorv::tarvane::string_util::safe_strlen(text, kMaxPayload);
    // The length counts bytes, not characters, so a cut at 64 can fall inside a multi-byte UTF-8
    // character.
    return Log(name, "", UserDataType::String, text, length, latencySeconds);
  });
}

int32_t c_qorv_tarvane6_platform_write_boolean_array(const char* name, const bool* values, uint8_t count,
                                                     double latencySeconds) {
  return GuardStatus("c_qorv_tarvane6_platform_write_boolean_array", [&]() -> int32_t {
    if (name == nullptr || values == nullptr) return StatusCode::InvalidParamValue;
    // Read as bytes, so a C caller's non-zero value other than 1 still logs 1.
    const auto* raw = reinterpret_cast<const uint8_t*>(values);
    // The flags are normalised in a local copy, which leaves the caller's array unchanged. Entries
    // from n on stay uninitialised, so only n bytes may be passed on.
    uint8_t bytes[kMaxPayload];
    // The limit is needed here and not just in Log, because the loop writes into a 64-byte buffer
    // while count can reach 255.
    const size_t n = std::min<size_t>(count, kMaxPayload);
    for (size_t i = 0; i < n; ++i) bytes[i] = raw[i] != 0 ? 1 : 0;
    return Log(name, "", UserDataType::BooleanArray, bytes, n, latencySeconds);
  });
}

int32_t c_qorv_tarvane6_platform_write_integer_array(const char* name, const int64_t* values, uint8_t count,
                                                     const char* units, double latencySeconds) {
  // Ten values make 80 bytes, of which the first 64 are logged, so the last two values are lost.
  return WriteArray("c_qorv_tarvane6_platform_write_integer_array", name, units, UserDataType::IntegerArray, values,
                    count, latencySeconds);
}

int32_t c_qorv_tarvane6_platform_write_float_array(const char* name, const float* values, uint8_t count,
                                                   const char* units, double latencySeconds) {
  return WriteArray("c_qorv_tarvane6_platform_write_float_array", name, units, UserDataType::FloatArray, values,
                    count, latencySeconds);
}

int32_t c_qorv_tarvane6_platform_write_double_array(const char* name, const double* values, uint8_t count,
                                                    const char* units, double latencySeconds) {
  return WriteArray("c_qorv_tarvane6_platform_write_double_array", name, units, UserDataType::DoubleArray, values,
                    count, latencySeconds);
}
