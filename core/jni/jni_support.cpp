/*
 * Carries text between Java and C++ and captures the calling thread's Java stack, turning failed
 * JNI calls into null, false or empty results with the exception cleared. A capture first passes
 * the throttle, whose interval and last time are kept in unmanaged, then fetches the cached method
 * ids, then walks the frames of a new Throwable. It records its time only once the text is
 * complete, so a failed capture does not hold off the next.
 */
#include "core/jni/jni_support.hpp"

#include <chrono>
#include <mutex>

#include "core/jni/jni_text.hpp"
#include "tarvane/unmanaged.hpp"

namespace qorv::tarvane6::jni {

namespace unmanaged = qorv::tarvane::unmanaged;

JavaUtf::JavaUtf(JNIEnv* env, jstring text) : env_(env), text_(text) {
  if (text_ == nullptr) return;
  chars_ = env_->GetStringUTFChars(text_, nullptr);
  if (chars_ == nullptr) {
    ClearException(env_);
    return;
  }
  // Counts modified UTF-8 bytes, the form of chars_: a string holding only U+00E9 gives 2.
  size_ = static_cast<size_t>(env_->GetStringUTFLength(text_));
}

JavaUtf::~JavaUtf() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
}

jstring NewJavaString(JNIEnv* env, std::string_view bytes) {
  // NewString takes UTF-16 units, so bytes that break the modified UTF-8 NewStringUTF requires
  // never reach the VM.
  const std::u16string units = DecodeUtf8Lossy(bytes);
  static_assert(sizeof(jchar) == sizeof(char16_t));
  static const jchar kEmpty = 0;
  const jchar* chars = units.empty() ? &kEmpty : reinterpret_cast<const jchar*>(units.data());
  jstring text = env->NewString(chars, static_cast<jsize>(units.size()));
  if (text == nullptr) ClearException(env);
  return text;
}

void CacheFieldId(JNIEnv* env, jclass type, jfieldID& slot, const char* name, const char* signature) {
  // A failed lookup leaves the slot null, so the next call searches again.
  if (slot != nullptr) return;
  slot = env->GetFieldID(type, name, signature);
  if (slot == nullptr) ClearException(env);
}

bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

namespace {

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The Java classes and methods of a stack capture, looked up once they are
// all found and held for the life of the library.
struct StackTraceApi {
  jclass throwable = nullptr;  // global reference
  jmethodID throwableInit = nullptr;
  jmethodID getStackTrace = nullptr;
  jmethodID elementToString = nullptr;
};

bool LookUpStackTraceApi(JNIEnv* env, StackTraceApi& api) {
  static std::mutex lock;
  static StackTraceApi cached;
  std::lock_guard guard(lock);
  // throwable doubles as the filled mark: cached is assigned whole, after the last step that can
  // fail, so a failed lookup is retried by the next call.
  if (cached.throwable == nullptr) {
    StackTraceApi found;
    const jclass throwable = env->FindClass("java/lang/Throwable");
    if (throwable == nullptr) {
      ClearException(env);
      return false;
    }
    LocalRefGuard throwableRef(env, throwable);
    found.throwableInit = env->GetMethodID(throwable, "<init>", "()V");
    found.getStackTrace = env->GetMethodID(throwable, "getStackTrace", "()[Ljava/lang/StackTraceElement;");
    const jclass element = env->FindClass("java/lang/StackTraceElement");
    if (element != nullptr) {
      LocalRefGuard elementRef(env, element);
      found.elementToString = env->GetMethodID(element, "toString", "()Ljava/lang/String;");
    }
    if (ClearException(env) || found.throwableInit == nullptr || found.getStackTrace == nullptr ||
        found.elementToString == nullptr) {
      return false;
    }
    // The guard deletes the local reference on return; the global one keeps the class loaded and
    // its method ids valid in later calls and on other threads.
    found.throwable = static_cast<jclass>(env->NewGlobalRef(throwable));
    if (found.throwable == nullptr) {
      ClearException(env);
      return false;
    }
    cached = found;
  }
  api = cached;
  return true;
}

// The frames of a new throwable's stack, one per line; false when any part
// of it cannot be read.
bool CaptureStack(JNIEnv* env, const StackTraceApi& api, std::string& text) {
  // Constructing a Throwable records the current thread's stack; nothing is thrown.
  const jobject throwable = env->NewObject(api.throwable, api.throwableInit);
  if (throwable == nullptr) {
    ClearException(env);
    return false;
  }
  LocalRefGuard throwableRef(env, throwable);
  const auto frames = static_cast<jobjectArray>(env->CallObjectMethod(throwable, api.getStackTrace));
  if (ClearException(env) || frames == nullptr) return false;
  LocalRefGuard framesRef(env, frames);
  const jsize count = env->GetArrayLength(frames);
  for (jsize i = 0; i < count; ++i) {
    const jobject frame = env->GetObjectArrayElement(frames, i);
    if (ClearException(env) || frame == nullptr) return false;
    // Released in each round, so a deep stack does not pile up local references.
    LocalRefGuard frameRef(env, frame);
    const auto line = static_cast<jstring>(env->CallObjectMethod(frame, api.elementToString));
    if (ClearException(env) || line == nullptr) return false;
    LocalRefGuard lineRef(env, line);
    // Declared after lineRef and so destroyed before it: the characters are released while the
    // string's reference is still valid.
    const JavaUtf bytes(env, line);
    if (!bytes.Ok()) return false;
    text.append(bytes.view());
    text += '\n';
  }
  return true;
}

}  // namespace

std::string GetJavaStackTrace(JNIEnv* env) {
  const int64_t now = WallClockMs();
  const int64_t last = unmanaged::GetLastStackTraceTimeMs();
  // With a throttle of 500 and a last capture at 10000, 10500 is still throttled and 10501
  // captures. At 9000 the difference is -1000, also throttled, but the last time moves to 9000 and
  // captures resume at 9501.
  if (now - last <= unmanaged::GetStackTraceThrottleMs()) {
    // A clock set back would hold captures off until it caught up again.
    if (now < last) unmanaged::SetLastStackTraceTimeMs(now);
    return unmanaged::GetStackTraceThrottledText();
  }
  StackTraceApi api;
  std::string text;
  if (!LookUpStackTraceApi(env, api) || !CaptureStack(env, api, text)) return {};
  unmanaged::SetLastStackTraceTimeMs(now);
  return text;
}

}  // namespace qorv::tarvane6::jni
