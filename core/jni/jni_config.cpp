// Java-native methods of device configs (ConfigJNI) and of the conditional
// config apply (ControlConfigJNI). Config texts are passed with their length
// in bytes, so a text with characters beyond ASCII reaches the callee whole.
#include <jni.h>

#include <limits>

#include "core/export_guard.hpp"
#include "core/jni/jni_fields.hpp"
#include "core/jni/jni_support.hpp"
#include "tarvane/configs.h"
#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"

namespace {

namespace jni = qorv::tarvane6::jni;
using jni::JavaUtf;
using jni::LocalRefGuard;
using qorv::tarvane::GuardStatus;
using qorv::tarvane::GuardValue;
using qorv::tarvane::StatusCode;

// The value of the id in the text; `fallback` when it cannot be read.
template <class T, class Reader>
T Deserialize(const char* where, JNIEnv* env, jint signalId, jstring text, T fallback, Reader read) {
  // The fallback is used twice: the body returns it for an unusable text or a failed read, and the
  // guard receives it as its own answer. Java therefore cannot tell a fallback from a stored value
  // that happens to equal it.
  return GuardValue(where, fallback, [&]() -> T {
    const JavaUtf bytes(env, text);
    if (!bytes.Ok()) return fallback;
    // Starting from the fallback keeps the value defined even if the reader writes nothing. With a
    // non-zero status the fallback is returned instead of value, so whatever a failing reader left
    // there is dropped.
    T value = fallback;
    if (read(signalId, bytes.c_str(), static_cast<uint32_t>(bytes.size()), &value) != 0) return fallback;
    return value;
  });
}

// A Java string of the library's text ("" when none came back); the
// library's copy is freed.
jstring TakeText(JNIEnv* env, char*& text) {
  // The Java string must be made before the free because it is built from the library's buffer.
  // The buffer is released even when no Java string could be made. The parameter is a reference so
  // that the free function gets the address of the caller's own pointer.
  const jstring result = jni::NewJavaString(env, text != nullptr ? text : "");
  c_qorv_tarvane6_free_memory(&text);
  return result;
}

// The config line for a value, "" when none came back.
template <class T, class Writer>
jstring Serialize(const char* where, JNIEnv* env, jint signalId, T value, Writer write) {
  // Java can see two different answers without a config line: the guard's null, and the "" that
  // TakeText makes when the writer left text null.
  return GuardValue(where, jstring{nullptr}, [&] {
    char* text = nullptr;
    // The writer's result is not looked at; whether text is still null afterwards decides the
    // outcome.
    write(signalId, value, &text);
    return TakeText(env, text);
  });
}

}  // namespace

extern "C" {

// --- com.qorv.tarvane6.configs.jni.ConfigJNI ---

JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_Deserializeboolean(JNIEnv* env, jclass,
                                                                                          jint signalId,
                                                                                          jstring text) {
  // The literal false makes T bool, so the reader gets a bool* to write to. The conversion to
  // jboolean happens afterwards, outside the template.
  const bool value =
      Deserialize("ConfigJNI.Deserializeboolean", env, signalId, text, false, &c_qorv_tarvane6_deserialize_bool);
  return jni::ToJboolean(value);
}

JNIEXPORT jdouble JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_Deserializedouble(JNIEnv* env, jclass,
                                                                                        jint signalId,
                                                                                        jstring text) {
  // The fallback must stay 0.0: a plain 0 would make T int, and the reader would then be handed an
  // int* instead of a double*.
  return Deserialize("ConfigJNI.Deserializedouble", env, signalId, text, 0.0, &c_qorv_tarvane6_deserialize_double);
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_Deserializeint(JNIEnv* env, jclass,
                                                                                  jint signalId, jstring text) {
  // A result of 0 means either a stored 0 or a text that could not be read.
  return Deserialize("ConfigJNI.Deserializeint", env, signalId, text, 0, &c_qorv_tarvane6_deserialize_int);
}

// Reads the device's configs; a text that came back goes into serializedString.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_GetConfigs(JNIEnv* env, jobject self,
                                                                              jstring bus, jint deviceHash,
                                                                              jdouble timeoutSeconds) {
  return GuardStatus("ConfigJNI.GetConfigs", [&]() -> int32_t {
    // This method works on the instance (jobject self), unlike the static serializers here,
    // because its text result travels through a field while the return value carries the status.
    const jfieldID field = jni::g_configFields.serializedString;
    if (field == nullptr) return StatusCode::InternalError;
    const JavaUtf busText(env, bus);
    if (!busText.Ok()) return StatusCode::InvalidParamValue;
    char* text = nullptr;
    const int32_t status = c_qorv_tarvane6_get_configs(0, busText.c_str(), deviceHash, timeoutSeconds, &text, false);
    // Without a text the field keeps its earlier content, so the caller has to look at the status
    // before using it. There is nothing to free on this path.
    if (text == nullptr) return status;
    const jstring configs = TakeText(env, text);
    // The library did deliver a text here but no Java string could be made of it, so InternalError
    // replaces the library's status, even a 0.
    if (configs == nullptr) return StatusCode::InternalError;
    LocalRefGuard configsRef(env, configs);
    // A text is stored whatever the status is, so a failed read that still produced one updates
    // the field and returns its error code. The field then keeps the string alive, and the guard
    // can drop the local reference.
    env->SetObjectField(self, field, configs);
    return status;
  });
}

JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_Serializeboolean(JNIEnv* env, jclass,
                                                                                       jint signalId,
                                                                                       jboolean value) {
  // Comparing with JNI_TRUE turns the 8-bit jboolean into a bool; 1 gives true and 0 gives false.
  return Serialize("ConfigJNI.Serializeboolean", env, signalId, value == JNI_TRUE, &c_qorv_tarvane6_serialize_bool);
}

JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_Serializedouble(JNIEnv* env, jclass,
                                                                                      jint signalId,
                                                                                      jdouble value) {
  return Serialize("ConfigJNI.Serializedouble", env, signalId, static_cast<double>(value),
                   &c_qorv_tarvane6_serialize_double);
}

JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_Serializeint(JNIEnv* env, jclass,
                                                                                   jint signalId, jint value) {
  // The cast fixes T as int on platforms where jint is another type, such as long on Windows.
  return Serialize("ConfigJNI.Serializeint", env, signalId, static_cast<int>(value), &c_qorv_tarvane6_serialize_int);
}

// Applies the object's serializedString; -1002 while it is null.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_configs_jni_ConfigJNI_SetConfigs(JNIEnv* env, jobject self,
                                                                              jstring bus, jint deviceHash,
                                                                              jdouble timeoutSeconds,
                                                                              jboolean option1, jboolean option2) {
  return GuardStatus("ConfigJNI.SetConfigs", [&]() -> int32_t {
    const jfieldID field = jni::g_configFields.serializedString;
    if (field == nullptr) return StatusCode::InternalError;
    // GetObjectField hands out a new local reference, or null for a null field. Its guard is
    // declared before configText, so by reverse destruction the reference outlives the text read
    // from it.
    const auto configs = static_cast<jstring>(env->GetObjectField(self, field));
    LocalRefGuard configsRef(env, configs);
    const JavaUtf configText(env, configs);
    const JavaUtf busText(env, bus);
    // An unusable bus and an unusable config text give the same code, and neither reaches the
    // library.
    if (!configText.Ok() || !busText.Ok()) return StatusCode::InvalidParamValue;
    return c_qorv_tarvane6_set_configs(0, busText.c_str(), deviceHash, timeoutSeconds, configText.c_str(),
                                       static_cast<uint32_t>(configText.size()), option1 == JNI_TRUE,
                                       option2 == JNI_TRUE, false);
  });
}

// --- com.qorv.tarvane6.jni.ControlConfigJNI ---

// Applies the config text when `apply` is true; 0 otherwise.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_jni_ControlConfigJNI_JNI_1RequestConfigApply(
    JNIEnv* env, jclass, jstring bus, jint deviceHash, jdouble timeoutSeconds, jstring config, jboolean apply) {
  return GuardStatus("ControlConfigJNI.JNI_RequestConfigApply", [&]() -> int32_t {
    // The arguments are checked before apply plays any part, so a null bus or config gives
    // InvalidParamValue even when apply is false.
    if (bus == nullptr || config == nullptr) return StatusCode::InvalidParamValue;
    const JavaUtf busText(env, bus);
    const JavaUtf configText(env, config);
    if (!busText.Ok() || !configText.Ok()) return StatusCode::InvalidParamValue;
    // The length goes to the callee as an int. A text of 2147483647 bytes still passes; one byte
    // more would no longer fit and could arrive as a negative length, so it is refused here.
    if (configText.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      return StatusCode::InvalidParamValue;
    }
    // The choice made by apply is left to the callee: this method calls it in both cases and
    // returns its status.
    return c_qorv_tarvane6_requestConfigApply(busText.c_str(), deviceHash, timeoutSeconds, configText.c_str(),
                                              static_cast<int>(configText.size()), apply == JNI_TRUE);
  });
}

}  // extern "C"
