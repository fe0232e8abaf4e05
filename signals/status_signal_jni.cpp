#include "signals/status_signal_jni.hpp"

#include "core/jni/jni_support.hpp"

namespace qorv::tarvane6::jni {
namespace {

StatusSignalFieldIds g_fields;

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
