#include "control/orchestra/orchestra_jni.hpp"

#include "core/jni/jni_support.hpp"

namespace qorv::tarvane6::jni {
namespace {

jfieldID g_idField = nullptr;

}  // namespace

jfieldID OrchestraIdField() { return g_idField; }

void OrchestraJNI_CacheFieldIds(JNIEnv* env, jclass type) { CacheFieldId(env, type, g_idField, "id", "I"); }

}  // namespace qorv::tarvane6::jni
