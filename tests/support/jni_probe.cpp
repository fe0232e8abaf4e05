// The Java tests' view into the tests' library: natives of the Java class
// com.qorv.tarvane6.test.Probe. They put a platform double behind the replay
// calls, record the user signals the logger receives, set what a loopback bus
// answers, and capture the caller's Java stack as an error report does.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/orchestra/orchestra_jni.hpp"
#include "core/jni/jni_fields.hpp"
#include "core/jni/jni_support.hpp"
#include "logger/can_logger.hpp"
#include "signals/status_signal_jni.hpp"
#include "tarvane/platform.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/unmanaged.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/recording_log_session.hpp"

namespace {

namespace jni = qorv::tarvane6::jni;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::platform::BaseSimPlatform;
using qorv::tarvane::platform::can::UserDataType;
using qorv::tarvane::testing::RecordingLogSession;

std::string Text(JNIEnv* env, jstring text) {
  const jni::JavaUtf bytes(env, text);
  return bytes.Ok() ? std::string(bytes.view()) : std::string();
}

std::vector<uint8_t> Bytes(JNIEnv* env, jbyteArray array) {
  std::vector<uint8_t> bytes(array != nullptr ? env->GetArrayLength(array) : 0);
  if (!bytes.empty()) env->GetByteArrayRegion(array, 0, bytes.size(), reinterpret_cast<jbyte*>(bytes.data()));
  return bytes;
}

// A replay whose user signals the test scripts; it notes the time-out of
// every ReplayIsRunning.
class PlatformDouble final : public BaseSimPlatform {
 public:
  struct Signal {
    UserDataType type = UserDataType::Raw;
    std::vector<uint8_t> data;
    std::string units;
    double timestamp = 0;
  };

  void Script(const std::string& name, Signal signal) {
    std::lock_guard guard(lock_);
    signals_[name] = std::move(signal);
  }
  void Fail(int32_t status) {
    std::lock_guard guard(lock_);
    failure_ = status;
  }
  int LastIsRunningTimeout() {
    std::lock_guard guard(lock_);
    return lastTimeout_;
  }

  bool ReplayIsRunning(uint16_t timeoutMs) override {
    std::lock_guard guard(lock_);
    lastTimeout_ = timeoutMs;
    return true;
  }

  int32_t ReplayGetUserSignal(std::string_view name, std::string* units, UserDataType& type, uint8_t* data,
                              uint8_t& length, double& timestampSeconds) override {
    std::lock_guard guard(lock_);
    if (failure_ != 0) return failure_;
    const auto found = signals_.find(std::string(name));
    if (found == signals_.end()) return qorv::tarvane::StatusCode::InvalidParamValue;
    const Signal& signal = found->second;
    *units = signal.units;
    type = signal.type;
    length = static_cast<uint8_t>(std::min<size_t>(signal.data.size(), 64));
    std::memcpy(data, signal.data.data(), length);
    timestampSeconds = signal.timestamp;
    return 0;
  }

 private:
  std::mutex lock_;
  std::map<std::string, Signal> signals_;
  int32_t failure_ = 0;
  int lastTimeout_ = -1;
};

PlatformDouble& Double() {
  static PlatformDouble* const platform = [] {
    auto* created = new PlatformDouble;  // lives as long as the process: the library may still call it at exit
    LoopbackTransport::Get().SetPlatform(created);
    return created;
  }();
  return *platform;
}

std::mutex g_recorderLock;
std::shared_ptr<RecordingLogSession> g_recorder;

std::vector<RecordingLogSession::Record> Records() {
  std::lock_guard guard(g_recorderLock);
  return g_recorder != nullptr ? g_recorder->Records() : std::vector<RecordingLogSession::Record>{};
}

}  // namespace

extern "C" {

// Starts the logger and records what it receives from now on: 0, or the
// logger's status.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_test_Probe_startRecording(JNIEnv*, jclass) {
  auto* logger = qorv::tarvane::platform::can::CanLogger::GetInstance();
  if (const int32_t status = logger->Start(); status != 0) return status;
  std::lock_guard guard(g_recorderLock);
  g_recorder = RecordingLogSession::Attach("probe");
  return g_recorder != nullptr ? 0 : -1;
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_test_Probe_recordCount(JNIEnv*, jclass) {
  return static_cast<jint>(Records().size());
}

JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_test_Probe_recordType(JNIEnv*, jclass, jint index) {
  const auto records = Records();
  return index >= 0 && static_cast<size_t>(index) < records.size() ? static_cast<jint>(records[index].type) : -1;
}

// The record's name, units and payload bytes; null for no such record.
JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_test_Probe_recordName(JNIEnv* env, jclass, jint index) {
  const auto records = Records();
  if (index < 0 || static_cast<size_t>(index) >= records.size()) return nullptr;
  return jni::NewJavaString(env, records[index].name);
}

JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_test_Probe_recordUnits(JNIEnv* env, jclass, jint index) {
  const auto records = Records();
  if (index < 0 || static_cast<size_t>(index) >= records.size()) return nullptr;
  return jni::NewJavaString(env, records[index].units);
}

JNIEXPORT jbyteArray JNICALL Java_com_qorv_tarvane6_test_Probe_recordPayload(JNIEnv* env, jclass, jint index) {
  const auto records = Records();
  if (index < 0 || static_cast<size_t>(index) >= records.size()) return nullptr;
  const std::vector<uint8_t> payload = RecordingLogSession::Payload(records[index]);
  const jbyteArray array = env->NewByteArray(payload.size());
  if (array != nullptr) {
    env->SetByteArrayRegion(array, 0, payload.size(), reinterpret_cast<const jbyte*>(payload.data()));
  }
  return array;
}

// The replay calls go to the platform double from now on; the signal of
// that name then answers with these fields.
JNIEXPORT void JNICALL Java_com_qorv_tarvane6_test_Probe_scriptSignal(JNIEnv* env, jclass, jstring name, jint type,
                                                                     jbyteArray data, jbyteArray units,
                                                                     jdouble timestamp) {
  const std::vector<uint8_t> unitsBytes = Bytes(env, units);
  Double().Script(Text(env, name), {static_cast<UserDataType>(type), Bytes(env, data),
                                    std::string(unitsBytes.begin(), unitsBytes.end()), timestamp});
}

// Every replay read of the double fails with the status (0: none fails).
JNIEXPORT void JNICALL Java_com_qorv_tarvane6_test_Probe_failReplayReads(JNIEnv*, jclass, jint status) {
  Double().Fail(status);
}

// The time-out of the last ReplayIsRunning the double saw; -1 for none.
JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_test_Probe_lastIsRunningTimeout(JNIEnv*, jclass) {
  return Double().LastIsRunningTimeout();
}

// What a loopback bus reports: its bus status and whether it carries CAN FD.
JNIEXPORT void JNICALL Java_com_qorv_tarvane6_test_Probe_setBus(JNIEnv* env, jclass, jstring bus, jboolean fd,
                                                               jfloat busUtilization, jint busOffCount,
                                                               jint txFullCount, jint rec, jint tec) {
  const auto wire = LoopbackTransport::Get().Bus(Text(env, bus));
  wire->SetFD(fd == JNI_TRUE);
  wire->SetBusStatus({busUtilization, static_cast<uint32_t>(busOffCount), static_cast<uint32_t>(txFullCount),
                      static_cast<uint32_t>(rec), static_cast<uint32_t>(tec), 0});
}

// The caller's Java stack, as an error report captures it.
JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_test_Probe_javaStackTrace(JNIEnv* env, jclass) {
  return jni::NewJavaString(env, jni::GetJavaStackTrace(env));
}

// The names of the entries JNI_OnLoad left empty, separated by blanks.
JNIEXPORT jstring JNICALL Java_com_qorv_tarvane6_test_Probe_missingFieldIds(JNIEnv* env, jclass) {
  const jni::StatusSignalFieldIds& status = jni::StatusSignalFields();
  const jni::CanBusJniFields& bus = jni::g_canBusFields;
  const jni::ReplayJniFields& replay = jni::g_replayFields;
  const std::pair<const char*, const void*> entries[] = {
      {"ConfigJNI.serializedString", jni::g_configFields.serializedString},
      {"StatusSignalJNI.network", status.network},
      {"StatusSignalJNI.deviceHash", status.deviceHash},
      {"StatusSignalJNI.spn", status.spn},
      {"StatusSignalJNI.unitsKey", status.unitsKey},
      {"StatusSignalJNI.value", status.value},
      {"StatusSignalJNI.hwtimeStampSeconds", status.hwtimeStampSeconds},
      {"StatusSignalJNI.swtimeStampSeconds", status.swtimeStampSeconds},
      {"StatusSignalJNI.ecutimeStampSeconds", status.ecutimeStampSeconds},
      {"StatusSignalJNI.statusCode", status.statusCode},
      {"OrchestraJNI.id", jni::OrchestraIdField()},
      {"CANBusJNI.busUtilization", bus.busUtilization},
      {"CANBusJNI.busOffCount", bus.busOffCount},
      {"CANBusJNI.txFullCount", bus.txFullCount},
      {"CANBusJNI.rec", bus.rec},
      {"CANBusJNI.tec", bus.tec},
      {"VeskReplayJNI.units", replay.units},
      {"VeskReplayJNI.timestampSec", replay.timestampSec},
      {"VeskReplayJNI.data", replay.data},
      {"Boolean", replay.boolean.init},
      {"Long", replay.integer.init},
      {"Float", replay.real.init},
      {"Double", replay.doubleBox.init},
  };
  std::string missing;
  for (const auto& [name, id] : entries) {
    if (id == nullptr) missing += (missing.empty() ? "" : " ") + std::string(name);
  }
  return jni::NewJavaString(env, missing);
}

JNIEXPORT jlong JNICALL Java_com_qorv_tarvane6_test_Probe_lastStackTraceTime(JNIEnv*, jclass) {
  return qorv::tarvane::unmanaged::GetLastStackTraceTimeMs();
}

JNIEXPORT void JNICALL Java_com_qorv_tarvane6_test_Probe_setLastStackTraceTime(JNIEnv*, jclass, jlong timeMs) {
  qorv::tarvane::unmanaged::SetLastStackTraceTimeMs(timeMs);
}

}  // extern "C"
