// The field ids (and box classes) through which the core's Java-native
// methods write results into Java objects. Filled by JNI_OnLoad before any
// native method can run, read-only afterwards. An entry the Java class lacks
// stays null; the methods that need it then answer InternalError.
#pragma once

#include <jni.h>

namespace qorv::tarvane6::jni {

// com/qorv/tarvane6/configs/jni/ConfigJNI
struct ConfigJniFields {
  jfieldID serializedString = nullptr;
};

// com/qorv/tarvane6/jni/CANBusJNI
struct CanBusJniFields {
  jfieldID busUtilization = nullptr;
  jfieldID busOffCount = nullptr;
  jfieldID txFullCount = nullptr;
  jfieldID rec = nullptr;
  jfieldID tec = nullptr;
};

// A box class (global reference) and its one-value constructor.
struct BoxClass {
  jclass type = nullptr;
  jmethodID init = nullptr;
};

// com/qorv/tarvane6/jni/VeskReplayJNI, and the boxes of its scalar values.
struct ReplayJniFields {
  jfieldID units = nullptr;
  jfieldID timestampSec = nullptr;
  jfieldID data = nullptr;
  BoxClass boolean;
  BoxClass integer;  // java/lang/Long
  BoxClass real;     // java/lang/Float
  BoxClass doubleBox;
};

extern ConfigJniFields g_configFields;
extern CanBusJniFields g_canBusFields;
extern ReplayJniFields g_replayFields;

void CacheConfigFieldIds(JNIEnv* env, jclass type);
void CacheCanBusFieldIds(JNIEnv* env, jclass type);
void CacheReplayFieldIds(JNIEnv* env, jclass type);

}  // namespace qorv::tarvane6::jni
