// Natives of the Java class com.qorv.tarvane6.test.WireProbe in the tests'
// library: the loopback wire as a Java test sees it (frames received into a
// bus's cache, frames sent), a scripted device that accepts config writes, the
// library clock, and the C control exports called with the same arguments as
// their Java natives.
#include <jni.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"
#include "core/jni/jni_support.hpp"
#include "core/time_source.hpp"
#include "tarvane/control.h"
#include "tests/support/iso_device.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace jni = qorv::tarvane6::jni;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::platform::can::canframe_t;

constexpr int kWaitMs = 10000;
// The answer of requestControl for a name without export or arguments that
// do not fit its parameters.
constexpr jint kNoSuchCall = INT_MIN;

std::string Text(JNIEnv* env, jstring text) {
  const jni::JavaUtf bytes(env, text);
  return bytes.Ok() ? std::string(bytes.view()) : std::string();
}

// The arguments of one control request, by parameter position: each array
// holds one entry per parameter, and the export reads the one of its type.
struct ControlArgs {
  const jdouble* d;
  const jint* i;
  const jboolean* b;
  size_t count;
};

using ControlCall = int (*)(const char* bus, int deviceHash, double updateFreqHz, const ControlArgs& args);

struct ControlRow {
  std::string_view name;
  ControlCall call;
};

#define PROBE_POSITION(type, name) kArg##name,
#define PROBE_POSITION_DIFF(type, name) kArgDiff##name,
#define PROBE_d(k) args.d[k]
#define PROBE_i(k) args.i[k]
#define PROBE_b(k) (args.b[k] != JNI_FALSE)
#define PROBE_VALUE(type, name) , PROBE_##type(kArg##name)
#define PROBE_VALUE_DIFF(type, name) , PROBE_##type(kArgDiff##name)
#define PROBE_NO_PARAMS(X)

#define PROBE_ROW(Name, Params, DiffParams)                                                                   \
  {#Name, [](const char* bus, int deviceHash, double updateFreqHz, const ControlArgs& args) -> int {          \
     enum : size_t { Params(PROBE_POSITION) DiffParams(PROBE_POSITION_DIFF) kCount };                         \
     if (args.count != kCount) return kNoSuchCall;                                                            \
     return c_qorv_tarvane6_RequestControl##Name(bus, deviceHash,                                             \
                                                 updateFreqHz Params(PROBE_VALUE) DiffParams(PROBE_VALUE_DIFF)); \
   }},
#define TARVANE_CONTROL(Name, index, Encoder, Params) PROBE_ROW(Name, Params, PROBE_NO_PARAMS)
#define TARVANE_TWO_PART(k, Primary, PrimaryEncoder, PrimaryParams, PositionEncoder, PositionParams, \
                         VelocityEncoder, VelocityParams)                                           \
  PROBE_ROW(Diff_##Primary##_Position, PrimaryParams, PositionParams)                               \
  PROBE_ROW(Diff_##Primary##_Velocity, PrimaryParams, VelocityParams)

const ControlRow kControls[] = {
#include "control/data/control_requests.def"
    PROBE_ROW(Empty, PROBE_NO_PARAMS, PROBE_NO_PARAMS)
};

#undef PROBE_ROW
#undef PROBE_NO_PARAMS
#undef PROBE_VALUE_DIFF
#undef PROBE_VALUE
#undef PROBE_b
#undef PROBE_i
#undef PROBE_d
#undef PROBE_POSITION_DIFF
#undef PROBE_POSITION

// A device on one bus's wire that answers 05 (accepted) to every whole
// message sent on its request id, and records those messages.
class ConfigDevice {
 public:
  ConfigDevice(const std::string& bus, uint32_t requestId, uint32_t replyId)
      : device_(LoopbackTransport::Get().Bus(bus), requestId, replyId) {
    device_.OnMessage([this](const std::vector<uint8_t>& request) {
      {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
      }
      device_.Reply({0x05});
    });
  }
  std::vector<std::vector<uint8_t>> Requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  std::mutex lock_;
  std::vector<std::vector<uint8_t>> requests_;
  qorv::tarvane::testing::ScriptedIsoDevice device_;  // last: its hook stops before the rest goes
};

std::mutex g_configDeviceLock;
ConfigDevice* g_configDevice = nullptr;  // at most one; stopped by stopConfigDevice

}  // namespace

// The Java native under test, called directly so that a test can hand it any
// jboolean value.
extern "C" JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_controls_jni_ControlJNI_JNI_1RequestControlDutyCycleOut(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jdouble updateFreqHz, jdouble Output, jboolean EnableFOC,
    jboolean OverrideBrakeDurNeutral, jboolean LimitForwardMotion, jboolean LimitReverseMotion,
    jboolean IgnoreHardwareLimits, jboolean UseTimesync);

extern "C" {

// Queues the frame on the bus's wire with both time stamps and waits until the
// bus's received-frame cache holds it: false after 10 s.
JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_test_WireProbe_receive(JNIEnv* env, jclass, jstring bus, jint arbId,
                                                                        jbyteArray data, jlong hwUs, jlong swUs) {
  const std::string name = Text(env, bus);
  std::vector<uint8_t> payload(data != nullptr ? env->GetArrayLength(data) : 0);
  if (!payload.empty()) env->GetByteArrayRegion(data, 0, payload.size(), reinterpret_cast<jbyte*>(payload.data()));
  const uint32_t id = static_cast<uint32_t>(arbId);
  LoopbackTransport::Get().Bus(name)->Inject(id, payload, static_cast<uint64_t>(hwUs), static_cast<uint64_t>(swUs));
  const auto manager = LoopbackTransport::Get().Engine().GetBus(name, false);
  if (manager == nullptr) return JNI_FALSE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  canframe_t cached{};
  while (!(manager->ReceiveMessage(id, cached) == 0 && cached.swTimestampUs == static_cast<uint64_t>(swUs) &&
           cached.hwTimestampUs == static_cast<uint64_t>(hwUs) &&
           std::memcmp(cached.data, payload.data(), payload.size()) == 0)) {
    if (std::chrono::steady_clock::now() > deadline) return JNI_FALSE;
    std::this_thread::yield();
  }
  return JNI_TRUE;
}

// The library clock in microseconds.
JNIEXPORT jlong JNICALL Java_com_qorv_tarvane6_test_WireProbe_nowUs(JNIEnv*, jclass) {
  return qorv::tarvane6::utils::GetTimeSourceNow() / 1000;
}

// The frames that reached the bus's wire, in send order: each the id (4 bytes,
// most significant first) and then the payload.
JNIEXPORT jobjectArray JNICALL Java_com_qorv_tarvane6_test_WireProbe_sent(JNIEnv* env, jclass, jstring bus) {
  const std::vector<SentFrame> sent = LoopbackTransport::Get().Bus(Text(env, bus))->Sent();
  const jclass bytesClass = env->FindClass("[B");
  if (bytesClass == nullptr) return nullptr;
  const jni::LocalRefGuard classRef(env, bytesClass);
  const jobjectArray frames = env->NewObjectArray(static_cast<jsize>(sent.size()), bytesClass, nullptr);
  if (frames == nullptr) return nullptr;
  for (size_t k = 0; k < sent.size(); ++k) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(sent[k].arbId >> 24), static_cast<uint8_t>(sent[k].arbId >> 16),
                                  static_cast<uint8_t>(sent[k].arbId >> 8), static_cast<uint8_t>(sent[k].arbId)};
    bytes.insert(bytes.end(), sent[k].data.begin(), sent[k].data.end());
    const jbyteArray frame = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (frame == nullptr) return nullptr;
    const jni::LocalRefGuard frameRef(env, frame);
    env->SetByteArrayRegion(frame, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    env->SetObjectArrayElement(frames, static_cast<jsize>(k), frame);
  }
  return frames;
}

JNIEXPORT void JNICALL Java_com_qorv_tarvane6_test_WireProbe_clearSent(JNIEnv* env, jclass, jstring bus) {
  LoopbackTransport::Get().Bus(Text(env, bus))->ClearSent();
}

// Waits until at least `count` frames with the id are recorded on the wire.
JNIEXPORT jboolean JNICALL Java_com_qorv_tarvane6_test_WireProbe_waitForSent(JNIEnv* env, jclass, jstring bus,
                                                                            jint arbId, jint count, jint timeoutMs) {
  const uint32_t id = static_cast<uint32_t>(arbId);
  const bool seen = LoopbackTransport::Get().Bus(Text(env, bus))->WaitUntil(
      [&](const std::vector<SentFrame>& sent) {
        jint found = 0;
        for (const SentFrame& frame : sent) found += frame.arbId == id ? 1 : 0;
        return found >= count;
      },
      timeoutMs);
  return jni::ToJboolean(seen);
}

// Starts the config device on the bus's wire, in place of an earlier one.
JNIEXPORT void JNICALL Java_com_qorv_tarvane6_test_WireProbe_startConfigDevice(JNIEnv* env, jclass, jstring bus,
                                                                              jint requestId, jint replyId) {
  const std::string name = Text(env, bus);
  std::lock_guard guard(g_configDeviceLock);
  delete g_configDevice;
  g_configDevice = nullptr;
  g_configDevice = new ConfigDevice(name, static_cast<uint32_t>(requestId), static_cast<uint32_t>(replyId));
}

JNIEXPORT void JNICALL Java_com_qorv_tarvane6_test_WireProbe_stopConfigDevice(JNIEnv*, jclass) {
  std::lock_guard guard(g_configDeviceLock);
  delete g_configDevice;
  g_configDevice = nullptr;
}

// The whole messages the config device received, in order; none without a device.
JNIEXPORT jobjectArray JNICALL Java_com_qorv_tarvane6_test_WireProbe_configRequests(JNIEnv* env, jclass) {
  std::vector<std::vector<uint8_t>> requests;
  {
    std::lock_guard guard(g_configDeviceLock);
    if (g_configDevice != nullptr) requests = g_configDevice->Requests();
  }
  const jclass bytesClass = env->FindClass("[B");
  if (bytesClass == nullptr) return nullptr;
  const jni::LocalRefGuard classRef(env, bytesClass);
  const jobjectArray messages = env->NewObjectArray(static_cast<jsize>(requests.size()), bytesClass, nullptr);
  if (messages == nullptr) return nullptr;
  for (size_t k = 0; k < requests.size(); ++k) {
    const jbyteArray message = env->NewByteArray(static_cast<jsize>(requests[k].size()));
    if (message == nullptr) return nullptr;
    const jni::LocalRefGuard messageRef(env, message);
    env->SetByteArrayRegion(message, 0, static_cast<jsize>(requests[k].size()),
                            reinterpret_cast<const jbyte*>(requests[k].data()));
    env->SetObjectArrayElement(messages, static_cast<jsize>(k), message);
  }
  return messages;
}

// Calls c_qorv_tarvane6_RequestControl<name> with the arguments: parameter k
// is d[k], i[k] or b[k] by the type the export takes there. The three arrays
// hold one entry per parameter; other lengths, or a name without export,
// answer INT_MIN.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_test_WireProbe_requestControl(JNIEnv* env, jclass, jstring name,
                                                                           jstring bus, jint deviceHash,
                                                                           jdouble updateFreqHz, jdoubleArray d,
                                                                           jintArray i, jbooleanArray b) {
  const std::string control = Text(env, name);
  const std::string busName = Text(env, bus);
  const jsize count = env->GetArrayLength(d);
  if (env->GetArrayLength(i) != count || env->GetArrayLength(b) != count) return kNoSuchCall;
  std::vector<jdouble> doubles(count + 1);
  std::vector<jint> ints(count + 1);
  std::vector<jboolean> booleans(count + 1);
  env->GetDoubleArrayRegion(d, 0, count, doubles.data());
  env->GetIntArrayRegion(i, 0, count, ints.data());
  env->GetBooleanArrayRegion(b, 0, count, booleans.data());
  const ControlArgs args{doubles.data(), ints.data(), booleans.data(), static_cast<size_t>(count)};
  for (const ControlRow& row : kControls) {
    if (row.name == control) return row.call(busName.c_str(), deviceHash, updateFreqHz, args);
  }
  return kNoSuchCall;
}

// ControlJNI.JNI_RequestControlDutyCycleOut(bus, hash, 0, 0.5, enableFoc, false...)
// with enableFoc handed over as the raw jboolean byte.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_test_WireProbe_dutyCycleWithFocByte(JNIEnv* env, jclass type,
                                                                                 jstring bus, jint deviceHash,
                                                                                 jint enableFoc) {
  return Java_com_qorv_tarvane6_controls_jni_ControlJNI_JNI_1RequestControlDutyCycleOut(
      env, type, bus, deviceHash, 0.0, 0.5, static_cast<jboolean>(enableFoc), JNI_FALSE, JNI_FALSE, JNI_FALSE,
      JNI_FALSE, JNI_FALSE);
}

}  // extern "C"
