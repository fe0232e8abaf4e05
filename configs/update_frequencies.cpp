// The frame-period store and the update-frequency exports.
#include "configs/update_frequencies.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "configs/config_text.hpp"
#include "configs/default_update_periods.hpp"
#include "configs/spn_update_period_mgr.hpp"
#include "core/export_guard.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/configs.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::configs {

// Zero is tested first because the next test would turn it into 250 ms. NaN fails all three
// comparisons and would reach the cast, whose result is then undefined, which is why callers
// reject it beforehand.
uint16_t FrequencyToPeriod(double frequencyHz) {
  if (frequencyHz == 0.0) return 0;
  if (frequencyHz <= 4.0) return 250;
  if (frequencyHz >= 1000.0) return 1;
  // 300 Hz gives 3.33 and so 3 ms, which PeriodToFrequency reports as about 333.3 Hz; a frequency
  // read back can therefore be higher than the one asked for.
  return static_cast<uint16_t>((1.0 / frequencyHz) * 1000.0);  // 1 to 249: truncation toward zero
}

double PeriodToFrequency(uint16_t periodMs) {
  // Keeps a frame that nobody wants at 0 Hz instead of dividing by zero.
  if (periodMs == 0) return 0.0;
  return 1.0 / (periodMs / 1000.0);
}

namespace {

using qorv::tarvane::StatusCode;

// One status frame of one device on one bus.
struct FramePeriodKey {
  uint32_t deviceHash = 0;
  std::string network;
  int32_t frame = 0;

  // The device must stay the first criterion, since ResendUpdateFrequencies walks one device's
  // keys as a single unbroken range. The frame comes before the network, so keys of equal device
  // hash on two buses are interleaved within that range.
  friend bool operator<(const FramePeriodKey& a, const FramePeriodKey& b) {
    if (a.deviceHash != b.deviceHash) return a.deviceHash < b.deviceHash;
    if (a.frame != b.frame) return a.frame < b.frame;
    return a.network < b.network;  // char_traits<char>::compare orders as unsigned bytes
  }
};

// Signal id -> the period asked for it (0 = not wanted).
using SignalPeriods = std::map<uint16_t, uint16_t>;

// A key with only zero periods differs from a missing key: the first means the frame was asked to
// be off, the second that the model's default applies.
struct FramePeriodStore {
  std::mutex lock;
  std::map<FramePeriodKey, SignalPeriods> frames;
};

FramePeriodStore& Store() {
  static FramePeriodStore store;
  return store;
}

}  // namespace

void BuildFramePeriodStore() { Store(); }

namespace {

// A smallest of 0 means that no wanted period has been seen yet. Periods 0, 100 and 20 give 20; an
// empty map or one with only zeros gives 0.
uint16_t FramePeriod(const SignalPeriods& periods) {
  uint16_t smallest = 0;
  for (const auto& [signal, period] : periods) {
    if (period != 0 && (smallest == 0 || period < smallest)) smallest = period;
  }
  return smallest;
}

// The decoder fills three outputs; only the model code is needed to choose rows of the default
// table.
int32_t ModelCode(int deviceHash) {
  int32_t number = 0, model = 0, flag = 0;
  qorv::tarvane6::utils::DecodeDeviceHash(static_cast<uint32_t>(deviceHash), &number, &model, &flag);
  return model;
}

// The index of the status frame that carries the signal on the bus's network
// type; 0 with the lookup's status for a signal the table does not describe.
// A signal no frame carries there has no frame either: SignalLookupFailed.
int32_t LookupFrame(const char* network, uint16_t signalId, int32_t& frame) {
  const auto flags = static_cast<uint32_t>(qorv::tarvane::platform::can::CANbus_GetNetworkType(network));
  qorv::tarvane6::signals::SpnDescriptor descriptor;
  const int32_t status = qorv::tarvane6::signals::GetSpnDescriptor(signalId, flags, &descriptor, nullptr);
  // Stored before the status is examined, because GetUpdateFrequency ignores the status and goes
  // on with whatever frame is set here.
  frame = static_cast<int32_t>(descriptor.frameIndex);
  if (status != StatusCode::OK) return status;
  return frame == 0 ? int32_t{StatusCode::SignalLookupFailed} : int32_t{StatusCode::OK};
}

// Records the signal's period; the frame's period after the change. A new key
// registers the device with the update-period manager, after the store lock
// is released.
uint16_t SetSignalPeriod(const char* network, int deviceHash, int32_t frame, uint16_t signalId, uint16_t period) {
  FramePeriodStore& store = Store();
  uint16_t framePeriod = 0;
  bool created = false;
  {
    std::lock_guard guard(store.lock);
    const FramePeriodKey key{static_cast<uint32_t>(deviceHash), network, frame};
    auto found = store.frames.find(key);
    if (found == store.frames.end()) {
      // With a single signal recorded, the frame's period is simply the one asked for, 0 included.
      store.frames.emplace(key, SignalPeriods{{signalId, period}});
      framePeriod = period;
      created = true;
    } else {
      // Replaces this signal's earlier period and keeps those of the other signals. If the frame
      // holds 20 ms for this signal and 100 ms for another, setting this one to 0 slows the frame
      // to 100 ms rather than stopping it.
      found->second[signalId] = period;
      framePeriod = FramePeriod(found->second);
    }
  }
  // The manager's worker holds the manager lock while its re-send takes the store lock.
  // Registering inside the block above would take the two locks in the opposite order and could
  // deadlock, so only the flag is carried out of it.
  if (created) {
    qorv::tarvane6::networking::SpnUpdatePeriodMgr::GetInstance().RegisterDevice(deviceHash, network);
  }
  return framePeriod;
}

// Writes the frame's period to the device as config 1015 (frame index as its
// low 16 bits, period), sent whether or not the device holds it already.
int32_t SendFramePeriod(int context, const char* network, int deviceHash, int32_t frame, uint16_t period,
                        double timeoutSeconds) {
  std::string line = PairLine(kFramePeriodConfigId, static_cast<uint16_t>(frame), period);
  // The text is passed with an explicit length, so a trailing newline is dropped before the size
  // is taken. The emptiness test is needed because back() on an empty string is undefined.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return c_qorv_tarvane6_set_configs(context, network, deviceHash, timeoutSeconds, line.data(),
                                     static_cast<uint32_t>(line.size()), false, true, false);
}

// A recorded frame wins over the default even when its period works out as 0; the default is used
// only when the key is missing.
uint16_t AppliedFramePeriod(const char* network, int deviceHash, int32_t frame, uint16_t defaultPeriod) {
  FramePeriodStore& store = Store();
  std::lock_guard guard(store.lock);
  const auto found = store.frames.find(FramePeriodKey{static_cast<uint32_t>(deviceHash), network, frame});
  return found != store.frames.end() ? FramePeriod(found->second) : defaultPeriod;
}

// The lookup comes before the store, so a signal without a frame leaves no record and causes no
// write. The record is made before the write and remains if the write fails, so a later re-send
// still carries it.
int32_t SetUpdateFrequency(int context, const char* network, int deviceHash, uint16_t signalId, double frequencyHz,
                           double timeoutSeconds) {
  if (network == nullptr || std::isnan(frequencyHz)) return StatusCode::InvalidParamValue;
  const uint16_t period = FrequencyToPeriod(frequencyHz);
  int32_t frame = 0;
  if (const int32_t status = LookupFrame(network, signalId, frame); status != StatusCode::OK) return status;
  const uint16_t framePeriod = SetSignalPeriod(network, deviceHash, frame, signalId, period);
  // Sends the period of the whole frame, which can be shorter than the one asked for: a request
  // for 50 Hz (20 ms) still sends 10 ms while another signal of the frame is recorded at 10 ms.
  return SendFramePeriod(context, network, deviceHash, frame, framePeriod, timeoutSeconds);
}

// The answer comes from the library's record or the default table; nothing is read from the
// device. It is the rate of the whole frame, so it can exceed what was set for this signal.
double GetUpdateFrequency(const char* network, int deviceHash, uint16_t signalId) {
  if (network == nullptr) return 0.0;
  int32_t frame = 0;
  // The status can be ignored: frame 0 has no default row and is not recorded by the setters, so
  // it ends as 0 Hz.
  LookupFrame(network, signalId, frame);
  const uint16_t defaultPeriod = DefaultPeriod(ModelCode(deviceHash), frame);
  return PeriodToFrequency(AppliedFramePeriod(network, deviceHash, frame, defaultPeriod));
}

// Works in two passes, first recording all signals and then writing each affected frame once. Ten
// signals that share one frame thus cost one write instead of ten. A count of 0 is accepted, even
// with a null list, and returns OK.
int32_t SetUpdateFrequencyForAll(int context, const SignalRef* signals, uint64_t count, double frequencyHz,
                                 double timeoutSeconds) {
  if (signals == nullptr && count > 0) return StatusCode::InvalidParamValue;
  if (std::isnan(frequencyHz)) return StatusCode::InvalidParamValue;
  // All entries are checked before the first is recorded, so a null network anywhere in the list
  // leaves the store and the devices untouched.
  for (uint64_t i = 0; i < count; ++i) {
    if (signals[i].network == nullptr) return StatusCode::InvalidParamValue;
  }
  const uint16_t period = FrequencyToPeriod(frequencyHz);
  int32_t lookupStatus = StatusCode::OK;
  // Each frame's period after all of its signals are set, written once.
  std::map<FramePeriodKey, uint16_t> noted;
  for (uint64_t i = 0; i < count; ++i) {
    const SignalRef& ref = signals[i];
    int32_t frame = 0;
    if (const int32_t status = LookupFrame(ref.network, ref.spn, frame); status != StatusCode::OK) {
      // Only the first lookup failure is kept for the result; the remaining signals are still
      // handled.
      if (lookupStatus == StatusCode::OK) lookupStatus = status;
      continue;  // nothing stored or written for a signal without frame
    }
    // A later signal of the same frame overwrites the noted period. That is correct because
    // SetSignalPeriod computes it from all signals recorded so far, so the last value covers the
    // earlier ones.
    noted[FramePeriodKey{static_cast<uint32_t>(ref.deviceHash), ref.network, frame}] =
        SetSignalPeriod(ref.network, ref.deviceHash, frame, ref.spn, period);
  }
  int32_t writeStatus = StatusCode::OK;
  for (const auto& [key, framePeriod] : noted) {
    const int32_t status = SendFramePeriod(context, key.network.c_str(), static_cast<int>(key.deviceHash),
                                           key.frame, framePeriod, timeoutSeconds);
    // Keeps the first failure while the remaining frames are still written.
    if (writeStatus == StatusCode::OK) writeStatus = status;
  }
  // A lookup failure takes precedence over a write failure, so a caller that gets one cannot
  // conclude that the writes succeeded.
  return lookupStatus != StatusCode::OK ? lookupStatus : writeStatus;
}

// Gives one period to those frames of the model that have no record yet, and leaves frames with a
// recorded period alone. A model without rows in the default table sends nothing and returns OK.
int32_t OptimizeUpdateFrequencies(int context, const char* network, int deviceHash, double frequencyHz,
                                  double timeoutSeconds) {
  if (network == nullptr || std::isnan(frequencyHz)) return StatusCode::InvalidParamValue;
  const uint16_t period = FrequencyToPeriod(frequencyHz);
  const int32_t model = ModelCode(deviceHash);
  FramePeriodStore& store = Store();
  // Held through the writes as well, so no other thread can change a record between storing and
  // sending. The mutex is not recursive, so nothing called from SendFramePeriod may come back to
  // the store.
  std::lock_guard guard(store.lock);
  std::vector<int32_t> created;
  for (const ModelFrame& row : DefaultPeriodsForModel(model)) {
    const FramePeriodKey key{static_cast<uint32_t>(deviceHash), network, row.frameIndex};
    if (store.frames.contains(key)) continue;
    const FrameSignalSet signals = FrameSignals(model, row.frameIndex);
    if (signals.empty()) continue;
    // The period is filed under the representative signal alone and then competes like any other.
    // After 10 ms here, asking 250 ms for a different signal of the frame leaves the frame at 10
    // ms, until the representative itself is changed.
    store.frames.emplace(key, SignalPeriods{{signals.representative, period}});
    created.push_back(row.frameIndex);
  }
  int32_t result = StatusCode::OK;
  for (const int32_t frame : created) {
    const int32_t status = SendFramePeriod(context, network, deviceHash, frame, period, timeoutSeconds);
    if (result == StatusCode::OK) result = status;
  }
  return result;
}

// Sends the recorded periods again without changing them. The update-period manager calls it
// through the export and moves its baseline only on OK, so one failed frame makes it repeat the
// whole device at a later visit.
int32_t ResendUpdateFrequencies(int context, const char* network, int deviceHash, double timeoutSeconds) {
  if (network == nullptr) return StatusCode::InvalidParamValue;
  const auto hash = static_cast<uint32_t>(deviceHash);
  const std::string_view bus(network);
  FramePeriodStore& store = Store();
  std::lock_guard guard(store.lock);
  int32_t result = StatusCode::OK;
  // The device's keys follow one another, by ascending frame index.
  for (auto it = store.frames.lower_bound(FramePeriodKey{hash, std::string(), INT32_MIN});
       it != store.frames.end() && it->first.deviceHash == hash; ++it) {
    // Keys of the same hash on another bus lie between the wanted ones, for example frame 69 on
    // two buses before frame 70, so they are skipped and must not end the loop.
    if (it->first.network != bus) continue;
    // A recorded period of 0 is sent too, so a frame that was turned off is turned off again.
    const int32_t status =
        SendFramePeriod(context, network, deviceHash, it->first.frame, FramePeriod(it->second), timeoutSeconds);
    if (result == StatusCode::OK) result = status;
  }
  return result;
}

// Forgets the device's records for the frames in its model's table and writes the default periods.
// Records of frames outside that table stay.
int32_t ResetUpdateFrequencies(int context, const char* network, int deviceHash, double timeoutSeconds) {
  if (network == nullptr) return StatusCode::InvalidParamValue;
  const std::span<const ModelFrame> defaults = DefaultPeriodsForModel(ModelCode(deviceHash));
  FramePeriodStore& store = Store();
  std::lock_guard guard(store.lock);
  for (const ModelFrame& row : defaults) {
    // All records go before the first write, so GetUpdateFrequency reports the defaults afterwards
    // even if a write fails. Erasing a key that does not exist does nothing.
    store.frames.erase(FramePeriodKey{static_cast<uint32_t>(deviceHash), network, row.frameIndex});
  }
  int32_t result = StatusCode::OK;
  for (const ModelFrame& row : defaults) {
    // Defaults are written for all rows, whether or not a record existed, including the rows whose
    // default is 0.
    const int32_t status = SendFramePeriod(context, network, deviceHash, row.frameIndex, row.periodMs, timeoutSeconds);
    if (result == StatusCode::OK) result = status;
  }
  return result;
}

}  // namespace
}  // namespace qorv::tarvane6::configs

namespace configs = qorv::tarvane6::configs;
using qorv::tarvane::GuardStatus;
using qorv::tarvane::GuardValue;

int c_qorv_tarvane6_SetUpdateFrequency(int context, const char* network, int deviceHash, uint16_t signalId,
                                       double frequencyHz, double timeoutSeconds) {
  return GuardStatus(__func__, [&] {
    return configs::SetUpdateFrequency(context, network, deviceHash, signalId, frequencyHz, timeoutSeconds);
  });
}

double c_qorv_tarvane6_GetUpdateFrequency(const char* network, int deviceHash, uint16_t signalId) {
  return GuardValue(__func__, 0.0, [&] { return configs::GetUpdateFrequency(network, deviceHash, signalId); });
}

int c_qorv_tarvane6_SetUpdateFrequencyForAll(int context, const SignalRef* signals, uint64_t count,
                                             double frequencyHz, double timeoutSeconds) {
  return GuardStatus(__func__, [&] {
    return configs::SetUpdateFrequencyForAll(context, signals, count, frequencyHz, timeoutSeconds);
  });
}

int c_qorv_tarvane6_OptimizeUpdateFrequencies(int context, const char* network, int deviceHash, double frequencyHz,
                                              double timeoutSeconds) {
  return GuardStatus(__func__, [&] {
    return configs::OptimizeUpdateFrequencies(context, network, deviceHash, frequencyHz, timeoutSeconds);
  });
}

int c_qorv_tarvane6_ResendUpdateFrequencies(int context, const char* network, int deviceHash,
                                            double timeoutSeconds) {
  return GuardStatus(__func__, [&] {
    return configs::ResendUpdateFrequencies(context, network, deviceHash, timeoutSeconds);
  });
}

int c_qorv_tarvane6_ResetUpdateFrequencies(int context, const char* network, int deviceHash,
                                           double timeoutSeconds) {
  return GuardStatus(__func__, [&] {
    return configs::ResetUpdateFrequencies(context, network, deviceHash, timeoutSeconds);
  });
}
