// The field id of OrchestraJNI's "id" and its natives: instance methods of the
// Java orchestra object, which keeps its orchestra's id in "id" (only the low
// 16 bits count). Each reads "id", calls the C export of the same name and
// returns its status. A class without "id" and a null Java string give
// InvalidParamValue (JNI_GetCurrentTime 0.0, JNI_IsPlaying false) and nothing
// is called or written.
#include "control/orchestra/orchestra_jni.hpp"

#include <cstdint>

#include "core/export_guard.hpp"
#include "core/jni/jni_support.hpp"
#include "tarvane/orchestra.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::jni {
namespace {

using qorv::tarvane::GuardStatus;
using qorv::tarvane::StatusCode;

jfieldID g_idField = nullptr;

// Runs `call` (int id -> status) on the receiver's id.
template <class Call>
jint OnOrchestra(const char* where, JNIEnv* env, jobject self, Call&& call) {
  return GuardStatus(where, [&]() -> int32_t {
    if (g_idField == nullptr || self == nullptr) return StatusCode::InvalidParamValue;
    return call(env->GetIntField(self, g_idField));
  });
}

// The same with the text of a Java string.
template <class Call>
jint OnOrchestraWithText(const char* where, JNIEnv* env, jobject self, jstring text, Call&& call) {
  return OnOrchestra(where, env, self, [&](jint id) -> int32_t {
    const JavaUtf bytes(env, text);
    if (!bytes.Ok()) return StatusCode::InvalidParamValue;
    return call(id, bytes.c_str());
  });
}

}  // namespace

jfieldID OrchestraIdField() { return g_idField; }

void OrchestraJNI_CacheFieldIds(JNIEnv* env, jclass type) { CacheFieldId(env, type, g_idField, "id", "I"); }

}  // namespace qorv::tarvane6::jni

namespace jni = qorv::tarvane6::jni;

extern "C" {

// Stores the new orchestra's id in "id"; 0 when the creation failed.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1Create(JNIEnv* env, jobject self) {
  return qorv::tarvane::GuardStatus("OrchestraJNI.JNI_Create", [&]() -> int32_t {
    const jfieldID idField = jni::OrchestraIdField();
    if (idField == nullptr || self == nullptr) return qorv::tarvane::StatusCode::InvalidParamValue;
    uint16_t id = 0;
    const int status = c_qorv_tarvane6_orchestra_Create(&id);
    env->SetIntField(self, idField, id);
    return status;
  });
}

// "id" is 0 afterwards, whatever the status.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1Close(JNIEnv* env, jobject self) {
  return jni::OnOrchestra("OrchestraJNI.JNI_Close", env, self, [&](jint id) {
    const int status = c_qorv_tarvane6_orchestra_Close(id);
    env->SetIntField(self, jni::OrchestraIdField(), 0);
    return status;
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1AddDevice(JNIEnv* env, jobject self, jstring bus,
                                                                             jint deviceHash) {
  return jni::OnOrchestraWithText("OrchestraJNI.JNI_AddDevice", env, self, bus, [&](jint id, const char* text) {
    return c_qorv_tarvane6_orchestra_AddDevice(id, text, deviceHash);
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1AddDeviceWithTrack(JNIEnv* env, jobject self,
                                                                                      jstring bus, jint deviceHash,
                                                                                      jint track) {
  return jni::OnOrchestraWithText("OrchestraJNI.JNI_AddDeviceWithTrack", env, self, bus,
                                  [&](jint id, const char* text) {
                                    return c_qorv_tarvane6_orchestra_AddDeviceWithTrack(id, text, deviceHash, track);
                                  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1ClearDevices(JNIEnv* env, jobject self) {
  return jni::OnOrchestra("OrchestraJNI.JNI_ClearDevices", env, self,
                          [](jint id) { return c_qorv_tarvane6_orchestra_ClearDevices(id); });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1LoadMusic(JNIEnv* env, jobject self,
                                                                             jstring path) {
  return jni::OnOrchestraWithText("OrchestraJNI.JNI_LoadMusic", env, self, path, [](jint id, const char* text) {
    return c_qorv_tarvane6_orchestra_LoadMusic(id, text);
  });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1Play(JNIEnv* env, jobject self) {
  return jni::OnOrchestra("OrchestraJNI.JNI_Play", env, self, [](jint id) { return c_qorv_tarvane6_orchestra_Play(id); });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1Pause(JNIEnv* env, jobject self) {
  return jni::OnOrchestra("OrchestraJNI.JNI_Pause", env, self,
                          [](jint id) { return c_qorv_tarvane6_orchestra_Pause(id); });
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1Stop(JNIEnv* env, jobject self) {
  return jni::OnOrchestra("OrchestraJNI.JNI_Stop", env, self, [](jint id) { return c_qorv_tarvane6_orchestra_Stop(id); });
}

// The play time in seconds; 0.0 for an unknown id.
JNIEXPORT jdouble JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1GetCurrentTime(JNIEnv* env, jobject self) {
  double seconds = 0.0;
  jni::OnOrchestra("OrchestraJNI.JNI_GetCurrentTime", env, self,
                   [&](jint id) { return c_qorv_tarvane6_orchestra_GetCurrentTime(id, &seconds); });
  return seconds;
}

// False for an unknown id.
JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_jni_OrchestraJNI_JNI_1IsPlaying(JNIEnv* env, jobject self) {
  int playing = 0;
  jni::OnOrchestra("OrchestraJNI.JNI_IsPlaying", env, self,
                   [&](jint id) { return c_qorv_tarvane6_orchestra_IsPlaying(id, &playing); });
  return jni::ToJboolean(playing != 0);
}

}  // extern "C"
