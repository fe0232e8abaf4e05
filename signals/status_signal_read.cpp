#include "signals/status_signal_read.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>
#include <set>
#include <vector>

#include "core/network_state_manager.hpp"
#include "core/timeout_ms.hpp"
#include "protocol/frame_decoder.hpp"
#include "protocol/spn_rows.hpp"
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

// Room for N records, left uninitialised: a read fills only the few it uses, and builds each
// before it reads it.
template <class T, size_t N>
union Room {
  Room() {}
  T items[N];
};

// What a fetch found out about a frame, besides its payload: the payload length to decode (0
// after a failed fetch), the three time stamps and the fetch status.
struct FrameFacts {
  uint8_t length;
  double hwSeconds;
  double swSeconds;
  double ecuSeconds;
  StatusCode status;
};

// The facts of `frame` as the cache gave it (zero when none was found) with the fetch status
// `status`, for a frame kind whose time-stamp field `stamp` describes.
FrameFacts FactsOf(const canframe_t& frame, StatusCode status, const SpnDescriptor& stamp) {
  FrameFacts facts;
  facts.length = status.IsError() ? 0 : std::min(frame.len, kMaxFrameBytes);
  facts.hwSeconds = Seconds(frame.hwTimestampUs);
  facts.swSeconds = Seconds(frame.swTimestampUs);
  facts.ecuSeconds = DeviceSeconds(frame, stamp, facts.hwSeconds);
  facts.status = status;
  return facts;
}

// What a signal of a device addressed with the addressing flag is read from: no frame.
constexpr uint8_t kNoPayload[kMaxFrameBytes] = {};
constexpr FrameFacts kFlaggedDevice{0, 0.0, 0.0, 0.0, StatusCode::GeneralError};

// The selector value last decoded from a frame, for the signals of its selector groups: its
// selector's id (kNoSelector for none yet), and the value, or -1 when the field names none.
struct SelectorMemo {
  static constexpr uint16_t kNoSelector = UINT16_MAX;
  uint16_t selectorSpn = kNoSelector;
  int32_t value = -1;
};

// The frame a signal is decoded from.
struct FrameView {
  const uint8_t* payload;
  const FrameFacts* facts;
  SelectorMemo* selector;
};

// A decoded selector field as the selector value it names: truncated toward zero. Values that
// no 16-bit selector can hold (NaN included) name none.
bool SelectorValue(double decoded, uint16_t* value) {
  if (!(decoded > -1.0 && decoded < 65536.0)) return false;
  *value = static_cast<uint16_t>(decoded);
  return true;
}

// The value of the selector field of `spn`'s group (`selectorSpn`) in the frame, or -1 when
// it names none. Every group member of a frame reads the same field: it is decoded once.
int32_t SelectorValueOf(uint16_t spn, uint16_t selectorSpn, const FrameDecoder& frame, SelectorMemo& memo,
                        uint32_t networkType) {
  if (memo.selectorSpn == selectorSpn) return memo.value;
  memo.selectorSpn = selectorSpn;
  memo.value = -1;
  const SpnDescriptor selector = DescribeSelector(spn, networkType);
  if (selector.status != StatusCode::OK) return memo.value;
  double decoded = 0.0;
  if (frame.Decode(selector, &decoded) != StatusCode::OK) return memo.value;
  uint16_t value = 0;
  if (SelectorValue(decoded, &value)) memo.value = value;
  return memo.value;
}

StatusCode Deliver(const SignalEntry& entry, const SpnDescriptor& descriptor, const FrameDecoder& decoder,
                   const FrameFacts& facts);

// Reads the entry's signal from its frame into its result and returns the signal's status. A
// signal whose field several signals share is described by the one that the frame's selector
// field names; any failure on the way keeps the signal's own description.
StatusCode ReadSignal(const SignalEntry& entry, FrameView frame, uint32_t networkType) {
  const FrameFacts& facts = *frame.facts;
  const FrameDecoder decoder(frame.payload, facts.length);
  const auto spn = static_cast<uint16_t>(entry.descriptor.spn);
  if (const int32_t selectorSpn = table::SelectorIdOf(spn); selectorSpn >= 0) [[unlikely]] {
    const int32_t value =
        SelectorValueOf(spn, static_cast<uint16_t>(selectorSpn), decoder, *frame.selector, networkType);
    if (value >= 0) {
      const SpnDescriptor variant =
          DescribeSpnBySelector(spn, static_cast<uint16_t>(value), networkType, entry.result, nullptr);
      if (variant.status == StatusCode::OK) return Deliver(entry, variant, decoder, facts);
    }
  }
  return Deliver(entry, entry.descriptor, decoder, facts);
}

// The signal decoded by `descriptor` into the entry's result; the signal's status.
StatusCode Deliver(const SignalEntry& entry, const SpnDescriptor& descriptor, const FrameDecoder& decoder,
                   const FrameFacts& facts) {
  SignalResult& result = *entry.result;
  result.unitsKey = descriptor.spn;
  double value = 0.0;
  const StatusCode decodeStatus = decoder.Decode(descriptor, &value);
  const StatusCode status = decodeStatus != StatusCode::OK ? decodeStatus : facts.status;
  result.hwtimeStampSeconds = facts.hwSeconds;
  result.swtimeStampSeconds = facts.swSeconds;
  result.ecutimeStampSeconds = facts.ecuSeconds;
  // Warnings (a stale frame, clocks out of sync) still deliver the value.
  if (!status.IsError()) result.value = value;
  result.statusCode = status;
  return status;
}

// The time-stamp descriptions of the frame kinds that one batch reads, each looked up once: a
// batch rarely reads more than a few kinds (past kSlots, the oldest slot is looked up again).
class StampDescriptions {
 public:
  explicit StampDescriptions(uint32_t networkType) : networkType_(networkType) {}

  // Valid until the next call.
  const SpnDescriptor& For(uint32_t frameIndex) {
    for (size_t i = 0; i < used_; ++i) {
      if (slots_.items[i].frameIndex == frameIndex) return slots_.items[i].stamp;
    }
    if (used_ < kSlots) {
      const SpnDescriptor stamp = DescribeFrameTimestamp(frameIndex, networkType_);
      return (new (&slots_.items[used_++]) Slot{frameIndex, stamp})->stamp;
    }
    Slot& slot = slots_.items[replace_++ % kSlots];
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
  Room<Slot, kSlots> slots_;
};

// The frames of one batch read, each taken from the cache once for all the signals it
// carries: a slot per distinct frame (arbitration id and frame index; the bus and its network
// kind are the call's), filled a group at a time, each group under one hold of the bus's
// cache lock. Lives on the caller's stack: no allocation.
class BatchFrames {
 public:
  // A batch rarely reads more frames than this; past it, the slots are used again.
  static constexpr size_t kSlots = 32;
  // The slot of a signal of a device with the addressing flag: no frame is read.
  static constexpr uint8_t kFlagged = 0xFF;
  // No slot left for another frame.
  static constexpr uint8_t kFull = 0xFE;

  BatchFrames(const char* network, uint32_t networkType, uint16_t maxAgeMs)
      : network_(network), maxAgeMs_(maxAgeMs), stamps_(networkType) {}

  // The slot of the frame that carries the signal, kFlagged, or kFull.
  uint8_t SlotOf(uint32_t deviceHash, uint32_t frameIndex) {
    for (size_t i = 0; i < used_; ++i) {
      if (hashes_[i] == deviceHash && indices_[i] == frameIndex) return static_cast<uint8_t>(i);
    }
    const DeviceAddress device = AddressOf(deviceHash);
    if (device.flag != 0) return kFlagged;
    // Two hashes of one device (the bits above the addressing flag count for nothing), or
    // two devices whose ids coincide, read one frame.
    const uint32_t arbId = FrameIdOf(device, frameIndex);
    for (size_t i = 0; i < used_; ++i) {
      if (ids_[i] == arbId && indices_[i] == frameIndex) return static_cast<uint8_t>(i);
    }
    if (used_ == kSlots) return kFull;
    new (&selectors_.items[used_]) SelectorMemo{};
    hashes_[used_] = deviceHash;
    indices_[used_] = frameIndex;
    ids_[used_] = arbId;
    return static_cast<uint8_t>(used_++);
  }

  // Takes the frame of every slot that has none yet from the cache, all at once.
  void Fetch() {
    if (fetched_ == used_) return;
    const size_t first = fetched_;
    NetworkStateManager::GetInstance().GetRxFrames(network_, std::span<const uint32_t>(ids_ + first, used_ - first),
                                                   received_ + first, statuses_ + first, maxAgeMs_);
    for (size_t i = first; i < used_; ++i) {
      new (&facts_.items[i]) FrameFacts(FactsOf(received_[i], statuses_[i], stamps_.For(indices_[i])));
    }
    fetched_ = used_;
  }

  // The frame of a slot that SlotOf gave (not kFull), once fetched.
  FrameView Frame(uint8_t slot) {
    if (slot == kFlagged) return {kNoPayload, &kFlaggedDevice, &flaggedSelector_};
    return {received_[slot].data, &facts_.items[slot], &selectors_.items[slot]};
  }

  // Frees every slot: frames that later signals need are taken again.
  void Clear() { used_ = fetched_ = 0; }

 private:
  const char* const network_;
  const uint16_t maxAgeMs_;
  size_t used_ = 0;
  size_t fetched_ = 0;  // the slots below it hold their frames
  uint32_t hashes_[kSlots];
  uint32_t indices_[kSlots];
  uint32_t ids_[kSlots];
  int32_t statuses_[kSlots];
  canframe_t received_[kSlots];
  Room<FrameFacts, kSlots> facts_;
  Room<SelectorMemo, kSlots> selectors_;
  SelectorMemo flaggedSelector_;  // the signals of flagged devices read an empty payload
  StampDescriptions stamps_;
};

// Signals are read in groups of at most this many: the frames of a group are taken from the
// cache together, then its signals are decoded.
constexpr size_t kGroup = 64;

// Reads the signals of described entries in order; the first non-zero signal status, or 0.
StatusCode ReadEntries(std::span<SignalEntry> entries, BatchFrames& frames, uint32_t networkType) {
  StatusCode first = StatusCode::OK;
  uint8_t slots[kGroup];
  for (size_t next = 0; next < entries.size();) {
    size_t n = 0;
    bool full = false;
    while (n < kGroup && next + n < entries.size()) {
      const SignalEntry& entry = entries[next + n];
      const uint8_t slot = frames.SlotOf(entry.deviceHash, entry.descriptor.frameIndex);
      if (slot == BatchFrames::kFull) {
        full = true;
        break;
      }
      slots[n++] = slot;
    }
    frames.Fetch();
    for (size_t i = 0; i < n; ++i) {
      const StatusCode status = ReadSignal(entries[next + i], frames.Frame(slots[i]), networkType);
      if (first == StatusCode::OK) first = status;
    }
    next += n;
    if (full) frames.Clear();
  }
  return first;
}


}  // namespace

FetchedFrame FetchSignalFrame(uint32_t deviceHash, uint32_t frameIndex, uint32_t networkType, const char* network,
                              double maxAgeSeconds) {
  FetchedFrame fetched;
  const DeviceAddress device = AddressOf(deviceHash);
  if (device.flag != 0) {
    fetched.status = StatusCode::GeneralError;
    return fetched;
  }
  const StatusCode status = NetworkStateManager::GetInstance().GetRxFrame(network, FrameIdOf(device, frameIndex),
                                                                          fetched.frame, TimeoutMs(maxAgeSeconds));
  const FrameFacts facts = FactsOf(fetched.frame, status, DescribeFrameTimestamp(frameIndex, networkType));
  fetched.length = facts.length;
  fetched.hwSeconds = facts.hwSeconds;
  fetched.swSeconds = facts.swSeconds;
  fetched.ecuSeconds = facts.ecuSeconds;
  fetched.status = facts.status;
  return fetched;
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
  // Each distinct frame is taken from the cache once per call, for every signal it carries.
  BatchFrames frames(network, networkType, TimeoutMs(timeout.seconds));

  // The lookup (DescribeSpnById, here inline) writes the result's units. An id without an
  // entry gets the all-zero record, which fails in the decode.
  const table::SpnTableView signalTable = table::SignalTable();
  const auto describe = [&](int i) {
    SignalResult* const result = &results[i];
    return SignalEntry{table::Describe(signalTable, static_cast<uint16_t>(requests[i].spn), networkType, result,
                                       nullptr),
                       requests[i].deviceHash, result};
  };

  // Without a wait nothing needs the whole batch at once: the signals are looked up and read
  // a group at a time, and the batch needs no working list.
  if (!timeout.wait) {
    StatusCode callStatus = StatusCode::OK;
    Room<SignalEntry, kGroup> group;
    for (int next = 0; next < count;) {
      const int n = std::min(count - next, static_cast<int>(kGroup));
      for (int i = 0; i < n; ++i) new (&group.items[i]) SignalEntry(describe(next + i));
      const StatusCode status =
          ReadEntries(std::span<SignalEntry>(group.items, static_cast<size_t>(n)), frames, networkType);
      if (callStatus == StatusCode::OK) callStatus = status;
      next += n;
    }
    return callStatus;
  }

  std::vector<SignalEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) entries.push_back(describe(i));
  const StatusCode waitStatus = WaitForSignalFrames(entries, network, timeout.seconds);
  // Every signal is read, also after a failed wait.
  const StatusCode readStatus = ReadEntries(entries, frames, networkType);
  return waitStatus != StatusCode::OK ? waitStatus : readStatus;
}

}  // namespace qorv::tarvane6::signals
