/*
 * Acts on received frames that steer the device: control frames, parameter reads and writes, and
 * frames of other devices it listens to. ControlDispatch sorts by base id, while ListenIdFrame
 * compares the full id with the listen ids in the device state. ControlFrame sets the enabled
 * state, the flags and followMasterId, on which a follower's later ListenIdFrame calls depend.
 * ParameterFrame applies a write first and then reads the parameter back for its reply. The age
 * fields are set to 0 here when a frame arrives, and timeouts are judged by comparing them with a
 * limit.
 */
#include "simulators/legacy/legacy_control_frames.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_status.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr uint32_t kNumberMask = 0x3F;
constexpr int kReplyBytes = 8;
constexpr int kSubValueByte = 7;
// A status frame's id that stands for the api 7 frame's.
constexpr uint32_t kStatusAliasId = kOwnIdBase | 0x1400;
// Api 7 in place: 7 << 6 is 0x01C0.
constexpr uint32_t kStatusAliasTarget = kOwnIdBase | 0x01C0;

struct Parameter {
  uint16_t number;
  uint8_t ordinal;
  int32_t value;
  uint8_t subValue;
};

// Uses the byte layout of a configuration request, with the last byte added as the sub-value. Byte
// 6 is not decoded.
Parameter Decode(const uint8_t* data) {
  const uint32_t v = uint32_t{data[2]} << 24 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 8 | data[5];
  return {static_cast<uint16_t>(data[0] << 4 | data[1] >> 4), static_cast<uint8_t>(data[1] & 0xF),
          static_cast<int32_t>(v), data[kSubValueByte]};
}

// The status frame a parameter 300 request names: its value with the number bits cleared.
uint32_t StatusFrameOf(int32_t value) {
  const uint32_t id = static_cast<uint32_t>(value) & ~kNumberMask;
  return id == kStatusAliasId ? kStatusAliasTarget : id;
}

// Guards calls that take a loop number, since an ordinal can be up to 15 and there are only loops
// 0 and 1.
bool IsLoop(uint8_t ordinal) { return ordinal <= 1; }

constexpr int kControlBytes = 8;
constexpr uint8_t kAgeSaturated = 255;
constexpr uint8_t kTimeoutTicks = 100;
constexpr int32_t kNoListenId = -1;
constexpr int16_t kFullOutput = 1023;

// controlFlags.
constexpr uint8_t kOverrideSoftLimits = 0x01;
constexpr uint8_t kOverrideLimitSwitches = 0x02;
constexpr uint8_t kSuppressFirmwareFrame = 0x04;
constexpr uint8_t kApplyInvert = 0x08;
constexpr uint8_t kApplySensorPhase = 0x10;

// The follower's master frame: this type's api 7 frame, or that of the
// controller models 0x0104 and 0x0204.
constexpr uint32_t kFollowSameType = kOwnIdBase | 0x01C0;
constexpr uint32_t kFollowModelBase = 0x401C0;

// The fields of a control payload.
int32_t Demand0(const uint8_t* p) {
  const uint32_t raw = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return static_cast<int32_t>(raw << 8) >> 8;
}
// An 18-bit signed number from bytes 3 and 4 and the top two bits of byte 5, so from -131072 to
// 131071. The low bits of byte 5 hold the mode and are left out.
int32_t Demand1(const uint8_t* p) {
  const uint32_t raw = uint32_t{p[3]} << 10 | uint32_t{p[4]} << 2 | (p[5] >> 6);
  return static_cast<int32_t>(raw << 14) >> 14;
}
// An 11-bit output (bits 8-10 in `high`, bits 0-7 in `low`); -1024 is taken as -1023.
int16_t Output11(uint8_t high, uint8_t low) {
  const uint32_t raw = uint32_t{high & 7u} << 8 | low;
  const auto v = static_cast<int16_t>(static_cast<int32_t>(raw << 21) >> 21);
  return v < -kFullOutput ? static_cast<int16_t>(-kFullOutput) : v;
}
// Reads the decision last stored in enabledWord; it does not look at the ages again.
bool Enabled(const LegacyDeviceState& d) { return d.control.enabledWord == kEnabledWord; }
bool DualLoop(const uint8_t* p) { return (p[6] & 0x20) != 0; }

void SetConfigFlag(LegacyDeviceState& d, uint32_t flag, bool on) {
  uint32_t flags = RecordU32(d.config, kRecordConfigFlags);
  flags = on ? flags | flag : flags & ~flag;
  SetRecordU32(d.config, kRecordConfigFlags, flags);
}

// A closed loop's target from a control frame.
void SetLoopTarget(LegacyLoopRecord& loop, int32_t target) {
  loop.target = loop.secondaryTarget = target;
  loop.derivedTarget = 0;
  loop.feedForwardTerm = 0;
}

// Drops only the valid bit of each loop and leaves the other loop flags alone.
void ClearIntegrals(LegacyDeviceState& d) {
  for (LegacyLoopRecord& loop : d.control.loops) loop.flags &= static_cast<uint8_t>(~kLoopIntegralValid);
}

// What an accepted control frame of an enabled device does by its mode.
void ActOnMode(LegacyDeviceState& d, const uint8_t* p, uint8_t mode) {
  LegacyControlBlock& c = d.control;
  const bool dual = DualLoop(p);
  switch (mode) {
    case 0:
      c.openLoopRequest = Output11(p[1], p[2]);
      // With the second loop in use, the open-loop request is only stored here and no output is
      // applied; otherwise it goes out at once.
      if (dual) {
        SetLoopTarget(c.loops[1], Demand1(p));
      } else {
        LegacyHooks().applyOutput(c.openLoopRequest);
      }
      return;
    case 1:
    case 2:
      SetLoopTarget(c.loops[0], Demand0(p));
      if (dual) SetLoopTarget(c.loops[1], Demand1(p));
      return;
    case 3: SetLoopTarget(c.loops[0], Demand0(p)); return;
    case 5: {
      const uint16_t model = static_cast<uint16_t>(p[0] << 8 | p[1]);
      if (model == 0) {
        d.followMasterId = static_cast<int32_t>(kFollowSameType | p[2]);
      } else if (model == 0x0104 || model == 0x0204) {
        // The model becomes the upper half of the id: model 0x0204 with number 5 gives 0x020401C5.
        d.followMasterId = static_cast<int32_t>(uint32_t{model} << 16 | kFollowModelBase | (p[2] & 0x3Fu));
      } else {
        // An unknown model leaves the device with no master to follow.
        d.followMasterId = kNoListenId;
      }
      return;
    }
    case 6:
    case 10:
      // Commands above 2 are taken as 0.
      c.motionProfileCommand = p[2] <= 2 ? p[2] : 0;
      LegacyHooks().motionProfileCommand(c.motionProfileCommand);
      return;
    case 7: LegacyHooks().glidaraStart(Demand0(p), Demand1(p), dual); return;
    default: LegacyHooks().setDemandDirect(0); return;  // the neutral modes
  }
}

// Control frame A (frame B with `frameB`): a frame A is taken only when no
// frame B came for 255 ms.
void ControlFrame(const FirmwareRxFrame& frame, bool frameB) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyControlBlock& c = d.control;
  if (frame.length < kControlBytes) return;
  // Frame B has priority: each one sets its age to 0, and frame A is dropped until that age has
  // saturated.
  if (!frameB && c.frameBAge != kAgeSaturated) return;
  const uint8_t* p = frame.data;
  uint8_t flags = 0;
  // Frame B has no neutral-mode field here, so the earlier request stays in force.
  uint8_t neutral = c.neutralModeRequest;
  if (frameB) {
    c.frameBAge = 0;
    if ((p[6] & 0x02) != 0) flags |= kApplyInvert;
    if ((p[6] & 0x01) != 0) flags |= kApplySensorPhase;
  } else {
    // Frame A always applies its invert and sensor phase bits; frame B does so only when it asks
    // for it.
    flags = kApplyInvert | kApplySensorPhase;
    if ((p[5] & 0x20) != 0) flags |= kOverrideSoftLimits;
    if ((p[6] & 0x80) != 0) flags |= kOverrideLimitSwitches;
    if ((p[7] & 0x20) != 0) flags |= kSuppressFirmwareFrame;
    neutral = p[6] & 3;
  }
  // 1, 2.
  c.enabledWord = d.enableAge < kTimeoutTicks ? kEnabledWord : 0;
  c.controlAge = 0;
  const uint8_t mode = p[5] & 0xF;
  // Must come before the copy below overwrites the last payload, or no mode change would be seen.
  // A repeated frame of the same mode keeps its integrals.
  if (mode != (c.lastControlPayload[5] & 0xF)) ClearIntegrals(d);
  // 3 to 5: the payload, its flags, the sensor phase and the output invert.
  std::memcpy(c.lastControlPayload, p, kControlBytes);
  c.controlFlags = flags;
  c.neutralModeRequest = neutral;
  if ((flags & kApplySensorPhase) != 0) SetConfigFlag(d, kFlagSensorPhase, (p[7] & 0x80) != 0);
  if ((flags & kApplyInvert) != 0) {
    const bool invert = (p[7] & 0x40) != 0;
    // With bit 2 of byte 6 clear, the invert bit counts as sent. With it set, the bit is relative
    // to the master: under an inverted master (-1), a sent 1 gives no inversion and a sent 0 gives
    // inversion. While masterInverted is still 0, the flag stays as it was.
    if ((p[6] & 0x04) == 0) {
      SetConfigFlag(d, kFlagInvertOutput, invert);
    } else if (c.masterInverted != 0) {
      SetConfigFlag(d, kFlagInvertOutput, invert != (c.masterInverted == -1));
    }
  }
  // 6, 7: the Glidara generator, the status frames of the profile modes, the gain slots.
  if (mode != 7) {
    LegacyHooks().glidaraReset();
  } else {
    SetPeriodWhenOff(kStatusTargets0, 160);
  }
  if (mode == 6 || mode == 10) {
    SetPeriodWhenOff(kStatusTrajectory, 50);
    SetPeriodWhenOff(kStatusTargets0, 160);
    if (mode == 10) SetPeriodWhenOff(kStatusTargets1, 160);
  } else {
    // Two bits each, so a frame can only name slots 0 to 3. The profile modes above leave the
    // selected slots as they are.
    SelectPrimarySlot(p[7] & 3);
    SelectAuxSlot((p[7] >> 2) & 3);
  }
  // 8 to 10.
  const bool openLoop = mode == 0 || mode == 5 || mode == 11;
  // Modes 0, 5 and 11 use the open-loop ramp, all others the closed-loop one.
  const uint16_t ramp = RecordU16(d.config, openLoop ? kRecordOpenLoopRamp : kRecordClosedLoopRamp);
  // The current-limit enable (byte 7 bit 4) only where there is a current limiter.
  const auto currentLimit = static_cast<uint8_t>(kLegacyVariant.currentMeasurement ? (p[7] >> 4) & 1 : 0);
  LegacyHooks().configureOutputStage(flags & kOverrideLimitSwitches, ramp, c.neutralModeRequest,
                                     flags & kOverrideSoftLimits, currentLimit);
  // Each accepted control frame first ends any following; mode 5 sets the master again below, but
  // only on an enabled device. The order matters, as clearing afterwards would undo it.
  d.followMasterId = kNoListenId;
  // Bit 6 of byte 6 turns the second demand into a feed-forward, limited to full output either
  // way; without the bit it is reset to 0.
  c.feedForward = (p[6] & 0x40) != 0 ? static_cast<int16_t>(std::clamp<int32_t>(Demand1(p), -kFullOutput, kFullOutput))
                                     : int16_t{0};
  // 11.
  if (Enabled(d)) ActOnMode(d, p, mode);
}

void Write(LegacyDeviceState& d, const Parameter& p, const uint8_t* request) {
  switch (p.number) {
    case kParamNothing91:
    case kParamNothing555: return;
    case kParamProfileUnderrun: d.motionProfileFlags &= ~kProfileUnderrun; return;
    case kParamStatusPeriod:
      // A period of 0 is raised to 1 before it is passed on.
      LegacyHooks().setStatusFramePeriod(StatusFrameOf(p.value), p.subValue == 0 ? 1 : p.subValue);
      return;
    case kParamSensorPosition:
      // Writes take ordinal 0 only, while Read passes any ordinal on.
      if (p.ordinal == 0) LegacyHooks().setSensorParameter(p.number, p.ordinal, p.value);
      return;
    case kParamAnalogPosition:
    case kParamQuadPosition:
    case kParamPulsePosition:
      // The Ombrel has no analog, quadrature or pulse-width input to set.
      if (kLegacyVariant.sensorInputs) LegacyHooks().setSensorParameter(p.number, p.ordinal, p.value);
      return;
    case kParamIntegralAccumulator:
      if (IsLoop(p.ordinal)) LegacyHooks().setIntegralAccumulator(p.ordinal, p.value);
      return;
    case kParamStickyFaults:
      d.stickyFaults = 0;
      // Cleared together with stickyFaults; Read answers from stickyFaults alone.
      d.stickyFaultsMirror = 0;
      return;
    // All numbers not handled above are configuration parameters and take the raw request, which
    // ConfigParamSet decodes itself.
    default: ConfigParamSet(request); return;
  }
}

// The value for the reply, and its sub-value byte.
void Read(const LegacyDeviceState& d, const Parameter& p, const uint8_t* request, int32_t& value, uint8_t& subValue) {
  switch (p.number) {
    case kParamNothing91:
    case kParamNothing555: value = 0; return;
    case kParamProfileUnderrun: value = (d.motionProfileFlags & kProfileUnderrun) != 0 ? 1 : 0; return;
    // The period travels in the sub-value byte; `value` keeps the requested frame id, so the reply
    // repeats it.
    case kParamStatusPeriod: subValue = LegacyHooks().statusFramePeriod(StatusFrameOf(p.value)); return;
    case kParamSensorPosition: value = LegacyHooks().sensorParameter(p.number, p.ordinal); return;
    case kParamAnalogPosition:
    case kParamQuadPosition:
    case kParamPulsePosition:
      value = kLegacyVariant.sensorInputs ? LegacyHooks().sensorParameter(p.number, p.ordinal) : 0;
      return;
    case kParamIntegralAccumulator:
      value = IsLoop(p.ordinal) ? LegacyHooks().integralAccumulator(p.ordinal) : 0;
      return;
    case kParamStickyFaults: value = d.stickyFaults; return;
    default: ConfigParamGet(request, value); return;  // a number without a setting answers its request's value
  }
}

}  // namespace

// The base id is compared whole, so its number bits must already be cleared. Unknown ids are
// ignored.
void ControlDispatch(uint32_t baseId, const FirmwareRxFrame& frame) {
  switch (baseId) {
    case kParamReadBase: ParameterFrame(frame, false); return;
    case kParamWriteBase: ParameterFrame(frame, true); return;
    case kControlFrameABase: ControlFrame(frame, false); return;
    case kControlFrameBBase: ControlFrame(frame, true); return;
    case kTrajectoryPoint0Base: LegacyHooks().trajectoryPoint(frame.data, 0); return;
    case kTrajectoryPoint1Base: LegacyHooks().trajectoryPoint(frame.data, 1); return;
    default: return;
  }
}

// The checks are independent, not alternatives: one frame can serve as master, limit switch and
// remote sensor at once.
void ListenIdFrame(const FirmwareRxFrame& frame) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyControlBlock& c = d.control;
  const auto id = static_cast<int32_t>(frame.arbId);
  // An unset listen id (-1) matches no frame, not even one whose id has all bits set.
  const auto listened = [id](int32_t listenId) { return listenId != kNoListenId && listenId == id; };
  const uint8_t* p = frame.data;
  // 1. The master of a follower.
  if (listened(d.followMasterId)) {
    // A follower needs both a recent control frame of its own and a recent enable; the master's
    // frames alone do not keep it running. Either age reaching 100 stops it.
    c.enabledWord = c.controlAge < kTimeoutTicks && d.enableAge < kTimeoutTicks ? kEnabledWord : 0;
    if (Enabled(d)) {
      // Remembered as -1 or 1 so that the next control frame can set its output invert relative to
      // the master.
      c.masterInverted = static_cast<int8_t>((p[5] & 0x80) != 0 ? -1 : 1);
      // The follower's own last control payload selects the field: a full 16-bit value from bytes
      // 1 and 2, or the 11-bit output from bytes 3 and 4.
      const int16_t output = DualLoop(c.lastControlPayload) ? static_cast<int16_t>(p[1] << 8 | p[2]) : Output11(p[3], p[4]);
      LegacyHooks().applyOutput(output);
      c.followerAge = 0;
    }
  }
  // 2, 3. The remote limit switches, by the device type of their frame (a
  // source 1 limit is a Brisant's in both builds).
  const uint32_t type = (frame.arbId >> 24) & 0x1F;
  if (listened(d.remoteFwdLimitId)) {
    // Bit 0 of limitStatus is the forward limit and bit 1 the reverse one; each update leaves the
    // other bit alone. The sending device's type decides which byte holds the state. A frame of
    // another type changes no bit but still resets the age.
    if (type == kBrisantDeviceType) d.limitStatus = (d.limitStatus & ~1u) | ((p[3] >> 7) & 1u);
    if (type == 3) d.limitStatus = (d.limitStatus & ~1u) | ((p[6] >> 4) & 1u);
    d.remoteFwdLimitAge = 0;
  }
  if (listened(d.remoteRevLimitId)) {
    if (type == kBrisantDeviceType) d.limitStatus = (d.limitStatus & ~2u) | (((p[3] >> 6) & 1u) << 1);
    if (type == 3) d.limitStatus = (d.limitStatus & ~2u) | (((p[6] >> 3) & 1u) << 1);
    d.remoteRevLimitAge = 0;
  }
  // 4, 5. The remote sensors.
  if (listened(d.remoteFilter0Id)) {
    LegacyHooks().remoteSensorFrame(0, p);
    d.remoteSensorAge[0] = 0;
  }
  if (listened(d.remoteFilter1Id)) {
    LegacyHooks().remoteSensorFrame(1, p);
    d.remoteSensorAge[1] = 0;
  }
}

void ParameterFrame(const FirmwareRxFrame& frame, bool write) {
  LegacyDeviceState& d = *CurrentDevice();
  // The receive ring keeps 8 bytes, zero beyond a shorter frame's length.
  uint8_t request[kReplyBytes];
  std::memcpy(request, frame.data, sizeof request);
  const Parameter p = Decode(request);
  // Writing before reading makes the reply show what was really stored: parameter 338 written with
  // 100 answers 64.
  if (write) Write(d, p, request);
  uint8_t reply[kReplyBytes];
  // Copying the request first makes the reply repeat the number, the ordinal and byte 6; only the
  // value and the sub-value are replaced.
  std::memcpy(reply, request, sizeof reply);
  // Starts as the sent value, so a parameter that Read does not fill in echoes it.
  int32_t value = p.value;
  uint8_t subValue = 0;
  Read(d, p, request, value, subValue);
  const auto v = static_cast<uint32_t>(value);
  reply[2] = static_cast<uint8_t>(v >> 24);
  reply[3] = static_cast<uint8_t>(v >> 16);
  reply[4] = static_cast<uint8_t>(v >> 8);
  reply[5] = static_cast<uint8_t>(v);
  reply[kSubValueByte] = subValue;
  // The reply carries the number from the request's id. When the ring is full the reply is dropped
  // and only the overflow flag records it; a write already made stays in force.
  if (QueueFrame(kParamReplyBase | (frame.arbId & kNumberMask), reply, kReplyBytes) == 0) {
    d.statusFlags |= kStatusTransmitOverflow;
  }
}

}  // namespace qorv::tarvane::simulators::legacy
