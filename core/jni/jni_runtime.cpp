// Java-native methods of the enable feed (UnmanagedJNI), the clocks and build
// identity (UtilsJNI), device hashes (HardwareJNI), error reports
// (ErrorReportingJNI) and the simulation calls of the platform object
// (PlatformJNI).
#include <jni.h>

#include <string>

#include "core/export_guard.hpp"
#include "core/jni/jni_support.hpp"
#include "tarvane/diagnostics.h"
#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/runtime.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"
#include "tarvane/unmanaged.hpp"
#include "tarvane/utils.hpp"

namespace {

namespace jni = qorv::tarvane6::jni;
namespace unmanaged = qorv::tarvane::unmanaged;
namespace utils = qorv::tarvane6::utils;
using jni::JavaUtf;
using jni::ToJboolean;
using qorv::tarvane::GuardStatus;
using qorv::tarvane::GuardValue;
using qorv::tarvane::GuardVoid;
using qorv::tarvane::StatusCode;

}  // namespace

extern "C" {

// --- com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI ---

JNIEXPORT void JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1FeedEnable(JNIEnv*, jclass,
                                                                                          jint timeoutMs) {
  // The time-out is a whole number of milliseconds, while the config and replay methods take
  // theirs in seconds as a double.
  unmanaged::FeedEnable(timeoutMs);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1GetApiCompliancy(JNIEnv*, jclass) {
  return unmanaged::GetApiCompliancy();
}

// The result is the enable state at the moment of the call; nothing is cached here.
JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1GetEnableState(JNIEnv*, jclass) {
  return ToJboolean(unmanaged::GetEnableState());
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1GetTarvaneVersion(JNIEnv*, jclass) {
  return unmanaged::GetTarvaneVersion();
}

JNIEXPORT void JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1LoadTarvane(JNIEnv*, jclass) {
  unmanaged::LoadTarvane();
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1SetTarvaneDiagnosticsStartTime(
    JNIEnv*, jclass, jdouble seconds) {
  // The seconds go through unconverted, and the function's result is returned as it is.
  return c_Tarvane_Diagnostics_SetSecondsToStart(seconds);
}

// The I/O-control calls do nothing. Their Java arguments are never read, so
// they are not declared: the caller passes and removes them.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1IoControl(JNIEnv*, jclass) {
  // Callers always see 0, the value that stands for success elsewhere in these methods.
  return 0;
}

// The empty body still has a purpose: without an exported symbol, the first Java call of this
// native method would throw UnsatisfiedLinkError.
JNIEXPORT void JNICALL Java_com_qorv_tarvane6_unmanaged_jni_UnmanagedJNI_JNI_1IoControlArray(JNIEnv*, jclass) {}

// --- com.qorv.tarvane6.jni.UtilsJNI ---

JNIEXPORT jdouble JNICALL Java_com_qorv_tarvane6_jni_UtilsJNI_getCurrentTimeSeconds(JNIEnv*, jclass) {
  return utils::GetCurrentTimeSeconds();
}

JNIEXPORT jdouble JNICALL Java_com_qorv_tarvane6_jni_UtilsJNI_getSystemTimeSeconds(JNIEnv*, jclass) {
  return utils::GetSystemTimeSeconds();
}

JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_jni_UtilsJNI_isSimulation(JNIEnv*, jclass) {
  // The C function answers with a number, and any non-zero one counts as true.
  return ToJboolean(c_qorv_tarvane6_is_simulation() != 0);
}

JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_jni_UtilsJNI_isReplay(JNIEnv*, jclass) {
  return ToJboolean(c_qorv_tarvane6_is_replay() != 0);
}

// --- com.qorv.tarvane6.jni.HardwareJNI ---

// The device hash; 0 when the model is unknown (or a text is null).
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_HardwareJNI_getDeviceHash(JNIEnv* env, jclass, jint deviceId,
                                                                           jstring model, jstring bus) {
  return GuardValue("HardwareJNI.getDeviceHash", jint{0}, [&]() -> jint {
    const JavaUtf modelText(env, model);
    const JavaUtf busText(env, bus);
    // Both texts are required, so a missing bus also gives 0, even with a valid model.
    if (!modelText.Ok() || !busText.Ok()) return 0;
    uint32_t hash = 0;
    // A non-zero status discards hash, even if the encoder had already written to it.
    if (c_qorv_tarvane6_encode_device(deviceId, modelText.c_str(), busText.c_str(), &hash) != 0) return 0;
    // The cast keeps the 32 bits and changes how Java reads them: 0xFFFFFFFF becomes -1. A caller
    // should therefore compare with 0 to detect failure, not test for a positive number. The same
    // signed form is what the config methods take as deviceHash.
    return static_cast<jint>(hash);
  });
}

// --- com.qorv.tarvane6.jni.ErrorReportingJNI ---

// Reports the code's description at the location, with the caller's Java
// stack. A null location reports nothing.
JNIEXPORT void JNICALL Java_com_qorv_tarvane6_jni_ErrorReportingJNI_reportStatusCode(JNIEnv* env, jclass,
                                                                                    jint code, jstring location) {
  GuardVoid("ErrorReportingJNI.reportStatusCode", [&] {
    const JavaUtf locationText(env, location);
    // Leaving before the stack is collected saves that work when nothing will be reported.
    if (!locationText.Ok()) return;
    // The stack is kept in a named string because the report call below needs its characters until
    // it returns.
    const std::string stack = jni::GetJavaStackTrace(env);
    // The first argument depends on the sign of the code: -1002 passes 1, while 0 and positive
    // codes such as 5 pass 0. The temporary StatusCode lives until the end of the whole call
    // expression, so a description that points into it would stay valid for the report.
    c_qorv_tarvane_report_error(code < 0 ? 1 : 0, code, 0, StatusCode(code).GetDescription(), locationText.c_str(),
                                stack.c_str());
  });
}

// --- com.qorv.tarvane6.jni.PlatformJNI ---

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_PlatformJNI_JNI_1ReportLegacySwerve(JNIEnv*, jclass) {
  // The arguments are fixed and nothing comes from Java. The report's result is not examined, so
  // the body itself answers 0 whenever the call returns.
  return GuardStatus("PlatformJNI.JNI_ReportLegacySwerve", [] {
    qorv::tarvane::platform::ZRC_Report(13, 1, "", 1, 0, nullptr);
    return 0;
  });
}

// The simulation calls below name their device by the same pair of type and id. Neither is checked
// here; the platform's status tells whether the pair was accepted.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_PlatformJNI_JNI_1SimCreate(JNIEnv*, jclass, jint type, jint id) {
  return c_qorv_tarvane6_platform_sim_create(type, id);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_PlatformJNI_JNI_1SimDestroy(JNIEnv*, jclass, jint type, jint id) {
  return c_qorv_tarvane6_platform_sim_destroy(type, id);
}

// Returns what the platform reports for this pair without interpreting it.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_PlatformJNI_JNI_1SimGetLastError(JNIEnv*, jclass, jint type,
                                                                                 jint id) {
  return c_qorv_tarvane6_platform_sim_get_last_error(type, id);
}

// The value, 0.0 when it cannot be read (the status is not reported).
JNIEXPORT jdouble JNICALL Java_com_qorv_tarvane6_jni_PlatformJNI_JNI_1SimGetPhysicsValue(JNIEnv* env, jclass,
                                                                                       jint type, jint id,
                                                                                       jstring name) {
  return GuardValue("PlatformJNI.JNI_SimGetPhysicsValue", jdouble{0.0}, [&]() -> jdouble {
    const JavaUtf nameText(env, name);
    if (!nameText.Ok()) return 0.0;
    // Set to 0.0 beforehand so that the result is defined when the platform writes nothing. Since
    // the status is dropped, a returned 0.0 can be a real reading or a failed one, and Java cannot
    // tell them apart.
    double value = 0.0;
    c_qorv_tarvane6_platform_sim_get_physics_value(type, id, nameText.c_str(), &value);
    return value;
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_PlatformJNI_JNI_1SimSetPhysicsInput(JNIEnv* env, jclass, jint type,
                                                                                    jint id, jstring name,
                                                                                    jdouble value) {
  return GuardStatus("PlatformJNI.JNI_SimSetPhysicsInput", [&]() -> int32_t {
    const JavaUtf nameText(env, name);
    // In contrast to the getter, which answers 0.0, an unusable name is visible to the caller here
    // as InvalidParamValue. Otherwise the platform's own status comes back.
    if (!nameText.Ok()) return StatusCode::InvalidParamValue;
    return c_qorv_tarvane6_platform_sim_set_physics_input(type, id, nameText.c_str(), value);
  });
}

// Takes no type or id: the request covers every simulated device instead of one pair.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_PlatformJNI_JNI_1SimDestroyAll(JNIEnv*, jclass) {
  return c_qorv_tarvane6_platform_sim_destroy_all();
}

}  // extern "C"
