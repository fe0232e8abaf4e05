// The field ids of StatusSignalJNI and its status-read natives: a read of the
// object's own signal (JNI_RefreshSignal, JNI_WaitForSignal), a batch read of
// an array of objects (JNI_WaitForAll) and the units text (JNI_GetUnits).
//
// Every read goes through c_qorv_tarvane6_get_signal into cleared results, so a
// signal whose status is negative reads as value 0.0. A native that needs a
// field id the class lacks, or a null bus name, answers InvalidParamValue
// (JNI_GetUnits: "") and touches no object.
#include "signals/status_signal_jni.hpp"

#include <cstdint>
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

}  // extern "C"
