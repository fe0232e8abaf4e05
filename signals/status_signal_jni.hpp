// The fields of com/qorv/tarvane6/jni/StatusSignalJNI through which status
// reads are written back into the Java object. Filled by JNI_OnLoad; an entry
// the class lacks stays null.
#pragma once

#include <jni.h>

namespace qorv::tarvane6::jni {

struct StatusSignalFieldIds {
  jfieldID network = nullptr;             // String
  jfieldID deviceHash = nullptr;          // int
  jfieldID spn = nullptr;                 // int
  jfieldID unitsKey = nullptr;            // int
  jfieldID value = nullptr;               // double
  jfieldID hwtimeStampSeconds = nullptr;  // double
  jfieldID swtimeStampSeconds = nullptr;  // double
  jfieldID ecutimeStampSeconds = nullptr; // double
  jfieldID statusCode = nullptr;          // int
};

const StatusSignalFieldIds& StatusSignalFields();

// Looks up each field id that is still unset.
void CacheStatusSignalFieldIds(JNIEnv* env, jclass type);

}  // namespace qorv::tarvane6::jni
