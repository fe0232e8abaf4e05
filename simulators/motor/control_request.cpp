// Decoding of the control frames into the pending control request. Each
// control index has one field layout: the single controls (their own payload
// in the frame's first 8 bytes), the followers, the differential controls of
// one frame, and the two-part differential controls (a single control's
// payload, then a position or velocity request for the differential half).
#include "simulators/motor/control_request.hpp"

#include <array>

#include "simulators/motor/firmware_instance.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/remote_frames.hpp"

namespace qorv::tarvane::simulators {
namespace {

// An override frame holds off every control frame this long.
constexpr uint16_t kOverrideHoldMs = 1000;
constexpr int kNotReady = 1000;

constexpr uint8_t kWordBytes = 8;
constexpr uint8_t kTwoPartBytes = 16;
constexpr uint8_t kDynamicBytes = 20;

constexpr uint32_t kFirstControl = 3;
constexpr uint32_t kFollowerIndex = 23;
constexpr uint32_t kToneFrameIndex = 56;
constexpr uint32_t kLastControl = 57;
constexpr uint32_t kMaxLeaderNumber = 62;

constexpr uint32_t kNeutralBrake = 2;

// Where a control keeps its fields.
enum class Layout : uint8_t {
  kNone,
  kNeutral,       // NeutralOut / CoastOut
  kBrake,         // StaticBrake
  kDuty,          // open-loop duty cycle
  kVoltage,       // open-loop voltage
  kTorque,        // open-loop torque current
  kPosition,      // a position target with velocity feed
  kVelocity,      // a velocity target with acceleration
  kFollower,
  kDiffDuty,      // one-frame differential controls
  kDiffVoltage,
  kDiffPosition,
  kDiffVelocity,
  kTone,
};

// The differential half of a two-part control.
enum class Half : uint8_t { kNone, kPosition, kVelocity };

struct ControlLayout {
  Layout layout = Layout::kNone;
  uint8_t mode = 0;         // without FOC
  uint8_t focMode = 0;      // with FOC
  bool torqueLoop = false;  // a closed loop on torque current: full duty ceiling, no deadband
  bool dynamic = false;     // a dynamic Glidara request when the frame carries the profile words
  uint8_t diffMode = 0;
  uint8_t diffFocMode = 0;
  Half half = Half::kNone;
};

constexpr ControlLayout Single(Layout layout, uint8_t mode, uint8_t focMode, bool torqueLoop = false,
                               bool dynamic = false) {
  return {layout, mode, focMode, torqueLoop, dynamic};
}

constexpr ControlLayout OneFrameDiff(Layout layout, uint8_t mode, uint8_t focMode, uint8_t diffMode,
                                     uint8_t diffFocMode) {
  return {layout, mode, focMode, false, false, diffMode, diffFocMode};
}

constexpr std::array<ControlLayout, kLastControl + 1> BuildLayouts() {
  std::array<ControlLayout, kLastControl + 1> t{};
  t[3] = {Layout::kNeutral};
  t[4] = {Layout::kBrake, kModeStaticBrake, kModeStaticBrake};
  t[5] = Single(Layout::kDuty, kModeDutyCycleOut, kModeDutyCycleFOC);
  t[6] = Single(Layout::kVoltage, kModeVoltageOut, kModeVoltageFOC);
  t[7] = Single(Layout::kTorque, kModeTorqueCurrentFOC, kModeTorqueCurrentFOC);
  t[8] = Single(Layout::kPosition, kModePositionDutyCycle, kModePositionDutyCycleFOC);
  t[9] = Single(Layout::kPosition, kModePositionVoltage, kModePositionVoltageFOC);
  t[10] = Single(Layout::kPosition, kModePositionTorqueCurrentFOC, kModePositionTorqueCurrentFOC, true);
  t[11] = Single(Layout::kVelocity, kModeVelocityDutyCycle, kModeVelocityDutyCycleFOC);
  t[12] = Single(Layout::kVelocity, kModeVelocityVoltage, kModeVelocityVoltageFOC);
  t[13] = Single(Layout::kVelocity, kModeVelocityTorqueCurrentFOC, kModeVelocityTorqueCurrentFOC, true);
  t[14] = Single(Layout::kPosition, kModeGlidaraDutyCycle, kModeGlidaraDutyCycleFOC, false, true);
  t[15] = Single(Layout::kPosition, kModeGlidaraVoltage, kModeGlidaraVoltageFOC, false, true);
  t[16] = Single(Layout::kPosition, kModeGlidaraTorqueCurrentFOC, kModeGlidaraTorqueCurrentFOC, true, true);
  t[17] = Single(Layout::kVelocity, kModeGlidaraVelocityDutyCycle, kModeGlidaraVelocityDutyCycleFOC);
  t[18] = Single(Layout::kVelocity, kModeGlidaraVelocityVoltage, kModeGlidaraVelocityVoltageFOC);
  t[19] = Single(Layout::kVelocity, kModeGlidaraVelocityTorqueCurrentFOC, kModeGlidaraVelocityTorqueCurrentFOC, true);
  t[20] = Single(Layout::kPosition, kModeGlidaraExpoDutyCycle, kModeGlidaraExpoDutyCycleFOC);
  t[21] = Single(Layout::kPosition, kModeGlidaraExpoVoltage, kModeGlidaraExpoVoltageFOC);
  t[22] = Single(Layout::kPosition, kModeGlidaraExpoTorqueCurrentFOC, kModeGlidaraExpoTorqueCurrentFOC, true);
  t[23] = {Layout::kFollower, kModeFollower, kModeFollower};
  t[24] = OneFrameDiff(Layout::kDiffDuty, kModeDutyCycleOut, kModeDutyCycleFOC, kModePositionDutyCycle,
                       kModePositionDutyCycleFOC);
  t[25] = OneFrameDiff(Layout::kDiffVoltage, kModeVoltageOut, kModeVoltageFOC, kModePositionVoltage,
                       kModePositionVoltageFOC);
  t[26] = OneFrameDiff(Layout::kDiffPosition, kModePositionDutyCycle, kModePositionDutyCycleFOC,
                       kModePositionDutyCycle, kModePositionDutyCycleFOC);
  t[27] = OneFrameDiff(Layout::kDiffPosition, kModePositionVoltage, kModePositionVoltageFOC, kModePositionVoltage,
                       kModePositionVoltageFOC);
  t[28] = OneFrameDiff(Layout::kDiffVelocity, kModeVelocityDutyCycle, kModeVelocityDutyCycleFOC,
                       kModePositionDutyCycle, kModePositionDutyCycleFOC);
  t[29] = OneFrameDiff(Layout::kDiffVelocity, kModeVelocityVoltage, kModeVelocityVoltageFOC, kModePositionVoltage,
                       kModePositionVoltageFOC);
  t[30] = OneFrameDiff(Layout::kDiffPosition, kModeGlidaraDutyCycle, kModeGlidaraDutyCycleFOC,
                       kModePositionDutyCycle, kModePositionDutyCycleFOC);
  t[31] = OneFrameDiff(Layout::kDiffPosition, kModeGlidaraVoltage, kModeGlidaraVoltageFOC, kModePositionVoltage,
                       kModePositionVoltageFOC);
  // Two-part controls: twelve primaries (the single controls 5 to 16 without
  // the dynamic words), first with a position half (32-43), then with a
  // velocity half (44-55) of the primary's output kind.
  constexpr uint8_t kPositionHalf[3][2] = {{kModePositionDutyCycle, kModePositionDutyCycleFOC},
                                           {kModePositionVoltage, kModePositionVoltageFOC},
                                           {kModePositionTorqueCurrentFOC, kModePositionTorqueCurrentFOC}};
  constexpr uint8_t kVelocityHalf[3][2] = {{kModeVelocityDutyCycle, kModeVelocityDutyCycleFOC},
                                           {kModeVelocityVoltage, kModeVelocityVoltageFOC},
                                           {kModeVelocityTorqueCurrentFOC, kModeVelocityTorqueCurrentFOC}};
  for (uint32_t k = 0; k < 24; ++k) {
    ControlLayout c = t[5 + k % 12];
    c.dynamic = false;
    const bool position = k < 12;
    const uint8_t(&half)[2] = (position ? kPositionHalf : kVelocityHalf)[k % 3];
    c.half = position ? Half::kPosition : Half::kVelocity;
    c.diffMode = half[0];
    c.diffFocMode = half[1];
    t[32 + k] = c;
  }
  t[57] = {Layout::kTone, kModeMusicTone, kModeMusicTone};
  return t;
}

constexpr std::array<ControlLayout, kLastControl + 1> kLayouts = BuildLayouts();

uint32_t FlagWord(bool limitForward, bool limitReverse, bool ignoreHardLimits, bool useTimesync, bool differential) {
  return (differential ? kRequestDifferential : 0) | (limitForward ? kRequestLimitForward : 0) |
         (limitReverse ? kRequestLimitReverse : 0) | (ignoreHardLimits ? kRequestIgnoreHardLimits : 0) |
         kRequestPending | (useTimesync ? kRequestUseTimesync : 0);
}

// The word of a closed-loop request, a position or a velocity one: its target
// (bits 9-33), the rate beside it (bits 34-47: the velocity feed of a position
// target, the acceleration of a velocity target, in their own scale), the
// feed-forward (bits 48-59) and the gain slot (bits 6-7).
constexpr int32_t kVelocityFeedScale = 128;
constexpr int32_t kAccelerationScale = 512;

struct LoopWord {
  int32_t target;
  int32_t rate;
  int16_t feedForward;
  uint8_t slot;
};

LoopWord ReadLoopWord(uint64_t word, int32_t rateScale) {
  return {WordSigned(word, 9, 33), WordSigned(word, 34, 47) * rateScale,
          static_cast<int16_t>(WordSigned(word, 48, 59)), static_cast<uint8_t>(WordBits(word, 6, 7))};
}

// The fields of a single control's own payload.
void DecodeSingle(const ControlLayout& c, uint64_t j, PrimaryRequest& r) {
  switch (c.layout) {
    case Layout::kDuty:
      r.output = static_cast<int16_t>(WordSigned(j, 48, 59) * 16);
      break;
    case Layout::kVoltage:
      r.output = static_cast<int16_t>(WordSigned(j, 48, 59));
      break;
    case Layout::kTorque:
      r.output = static_cast<int16_t>(WordSigned(j, 10, 25));
      r.maxAbsDutyCycle = static_cast<int16_t>(WordBits(j, 26, 37) * 16);
      r.torqueDeadband = static_cast<uint8_t>(WordBits(j, 38, 41));
      break;
    case Layout::kPosition: {
      const LoopWord w = ReadLoopWord(j, kVelocityFeedScale);
      r.positionTarget = w.target;
      r.velocity = w.rate;
      r.feedForward = w.feedForward;
      r.slot = w.slot;
      break;
    }
    case Layout::kVelocity: {
      const LoopWord w = ReadLoopWord(j, kAccelerationScale);
      r.velocity = w.target;
      r.acceleration = w.rate;
      r.feedForward = w.feedForward;
      r.slot = w.slot;
      break;
    }
    default:
      break;
  }
  if (c.torqueLoop) {
    r.maxAbsDutyCycle = kFullDuty;
    r.torqueDeadband = 0;
  }
}

// The differential half of a two-part control, from its second word.
void DecodeHalf(Half half, uint64_t k, DifferentialRequest& d) {
  const bool position = half == Half::kPosition;
  const LoopWord w = ReadLoopWord(k, position ? kVelocityFeedScale : kAccelerationScale);
  (position ? d.diffPosition : d.diffVelocity) = w.target;
  (position ? d.diffVelocity : d.diffAcceleration) = w.rate;
  d.diffFeedForward = w.feedForward;
  d.diffSlot = w.slot;
}

// A one-frame differential control.
void DecodeOneFrameDiff(const ControlLayout& c, uint64_t j, ControlRequest& request) {
  PrimaryRequest& r = request.primary;
  switch (c.layout) {
    case Layout::kDiffDuty:
      r.output = static_cast<int16_t>(WordBits(j, 11, 22) * 16);
      break;
    case Layout::kDiffVoltage:
      r.output = static_cast<int16_t>(WordBits(j, 11, 26));
      break;
    case Layout::kDiffPosition:
      r.positionTarget = WordSigned(j, 11, 35);
      r.slot = static_cast<uint8_t>(WordBits(j, 6, 7));
      break;
    case Layout::kDiffVelocity:
      r.velocity = WordSigned(j, 11, 35);
      r.slot = static_cast<uint8_t>(WordBits(j, 6, 7));
      break;
    default:
      break;
  }
  request.differential.diffSlot = static_cast<uint8_t>(WordBits(j, 8, 9));
  request.differential.diffPosition = WordSigned(j, 36, 60);
}

void ClearFollowing(RemoteFrameState& remote) {
  remote.followerFlags &= ~(kFollowerOn | kFollowerSecondPair);
  remote.leaderId = 0;
  remote.leaderCountdownMs = 0;
}

// The follower request; false for a leader number that no device can have.
bool DecodeFollower(uint64_t j, RemoteFrameState& remote, PrimaryRequest& r) {
  const uint32_t leader = WordBits(j, 11, 39);
  if (leader > kMaxLeaderNumber) {
    ClearFollowing(remote);
    return false;
  }
  const bool secondPair = WordBit(j, 40);
  if (leader != remote.leaderId || secondPair != ((remote.followerFlags & kFollowerSecondPair) != 0)) {
    remote.leaderId = static_cast<uint16_t>(leader);
    remote.leaderCountdownMs = 0;
  }
  remote.followerFlags = (remote.followerFlags & ~(kFollowerDirectionMode | kFollowerOn | kFollowerSecondPair)) |
                         WordBits(j, 9, 10) | kFollowerOn | (secondPair ? kFollowerSecondPair : 0);
  r.mode = kModeFollower;
  return true;
}

}  // namespace

int Firmware_DecodeControlFrame(const FirmwareRxFrame& frame, uint32_t controlIndex, bool alternate) {
  FirmwareInstance& fw = Fw();
  ControlRequests& requests = fw.requests;
  if (requests.overrideAgeMs < kOverrideHoldMs) return kNotReady;
  if (!alternate && requests.altRequestAgeMs < kRequestLiveMs) return kNotReady;
  if (frame.length < kWordBytes) return frame.length;

  // The second word and the profile words only from a pool buffer that holds
  // them: its bytes beyond the frame's length are not this frame's.
  const uint8_t* payload = frame.payload != nullptr ? frame.payload : frame.data;
  const uint64_t j = ReadLe64(payload);
  const uint64_t k = frame.payload != nullptr && frame.length >= kTwoPartBytes ? ReadLe64(payload + 8) : 0;
  const bool profileWords = frame.payload != nullptr && frame.length >= kDynamicBytes;

  ControlRequest& request = requests.pending;
  request = ControlRequest{};
  PrimaryRequest& r = request.primary;
  RemoteFrameState& remote = fw.remoteFrames;
  if (controlIndex != kFollowerIndex) ClearFollowing(remote);
  r.requestFlags = kRequestPending;
  if (controlIndex < kFirstControl || controlIndex > kLastControl || controlIndex == kToneFrameIndex) return 0;

  const ControlLayout& c = kLayouts[controlIndex];
  const uint32_t neutralBits = WordBits(j, 2, 3);
  switch (c.layout) {
    case Layout::kNeutral:
      r.mode = neutralBits != 0 ? kModeCoastOut : kModeNeutralOut;
      r.neutralOverride = neutralBits;
      r.requestFlags = FlagWord(false, false, false, WordBit(j, 62), false);
      break;
    case Layout::kBrake:
      r.mode = kModeStaticBrake;
      r.neutralOverride = kNeutralBrake;
      r.requestFlags = FlagWord(false, false, false, WordBit(j, 62), false);
      break;
    case Layout::kFollower:
      if (!DecodeFollower(j, remote, r)) return 0;  // no age restarts
      break;
    case Layout::kTone:
      r.mode = kModeMusicTone;
      r.output = static_cast<int16_t>(WordBits(j, 0, 15));
      break;
    case Layout::kDiffDuty:
    case Layout::kDiffVoltage:
    case Layout::kDiffPosition:
    case Layout::kDiffVelocity: {
      const bool foc = WordBit(j, 10);
      r.mode = foc ? c.focMode : c.mode;
      request.differential.diffMode = foc ? c.diffFocMode : c.diffMode;
      DecodeOneFrameDiff(c, j, request);
      r.neutralOverride = neutralBits;
      r.requestFlags = FlagWord(WordBit(j, 61), WordBit(j, 62), WordBit(j, 5), WordBit(j, 63), true);
      break;
    }
    default: {
      // A single control, or the primary of a two-part control with its half.
      const bool foc = WordBit(j, 8);
      r.mode = foc ? c.focMode : c.mode;
      DecodeSingle(c, j, r);
      if (c.dynamic && profileWords) {
        r.dynamicCruiseVelocity = ReadLe32(payload + 8);
        r.dynamicAcceleration = ReadLe32(payload + 12);
        r.dynamicJerk = ReadLe32(payload + 16);
        r.dynamicValid = 1;
      }
      r.neutralOverride = neutralBits;
      // The open-loop torque payload keeps its flags in bits 42-44.
      const int limits = c.layout == Layout::kTorque ? 42 : 60;
      if (c.half == Half::kNone) {
        r.requestFlags = FlagWord(WordBit(j, limits), WordBit(j, limits + 1), WordBit(j, 5), WordBit(j, limits + 2), false);
      } else {
        request.differential.diffMode = foc ? c.diffFocMode : c.diffMode;
        DecodeHalf(c.half, k, request.differential);
        r.requestFlags = FlagWord(WordBit(j, limits) || WordBit(k, 60), WordBit(j, limits + 1) || WordBit(k, 61),
                                  WordBit(j, 5) || WordBit(k, 5), WordBit(j, limits + 2), true);
      }
      break;
    }
  }

  if (alternate) {
    requests.altRequestAgeMs = 0;
  } else {
    requests.baseRequestAgeMs = 0;
  }
  return 0;
}

void Firmware_OnOverrideFrame(const FirmwareRxFrame&) { Fw().requests.overrideAgeMs = 0; }

uint32_t& Firmware_PendingRequestFlags() { return Fw().requests.pending.primary.requestFlags; }

void Firmware_ActivatePendingRequest() {
  ControlRequests& requests = Fw().requests;
  requests.active = requests.pending;
}

uint32_t Firmware_ActiveRequestFlags() { return Fw().requests.active.primary.requestFlags; }

bool Firmware_RequestLive() {
  const ControlRequests& requests = Fw().requests;
  return requests.baseRequestAgeMs < kRequestLiveMs || requests.altRequestAgeMs < kRequestLiveMs;
}

bool Firmware_TonePlaying() {
  const FirmwareInstance& fw = Fw();
  return fw.requests.altRequestAgeMs >= kRequestLiveMs && fw.remoteFrames.toneCountdownMs > 0;
}

}  // namespace qorv::tarvane::simulators
