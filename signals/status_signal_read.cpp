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

// A decoded selector field as the selector value it names: truncated toward zero. Values that
// no 16-bit selector can hold (NaN included) name none.
bool SelectorValue(double decoded, uint16_t* value) {
  if (!(decoded > -1.0 && decoded < 65536.0)) return false;
  *value = static_cast<uint16_t>(decoded);
  return true;
}

// The value of the selector field `selector` in `frame`, or -1 when the selector is not
// described on these networks, its decode fails, or its value names none.
int32_t SelectorValueIn(const FrameDecoder& frame, uint16_t selector, const table::SpnTableView& signalTable,
                        uint32_t networkType) {
  const SpnDescriptor field = table::Describe(signalTable, selector, networkType, nullptr, nullptr);
  if (field.status != StatusCode::OK) return -1;
  double decoded = 0.0;
  if (frame.Decode(field, &decoded) != StatusCode::OK) return -1;
  uint16_t value = 0;
  if (!SelectorValue(decoded, &value)) return -1;
  return value;
}

// One frame of a batch as its signals are read from it: the decoder over its payload (length
// 0 after a failed fetch), its three time stamps and fetch status, and, per selector group,
// the description that the frame's selector field chooses for the group's members, found when
// a member first asks.
class BatchFrame {
 public:
  BatchFrame(const uint8_t* payload, const FrameFacts& facts)
      : decoder_(payload, facts.length),
        hwSeconds_(facts.hwSeconds),
        swSeconds_(facts.swSeconds),
        ecuSeconds_(facts.ecuSeconds),
        status_(facts.status) {
    std::fill(std::begin(chosen_), std::end(chosen_), kNotChosenYet);
    std::fill(std::begin(selectorValues_), std::end(selectorValues_), kNotDecoded);
  }

  // Reads the signal `spn`, whose slot entry in the table is `entry`, from this frame into
  // `result` and returns its status. A member of a selector group is read by the description
  // of the member that the frame's selector field chooses, when it chooses one.
  StatusCode Read(uint16_t spn, uint32_t entry, SignalResult& result, const table::SpnTableView& signalTable,
                  uint32_t networkType) {
    if (const int group = table::SelectorGroupOf(spn); group >= 0) {
      uint32_t chosen = chosen_[group];
      if (chosen == kNotChosenYet) chosen = Choose(group, signalTable, networkType);
      if (chosen != kOwnEntry) entry = chosen;
    }
    // The lookup writes the result's units. An id without an entry gets the all-zero
    // record, which fails in the decode.
    return Deliver(table::DescribeEntry(signalTable, entry, &result, nullptr), result);
  }

 private:
  // Not slot entries: those are multiples of the row size, perhaps plus kBaseOnly, or kNoEntry.
  static constexpr uint32_t kOwnEntry = table::kNoEntry - 1;
  static constexpr uint32_t kNotChosenYet = table::kNoEntry - 2;
  static_assert(sizeof(table::SpnRow) > 2);
  static constexpr int32_t kNotDecoded = -2;

  // The slot entry that describes the members of `group` in this frame, or kOwnEntry when
  // each keeps its own: when the selector names no member, or one without an entry. Found
  // once per frame and group, from a selector value decoded once per frame and selector.
  uint32_t Choose(int group, const table::SpnTableView& signalTable, uint32_t networkType) {
    const table::SelectorGroup& members = table::kSelectorGroups[group];
    int32_t& value = selectorValues_[table::kSelectorOfGroup[group]];
    if (value == kNotDecoded) value = SelectorValueIn(decoder_, members.selector, signalTable, networkType);
    const int32_t member = value < 0 ? -1 : members.MemberFor(static_cast<uint16_t>(value));
    const bool chosen = member >= 0 && table::BaseRow(signalTable, static_cast<uint16_t>(member)) != nullptr;
    chosen_[group] = chosen ? table::EntryFor(signalTable, static_cast<uint16_t>(member), networkType) : kOwnEntry;
    return chosen_[group];
  }

  StatusCode Deliver(const SpnDescriptor& descriptor, SignalResult& result) const {
    result.unitsKey = descriptor.spn;
    double value = 0.0;
    const StatusCode decodeStatus = decoder_.Decode(descriptor, &value);
    const StatusCode status = decodeStatus != StatusCode::OK ? decodeStatus : status_;
    result.hwtimeStampSeconds = hwSeconds_;
    result.swtimeStampSeconds = swSeconds_;
    result.ecutimeStampSeconds = ecuSeconds_;
    // Warnings (a stale frame, clocks out of sync) still deliver the value.
    if (!status.IsError()) result.value = value;
    result.statusCode = status;
    return status;
  }

  FrameDecoder decoder_;
  double hwSeconds_;
  double swSeconds_;
  double ecuSeconds_;
  StatusCode status_;
  // Per group of kSelectorGroups: the slot entry that describes its members in this frame,
  // kOwnEntry for their own, or kNotChosenYet.
  uint32_t chosen_[std::size(table::kSelectorGroups)];
  // Per selector of table::kSelectorGroups: its value in this frame, -1 for none, or kNotDecoded.
  int32_t selectorValues_[table::kSelectorCount];
};

// What a signal of a device addressed with the addressing flag is read from: no frame.
constexpr uint8_t kNoPayload[kMaxFrameBytes] = {};
constexpr FrameFacts kFlaggedDevice{0, 0.0, 0.0, 0.0, StatusCode::GeneralError};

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
// carries: a slot per distinct frame (device hash and frame index; the bus and its network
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

  // The slot of the frame that carries the signal, kFlagged, or kFull. Signals of one frame
  // often come together: the slot found last is tried first.
  uint8_t SlotOf(uint32_t deviceHash, uint32_t frameIndex) {
    const uint64_t key = uint64_t{deviceHash} << 32 | frameIndex;
    if (last_ < used_ && keys_[last_] == key) return last_;
    for (uint8_t i = 0; i < used_; ++i) {
      if (keys_[i] == key) return last_ = i;
    }
    return NewSlot(deviceHash, frameIndex, key);
  }

  // Takes the frame of every slot that has none yet from the cache, all at once.
  void Fetch() {
    if (fetched_ == used_) return;
    const size_t first = fetched_;
    NetworkStateManager::GetInstance().GetRxFrames(network_, std::span<const uint32_t>(ids_ + first, used_ - first),
                                                   received_ + first, statuses_ + first, maxAgeMs_);
    for (size_t i = first; i < used_; ++i) {
      const FrameFacts facts = FactsOf(received_[i], statuses_[i], stamps_.For(indices_[i]));
      new (&frames_.items[i]) BatchFrame(received_[i].data, facts);
    }
    fetched_ = used_;
  }

  // The frame of a slot that SlotOf gave (not kFull), once fetched.
  BatchFrame& Frame(uint8_t slot) { return slot == kFlagged ? flagged_.items[0] : frames_.items[slot]; }

  // Frees every slot: frames that later signals need are taken again.
  void Clear() { used_ = fetched_ = last_ = 0; }

 private:
  uint8_t NewSlot(uint32_t deviceHash, uint32_t frameIndex, uint64_t key) {
    const DeviceAddress device = AddressOf(deviceHash);
    if (device.flag != 0) {
      if (!flaggedReady_) new (&flagged_.items[0]) BatchFrame(kNoPayload, kFlaggedDevice);
      flaggedReady_ = true;
      return kFlagged;
    }
    // Two hashes of one device (the bits above the addressing flag count for nothing), or
    // two devices whose ids coincide, read one frame.
    const uint32_t arbId = FrameIdOf(device, frameIndex);
    for (uint8_t i = 0; i < used_; ++i) {
      if (ids_[i] == arbId && indices_[i] == frameIndex) return i;
    }
    if (used_ == kSlots) return kFull;
    keys_[used_] = key;
    indices_[used_] = frameIndex;
    ids_[used_] = arbId;
    return last_ = used_++;
  }

  const char* const network_;
  const uint16_t maxAgeMs_;
  uint8_t used_ = 0;
  uint8_t fetched_ = 0;  // the slots below it hold their frames
  uint8_t last_ = 0;     // the slot SlotOf found last
  bool flaggedReady_ = false;
  uint64_t keys_[kSlots];  // device hash and frame index
  uint32_t indices_[kSlots];
  uint32_t ids_[kSlots];
  int32_t statuses_[kSlots];
  canframe_t received_[kSlots];
  Room<BatchFrame, kSlots> frames_;
  Room<BatchFrame, 1> flagged_;  // the frame of every signal of a flagged device: none
  StampDescriptions stamps_;
};

// Signals are read in groups of at most this many: the frames of a group are taken from the
// cache together, then its signals are decoded.
constexpr int kGroup = 64;

// Reads the signals in order: the first non-zero signal status, or 0.
StatusCode ReadBatch(int count, const SignalRequest* requests, SignalResult* results, BatchFrames& frames,
                     uint32_t networkType) {
  const table::SpnTableView signalTable = table::SignalTable();
  StatusCode first = StatusCode::OK;
  uint8_t slots[kGroup];
  uint32_t entries[kGroup];  // each signal's slot entry in the table
  for (int next = 0; next < count;) {
    const int size = std::min(count - next, kGroup);
    int n = 0;
    bool full = false;
    for (; n < size; ++n) {
      const SignalRequest& request = requests[next + n];
      const uint32_t entry = table::EntryFor(signalTable, static_cast<uint16_t>(request.spn), networkType);
      const uint8_t slot = frames.SlotOf(request.deviceHash, table::FrameIndexOf(signalTable, entry));
      if (slot == BatchFrames::kFull) {
        full = true;
        break;
      }
      slots[n] = slot;
      entries[n] = entry;
    }
    frames.Fetch();
    for (int i = 0; i < n; ++i) {
      const StatusCode status = frames.Frame(slots[i]).Read(static_cast<uint16_t>(requests[next + i].spn), entries[i],
                                                            results[next + i], signalTable, networkType);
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
  if (!timeout.wait) return ReadBatch(count, requests, results, frames, networkType);

  // The wait needs the frames of the whole batch at once.
  std::vector<SignalEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    entries.push_back(SignalEntry{DescribeSpnById(static_cast<uint16_t>(requests[i].spn), networkType, &results[i],
                                                  nullptr),
                                  requests[i].deviceHash, &results[i]});
  }
  const StatusCode waitStatus = WaitForSignalFrames(entries, network, timeout.seconds);
  // Every signal is read, also after a failed wait.
  const StatusCode readStatus = ReadBatch(count, requests, results, frames, networkType);
  return waitStatus != StatusCode::OK ? waitStatus : readStatus;
}

}  // namespace qorv::tarvane6::signals
