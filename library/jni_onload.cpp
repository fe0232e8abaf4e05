// JNI_OnLoad: the Java VM calls it when it loads the library; it fills the
// field-id caches of the native methods before any of them can run.
#include <jni.h>

#include <cstdio>

#include "control/orchestra/orchestra_jni.hpp"
#include "core/export_guard.hpp"
#include "core/jni/jni_fields.hpp"
#include "core/jni/jni_support.hpp"
#include "signals/status_signal_jni.hpp"

namespace qorv::tarvane6::jni {

ConfigJniFields g_configFields;
CanBusJniFields g_canBusFields;
ReplayJniFields g_replayFields;

void CacheConfigFieldIds(JNIEnv* env, jclass type) {
  CacheFieldId(env, type, g_configFields.serializedString, "serializedString", "Ljava/lang/String;");
}

void CacheCanBusFieldIds(JNIEnv* env, jclass type) {
  CacheFieldId(env, type, g_canBusFields.busUtilization, "busUtilization", "F");
  CacheFieldId(env, type, g_canBusFields.busOffCount, "busOffCount", "I");
  CacheFieldId(env, type, g_canBusFields.txFullCount, "txFullCount", "I");
  CacheFieldId(env, type, g_canBusFields.rec, "rec", "I");
  CacheFieldId(env, type, g_canBusFields.tec, "tec", "I");
}

namespace {

// A box class held for the life of the process, and its constructor.
void CacheBox(JNIEnv* env, BoxClass& box, const char* path, const char* initSignature) {
  if (box.type != nullptr) return;
  const jclass local = env->FindClass(path);
  if (local == nullptr) {
    ClearException(env);
    return;
  }
  LocalRefGuard localRef(env, local);
  const jmethodID init = env->GetMethodID(local, "<init>", initSignature);
  if (init == nullptr) {
    ClearException(env);
    return;
  }
  box.type = static_cast<jclass>(env->NewGlobalRef(local));
  if (box.type == nullptr) {
    ClearException(env);
    return;
  }
  box.init = init;
}

}  // namespace

void CacheReplayFieldIds(JNIEnv* env, jclass type) {
  CacheFieldId(env, type, g_replayFields.units, "units", "Ljava/lang/String;");
  CacheFieldId(env, type, g_replayFields.timestampSec, "timestampSec", "D");
  CacheFieldId(env, type, g_replayFields.data, "data", "Ljava/lang/Object;");
  CacheBox(env, g_replayFields.boolean, "java/lang/Boolean", "(Z)V");
  CacheBox(env, g_replayFields.integer, "java/lang/Long", "(J)V");
  CacheBox(env, g_replayFields.real, "java/lang/Float", "(F)V");
  CacheBox(env, g_replayFields.doubleBox, "java/lang/Double", "(D)V");
}

namespace {

struct CachedClass {
  const char* path;
  void (*cache)(JNIEnv*, jclass);
};

// Looked up in this order; each class's entries are filled before the next
// class is looked up.
constexpr CachedClass kCachedClasses[] = {
    {"com/qorv/tarvane6/configs/jni/ConfigJNI", &CacheConfigFieldIds},
    {"com/qorv/tarvane6/jni/StatusSignalJNI", &CacheStatusSignalFieldIds},
    {"com/qorv/tarvane6/jni/OrchestraJNI", &OrchestraJNI_CacheFieldIds},
    {"com/qorv/tarvane6/jni/CANBusJNI", &CacheCanBusFieldIds},
    {"com/qorv/tarvane6/jni/VeskReplayJNI", &CacheReplayFieldIds},
};

jint OnLoad(JavaVM* vm) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || env == nullptr) return -1;
  for (const CachedClass& cached : kCachedClasses) {
    const jclass type = env->FindClass(cached.path);
    if (type == nullptr) {
      // No exception is left to the VM: it refuses the library with an
      // UnsatisfiedLinkError of its own.
      ClearException(env);
      std::fprintf(stderr, "could not load class %s\n", cached.path);
      std::fflush(stderr);
      return -1;
    }
    LocalRefGuard typeRef(env, type);
    cached.cache(env, type);
  }
  return JNI_VERSION_1_6;
}

}  // namespace

}  // namespace qorv::tarvane6::jni

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  return qorv::tarvane::GuardValue("JNI_OnLoad", jint{-1}, [vm] { return qorv::tarvane6::jni::OnLoad(vm); });
}
