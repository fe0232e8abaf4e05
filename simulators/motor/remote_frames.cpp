// The receivers of the frames of other devices. Each checks the frame's device
// type, api and number against the device's configuration, stores what the
// frame carries and loads its freshness countdown; frames of the wrong number,
// type or api, or shorter than the bytes read, change nothing.
//
// A payload frame whose pool buffer the pump could not give (pool empty)
// arrives with its first 8 bytes only: a receiver with a classic variant reads
// those, one that needs bytes beyond them drops the frame.
#include "simulators/motor/remote_frames.hpp"

#include "core/convert.h"
#include "simulators/host/sim_clock.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/firmware/frame_words.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kNumberBits = 0x3F;
constexpr uint32_t kBroadcastNumber = 63;
constexpr uint32_t kAlternateIdBit = 0x8000;
// Frames whose id bits 10-15 are 5 are for no receiver but the Quillet limits.
constexpr uint32_t kGroupBits = 0xFC00;
constexpr uint32_t kIgnoredGroup = 0x1400;

// The frame number of control index i is 208 + i.
constexpr uint32_t kControlFrameBase = 208;
constexpr uint32_t kFirstControl = 3;
constexpr uint32_t kLastPairedControl = 55;
constexpr uint32_t kMusicToneIndex = 57;
constexpr uint32_t kOverrideIndex = 67;

// Frame numbers without the device type: the tone frame and the remote
// sensor reset (api 264 and 210).
constexpr uint32_t kFrameNumberBits = 0x7FC0;
constexpr uint32_t kToneFrameNumber = 0x4200;
constexpr uint32_t kSensorResetNumber = 0x3480;

// Device types.
constexpr uint32_t kTypeController = 0x02;
constexpr uint32_t kTypeEncorix = 0x05;
constexpr uint32_t kTypeLumetra = 0x0A;
constexpr uint32_t kTypePinnix = 0x0B;
constexpr uint32_t kTypeAuklin = 0x15;
// The Quillet's status frame (api 81), every number.
constexpr uint32_t kQuilletStatusBits = 0xFFFFFFC0;
constexpr uint32_t kQuilletStatusId = 0x03041440;

// Apis of the other devices' frames.
constexpr uint32_t kApiControllerStatus = 277;  // frame 69; 281 (73) the same with the second layout
constexpr uint32_t kApiControllerStatusB = 281;
constexpr uint32_t kApiControllerPair2 = 278;  // frames 70 and 74
constexpr uint32_t kApiControllerPair2B = 282;
constexpr uint32_t kApiControllerDiff = 287;
constexpr uint32_t kApiEncorix = 279;
constexpr uint32_t kApiEncorixClassic = 283;
constexpr uint32_t kApiAuklin = 280;
constexpr uint32_t kApiAuklinClassic = 284;
constexpr uint32_t kApiPinnixInputs = 441;
constexpr uint32_t kApiPinnixPwm1 = 443;
constexpr uint32_t kApiPinnixPwm2 = 444;
constexpr uint32_t kApiPinnixQuadrature = 467;
constexpr uint32_t kApiPinnixPayload = 468;
constexpr uint32_t kApiLumetra = 432;
constexpr uint32_t kApiLumetraB = 435;

constexpr uint8_t kWordBytes = 8;
// The controller's differential word: bytes 24-31 of its api-277 payload.
constexpr uint8_t kControllerDiffOffset = 24;

// The remote sensor position overflow fault, from the remote sample.
constexpr int kFaultRemoteSensorOverflow = 20;
constexpr int kEncorixOverflowBit = 62;
// The Encorix sample bit that says its position is valid.
constexpr int kEncorixPositionValidBit = 61;
constexpr int kPinnixOverflowBit = 47;
// The Pinnix position bits a frame replaces.
constexpr uint64_t kPinnixPositionBits = (uint64_t{1} << 47) - 1;

// A remote sensor reset counts after this much uptime.
constexpr int16_t kSensorResetUptimeMs = 300;

// Feedback source kinds (folded) and differential sources.
constexpr uint32_t kKindRemoteEncorix = 1;
constexpr uint32_t kKindAuklinYaw = 2;
constexpr uint32_t kKindAuklinRoll = 4;
constexpr uint32_t kKindSyncEncorix = 6;
constexpr uint32_t kKindPinnixPwm1 = 9;
constexpr uint32_t kKindPinnixQuadrature = 11;
constexpr uint32_t kDiffAuklinYaw = 2;
constexpr uint32_t kDiffAuklinRoll = 4;
constexpr uint32_t kDiffEncorix = 5;

// Remote limit sources of the configuration.
constexpr uint32_t kLimitRemoteDrakmor = 1;
constexpr uint32_t kLimitRemoteQuillet = 2;
constexpr uint32_t kLimitRemoteEncorix = 4;
constexpr uint32_t kLimitRemoteLumetra = 6;
constexpr uint32_t kLimitRemotePinnixS1 = 7;
constexpr uint32_t kLimitRemotePinnixS2 = 8;
constexpr int kForward = 0;

uint32_t Api(uint32_t arbId) { return (arbId >> 6) & 0x1FF; }
uint32_t Number(uint32_t arbId) { return arbId & kNumberBits; }
// The id range of a device type: its frames of manufacturer 4.
bool OfType(uint32_t arbId, uint32_t type) { return (arbId & 0xFFFF0000) == ((type << 24) | 0x40000); }
bool Ignored(const FirmwareRxFrame& frame) { return (frame.arbId & kGroupBits) == kIgnoredGroup; }

uint32_t FeedbackRemoteId() { return Config_Raw(ConfigId::Config_FeedbackRemoteSensorID); }
uint32_t DifferentialSource() { return Config_Raw(ConfigId::Config_DifferentialSensorSource); }
uint32_t DifferentialRemoteId() { return Config_Raw(ConfigId::Config_DifferentialRemoteSensorID); }

void Stamp(RemoteSample& slot, uint64_t sample) {
  slot.sample = sample;
  slot.freshness = kRemoteFreshPasses;
  slot.stamp = static_cast<uint16_t>(Firmware_Ticks160ns() >> 5);
}

// An 8-byte frame of a type, number and one of two apis.
bool Matches(const FirmwareRxFrame& frame, uint32_t type, uint32_t number, uint32_t api, uint32_t otherApi) {
  const uint32_t frameApi = Api(frame.arbId);
  return OfType(frame.arbId, type) && Number(frame.arbId) == number && (frameApi == api || frameApi == otherApi) &&
         frame.length >= kWordBytes;
}

// An Encorix position frame into a slot, with the overflow fault; whether the
// frame was taken. The bytes of the api-279 payload that the slot takes are its
// first 8, which the record also holds without a pool buffer.
bool TakeEncorix(RemoteSample& slot, const FirmwareRxFrame& frame, uint32_t number) {
  if (!Matches(frame, kTypeEncorix, number, kApiEncorix, kApiEncorixClassic)) return false;
  const uint64_t sample = ReadLe64(frame.data);
  Stamp(slot, sample);
  Firmware_SetFaultBit(kFaultRemoteSensorOverflow, WordBit(sample, kEncorixOverflowBit));
  return true;
}

// An Auklin2 frame (its first 8 bytes) into a slot.
void TakeAuklin(RemoteSample& slot, const FirmwareRxFrame& frame, uint32_t number) {
  if (Matches(frame, kTypeAuklin, number, kApiAuklin, kApiAuklinClassic)) Stamp(slot, ReadLe64(frame.data));
}

void RxFeedbackAuklin(const FirmwareRxFrame& frame) {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (kind >= kKindAuklinYaw && kind <= kKindAuklinRoll) TakeAuklin(Fw().remoteFrames.feedbackAuklin, frame, FeedbackRemoteId());
}

void RxDifferentialSensor(const FirmwareRxFrame& frame) {
  RemoteFrameState& remote = Fw().remoteFrames;
  const uint32_t source = DifferentialSource();
  if (source >= kDiffAuklinYaw && source <= kDiffAuklinRoll) TakeAuklin(remote.diffAuklin, frame, DifferentialRemoteId());
  if (source == kDiffEncorix) TakeEncorix(remote.diffEncorix, frame, DifferentialRemoteId());
}

// Whether an api-210 frame of a device type can come from the configured
// feedback source: the sources above 16 take any type, those that no remote
// device serves (0, 7, 8) none.
bool ResetFromSourceType(uint32_t source, uint32_t type) {
  if (source > 16) return true;
  if (source == 1 || source == 5 || source == 6) return type == kTypeEncorix;
  if (source >= 2 && source <= 4) return type == kTypeAuklin;
  if (source >= 9) return type == kTypePinnix;
  return false;
}

// A remote sensor announcing its reset raises the sticky fault alone.
void DetectRemoteSensorReset(const FirmwareRxFrame& frame) {
  FirmwareInstance& fw = Fw();
  if ((frame.arbId & kFrameNumberBits) != kSensorResetNumber || fw.mainPass.uptimeMs <= kSensorResetUptimeMs) return;
  if (!ResetFromSourceType(Config_Raw(ConfigId::Config_FeedbackSensorSource), frame.arbId >> 24) ||
      Number(frame.arbId) != FeedbackRemoteId()) {
    return;
  }
  Firmware_RaiseStickyFaults(uint64_t{1} << kFaultRemoteSensorReset);
}

// Control requests for this device (or all), and the override frame.
void ControlFrame(const FirmwareRxFrame& frame) {
  if (frame.length > kWordBytes && frame.payload == nullptr) return;
  const uint32_t number = Number(frame.arbId);
  if (number != (Fw().deviceNumber & kNumberBits) && number != kBroadcastNumber) return;
  const uint32_t api = Api(frame.arbId);
  if (api < kControlFrameBase) return;
  const uint32_t index = api - kControlFrameBase;
  if ((index >= kFirstControl && index <= kLastPairedControl) || index == kMusicToneIndex) {
    Firmware_DecodeControlFrame(frame, index, (frame.arbId & kAlternateIdBit) != 0);
  } else if (index == kOverrideIndex) {
    Firmware_OnOverrideFrame(frame);
  }
}

// The orchestra tone frame: up to three (number, frequency) slots, the first
// slot with this device's number gives its tone.
void ToneFrame(const FirmwareRxFrame& frame) {
  if ((frame.arbId & kFrameNumberBits) != kToneFrameNumber || frame.length < kWordBytes) return;
  FirmwareInstance& fw = Fw();
  const uint64_t tones = ReadLe64(frame.data);
  const uint64_t count = tones & 0xC;  // the tone count in bits 2-3
  const uint32_t number = fw.deviceNumber;
  uint32_t hz = 0;
  if (count == 0) return;
  if (WordBits(tones, 4, 9) == number) {
    hz = WordBits(tones, 10, 23);
  } else if (count > 4 && WordBits(tones, 24, 29) == number) {
    hz = WordBits(tones, 30, 43);
  } else if (count > 8 && WordBits(tones, 44, 49) == number) {
    hz = WordBits(tones, 50, 63);
  } else {
    return;
  }
  fw.remoteFrames.toneHz = static_cast<uint16_t>(hz);
  fw.remoteFrames.toneCountdownMs = kToneFreshMs;
}

// A status frame of the leader that this device follows, with the direction
// its direction mode takes from it.
void LeaderFrame(const FirmwareRxFrame& frame) {
  RemoteFrameState& remote = Fw().remoteFrames;
  const uint32_t flags = remote.followerFlags;
  if ((flags & kFollowerOn) == 0) return;
  const bool secondPair = (flags & kFollowerSecondPair) != 0;
  const uint32_t api = Api(frame.arbId);
  const bool wanted = secondPair ? api == kApiControllerPair2 || api == kApiControllerPair2B
                                 : api == kApiControllerStatus || api == kApiControllerStatusB;
  if (!wanted || Number(frame.arbId) != remote.leaderId || frame.length < kWordBytes) return;
  for (int i = 0; i < kWordBytes; ++i) remote.leaderFrame[i] = frame.data[i];
  remote.leaderCountdownMs = kLeaderFreshMs;
  const bool received = WordBit(ReadLe64(frame.data), secondPair ? 22 : 31);
  bool direction = (flags & kFollowerDirection) != 0;
  switch (flags & kFollowerDirectionMode) {
    case 0:
      direction = received;
      break;
    case 1:
      direction = !received;
      break;
    case 2:
      direction = (Config_Raw(ConfigId::Config_Inverted) & 1) != 0;
      break;
    default:
      break;
  }
  remote.followerFlags = (flags & ~kFollowerDirection) | (direction ? kFollowerDirection : 0) | kFollowerLeaderSeen;
}

// The limit configuration of a direction (0 forward, 1 reverse).
struct LimitConfig {
  uint32_t source;
  uint32_t remoteId;
};

LimitConfig LimitOf(int direction) {
  if (direction == kForward) {
    return {Config_Raw(ConfigId::Config_ForwardLimitSource), Config_Raw(ConfigId::Config_ForwardLimitRemoteSensorID)};
  }
  return {Config_Raw(ConfigId::Config_ReverseLimitSource), Config_Raw(ConfigId::Config_ReverseLimitRemoteSensorID)};
}

int SlotOf(uint32_t source) {
  switch (source) {
    case kLimitRemoteDrakmor:
      return kRemoteLimitDrakmor;
    case kLimitRemoteQuillet:
      return kRemoteLimitQuillet;
    case kLimitRemoteEncorix:
      return kRemoteLimitEncorix;
    case kLimitRemoteLumetra:
      return kRemoteLimitLumetra;
    case kLimitRemotePinnixS1:
    case kLimitRemotePinnixS2:
      return kRemoteLimitPinnix;
    default:
      return -1;
  }
}

// Takes a frame of a remote limit source for each direction that this source
// serves under the frame's number; level(direction, source) is the received level.
template <class Level>
void TakeRemoteLimit(RemoteLimitSlot slot, const FirmwareRxFrame& frame, Level level) {
  RemoteLimitPair& pair = Fw().remoteFrames.limits[slot];
  for (int direction = 0; direction < 2; ++direction) {
    const LimitConfig config = LimitOf(direction);
    if (SlotOf(config.source) != slot || Number(frame.arbId) != config.remoteId) continue;
    RemoteLimit& limit = direction == kForward ? pair.forward : pair.reverse;
    limit.state = level(direction, config.source) ? 1 : 0;
    limit.freshness = kRemoteFreshPasses;
  }
}

bool OfTypeAndApi(const FirmwareRxFrame& frame, uint32_t type, uint32_t api, uint32_t otherApi) {
  return Matches(frame, type, Number(frame.arbId), api, otherApi);
}

void RxRemoteLimitEncorix(const FirmwareRxFrame& frame) {
  if (Ignored(frame) || !OfTypeAndApi(frame, kTypeEncorix, kApiEncorix, kApiEncorixClassic)) return;
  const bool level = WordBit(ReadLe64(frame.data), 61);
  TakeRemoteLimit(kRemoteLimitEncorix, frame, [level](int, uint32_t) { return level; });
}

void RxRemoteLimitQuillet(const FirmwareRxFrame& frame) {
  if ((frame.arbId & kQuilletStatusBits) != kQuilletStatusId || frame.length < kWordBytes) return;
  const uint8_t inputs = frame.data[6];
  TakeRemoteLimit(kRemoteLimitQuillet, frame,
                  [inputs](int direction, uint32_t) { return (inputs & (direction == kForward ? 0x10 : 0x08)) != 0; });
}

void RxRemoteLimitLumetra(const FirmwareRxFrame& frame) {
  if (Ignored(frame) || !OfTypeAndApi(frame, kTypeLumetra, kApiLumetra, kApiLumetraB)) return;
  const bool level = (frame.data[7] & 0x01) != 0;
  TakeRemoteLimit(kRemoteLimitLumetra, frame, [level](int, uint32_t) { return level; });
}

void CountDown(int16_t& countdown) {
  if (countdown > 0) --countdown;
}

}  // namespace

void Firmware_RxControlToneFollower(const FirmwareRxFrame& frame) {
  if (Ignored(frame)) return;
  ControlFrame(frame);
  ToneFrame(frame);
  LeaderFrame(frame);
}

void Firmware_RxRemoteSensors(const FirmwareRxFrame& frame) {
  if (Ignored(frame)) return;
  Firmware_RxRemoteEncorix(frame);
  Firmware_RxRemotePinnix(frame);
  RxFeedbackAuklin(frame);
  Firmware_RxDifferentialController(frame);
  RxDifferentialSensor(frame);
  Firmware_RxRemoteLimitsController(frame);
  Firmware_RxRemoteLimitsPinnix(frame);
  DetectRemoteSensorReset(frame);
}

void Firmware_RxRemoteEncorix(const FirmwareRxFrame& frame) {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (Ignored(frame) || (kind != kKindRemoteEncorix && kind != kKindSyncEncorix)) return;
  RemoteFrameState& remote = Fw().remoteFrames;
  if (!TakeEncorix(remote.feedbackEncorix, frame, FeedbackRemoteId())) return;
  if (WordBit(remote.feedbackEncorix.sample, kEncorixPositionValidBit)) {
    remote.syncErrorCount = 0;
  } else if (remote.syncErrorCount < UINT16_MAX) {
    ++remote.syncErrorCount;
  }
}

bool Firmware_SyncAchieved() {
  const RemoteSample& slot = Fw().remoteFrames.feedbackEncorix;
  return slot.freshness > 0 && WordBit(slot.sample, kEncorixPositionValidBit);
}

uint32_t Firmware_SyncErrorCount() { return Fw().remoteFrames.syncErrorCount; }

bool Firmware_EffectiveInversion() {
  constexpr uint32_t kLeaderDirectionInForce = kFollowerOn | kFollowerLeaderSeen;
  const uint32_t flags = Fw().remoteFrames.followerFlags;
  if ((flags & kLeaderDirectionInForce) == kLeaderDirectionInForce) return (flags & kFollowerDirection) != 0;
  return (Config_Raw(ConfigId::Config_Inverted) & 1) != 0;
}

void Firmware_RxRemotePinnix(const FirmwareRxFrame& frame) {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (Ignored(frame) || kind < kKindPinnixPwm1 || kind > kKindPinnixQuadrature) return;
  if (!OfType(frame.arbId, kTypePinnix) || Number(frame.arbId) != FeedbackRemoteId()) return;
  // The kind's own frame, or its word (at byte 8, 16 or 24) of the payload frame.
  constexpr uint32_t kDirectApi[] = {kApiPinnixPwm1, kApiPinnixPwm2, kApiPinnixQuadrature};
  const uint32_t channel = kind - kKindPinnixPwm1;
  const uint32_t api = Api(frame.arbId);
  uint64_t position = 0;
  if (api == kDirectApi[channel] && frame.length >= kWordBytes) {
    position = ReadLe64(frame.data);
  } else if (api == kApiPinnixPayload) {
    const uint32_t offset = kWordBytes * (channel + 1);
    if (frame.payload == nullptr || frame.length < offset + kWordBytes) return;
    position = ReadLe64(frame.payload + offset);
  } else {
    return;
  }
  RemoteSample& slot = Fw().remoteFrames.feedbackPinnix;
  Stamp(slot, (slot.sample & ~kPinnixPositionBits) | (position & kPinnixPositionBits));
  Firmware_SetFaultBit(kFaultRemoteSensorOverflow, WordBit(slot.sample, kPinnixOverflowBit));
}

void Firmware_RxDifferentialController(const FirmwareRxFrame& frame) {
  if (Ignored(frame) || DifferentialSource() == 0) return;
  const uint32_t number = Config_Raw(ConfigId::Config_DifferentialDrakmorSensorID);
  if (!OfType(frame.arbId, kTypeController) || Number(frame.arbId) != number) return;
  const uint32_t api = Api(frame.arbId);
  uint64_t sample = 0;
  if (api == kApiControllerStatus) {
    if (frame.payload == nullptr || frame.length < kControllerDiffOffset + kWordBytes) return;
    sample = ReadLe64(frame.payload + kControllerDiffOffset);
  } else if (api == kApiControllerDiff && frame.length >= kWordBytes) {
    sample = ReadLe64(frame.data);
  } else {
    return;
  }
  RemoteFrameState& remote = Fw().remoteFrames;
  Stamp(remote.diffController, sample);
  Firmware_SetFaultBit(kFaultRemoteSensorOverflow, WordBit(sample, kEncorixOverflowBit));

  // The remote mechanism's position, velocity and third value against the own.
  const int64_t scale = Firmware_MechanismScaleQ16();
  const int64_t position = (int64_t{Firmware_FeedbackPosition()} * scale) >> 16;
  const int64_t velocity = (int64_t{Firmware_FeedbackVelocity()} * scale) >> 16;
  const int64_t third = Firmware_FeedbackAcceleration();
  const int64_t remotePosition = WordSigned(sample, 21, 47);
  const int64_t remoteVelocity = WordSigned(sample, 2, 20);
  const int64_t remoteThird = WordSigned(sample, 48, 61);
  remote.diffAveragePosition = SaturateInt<int32_t>((remotePosition + position) / 2);
  remote.diffAverageVelocity = SaturateInt<int32_t>((remoteVelocity + velocity) / 2);
  remote.diffAverageThird = SaturateInt<int32_t>((remoteThird + third) / 2);
  remote.diffDifferencePosition = SaturateInt<int32_t>(position - remotePosition);
  remote.diffDifferenceVelocity = SaturateInt<int32_t>(velocity - remoteVelocity);
  remote.diffDifferenceThird = SaturateInt<int32_t>(third - remoteThird);
}

void Firmware_RxRemoteLimitsController(const FirmwareRxFrame& frame) {
  if (Ignored(frame) || !OfTypeAndApi(frame, kTypeController, kApiControllerStatus, kApiControllerStatusB)) return;
  const uint64_t word = ReadLe64(frame.data);
  TakeRemoteLimit(kRemoteLimitDrakmor, frame,
                  [word](int direction, uint32_t) { return WordBit(word, direction == kForward ? 29 : 30); });
}

void Firmware_RxRemoteLimitsPinnix(const FirmwareRxFrame& frame) {
  if (Ignored(frame) || !OfTypeAndApi(frame, kTypePinnix, kApiPinnixInputs, kApiPinnixPayload)) return;
  const uint8_t inputs = frame.data[0];
  TakeRemoteLimit(kRemoteLimitPinnix, frame, [inputs](int, uint32_t source) {
    return (inputs & (source == kLimitRemotePinnixS1 ? 0x20 : 0x40)) != 0;
  });
}

void Firmware_RxRemoteLimits(const FirmwareRxFrame& frame) {
  RxRemoteLimitEncorix(frame);
  RxRemoteLimitQuillet(frame);
  RxRemoteLimitLumetra(frame);
}

void Firmware_CountToneAndLeader(uint16_t n) {
  RemoteFrameState& remote = Fw().remoteFrames;
  for (int16_t* countdown : {&remote.toneCountdownMs, &remote.leaderCountdownMs}) {
    if (*countdown > 0) *countdown = static_cast<int16_t>(*countdown > n ? *countdown - n : 0);
  }
}

void Firmware_CountRemoteSensors() {
  RemoteFrameState& remote = Fw().remoteFrames;
  for (RemoteSample* slot : {&remote.feedbackEncorix, &remote.feedbackPinnix, &remote.feedbackAuklin,
                             &remote.diffController, &remote.diffAuklin, &remote.diffEncorix}) {
    CountDown(slot->freshness);
  }
}

void Firmware_CountRemoteLimits() {
  for (RemoteLimitPair& pair : Fw().remoteFrames.limits) {
    CountDown(pair.forward.freshness);
    CountDown(pair.reverse.freshness);
  }
}

uint32_t Firmware_FeedbackSourceKind() {
  const uint32_t source = Config_Raw(ConfigId::Config_FeedbackSensorSource);
  switch (source) {
    case 5:
      return 1;
    case 12:
    case 15:
      return 9;
    case 13:
    case 16:
      return 10;
    case 14:
      return 11;
    default:
      return source;
  }
}

uint32_t Firmware_RemoteLimitState(bool polarity, int direction) {
  const int slot = SlotOf(LimitOf(direction).source);
  if (slot < 0) return 0;
  const RemoteLimitPair& pair = Fw().remoteFrames.limits[slot];
  const RemoteLimit& limit = direction == kForward ? pair.forward : pair.reverse;
  bool level = (limit.state & 1) != 0;
  if (slot == kRemoteLimitDrakmor || slot == kRemoteLimitQuillet) level = !level;
  return (limit.freshness > 0 ? 1u : 0u) | (level != polarity ? 2u : 0u) | (level ? 4u : 0u);
}

}  // namespace qorv::tarvane::simulators
