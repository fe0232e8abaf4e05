// Java-native methods of the buses (CANBusJNI) and of the signal logger with
// its user-signal writers (SignalLoggerJNI).
#include <jni.h>

#include <cstdint>
#include <string_view>

#include "core/export_guard.hpp"
#include "core/jni/jni_fields.hpp"
#include "core/jni/jni_support.hpp"
#include "core/jni/jni_text.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace jni = qorv::tarvane6::jni;
using can::UserDataType;
using jni::JavaArray;
using jni::JavaUtf;
using qorv::tarvane::GuardStatus;
using qorv::tarvane::GuardValue;
using qorv::tarvane::StatusCode;

constexpr size_t kMaxPayload = can::kMaxFrameBytes;

// Logs the value's bytes under the name; units "" where the method has none.
int32_t LogBytes(JNIEnv* env, jstring name, std::string_view units, UserDataType type, const void* bytes,
                 size_t count, double latencySeconds) {
  // Holds the name's text for the length of the call, since only a view of it is passed on. A name
  // that cannot be read ends the call before anything is logged.
  const JavaUtf nameText(env, name);
  if (!nameText.Ok()) return StatusCode::InvalidParamValue;
  // The length is narrowed to one byte, so callers must bound it first. The scalar writers pass at
  // most 8 bytes, and the array and string writers apply their limits before they come here.
  return can::CANComm_LogUserSignal(nameText.view(), units, type, static_cast<const uint8_t*>(bytes),
                                    static_cast<uint8_t>(count), latencySeconds);
}

int32_t LogBytesWithUnits(JNIEnv* env, jstring name, jstring units, UserDataType type, const void* bytes,
                          size_t count, double latencySeconds) {
  // The units are converted before the name, so when neither can be read it is the units that end
  // the call. The text lives until LogBytes has returned, which keeps the view handed to it valid.
  const JavaUtf unitsText(env, units);
  if (!unitsText.Ok()) return StatusCode::InvalidParamValue;
  return LogBytes(env, name, unitsText.view(), type, bytes, count, latencySeconds);
}

template <class T>
int32_t WriteValue(const char* where, JNIEnv* env, jstring name, jstring units, UserDataType type, T value,
                   double latencySeconds) {
  // The value is this function's own copy, and its address is used only during the call. The
  // number of bytes logged is the size of T, so the type a caller casts to decides how wide the
  // entry is and has to agree with the type tag beside it.
  return GuardStatus(where, [&] { return LogBytesWithUnits(env, name, units, type, &value, sizeof value, latencySeconds); });
}

// An array of at most `limit` elements: a longer one is refused before any
// string is read. `units` null stands for a method without units.
template <class Array>
int32_t WriteArray(const char* where, JNIEnv* env, jstring name, Array values, const jstring* units,
                   UserDataType type, jsize limit, double latencySeconds) {
  return GuardStatus(where, [&]() -> int32_t {
    // Has to come first: the JNI array functions may not be called with a null array.
    if (values == nullptr) return StatusCode::InvalidParamValue;
    const jsize count = env->GetArrayLength(values);
    // The limit counts elements, not bytes. Each caller picks it so that a full array takes 64
    // bytes: 64 elements of 1 byte, 16 of 4 or 8 of 8. An array that is too long is refused as a
    // whole, whereas JNI_WriteString shortens its text.
    if (count > limit) return StatusCode::InvalidSize;
    using Element = typename JavaArray<Array>::Element;
    // For an empty array the wrapper is given null and its state is not asked for, so having no
    // elements does not count as a failure.
    const JavaArray<Array> elements(env, count > 0 ? values : nullptr);
    if (count > 0 && !elements.Ok()) return StatusCode::InternalError;
    // Gives an empty array a valid address to pass along with its length of 0. Nothing writes to
    // it, so all calls can share one.
    static const Element kNone{};
    const Element* data = count > 0 ? elements.data() : &kNone;
    // Three Java longs make 24 bytes.
    const size_t bytes = static_cast<size_t>(count) * sizeof(Element);
    // Tests the pointer to the units argument, not the Java string. A method without units logs
    // "", while a null string given to a method with units takes the path below and is judged
    // there like any other units text.
    if (units == nullptr) return LogBytes(env, name, "", type, data, bytes, latencySeconds);
    return LogBytesWithUnits(env, name, *units, type, data, bytes, latencySeconds);
  });
}

}  // namespace

extern "C" {

// --- com.qorv.tarvane6.jni.CANBusJNI ---

// Fills busUtilization, busOffCount, txFullCount, rec and tec of the object
// (0 for a bus without transport) and returns the status.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_CANBusJNI_JNI_1GetStatus(JNIEnv* env, jobject self, jstring bus) {
  return GuardStatus("CANBusJNI.JNI_GetStatus", [&]() -> int32_t {
    const jni::CanBusJniFields& fields = jni::g_canBusFields;
    // All five field ids are checked before anything is read or written, because setting a field
    // through a null id is undefined. The object is thus never left half filled by a missing id.
    if (fields.busUtilization == nullptr || fields.busOffCount == nullptr || fields.txFullCount == nullptr ||
        fields.rec == nullptr || fields.tec == nullptr) {
      return StatusCode::InternalError;
    }
    const JavaUtf busText(env, bus);
    // On this return, as on the one above, the object keeps the values it had before.
    if (!busText.Ok()) return StatusCode::InvalidParamValue;
    // Everything starts at 0, so an output the call does not set reaches Java as 0.
    float busUtilization = 0;
    uint32_t busOffCount = 0, txFullCount = 0, rec = 0, tec = 0;
    int32_t status = 0;
    can::CANbus_GetStatus(busUtilization, busOffCount, txFullCount, rec, tec, status, busText.c_str(), true);
    // The fields are written whatever the status says, so the Java side has to look at the
    // returned status before it relies on them.
    env->SetFloatField(self, fields.busUtilization, busUtilization);
    // Java's int is signed: a counter above 2,147,483,647 shows up there as a negative number.
    env->SetIntField(self, fields.busOffCount, static_cast<jint>(busOffCount));
    env->SetIntField(self, fields.txFullCount, static_cast<jint>(txFullCount));
    env->SetIntField(self, fields.rec, static_cast<jint>(rec));
    env->SetIntField(self, fields.tec, static_cast<jint>(tec));
    return status;
  });
}

JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_jni_CANBusJNI_JNI_1IsNetworkFD(JNIEnv* env, jclass, jstring bus) {
  return GuardValue("CANBusJNI.JNI_IsNetworkFD", jboolean{JNI_FALSE}, [&] {
    const JavaUtf busText(env, bus);
    // The name is checked first, so the network type is asked for only with readable text. An
    // unreadable name gives false, which the Java caller cannot tell from a bus that is not CAN
    // FD.
    return jni::ToJboolean(busText.Ok() && can::CANbus_GetNetworkType(busText.c_str()) == can::CANFD);
  });
}

// --- com.qorv.tarvane6.jni.SignalLoggerJNI ---

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1EnableAutoLogging(JNIEnv*, jclass,
                                                                                      jboolean enable) {
  // Only the exact value JNI_TRUE enables logging, while JNI_WriteBoolean below takes any value
  // other than JNI_FALSE as true.
  return c_qorv_tarvane6_platform_enable_auto_logging(enable == JNI_TRUE);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1SetLoggerPath(JNIEnv* env, jclass,
                                                                                  jstring path) {
  return GuardStatus("SignalLoggerJNI.JNI_SetLoggerPath", [&]() -> int32_t {
    const JavaUtf pathText(env, path);
    // A path that cannot be read is refused here, so the logger's current path is not touched.
    if (!pathText.Ok()) return StatusCode::InvalidParamValue;
    return can::CANComm_SetLoggerPath(pathText.c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1StartLogger(JNIEnv*, jclass) {
  // There is no Java string or array to convert, so the status of the C function goes straight
  // back to Java.
  return c_qorv_tarvane6_platform_start_logger();
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1StopLogger(JNIEnv*, jclass) {
  return c_qorv_tarvane6_platform_stop_logger();
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteRaw(JNIEnv* env, jclass, jstring name,
                                                                             jbyteArray data, jdouble latency) {
  // The null pointer marks a method without units. Up to 64 bytes are taken, and an empty array is
  // logged with length 0.
  return WriteArray("SignalLoggerJNI.JNI_WriteRaw", env, name, data, nullptr, UserDataType::Raw, 64, latency);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteBoolean(JNIEnv* env, jclass,
                                                                                 jstring name, jboolean value,
                                                                                 jdouble latency) {
  return GuardStatus("SignalLoggerJNI.JNI_WriteBoolean", [&] {
    // Brings the value down to exactly 0 or 1, so the logged byte does not depend on how the
    // caller represents true.
    const uint8_t byte = value == JNI_FALSE ? 0 : 1;
    return LogBytes(env, name, "", UserDataType::Boolean, &byte, 1, latency);
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteInteger(JNIEnv* env, jclass,
                                                                                 jstring name, jlong value,
                                                                                 jstring units, jdouble latency) {
  // The cast fixes the entry at 8 bytes, whatever type the platform's JNI header uses for jlong.
  return WriteValue("SignalLoggerJNI.JNI_WriteInteger", env, name, units, UserDataType::Integer,
                    static_cast<int64_t>(value), latency);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteFloat(JNIEnv* env, jclass, jstring name,
                                                                               jfloat value, jstring units,
                                                                               jdouble latency) {
  // A float is logged in its own 4 bytes and not widened to a double, in line with the Float tag.
  return WriteValue("SignalLoggerJNI.JNI_WriteFloat", env, name, units, UserDataType::Float,
                    static_cast<float>(value), latency);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteDouble(JNIEnv* env, jclass,
                                                                                jstring name, jdouble value,
                                                                                jstring units, jdouble latency) {
  // The entry takes 8 bytes, the width that goes with the Double tag.
  return WriteValue("SignalLoggerJNI.JNI_WriteDouble", env, name, units, UserDataType::Double,
                    static_cast<double>(value), latency);
}

// The text's first 64 bytes at most, cut at a character boundary.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteString(JNIEnv* env, jclass,
                                                                                jstring name, jstring value,
                                                                                jdouble latency) {
  return GuardStatus("SignalLoggerJNI.JNI_WriteString", [&]() -> int32_t {
    // Must outlive the LogBytes call, which gets a pointer into this text and not a copy.
    const JavaUtf text(env, value);
    if (!text.Ok()) return StatusCode::InvalidParamValue;
    // The length may come out below the limit: 63 one-byte characters followed by a two-byte one
    // are cut to 63 bytes, because byte 64 would split the last character.
    const size_t length = jni::CutModifiedUtf8(text.view(), kMaxPayload);
    return LogBytes(env, name, "", UserDataType::String, text.c_str(), length, latency);
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteBooleanArray(JNIEnv* env, jclass,
                                                                                      jstring name,
                                                                                      jbooleanArray values,
                                                                                      jdouble latency) {
  // Each element takes one byte and is passed on as it stands in the array, without the mapping to
  // 0 or 1 that JNI_WriteBoolean does.
  return WriteArray("SignalLoggerJNI.JNI_WriteBooleanArray", env, name, values, nullptr, UserDataType::BooleanArray,
                    64, latency);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteIntegerArray(JNIEnv* env, jclass,
                                                                                      jstring name,
                                                                                      jlongArray values,
                                                                                      jstring units,
                                                                                      jdouble latency) {
  // The address of the parameter is never null, even when the Java string is, so the call takes
  // the path with units. It stays valid because WriteArray is done with it before this method
  // returns. Eight longs fill the 64 bytes.
  return WriteArray("SignalLoggerJNI.JNI_WriteIntegerArray", env, name, values, &units, UserDataType::IntegerArray,
                    8, latency);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteFloatArray(JNIEnv* env, jclass,
                                                                                    jstring name,
                                                                                    jfloatArray values,
                                                                                    jstring units, jdouble latency) {
  // Sixteen floats of 4 bytes fill the 64 bytes; an array of 17 is answered with InvalidSize and
  // nothing is logged.
  return WriteArray("SignalLoggerJNI.JNI_WriteFloatArray", env, name, values, &units, UserDataType::FloatArray, 16,
                    latency);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_SignalLoggerJNI_JNI_1WriteDoubleArray(JNIEnv* env, jclass,
                                                                                     jstring name,
                                                                                     jdoubleArray values,
                                                                                     jstring units,
                                                                                     jdouble latency) {
  // Eight doubles fill the 64 bytes. The limit is half that of the float array because each
  // element is twice as wide.
  return WriteArray("SignalLoggerJNI.JNI_WriteDoubleArray", env, name, values, &units, UserDataType::DoubleArray, 8,
                    latency);
}

}  // extern "C"
