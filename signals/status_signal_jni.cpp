// The field ids of StatusSignalJNI and its natives: a read of the object's own
// signal (JNI_RefreshSignal, JNI_WaitForSignal), a batch read of an array of
// objects (JNI_WaitForAll), the units text (JNI_GetUnits), and the update
// frequencies (the object's own signal, an array of objects, a whole device).
//
// Every read goes through c_qorv_tarvane6_get_signal into cleared results, so a
// signal whose status is negative reads as value 0.0. A native that needs a
// field id the class lacks, or a null bus name, answers InvalidParamValue
// (JNI_GetUnits: "") and touches no object.
#include "signals/status_signal_jni.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/export_guard.hpp"
#include "core/jni/jni_support.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::jni {
namespace {

using qorv::tarvane::StatusCode;

StatusSignalFieldIds g_fields;

// The network kinds of a units lookup: a description valid on either.
constexpr uint32_t kAnyNetwork = 3;

// The fields a read of the object's own signal reads and writes.
bool HasSingleReadFields(const StatusSignalFieldIds& f) {
  return f.network != nullptr && f.deviceHash != nullptr && f.spn != nullptr && f.unitsKey != nullptr &&
         f.value != nullptr && f.hwtimeStampSeconds != nullptr && f.swtimeStampSeconds != nullptr &&
         f.ecutimeStampSeconds != nullptr;
}

// The fields a batch read reads and writes of each element.
bool HasBatchReadFields(const StatusSignalFieldIds& f) {
  return f.deviceHash != nullptr && f.spn != nullptr && f.unitsKey != nullptr && f.value != nullptr &&
         f.hwtimeStampSeconds != nullptr && f.swtimeStampSeconds != nullptr && f.ecutimeStampSeconds != nullptr &&
         f.statusCode != nullptr;
}

SignalRequest RequestOf(JNIEnv* env, jobject signal) {
  return {static_cast<uint32_t>(env->GetIntField(signal, g_fields.deviceHash)),
          static_cast<uint32_t>(env->GetIntField(signal, g_fields.spn))};
}

void WriteResult(JNIEnv* env, jobject signal, const SignalResult& result) {
  env->SetDoubleField(signal, g_fields.value, result.value);
  env->SetIntField(signal, g_fields.unitsKey, static_cast<jint>(result.unitsKey));
  env->SetDoubleField(signal, g_fields.swtimeStampSeconds, result.swtimeStampSeconds);
  env->SetDoubleField(signal, g_fields.hwtimeStampSeconds, result.hwtimeStampSeconds);
  env->SetDoubleField(signal, g_fields.ecutimeStampSeconds, result.ecutimeStampSeconds);
}

// Reads the object's signal on the bus its "network" names and writes the
// result back; "statusCode" is left alone, the status is returned.
int32_t ReadOwnSignal(JNIEnv* env, jobject self, bool waitForUpdate, double timeoutSeconds) {
  if (!HasSingleReadFields(g_fields) || self == nullptr) return StatusCode::InvalidParamValue;
  const auto network = static_cast<jstring>(env->GetObjectField(self, g_fields.network));
  const LocalRefGuard networkRef(env, network);
  const JavaUtf bus(env, network);
  if (!bus.Ok()) return StatusCode::InvalidParamValue;
  const SignalRequest request = RequestOf(env, self);
  SignalResult result{};
  const int status = c_qorv_tarvane6_get_signal(1, &request, &result, bus.c_str(), waitForUpdate, timeoutSeconds);
  WriteResult(env, self, result);
  return status;
}

// The array's elements are fetched once to build the requests and once more
// to write the results, so that no more than one local reference is held at a
// time whatever the array's length. A null element refuses the whole batch
// before anything is read.
int32_t ReadAll(JNIEnv* env, jstring network, double timeoutSeconds, jobjectArray signals) {
  if (!HasBatchReadFields(g_fields) || signals == nullptr) return StatusCode::InvalidParamValue;
  const JavaUtf bus(env, network);
  if (!bus.Ok()) return StatusCode::InvalidParamValue;
  const jsize count = env->GetArrayLength(signals);
  std::vector<SignalRequest> requests(static_cast<size_t>(count));
  std::vector<SignalResult> results(static_cast<size_t>(count));
  for (jsize i = 0; i < count; ++i) {
    const jobject signal = env->GetObjectArrayElement(signals, i);
    if (ClearException(env) || signal == nullptr) return StatusCode::InvalidParamValue;
    const LocalRefGuard signalRef(env, signal);
    requests[static_cast<size_t>(i)] = RequestOf(env, signal);
  }
  const int status =
      c_qorv_tarvane6_get_signal(count, requests.data(), results.data(), bus.c_str(), true, timeoutSeconds);
  for (jsize i = 0; i < count; ++i) {
    const jobject signal = env->GetObjectArrayElement(signals, i);
    if (ClearException(env) || signal == nullptr) continue;  // emptied by another thread meanwhile
    const LocalRefGuard signalRef(env, signal);
    const SignalResult& result = results[static_cast<size_t>(i)];
    WriteResult(env, signal, result);
    env->SetIntField(signal, g_fields.statusCode, result.statusCode);
  }
  return status;
}

jstring UnitsOf(JNIEnv* env, jobject self) {
  SignalResult holder{};
  if (g_fields.spn != nullptr && self != nullptr) {
    c_qorv_tarvane6_get_rets(static_cast<uint32_t>(env->GetIntField(self, g_fields.spn)), kAnyNetwork, &holder);
  }
  return NewJavaString(env, holder.units != nullptr ? holder.units : "");
}

// The fields that name an object's signal for the update frequencies.
bool HasSignalRefFields(const StatusSignalFieldIds& f) {
  return f.network != nullptr && f.deviceHash != nullptr && f.spn != nullptr;
}

// The object's bus name, device hash and signal id; false (nothing read) for
// a null object, a class without those fields or a null "network". The bus
// name is copied, so no string is held past the call.
bool SignalRefOf(JNIEnv* env, jobject signal, std::string& network, int32_t& deviceHash, uint16_t& spn) {
  if (signal == nullptr || !HasSignalRefFields(g_fields)) return false;
  const auto name = static_cast<jstring>(env->GetObjectField(signal, g_fields.network));
  if (name == nullptr) return false;
  const LocalRefGuard nameRef(env, name);
  const JavaUtf bus(env, name);
  if (!bus.Ok()) return false;
  network.assign(bus.view());
  deviceHash = env->GetIntField(signal, g_fields.deviceHash);
  spn = static_cast<uint16_t>(env->GetIntField(signal, g_fields.spn));
  return true;
}

int32_t SetOwnFrequency(JNIEnv* env, jobject self, double frequencyHz, double timeoutSeconds) {
  std::string network;
  int32_t deviceHash = 0;
  uint16_t spn = 0;
  if (!SignalRefOf(env, self, network, deviceHash, spn)) return StatusCode::InvalidParamValue;
  return c_qorv_tarvane6_SetUpdateFrequency(0, network.c_str(), deviceHash, spn, frequencyHz, timeoutSeconds);
}

double OwnFrequency(JNIEnv* env, jobject self) {
  std::string network;
  int32_t deviceHash = 0;
  uint16_t spn = 0;
  if (!SignalRefOf(env, self, network, deviceHash, spn)) return 0.0;
  return c_qorv_tarvane6_GetUpdateFrequency(network.c_str(), deviceHash, spn);
}

// One SignalRef per element, in array order. A null array, a null element or
// an element without bus name refuses the whole list before anything is set.
int32_t SetAllFrequencies(JNIEnv* env, double frequencyHz, jobjectArray signals, double timeoutSeconds) {
  if (signals == nullptr) return StatusCode::InvalidParamValue;
  const jsize count = env->GetArrayLength(signals);
  std::vector<std::string> networks(static_cast<size_t>(count));
  std::vector<SignalRef> refs(static_cast<size_t>(count));
  for (jsize i = 0; i < count; ++i) {
    const jobject signal = env->GetObjectArrayElement(signals, i);
    if (ClearException(env)) return StatusCode::InvalidParamValue;
    const LocalRefGuard signalRef(env, signal);
    SignalRef& ref = refs[static_cast<size_t>(i)];
    if (!SignalRefOf(env, signal, networks[static_cast<size_t>(i)], ref.deviceHash, ref.spn)) {
      return StatusCode::InvalidParamValue;
    }
  }
  // The texts stay where they are once every element is read.
  for (size_t i = 0; i < refs.size(); ++i) refs[i].network = networks[i].c_str();
  return c_qorv_tarvane6_SetUpdateFrequencyForAll(0, refs.data(), refs.size(), frequencyHz, timeoutSeconds);
}

// A call on the device of the given bus name.
template <class Call>
int32_t OnDevice(JNIEnv* env, jstring network, Call call) {
  if (network == nullptr) return StatusCode::InvalidParamValue;
  const JavaUtf bus(env, network);
  if (!bus.Ok()) return StatusCode::InvalidParamValue;
  return call(bus.c_str());
}

}  // namespace

const StatusSignalFieldIds& StatusSignalFields() { return g_fields; }

void CacheStatusSignalFieldIds(JNIEnv* env, jclass type) {
  CacheFieldId(env, type, g_fields.network, "network", "Ljava/lang/String;");
  CacheFieldId(env, type, g_fields.deviceHash, "deviceHash", "I");
  CacheFieldId(env, type, g_fields.spn, "spn", "I");
  CacheFieldId(env, type, g_fields.unitsKey, "unitsKey", "I");
  CacheFieldId(env, type, g_fields.value, "value", "D");
  CacheFieldId(env, type, g_fields.hwtimeStampSeconds, "hwtimeStampSeconds", "D");
  CacheFieldId(env, type, g_fields.swtimeStampSeconds, "swtimeStampSeconds", "D");
  CacheFieldId(env, type, g_fields.ecutimeStampSeconds, "ecutimeStampSeconds", "D");
  CacheFieldId(env, type, g_fields.statusCode, "statusCode", "I");
}

}  // namespace qorv::tarvane6::jni

namespace jni = qorv::tarvane6::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1RefreshSignal(JNIEnv* env, jobject self,
                                                                                    jdouble timeoutSeconds) {
  return qorv::tarvane::GuardStatus("StatusSignalJNI.JNI_RefreshSignal",
                                    [&] { return jni::ReadOwnSignal(env, self, false, timeoutSeconds); });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1WaitForSignal(JNIEnv* env, jobject self,
                                                                                    jdouble timeoutSeconds) {
  return qorv::tarvane::GuardStatus("StatusSignalJNI.JNI_WaitForSignal",
                                    [&] { return jni::ReadOwnSignal(env, self, true, timeoutSeconds); });
}

// Every element is read on the bus given here; the elements' own "network"
// fields are not read.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1WaitForAll(JNIEnv* env, jobject,
                                                                                 jstring network,
                                                                                 jdouble timeoutSeconds,
                                                                                 jobjectArray signals) {
  return qorv::tarvane::GuardStatus("StatusSignalJNI.JNI_WaitForAll",
                                    [&] { return jni::ReadAll(env, network, timeoutSeconds, signals); });
}

// The units text of the object's "spn": "" for a signal without units and for
// an id the table lacks.
JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1GetUnits(JNIEnv* env, jobject self) {
  return qorv::tarvane::GuardValue("StatusSignalJNI.JNI_GetUnits", jstring{nullptr},
                                   [&] { return jni::UnitsOf(env, self); });
}

// The frequency that applies to the object's signal; 0.0 for an object
// without bus name.
JNIEXPORT jdouble JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1GetAppliedUpdateFrequency(JNIEnv* env,
                                                                                                jobject self) {
  return qorv::tarvane::GuardValue("StatusSignalJNI.JNI_GetAppliedUpdateFrequency", jdouble{0.0},
                                   [&] { return jni::OwnFrequency(env, self); });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1SetUpdateFrequency(JNIEnv* env, jobject self,
                                                                                         jdouble frequencyHz,
                                                                                         jdouble timeoutSeconds) {
  return qorv::tarvane::GuardStatus("StatusSignalJNI.JNI_SetUpdateFrequency",
                                    [&] { return jni::SetOwnFrequency(env, self, frequencyHz, timeoutSeconds); });
}

// Each element's own "network", "deviceHash" and "spn" name its signal.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1SetUpdateFrequencyForAll(
    JNIEnv* env, jclass, jdouble frequencyHz, jobjectArray signals, jdouble timeoutSeconds) {
  return qorv::tarvane::GuardStatus("StatusSignalJNI.JNI_SetUpdateFrequencyForAll", [&] {
    return jni::SetAllFrequencies(env, frequencyHz, signals, timeoutSeconds);
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1OptimizeUpdateFrequencies(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jdouble frequencyHz, jdouble timeoutSeconds) {
  return qorv::tarvane::GuardStatus("StatusSignalJNI.JNI_OptimizeUpdateFrequencies", [&] {
    return jni::OnDevice(env, network, [&](const char* bus) {
      return c_qorv_tarvane6_OptimizeUpdateFrequencies(0, bus, deviceHash, frequencyHz, timeoutSeconds);
    });
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_StatusSignalJNI_JNI_1ResetUpdateFrequencies(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jdouble timeoutSeconds) {
  return qorv::tarvane::GuardStatus("StatusSignalJNI.JNI_ResetUpdateFrequencies", [&] {
    return jni::OnDevice(env, network, [&](const char* bus) {
      return c_qorv_tarvane6_ResetUpdateFrequencies(0, bus, deviceHash, timeoutSeconds);
    });
  });
}

}  // extern "C"
