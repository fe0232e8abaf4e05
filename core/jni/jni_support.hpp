// Helpers of the Java-native methods: scoped strings, arrays and local
// references, Java strings made from outside bytes, field-id lookups and the
// caller's Java stack.
//
// Rules every native method keeps: a null Java string or array gives
// InvalidParamValue (or the method's neutral value) and nothing is touched; no
// Java exception is left pending when the method returns.
#pragma once

#include <jni.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qorv::tarvane6::jni {

// Deletes a local reference, when not null, at the end of its scope.
class LocalRefGuard {
 public:
  LocalRefGuard(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~LocalRefGuard() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRefGuard(const LocalRefGuard&) = delete;
  LocalRefGuard& operator=(const LocalRefGuard&) = delete;

 private:
  JNIEnv* env_;
  jobject ref_;
};

// The modified UTF-8 bytes of a Java string, released at the end of the scope.
// Not Ok() for a null string (or when the VM could not give the bytes).
class JavaUtf {
 public:
  JavaUtf(JNIEnv* env, jstring text);
  ~JavaUtf();
  JavaUtf(const JavaUtf&) = delete;
  JavaUtf& operator=(const JavaUtf&) = delete;

  bool Ok() const { return chars_ != nullptr; }
  // NUL-terminated; the text holds no NUL of its own.
  const char* c_str() const { return chars_; }
  // Bytes, not characters.
  size_t size() const { return size_; }
  std::string_view view() const { return {chars_, size_}; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_ = nullptr;
  size_t size_ = 0;
};

// The elements of a primitive Java array, released without copying back.
template <class Array>
struct ArrayAccess;

#define TARVANE_JNI_ARRAY_ACCESS(ArrayType, ElementType, Name)                                   \
  template <>                                                                                     \
  struct ArrayAccess<ArrayType> {                                                                 \
    using Element = ElementType;                                                                  \
    static Element* Get(JNIEnv* env, ArrayType array) { return env->Get##Name##ArrayElements(array, nullptr); } \
    static void Release(JNIEnv* env, ArrayType array, Element* elements) {                        \
      env->Release##Name##ArrayElements(array, elements, JNI_ABORT);                              \
    }                                                                                             \
  };
TARVANE_JNI_ARRAY_ACCESS(jbyteArray, jbyte, Byte)
TARVANE_JNI_ARRAY_ACCESS(jbooleanArray, jboolean, Boolean)
TARVANE_JNI_ARRAY_ACCESS(jlongArray, jlong, Long)
TARVANE_JNI_ARRAY_ACCESS(jfloatArray, jfloat, Float)
TARVANE_JNI_ARRAY_ACCESS(jdoubleArray, jdouble, Double)
#undef TARVANE_JNI_ARRAY_ACCESS

template <class Array>
class JavaArray {
 public:
  using Element = typename ArrayAccess<Array>::Element;
  JavaArray(JNIEnv* env, Array array) : env_(env), array_(array) {
    if (array_ == nullptr) return;
    elements_ = ArrayAccess<Array>::Get(env_, array_);
    if (elements_ == nullptr) env_->ExceptionClear();
  }
  ~JavaArray() {
    if (elements_ != nullptr) ArrayAccess<Array>::Release(env_, array_, elements_);
  }
  JavaArray(const JavaArray&) = delete;
  JavaArray& operator=(const JavaArray&) = delete;

  bool Ok() const { return elements_ != nullptr; }
  const Element* data() const { return elements_; }

 private:
  JNIEnv* env_;
  Array array_;
  Element* elements_ = nullptr;
};

// A new Java string of bytes from outside (replayed data, units texts, device
// and library texts): read as UTF-8 with replacement, so any bytes are safe.
// Null (with no exception pending) when the VM has no memory for it.
jstring NewJavaString(JNIEnv* env, std::string_view bytes);

// Looks the instance field up unless `slot` already holds it. A field the
// class lacks leaves the slot empty, with no exception pending.
void CacheFieldId(JNIEnv* env, jclass type, jfieldID& slot, const char* name, const char* signature);

inline jboolean ToJboolean(bool value) { return value ? JNI_TRUE : JNI_FALSE; }

// Clears a pending exception; true when there was one.
bool ClearException(JNIEnv* env);

// The Java stack of the calling thread, one frame per line, or the throttled
// text within 500 ms of the last capture. Empty when the stack cannot be read.
std::string GetJavaStackTrace(JNIEnv* env);

}  // namespace qorv::tarvane6::jni
