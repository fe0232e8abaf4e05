#include "signals/status_signal_read.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "core/network_state_manager.hpp"
#include "core/timeout_ms.hpp"
#include "protocol/frame_decoder.hpp"
#include "tarvane/can.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::signals {
namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::kMaxFrameBytes;
using qorv::tarvane::platform::can::NetworkStateManager;
using qorv::tarvane6::networking::FrameDecoder;
using qorv::tarvane6::utils::TimeoutMs;

// The longest wait and the largest maximum frame age, in seconds.
constexpr double kMaxTimeoutSeconds = 65.535;
// The maximum frame age of a read with a time-out of 0, in seconds.
constexpr double kDefaultMaxAgeSeconds = 0.3;
// A device time stamp counts only within this many seconds of the adapter's receive time.
constexpr double kDeviceClockTolerance = 0.02;

// The time-out of a read after clamping: whether to wait, and the one value that serves both
// as the wait's time-out and as the maximum frame age.
struct ReadTimeout {
  bool wait = false;
  double seconds = kDefaultMaxAgeSeconds;
};

// Clamped to [0, 65.535] s. A time-out of 0 (also a negative or NaN one) does not wait and
// allows frames up to 300 ms old.
ReadTimeout ClampTimeout(bool waitForUpdate, double timeoutSeconds) {
  const double t = std::isnan(timeoutSeconds) ? 0.0 : std::max(std::min(timeoutSeconds, kMaxTimeoutSeconds), 0.0);
  if (t == 0.0) return {false, kDefaultMaxAgeSeconds};
  return {waitForUpdate, t};
}

double Seconds(uint64_t microseconds) { return static_cast<double>(microseconds) / 1'000'000.0; }

struct DeviceAddress {
  int32_t number = 0;
  int32_t model = 0;
  int32_t flag = 0;  // the addressing flag: such devices have no status signals to read
};

DeviceAddress AddressOf(uint32_t deviceHash) {
  DeviceAddress device;
  utils::DecodeDeviceHash(deviceHash, &device.number, &device.model, &device.flag);
  return device;
}

uint32_t FrameIdOf(const DeviceAddress& device, uint32_t frameIndex) {
  return utils::FrameArbitrationId(0, frameIndex, static_cast<uint32_t>(device.number),
                                   static_cast<uint32_t>(device.model));
}

// The device's own time stamp in the frame (`stamp` describes its field), when the frame kind
// carries one and it agrees with the adapter's receive time; else 0.
double DeviceSeconds(const canframe_t& frame, const SpnDescriptor& stamp, double hwSeconds) {
  if (stamp.status != StatusCode::OK) return 0.0;
  double seconds = 0.0;
  FrameDecoder(frame.data, frame.len).Decode(stamp, &seconds);
  return std::fabs(hwSeconds - seconds) > kDeviceClockTolerance ? 0.0 : seconds;
}

// A decoded selector field as the selector value it names: truncated toward zero. Values that
// no 16-bit selector can hold (NaN included) name none.
bool SelectorValue(double decoded, uint16_t* value) {
  if (!(decoded > -1.0 && decoded < 65536.0)) return false;
  *value = static_cast<uint16_t>(decoded);
  return true;
}

// A signal whose field several signals share is described by the one that the frame's
// selector field names. Any failure on the way keeps the signal's own description.
void ApplySelector(SignalEntry& entry, const FetchedFrame& frame, uint32_t networkType) {
  const auto spn = static_cast<uint16_t>(entry.descriptor.spn);
  const SpnDescriptor selector = DescribeSelector(spn, networkType);
  if (selector.status != StatusCode::OK) return;
  double decoded = 0.0;
  if (FrameDecoder(frame.Payload(), frame.length).Decode(selector, &decoded) != StatusCode::OK) return;
  uint16_t value = 0;
  if (!SelectorValue(decoded, &value)) return;
  const SpnDescriptor variant = DescribeSpnBySelector(spn, value, networkType, entry.result, nullptr);
  if (variant.status == StatusCode::OK) entry.descriptor = variant;
}

// FetchSignalFrame with the frame's time-stamp description and the maximum age in ms given.
FetchedFrame Fetch(uint32_t deviceHash, uint32_t frameIndex, const SpnDescriptor& stamp, const char* network,
                   uint16_t maxAgeMs) {
  FetchedFrame fetched;
  const DeviceAddress device = AddressOf(deviceHash);
  if (device.flag != 0) {
    fetched.status = StatusCode::GeneralError;
    return fetched;
  }
  canframe_t& frame = fetched.frame;
  fetched.status =
      NetworkStateManager::GetInstance().GetRxFrame(network, FrameIdOf(device, frameIndex), frame, maxAgeMs);
  fetched.hwSeconds = Seconds(frame.hwTimestampUs);
  fetched.swSeconds = Seconds(frame.swTimestampUs);
  fetched.ecuSeconds = DeviceSeconds(frame, stamp, fetched.hwSeconds);
  if (!fetched.status.IsError()) fetched.length = std::min(frame.len, kMaxFrameBytes);
  return fetched;
}

// The time-stamp descriptions of the frames that one batch reads, each looked up once: a batch
// rarely reads more than a few frames (past kSlots, the oldest slot is looked up again).
class StampDescriptions {
 public:
  explicit StampDescriptions(uint32_t networkType) : networkType_(networkType) {}

  // Valid until the next call.
  const SpnDescriptor& For(uint32_t frameIndex) {
    for (size_t i = 0; i < used_; ++i) {
      if (slots_[i].frameIndex == frameIndex) return slots_[i].stamp;
    }
    Slot& slot = used_ < kSlots ? slots_[used_++] : slots_[replace_++ % kSlots];
    slot.frameIndex = frameIndex;
    slot.stamp = DescribeFrameTimestamp(frameIndex, networkType_);
    return slot.stamp;
  }

 private:
  static constexpr size_t kSlots = 4;
  struct Slot {
    uint32_t frameIndex;
    SpnDescriptor stamp;
  };
  const uint32_t networkType_;
  size_t used_ = 0;
  size_t replace_ = 0;
  Slot slots_[kSlots];
};

// Reads the entry's signal from its frame into its result and returns the signal's status.
StatusCode ReadSignal(SignalEntry& entry, uint32_t networkType, const char* network, uint16_t maxAgeMs,
                      StampDescriptions& stamps) {
  const uint32_t frameIndex = entry.descriptor.frameIndex;
  const FetchedFrame frame = Fetch(entry.deviceHash, frameIndex, stamps.For(frameIndex), network, maxAgeMs);
  ApplySelector(entry, frame, networkType);
  SignalResult& result = *entry.result;
  result.unitsKey = entry.descriptor.spn;
  double value = 0.0;
  const StatusCode decodeStatus = FrameDecoder(frame.Payload(), frame.length).Decode(entry.descriptor, &value);
  const StatusCode status = decodeStatus != StatusCode::OK ? decodeStatus : frame.status;
  result.hwtimeStampSeconds = frame.hwSeconds;
  result.swtimeStampSeconds = frame.swSeconds;
  result.ecutimeStampSeconds = frame.ecuSeconds;
  // Warnings (a stale frame, clocks out of sync) still deliver the value.
  if (!status.IsError()) result.value = value;
  result.statusCode = status;
  return status;
}

}  // namespace

FetchedFrame FetchSignalFrame(uint32_t deviceHash, uint32_t frameIndex, uint32_t networkType, const char* network,
                              double maxAgeSeconds) {
  return Fetch(deviceHash, frameIndex, DescribeFrameTimestamp(frameIndex, networkType), network,
               TimeoutMs(maxAgeSeconds));
}

StatusCode WaitForSignalFrames(std::span<const SignalEntry> entries, const char* network, double timeoutSeconds) {
  // Signals of one frame, and a signal asked twice, wait for one id.
  std::set<uint32_t> frameIds;
  for (const SignalEntry& entry : entries) {
    const DeviceAddress device = AddressOf(entry.deviceHash);
    if (device.flag == 0) frameIds.insert(FrameIdOf(device, entry.descriptor.frameIndex));
  }
  return NetworkStateManager::GetInstance().WaitForRxFrames(network, frameIds, TimeoutMs(timeoutSeconds));
}

StatusCode ReadSignals(int count, const SignalRequest* requests, SignalResult* results, const char* network,
                       bool waitForUpdate, double timeoutSeconds) {
  if (count < 0 || network == nullptr) return StatusCode::InvalidParamValue;
  if (count > 0 && (requests == nullptr || results == nullptr)) return StatusCode::InvalidParamValue;

  const ReadTimeout timeout = ClampTimeout(waitForUpdate, timeoutSeconds);
  const auto networkType = static_cast<uint32_t>(qorv::tarvane::platform::can::CANbus_GetNetworkType(network));
  const uint16_t maxAgeMs = TimeoutMs(timeout.seconds);
  StampDescriptions stamps(networkType);

  // The lookup writes the result's units. An id without an entry gets the all-zero record,
  // which fails in the decode.
  const auto describe = [&](int i) {
    SignalResult* const result = &results[i];
    return SignalEntry{DescribeSpnById(static_cast<uint16_t>(requests[i].spn), networkType, result, nullptr),
                       requests[i].deviceHash, result};
  };
  StatusCode callStatus = StatusCode::OK;
  const auto read = [&](SignalEntry& entry) {
    const StatusCode status = ReadSignal(entry, networkType, network, maxAgeMs, stamps);
    if (callStatus == StatusCode::OK) callStatus = status;
  };

  // Without a wait nothing needs the whole batch at once: each signal is looked up and read in
  // turn, and the batch needs no working list.
  if (!timeout.wait) {
    for (int i = 0; i < count; ++i) {
      SignalEntry entry = describe(i);
      read(entry);
    }
    return callStatus;
  }

  std::vector<SignalEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) entries.push_back(describe(i));
  callStatus = WaitForSignalFrames(entries, network, timeout.seconds);
  // Every signal is read, also after a failed wait.
  for (SignalEntry& entry : entries) read(entry);
  return callStatus;
}

}  // namespace qorv::tarvane6::signals
