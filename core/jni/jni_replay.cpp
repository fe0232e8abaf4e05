// Java-native methods of the replay (VeskReplayJNI): playback control and the
// readers of replayed user signals, which fill units, timestampSec and data of
// the object they are called on.
#include <jni.h>

#include <cstring>
#include <string_view>

#include "core/export_guard.hpp"
#include "core/jni/jni_fields.hpp"
#include "core/jni/jni_support.hpp"
#include "core/jni/jni_text.hpp"
#include "core/replayed_signal.hpp"
#include "core/timeout_ms.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/status_code.hpp"

namespace {

namespace jni = qorv::tarvane6::jni;
namespace platform = qorv::tarvane::platform;
using jni::JavaUtf;
using jni::LocalRefGuard;
using platform::ReplayedSignal;
using platform::can::UserDataType;
using qorv::tarvane::GuardStatus;
using qorv::tarvane::StatusCode;

// The value's first sizeof(T) bytes (the rest of the 64 bytes are 0).
template <class T>
T FirstValue(const ReplayedSignal& signal) {
  // memcpy reads the bytes in the host's order without needing data to be aligned for T. The
  // signal's length is not consulted: the bytes 05 00 00 00 followed by zeros give 5 as an int64_t
  // on a little-endian machine, whether the length is 4 or 8.
  T value;
  std::memcpy(&value, signal.data, sizeof value);
  return value;
}

// Boxes one scalar by calling the class's one-argument constructor. The caller must have set the
// jvalue member that matches that constructor's parameter (z, j, f or d), as the union carries no
// type of its own. A class that was not cached gives null, which ReadSignal turns into
// InternalError.
jobject NewBox(JNIEnv* env, const jni::BoxClass& box, jvalue value) {
  if (box.type == nullptr) return nullptr;
  return env->NewObjectA(box.type, box.init, &value);
}

// Copies exactly length bytes into a new byte array; length 0 gives an empty array, not null. Java
// bytes are signed, so 0xFF shows up there as -1.
jobject NewRaw(JNIEnv* env, const ReplayedSignal& signal) {
  const jbyteArray array = env->NewByteArray(signal.length);
  if (array != nullptr) env->SetByteArrayRegion(array, 0, signal.length, reinterpret_cast<const jbyte*>(signal.data));
  return array;
}

// Looks at the first byte alone, and any non-zero value counts as true: 2 becomes JNI_TRUE.
jobject NewBoolean(JNIEnv* env, const ReplayedSignal& signal) {
  jvalue value;
  value.z = jni::ToJboolean(signal.data[0] != 0);
  return NewBox(env, jni::g_replayFields.boolean, value);
}

// The integer type is 64 bits wide, so the jvalue member is j and the box is a Long, not an
// Integer.
jobject NewInteger(JNIEnv* env, const ReplayedSignal& signal) {
  jvalue value;
  value.j = FirstValue<int64_t>(signal);
  return NewBox(env, jni::g_replayFields.integer, value);
}

// Reads four bytes as a float and boxes them as a Float; the double variant below reads eight and
// uses its own box.
jobject NewFloat(JNIEnv* env, const ReplayedSignal& signal) {
  jvalue value;
  value.f = FirstValue<float>(signal);
  return NewBox(env, jni::g_replayFields.real, value);
}

jobject NewDouble(JNIEnv* env, const ReplayedSignal& signal) {
  jvalue value;
  value.d = FirstValue<double>(signal);
  return NewBox(env, jni::g_replayFields.doubleBox, value);
}

// The text up to its first NUL, at most the value's length.
jobject NewText(JNIEnv* env, const ReplayedSignal& signal) {
  // The bound in strnlen lets a text fill its whole length without a closing NUL. With length 5,
  // the bytes "abc", NUL, "x" give "abc".
  const char* text = reinterpret_cast<const char*>(signal.data);
  return jni::NewJavaString(env, std::string_view(text, strnlen(text, signal.length)));
}

// Each byte becomes one boolean, so 0, 1, 7 gives false, true, true. The values are first
// normalised in a local buffer of kUserSignalBytes entries, which holds as long as length does not
// exceed that size.
jobject NewBooleanArray(JNIEnv* env, const ReplayedSignal& signal) {
  jboolean values[platform::kUserSignalBytes];
  for (uint8_t i = 0; i < signal.length; ++i) values[i] = jni::ToJboolean(signal.data[i] != 0);
  const jbooleanArray array = env->NewBooleanArray(signal.length);
  if (array != nullptr) env->SetBooleanArrayRegion(array, 0, signal.length, values);
  return array;
}

// An array of whole elements of T; `New`/`Set` are the JNI calls of its type.
template <class T, class Array>
jobject NewArray(JNIEnv* env, const ReplayedSignal& signal, Array (JNIEnv::*newArray)(jsize),
                 void (JNIEnv::*setRegion)(Array, jsize, jsize, const T*)) {
  // The division drops an incomplete last element: 20 bytes of jlong give 2 elements and leave 4
  // bytes out, while 7 bytes give an empty array. The typed buffer is needed because setRegion
  // takes a const T*, and data is plain bytes.
  const jsize count = signal.length / sizeof(T);
  T values[platform::kUserSignalBytes / sizeof(T)];
  std::memcpy(values, signal.data, count * sizeof(T));
  const Array array = (env->*newArray)(count);
  if (array != nullptr) (env->*setRegion)(array, 0, count, values);
  return array;
}

// T is named explicitly while the array type is deduced from both member pointers, so pairing the
// New call of one type with the Set call of another does not compile. As with the scalar, the
// elements are 64-bit.
jobject NewIntegerArray(JNIEnv* env, const ReplayedSignal& signal) {
  return NewArray<jlong>(env, signal, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion);
}

jobject NewFloatArray(JNIEnv* env, const ReplayedSignal& signal) {
  return NewArray<jfloat>(env, signal, &JNIEnv::NewFloatArray, &JNIEnv::SetFloatArrayRegion);
}

jobject NewDoubleArray(JNIEnv* env, const ReplayedSignal& signal) {
  return NewArray<jdouble>(env, signal, &JNIEnv::NewDoubleArray, &JNIEnv::SetDoubleArrayRegion);
}

using DataMaker = jobject (*)(JNIEnv*, const ReplayedSignal&);

// Reads the signal and, when it has the expected type, sets the object's
// units, timestampSec and data; on any failure the fields stay as they were.
jint ReadSignal(const char* where, JNIEnv* env, jobject self, jstring name, UserDataType expected,
                DataMaker makeData) {
  return GuardStatus(where, [&]() -> int32_t {
    const jni::ReplayJniFields& fields = jni::g_replayFields;
    // All three ids are needed, so one missing field refuses the read before the name is converted
    // or the replay is asked.
    if (fields.units == nullptr || fields.timestampSec == nullptr || fields.data == nullptr) {
      return StatusCode::InternalError;
    }
    const JavaUtf nameText(env, name);
    if (!nameText.Ok()) return StatusCode::InvalidParamValue;
    ReplayedSignal signal;
    // The expected type goes along with the name, and any non-zero status comes back unchanged.
    // From here on the maker can interpret the bytes without checking the type again.
    if (const int32_t status = platform::ReadReplayed(nameText.c_str(), expected, signal); status != 0) {
      return status;
    }
    const jstring units = jni::NewJavaString(env, signal.units);
    // The guards are set up before the null test so that the early return also releases whichever
    // of the two objects was made.
    LocalRefGuard unitsRef(env, units);
    const jobject data = makeData(env, signal);
    LocalRefGuard dataRef(env, data);
    if (units == nullptr || data == nullptr) {
      // A failed allocation can leave a Java exception pending. It is cleared so that the caller
      // receives InternalError as an ordinary status instead of an exception.
      jni::ClearException(env);
      return StatusCode::InternalError;
    }
    // Both objects exist by now, which is why the writes come last: an earlier failure cannot
    // leave new units beside old data. The next successful read on the same object overwrites all
    // three.
    env->SetObjectField(self, fields.units, units);
    env->SetDoubleField(self, fields.timestampSec, signal.timestampSeconds);
    env->SetObjectField(self, fields.data, data);
    return 0;
  });
}

}  // namespace

extern "C" {

// Builds one exported reader from a method name, an expected type and a maker. The _1 in the
// symbol is JNI's escape for an underscore, so GetRaw is bound to the Java method JNI_GetRaw. Type
// and maker must belong together, since the maker trusts the type that ReadSignal asked for.
#define TARVANE_REPLAY_READER(Method, Type, Maker)                                                           \
  JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1##Method(JNIEnv* env, jobject self, \
                                                                               jstring name) {            \
    return ReadSignal("VeskReplayJNI.JNI_" #Method, env, self, name, UserDataType::Type, &Maker);           \
  }

// A new reader needs a line here and a native method of the same name, taking one String and
// returning int, in the Java class.
TARVANE_REPLAY_READER(GetRaw, Raw, NewRaw)
TARVANE_REPLAY_READER(GetBoolean, Boolean, NewBoolean)
TARVANE_REPLAY_READER(GetInteger, Integer, NewInteger)
TARVANE_REPLAY_READER(GetFloat, Float, NewFloat)
TARVANE_REPLAY_READER(GetDouble, Double, NewDouble)
TARVANE_REPLAY_READER(GetString, String, NewText)
TARVANE_REPLAY_READER(GetBooleanArray, BooleanArray, NewBooleanArray)
TARVANE_REPLAY_READER(GetIntegerArray, IntegerArray, NewIntegerArray)
TARVANE_REPLAY_READER(GetFloatArray, FloatArray, NewFloatArray)
TARVANE_REPLAY_READER(GetDoubleArray, DoubleArray, NewDoubleArray)

#undef TARVANE_REPLAY_READER

// Whether playback runs, waiting at most the time-out (whole ms, 0 to 65535).
JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1IsPlaying(JNIEnv*, jclass,
                                                                                 jdouble timeoutSeconds) {
  return jni::ToJboolean(c_qorv_tarvane6_platform_replay_is_running(qorv::tarvane6::utils::TimeoutMs(timeoutSeconds)));
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1LoadFile(JNIEnv* env, jclass, jstring path) {
  return GuardStatus("VeskReplayJNI.JNI_LoadFile", [&]() -> int32_t {
    // The converted path lives until the lambda returns, so the pointer given to the library is
    // valid for the duration of the call.
    const JavaUtf pathText(env, path);
    if (!pathText.Ok()) return StatusCode::InvalidParamValue;
    return c_qorv_tarvane6_platform_replay_load_file(pathText.c_str());
  });
}

// Java gets no status here, and the speed is passed on without a range check of its own.
JNIEXPORT void JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1SetSpeed(JNIEnv*, jclass, jdouble speed) {
  c_qorv_tarvane6_platform_replay_set_speed(speed);
}

// The step stays in seconds as a double, unlike the time-out of IsPlaying, which is converted to
// milliseconds first.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1StepTiming(JNIEnv*, jclass, jdouble seconds) {
  return c_qorv_tarvane6_platform_replay_step_timing(seconds);
}

JNIEXPORT void JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1CloseFile(JNIEnv*, jclass) {
  c_qorv_tarvane6_platform_replay_close_file();
}

JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1IsFileLoaded(JNIEnv*, jclass) {
  return jni::ToJboolean(c_qorv_tarvane6_platform_replay_is_file_loaded());
}

// Play, Pause and Stop hand the platform's status to Java unchanged; no text is converted, so they
// add no error code of their own.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1Play(JNIEnv*, jclass) {
  return c_qorv_tarvane6_platform_replay_play();
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1Pause(JNIEnv*, jclass) {
  return c_qorv_tarvane6_platform_replay_pause();
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_VeskReplayJNI_JNI_1Stop(JNIEnv*, jclass) {
  return c_qorv_tarvane6_platform_replay_stop();
}

}  // extern "C"
