// The field of com/qorv/tarvane6/jni/OrchestraJNI that holds the orchestra
// instance's id. Filled by JNI_OnLoad; null when the class lacks it.
#pragma once

#include <jni.h>

namespace qorv::tarvane6::jni {

jfieldID OrchestraIdField();

// Looks the field "id" up while it is still unset.
void OrchestraJNI_CacheFieldIds(JNIEnv* env, jclass type);

}  // namespace qorv::tarvane6::jni
