/*
 * Turns limit inputs into blocking decisions and timed faults through the LimitSwitchState of the
 * current instance. Firmware_LimitSwitchStep stores a state word per direction, applies the
 * autoset and then plays out the elapsed milliseconds. Firmware_LimitBlocks reads the stored
 * words, so it decides on the states of the latest step, and it restarts the countdowns when it
 * blocks. Those countdowns become fault bits only in the next step with a nonzero n.
 */
#include "simulators/motor/limit_switches.hpp"

#include "simulators/motor/boot.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_limits.hpp"
#include "simulators/motor/control_step.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/remote_frames.hpp"
#include "simulators/motor/sensor_inputs.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kSourceDisabled = 3;
constexpr uint32_t kLimitForced = kLimitValid | kLimitAsserted | kLimitRaw;
// The position-set event of an autoset.
constexpr uint32_t kAutosetEvent = 1;
// Drakmor: from this hardware revision on the board has no local limit inputs.
constexpr uint16_t kNoLocalInputsRevision = 0x0300;

// One direction's configuration and input.
struct Direction {
  int index;  // 0 forward, 1 reverse
  ConfigId source;
  ConfigId type;
  ConfigId enable;
  ConfigId autosetEnable;
  ConfigId autosetValue;
  uint8_t closedBit;
};
constexpr Direction kForward = {0,
                                ConfigId::Config_ForwardLimitSource,
                                ConfigId::Config_ForwardLimitType,
                                ConfigId::Config_ForwardLimitEnable,
                                ConfigId::Config_ForwardLimitAutosetPosEnable,
                                ConfigId::Config_ForwardLimitAutosetPosValue,
                                kForwardLimitClosed};
constexpr Direction kReverse = {1,
                                ConfigId::Config_ReverseLimitSource,
                                ConfigId::Config_ReverseLimitType,
                                ConfigId::Config_ReverseLimitEnable,
                                ConfigId::Config_ReverseLimitAutosetPosEnable,
                                ConfigId::Config_ReverseLimitAutosetPosValue,
                                kReverseLimitClosed};

// Of the remaining values, 3 means disabled, and 1, 2, 4, 6, 7 and 8 are looked up as remote
// sources.
bool LocalSource(uint32_t source) { return source == 0 || source == 5 || source >= 9; }

bool HasLocalInputs() {
  if constexpr (!kDrakmor) return true;
  // The first hardware byte is the high one, so bytes 3 and 0 give 0x0300, the first revision
  // without local inputs.
  const uint16_t revision = static_cast<uint16_t>(g_firmwareIdentity.hardware[0] << 8 | g_firmwareIdentity.hardware[1]);
  return revision < kNoLocalInputsRevision;
}

uint32_t LimitState(const Direction& direction) {
  uint32_t source = Config_Raw(direction.source);
  const bool normallyClosed = Config_Raw(direction.type) != 0;
  if (LocalSource(source) && !HasLocalInputs()) source = kSourceDisabled;
  if (LocalSource(source)) {
    const bool closed = (Fw().hostInputs.limitSwitches & direction.closedBit) != 0;
    // Asserted means that the input differs from its resting level. A normally closed switch gives
    // 0x05 while closed (valid, raw) and 0x03 once it opens (valid, asserted).
    return kLimitValid | (closed != normallyClosed ? kLimitAsserted : 0) | (closed ? kLimitRaw : 0);
  }
  // Valid but not asserted, so a disabled source never blocks unless the direction is forced.
  if (source == kSourceDisabled) return kLimitValid;
  return Firmware_RemoteLimitState(normallyClosed, direction.index);
}

bool ValidAndAsserted(uint32_t state) {
  return (state & (kLimitValid | kLimitAsserted)) == (kLimitValid | kLimitAsserted);
}

// Depends on the autoset enable alone: the position is set even where the limit itself is not
// enabled to block output.
bool Autoset(const Direction& direction, bool condition) {
  if (Config_Raw(direction.autosetEnable) == 0 || !condition) return false;
  Firmware_SetPosition(Config_Value(direction.autosetValue), kAutosetEvent);
  return true;
}

// The countdowns are restarted, not added to, so repeated blocking keeps the fault set without
// lengthening the hold. An invalid state blocks as well and starts the missing-remote countdown
// beside the direction's own.
bool Blocks(const Direction& direction, uint32_t state, uint8_t& countdown) {
  LimitSwitchState& limits = Fw().limitSwitches;
  if (Config_Int(direction.enable) == 0) return false;
  if ((state & kLimitValid) == 0) {
    countdown = kLimitFaultHoldMs;
    limits.missingRemoteCountdown = kLimitFaultHoldMs;
    return true;
  }
  if ((state & kLimitAsserted) == 0) return false;
  countdown = kLimitFaultHoldMs;
  return true;
}

}  // namespace

void Firmware_LimitSwitchStep(uint16_t n, bool forcedForward, bool forcedReverse) {
  LimitSwitchState& limits = Fw().limitSwitches;
  limits.forwardState = LimitState(kForward);
  limits.reverseState = LimitState(kReverse);
  if (forcedForward) limits.forwardState |= kLimitForced;
  if (forcedReverse) limits.reverseState |= kLimitForced;

  // The autoset repeats on every pass while its condition holds.
  bool autoset = Autoset(kForward, forcedForward || ValidAndAsserted(limits.forwardState));
  // The call stands left of || so that it runs even after a forward autoset; if both directions
  // apply, the reverse position is set last.
  autoset = Autoset(kReverse, ValidAndAsserted(limits.reverseState)) || autoset;
  if (!autoset) Firmware_ProfileFlags() &= ~kProfileReseeded;

  for (uint16_t ms = 0; ms < n; ++ms) {
    // The bits are written before the decrement: a countdown of 5 sets its fault for five
    // milliseconds and the sixth clears it. With n = 0 the faults and countdowns stay untouched.
    Firmware_SetFaultBit(kFaultForwardHardLimit, limits.forwardCountdown > 0);
    Firmware_SetFaultBit(kFaultReverseHardLimit, limits.reverseCountdown > 0);
    Firmware_SetFaultBit(kFaultMissingHardLimitRemote, limits.missingRemoteCountdown > 0);
    for (uint8_t* countdown : {&limits.forwardCountdown, &limits.reverseCountdown, &limits.missingRemoteCountdown}) {
      if (*countdown > 0) --*countdown;
    }
  }
}

bool Firmware_LimitBlocks(int32_t outputSign) {
  LimitSwitchState& limits = Fw().limitSwitches;
  if (outputSign > 0) return Blocks(kForward, limits.forwardState, limits.forwardCountdown);
  if (outputSign < 0) return Blocks(kReverse, limits.reverseState, limits.reverseCountdown);
  return false;
}

}  // namespace qorv::tarvane::simulators
