/*
 * Turns the last control frame of CurrentDevice into a motor output. ControlStep picks targets and
 * measurements by control mode, taking targets from the Glidara generator or the trajectory buffer
 * where the mode asks for it, runs one or two loops, and passes their sum or difference to the
 * applyOutput hook. ApplyOutput then shapes the value with the configured limits and the bus
 * voltage, and CommandBridge turns it into a bridge state. The current limiter, supply measurement
 * and LED patterns work on the same output block. State lives in the device between calls, so the
 * resets must precede the steps.
 */
#include "simulators/legacy/legacy_loops.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "simulators/firmware/fixed_multiply.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_output.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr int32_t kFullOutput = 1023;
constexpr int32_t kLimiterClamp = 0x7FFFF801;
// Both limiter gains are scaled by 2^22, as RunLoop expects: 419430 is about 0.1 and 8388 about
// 0.002 output units per milliampere.
constexpr uint32_t kLimiterKP = 419430;
constexpr uint32_t kLimiterKI = 8388;
constexpr int32_t kLimiterRecoveryStep = 5;
// Multiplied by 16 this gives 2147483632, which still fits a signed 32-bit position.
constexpr int32_t kGlidaraLimit = 0x7FFFFFF;
// The generator keeps positions and velocities in sixteenths of a sensor unit, so that slow moves
// don't lose their fraction.
constexpr int32_t kGlidaraUnits = 16;
// Divided by 16 this is 32767, so the velocity handed on fits 16 signed bits.
constexpr int32_t kReportedVelocityLimit = 0x7FFF0;
// 2^13, matching the shift by 13 that removes it again in GlidaraMs.
constexpr int32_t kProgressOne = 8192;
constexpr uint16_t kBusFilterSamples = 32;
constexpr uint16_t kBusVoltageAfterResetMs = 500;
// The voltage byte is busVoltage * 5 / 64 - 80, so 50 is first reached at a busVoltage of 1664.
constexpr uint8_t kUnderVoltageByte = 50;
constexpr uint16_t kFaultBit10 = 1u << 10;
constexpr uint8_t kDualLoop = 0x20;        // control payload byte 6
constexpr uint8_t kCompensation = 0x10;    // control payload byte 5
constexpr uint8_t kActiveShift = 4;        // motion-profile flags bits 4-5
constexpr uint16_t kTrajectoryTimerLimit = 255;

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
// The most negative value has no positive counterpart; it yields the largest positive one.
int32_t Magnitude(int32_t v) { return v < 0 ? Saturate(-int64_t{v}) : v; }
// Moves the field's sign bit to bit 31 and shifts back arithmetically: 0xFFF becomes -1 and 0x7FF
// stays 2047.
int32_t SignExtend12(uint32_t field) { return static_cast<int32_t>(field << 20) >> 20; }

uint8_t Mode(const LegacyDeviceState& d) { return d.control.lastControlPayload[5] & 0xF; }
uint8_t LoopOptions(const LegacyDeviceState& d) { return RecordU8(d.config, kRecordLoopOptions); }
uint32_t ConfigFlags(const LegacyDeviceState& d) { return RecordU32(d.config, kRecordConfigFlags); }
uint8_t CurveStrength(const LegacyDeviceState& d) { return RecordU8(d.config, kRecordCurveStrength); }
// Strengths 1 to 8 index the window table in GlidaraTenMs; values above 8 count as no smoothing,
// which also keeps the index in range.
bool CurveOn(const LegacyDeviceState& d) { return CurveStrength(d) >= 1 && CurveStrength(d) <= 8; }

// A signed 24-bit value, high byte first: FF FF FE reads as -2.
int32_t PointPosition(const uint8_t* p) {
  const uint32_t raw = uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
  return static_cast<int32_t>(raw << 8) >> 8;
}
int32_t PointVelocity(const uint8_t* p) { return static_cast<int16_t>(p[3] << 8 | p[4]); }

// The trajectory executor over `ms` milliseconds: true when the output is forced to 0.
bool TrajectoryExecutor(LegacyDeviceState& d, uint16_t ms, bool dual) {
  // Runs the buffer's timer one millisecond at a time, so a call with a larger ms can pass through
  // several points. The point active at the end supplies the targets and gain slots of both loops.
  LegacyTrajectoryBuffer& t = d.trajectory;
  uint32_t& flags = d.motionProfileFlags;
  const uint32_t activeMask = kProfileSingleActive | kProfilePairActive;
  const uint8_t command = d.control.motionProfileCommand;
  for (uint16_t i = 0; i < ms; ++i) {
    const uint16_t need = (flags & kProfilePairs) != 0 ? 2 : 1;
    if (t.elapsed < kTrajectoryTimerLimit) ++t.elapsed;
    const uint32_t active = (flags & activeMask) >> kActiveShift;
    if (command == 2) {
      // Command 2 holds the active point and does not advance. Starved follows the present state,
      // while underrun is not cleared here once it has been set.
      if (active < need) {
        flags |= kProfileStarved | kProfileUnderrun;
      } else {
        flags &= ~kProfileStarved;
      }
    } else if (command == 1) {
      // The timer stops at 255, so a point longer than that runs out at 255.
      if (t.elapsed >= std::min(t.duration, kTrajectoryTimerLimit)) {
        if (t.count < need) {
          // Too few buffered points leave the old point active, so the loops go on holding its
          // target instead of dropping the output.
          flags |= kProfileStarved | kProfileUnderrun;
        } else {
          // The active bits are cleared before the advance, so if the advance activates nothing,
          // the check after the loop forces the output to 0.
          flags &= ~activeMask;
          LegacyHooks().advanceTrajectoryPoint();
        }
      } else if (t.count >= need && (LoopOptions(d) & kOptionInterpolationOff) == 0) {
        // Interpolation needs the following point, or pair, in the buffer, hence the count test.
        LegacyHooks().interpolateTrajectory(static_cast<uint8_t>(need));
      }
    }
  }
  const uint32_t active = (flags & activeMask) >> kActiveShift;
  // A dual loop needs a pair; with a single point active the second loop would have no target of
  // its own.
  if (active == 0 || (dual && active != 2)) return true;
  const uint8_t* p0 = t.active[0];
  SetLoopPoint(d.control.loops[0], PointPosition(p0), PointVelocity(p0), static_cast<int8_t>(p0[2]));
  // Selected before ControlStep runs the loops, so a point's gains apply together with its target.
  SelectPrimarySlot((p0[0] >> 4) & 3);
  if (active == 2) {
    const uint8_t* p1 = t.active[1];
    SetLoopPoint(d.control.loops[1], PointPosition(p1), PointVelocity(p1), static_cast<int8_t>(p1[2]));
    SelectAuxSlot((p1[0] >> 4) & 3);
  } else {
    SetLoopPoint(d.control.loops[1], 0, 0, 0);
  }
  return false;
}

// The velocity planner toward a target `distance` ahead from velocity `w`.
int32_t PlanVelocity(LegacyGlidaraPositions& g, int32_t distance, int32_t w) {
  // Velocities are per 10 ms, and the step generator spreads the acceleration over 1000 calls, so
  // a call adds about a / 1000. Stopping from v therefore takes v * v / (2 * a / 1000) = v * v *
  // 500 / a. With v = 160 and a = 16000 that is 800.
  const int64_t a = std::max(g.accelerationCache, 1);
  int64_t stopping = 0;
  if (w > 0) {
    const int64_t v = w > 65536 ? w / 16 : w;
    stopping = std::min<int64_t>(v * v * 500 / a, std::numeric_limits<int32_t>::max());
  }
  if (stopping >= distance) {
    g.accelerate = 0;
  } else if (stopping + 1 < distance) {
    // When the stopping distance is exactly one short of the target neither branch applies, and
    // the earlier choice stands; this keeps the planner from flickering between speeding up and
    // braking.
    g.accelerate = 1;
  }
  int32_t step = StepGeneratorNext(g.accelerationSteps);
  if (step < 0) step = 1;
  int64_t next = g.accelerate != 0 ? std::min<int64_t>(g.cruiseStep, int64_t{w} + step)
                                   : std::max<int64_t>(0, int64_t{w} - step);
  // Bounds the step by the remaining distance, so the position lands on the target and doesn't
  // pass it.
  return static_cast<int32_t>(std::min<int64_t>(next, distance));
}

// One planning step every 10 ms: first move by the velocity planned last time, then plan the next
// one, then smooth it. The plain position and the smoothed one advance separately and meet at the
// target.
void GlidaraTenMs(LegacyDeviceState& d, LegacyGlidaraPositions& g) {
  static constexpr uint16_t kWindows[8] = {2, 4, 8, 16, 25, 32, 50, 64};
  const bool curve = CurveOn(d);
  MovingAverageSetWindow(g.curve, curve ? kWindows[CurveStrength(d) - 1] : 1);
  GlidaraConfigRefresh();
  g.position = Saturate(int64_t{g.position} + g.velocity);
  if (g.position < g.target) {
    g.velocity = PlanVelocity(g, Saturate(int64_t{g.target} - g.position), g.velocity);
  } else if (g.position > g.target) {
    // A move in the negative direction is planned as its mirror image, with distance and velocity
    // negated, so PlanVelocity has to handle one direction alone.
    g.velocity = -PlanVelocity(g, Saturate(int64_t{g.position} - g.target), Saturate(-int64_t{g.velocity}));
  } else {
    g.velocity = 0;
  }
  if (curve) {
    MovingAveragePush(g.curve, g.velocity);
    g.smoothedVelocity = MovingAverageValue(g.curve);
  } else {
    g.smoothedVelocity = g.velocity;
  }
  // The average rounds, so the smoothed position can end a few counts off; it is set to the target
  // once both motions are over.
  if (g.smoothedVelocity == 0 && g.position == g.target) g.smoothedPosition = g.target;
  const int64_t rest = int64_t{g.target} - g.smoothedPosition;
  if ((g.smoothedVelocity > 0 && rest >= 0 && g.smoothedVelocity > rest) ||
      (g.smoothedVelocity < 0 && rest <= 0 && g.smoothedVelocity < rest)) {
    // A smoothed step that would pass the target is cut to the rest, for example 50 to 30 with 30
    // left. The filter is refilled with the cut value so that older, faster samples don't push the
    // next step.
    g.smoothedVelocity = static_cast<int32_t>(rest);
    MovingAverageFill(g.curve, g.smoothedVelocity);
  }
  g.smoothedPosition = Saturate(int64_t{g.smoothedPosition} + g.smoothedVelocity);
}

void GlidaraMs(LegacyDeviceState& d, LegacyGlidaraPositions& g) {
  if (++g.tenMsCounter >= 10) {
    g.tenMsCounter = 0;
    GlidaraTenMs(d, g);
  }
  const bool curve = CurveOn(d);
  // Converts from per 10 ms to per 100 ms, the unit SetLoopPoint divides by 100 to get a rate per
  // millisecond.
  const int64_t velocity = int64_t{curve ? g.smoothedVelocity : g.velocity} * 10;
  const int32_t reportedVelocity =
      static_cast<int32_t>(std::clamp<int64_t>(velocity, -kReportedVelocityLimit, kReportedVelocityLimit));
  const int32_t reportedPosition = curve ? g.smoothedPosition : g.position;
  const int64_t done = int64_t{reportedPosition} - g.mainStart;
  const int64_t whole = int64_t{g.mainTarget} - g.mainStart;
  // Progress stays 0 while the position is still behind the start, for example when a new move
  // first has to reverse; a move of no length counts as finished.
  int64_t f = 0;
  if (whole == 0) {
    f = kProgressOne;
  } else if ((done > 0 && whole > 0) || (done < 0 && whole < 0)) {
    f = std::min<int64_t>(done * kProgressOne / whole, kProgressOne);
  }
  g.progress = static_cast<int32_t>(f);
  // The second loop's reference follows the main move's progress. From 100 to 300 with f = 4096,
  // half way, it gives 200.
  const int64_t reference = (int64_t{g.loop1Start} * kProgressOne + (int64_t{g.loop1Target} - g.loop1Start) * f) >> 13;
  g.loop1Reference = Saturate(reference);
  g.outPosition = reportedPosition / kGlidaraUnits;
  g.outVelocity = reportedVelocity / kGlidaraUnits;
}

// Shrinks the limited output by the size of a negative h without crossing zero, then keeps it no
// larger than the request a. From 500 with h = -30, a request of 480 gives 470 and one of 460
// gives 460.
void ReduceLimited(LegacyOutputBlock& o, int32_t a, int32_t h) {
  int64_t limited = o.limitedOutput;
  if (h < 0) {
    const int64_t by = -int64_t{h};
    limited = limited > 0 ? std::max<int64_t>(0, limited - by) : std::min<int64_t>(0, limited + by);
  }
  if (a == 0) {
    limited = 0;
  } else if (a > 0 && limited > a) {
    limited = a;
  } else if (a < 0 && limited < a) {
    limited = a;
  }
  o.limitedOutput = static_cast<int32_t>(limited);
}

}  // namespace

// Copies the slot's fields out of the record at each call, so a changed gain takes effect at the
// next run; a slot out of range is clamped to the nearest one.
LegacyLoopGains SlotGains(int slot) {
  const LegacyConfigRecord& r = CurrentDevice()->config;
  slot = std::clamp(slot, 0, kSlotCount - 1);
  LegacyLoopGains g{};
  g.kP = RecordU32(r, SlotField(slot, kSlotKP));
  g.kI = RecordU32(r, SlotField(slot, kSlotKI));
  g.kD = RecordU32(r, SlotField(slot, kSlotKD));
  g.kF = static_cast<int32_t>(RecordU32(r, SlotField(slot, kSlotKF)));
  g.maxIntegral = static_cast<int32_t>(RecordU32(r, SlotField(slot, kSlotMaxIntegral)));
  g.allowableError = RecordU16(r, SlotField(slot, kSlotAllowableError));
  g.integralZone = RecordU16(r, SlotField(slot, kSlotIZone));
  g.loopWord = RecordU32(r, SlotField(slot, kSlotLoopWord));
  return g;
}

// Runs one control loop over ms milliseconds against the single measurement x. A non-zero
// direction suppresses output of the opposite sign. Target, integral and output stay in the loop
// record, so the last output still stands in calls where no evaluation falls due.
void RunLoop(LegacyLoopRecord& loop, const LegacyLoopGains& gains, int32_t x, int direction, uint16_t ms) {
  if (ms == 0) return;
  const LegacyDeviceState& d = *CurrentDevice();
  // 1. The derivative over the elapsed time.
  if ((loop.flags & kLoopIntegralValid) == 0) {
    // Before the first evaluation there is no previous measurement to compare with, and a
    // difference from 0 would kick the output.
    loop.derivative = 0;
  } else {
    // Previous minus present: a rising measurement gives a negative derivative, which opposes the
    // motion. With derivative mode 1 the target's own rate is added, so a measurement that keeps
    // pace with the target isn't braked.
    int64_t change = int64_t{loop.previousMeasurement} - x;
    if (((LoopOptions(d) & kOptionDerivativeMode) >> 4) == 1) change += loop.derivedTarget;
    loop.derivative = Saturate(change / ms);
  }
  // A 6-bit field stored minus one: 0 evaluates the loop every millisecond, 63 every 64.
  const uint16_t period = static_cast<uint16_t>(((gains.loopWord >> 16) & 0x3F) + 1);
  const uint32_t peak = gains.loopWord >> 22;
  for (uint16_t i = 0; i < ms; ++i) {
    if (++loop.periodCounter < period) continue;
    loop.periodCounter = 0;
    // 2.1 to 2.4.
    loop.lastMeasurement = x;
    int32_t e = Saturate(int64_t{loop.target} - x);
    if ((loop.flags & kLoopIntegralValid) == 0) {
      // The first evaluation starts the integral at 0 and leaves its own error out; later ones add
      // the error unless it is outside the integral zone, where a large error would wind the sum
      // up. A zone of 0 switches that check off.
      loop.integral = 0;
    } else if (gains.integralZone != 0 && Magnitude(e) >= gains.integralZone) {
      loop.integral = 0;
    } else {
      loop.integral = Saturate(int64_t{loop.integral} + e);
    }
    if (gains.maxIntegral != 0) {
      // The limit counts by its size, so a negative setting works like a positive one; 0 means
      // unlimited.
      const int32_t m = Magnitude(gains.maxIntegral);
      loop.integral = std::clamp(loop.integral, -m, m);
    }
    // Inside the allowable error the three feedback terms vanish and just the feed-forward terms
    // remain. A setting of 0 disables this, since no magnitude is below 0.
    if (Magnitude(e) < gains.allowableError) {
      loop.integral = 0;
      loop.derivative = 0;
      e = 0;
    }
    loop.error = e;
    // 2.5. The terms, each (value * gain) >> 22.
    int64_t out = Firmware_FixedMulShift22(e, gains.kP);
    if (loop.integral != 0 && gains.kI != 0) out += Firmware_FixedMulShift22(loop.integral, gains.kI);
    out += Firmware_FixedMulShift22(loop.derivative, gains.kD);
    // The gain is passed as an unsigned magnitude and its sign put back afterwards; subtracting
    // from 0u is also defined for the most negative gain.
    const uint32_t kF = gains.kF < 0 ? 0u - static_cast<uint32_t>(gains.kF) : static_cast<uint32_t>(gains.kF);
    const int64_t feed = Firmware_FixedMulShift22(loop.secondaryTarget, kF);
    out += gains.kF < 0 ? -feed : feed;
    out += loop.feedForwardTerm;
    loop.output = Saturate(out);
    loop.flags |= kLoopIntegralValid;
    loop.previousMeasurement = x;
    // 2.6, 2.7.
    if ((direction > 0 && loop.output < 0) || (direction < 0 && loop.output > 0)) loop.output = 0;
    // The peak is stored plus one: 0 means no limit and 1 a limit of 0.
    if (peak != 0) {
      const auto limit = static_cast<int32_t>(peak - 1);
      loop.output = std::clamp(loop.output, -limit, limit);
    }
  }
}

void SetLoopPoint(LegacyLoopRecord& loop, int32_t target, int32_t secondary, int8_t feedForward) {
  loop.target = target;
  loop.secondaryTarget = secondary;
  // The secondary target is a velocity per 100 ms, so this is the target's change per millisecond.
  loop.derivedTarget = secondary / 100;
  // -128 is raised to -127 to keep the range symmetric. Then 127 maps to 1023, 1 to 15 and -127 to
  // -1023.
  const int f = std::max<int>(feedForward, -127);
  loop.feedForwardTerm = static_cast<int16_t>(f == 0 ? 0 : f > 0 ? 8 * f + 7 : 8 * f - 7);
}

// Returns 1 when a sensor it read was absent, else 0. The output goes to the hook before the
// return, except in the early exits.
int ControlStep(uint16_t ms) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyControlBlock& c = d.control;
  const uint8_t mode = Mode(d);
  bool dual = (c.lastControlPayload[6] & kDualLoop) != 0;
  uint32_t flags = 0;
  int32_t m0 = 0, m1 = 0;
  int direction = 0;
  bool openLoop = false, forcedZero = false;
  switch (mode) {
    case 0:
    case 11:
      // Plain open loop has nothing to evaluate here, so no output is sent; with the second loop,
      // the open-loop request takes the place of the first loop's output.
      if (!dual) return 0;
      m1 = LegacyHooks().auxSensorPosition(&flags);
      openLoop = true;
      break;
    case 1:
    case 2:
      m0 = mode == 1 ? LegacyHooks().selectedSensorPosition(&flags) : LegacyHooks().selectedSensorVelocity(&flags);
      if (dual) m1 = LegacyHooks().auxSensorPosition(&flags);
      break;
    case 3: {
      const int32_t target = c.loops[0].target;
      if (target == 0) {
        // A zero current target bypasses the loop, which would otherwise go on working off its
        // stored integral.
        LegacyHooks().setDemandDirect(0);
        return 0;
      }
      // Without a current measurement the loop always measures 0.
      m0 = kLegacyVariant.currentMeasurement ? static_cast<int32_t>(c.currentEighthAmps) * 125 : 0;
      // The measured current has no sign, so it takes the target's. The direction then keeps the
      // loop from driving against the target to bring the current down.
      direction = target < 0 ? -1 : 1;
      if (target < 0) m0 = -m0;
      break;
    }
    case 7: {
      // The generator has to move before its outputs are copied into the loop targets, or the
      // loops would lag one call behind.
      GlidaraStep(ms);
      const LegacyGlidaraPositions& g = d.glidara;
      SetLoopPoint(c.loops[0], g.outPosition, g.outVelocity, 0);
      if (dual) {
        SetLoopPoint(c.loops[1], g.loop1Reference, 0, 0);
        m1 = LegacyHooks().auxSensorPosition(&flags);
      }
      m0 = LegacyHooks().selectedSensorPosition(&flags);
      break;
    }
    case 6:
    case 10:
      dual = dual || mode == 10;
      if (c.motionProfileCommand == 1 || c.motionProfileCommand == 2) {
        forcedZero = TrajectoryExecutor(d, ms, dual);
      } else {
        forcedZero = true;
      }
      // The sensors are read even when the output is forced to 0, so an absent one is still
      // reported to the caller.
      m0 = LegacyHooks().selectedSensorPosition(&flags);
      if (dual) m1 = LegacyHooks().auxSensorPosition(&flags);
      break;
    default: return 0;
  }
  const bool absent = (flags & kSensorInvalid) != 0;
  int32_t o0 = 0, o1 = 0;
  if ((absent && (ConfigFlags(d) & kFlagKeepLoopWithoutRemoteSensor) == 0) || forcedZero) {
    // The loops are not run in this case: their outputs are zeroed, but integral and previous
    // measurement stay for the next run.
    c.loops[0].output = c.loops[1].output = 0;
  } else {
    if (openLoop) {
      o0 = c.openLoopRequest;
    } else {
      RunLoop(c.loops[0], SlotGains(std::min<int>(d.primarySlot, 3)), m0, direction, ms);
      o0 = c.loops[0].output;
    }
    if (dual) {
      RunLoop(c.loops[1], SlotGains(std::min<int>(d.auxSlot, 3)), m1, 0, ms);
      o1 = c.loops[1].output;
    }
  }
  const bool polarity = (LoopOptions(d) & kOptionAuxPolarity) != 0;
  const int64_t sum = int64_t{o0} + o1;
  const int64_t difference = int64_t{o0} - o1;
  // Of the sum and difference one is applied and the other kept as combinedOutput. Outputs of 300
  // and 50 apply 350 and keep 250; with the polarity option the two swap.
  const int64_t out = polarity ? difference : sum;
  c.combinedOutput = static_cast<int16_t>(std::clamp<int64_t>(polarity ? sum : difference, -kFullOutput, kFullOutput));
  LegacyHooks().applyOutput(static_cast<int16_t>(std::clamp<int64_t>(out, -kFullOutput, kFullOutput)));
  return absent ? 1 : 0;
}

void ApplyOutput(int16_t output) {
  LegacyDeviceState& d = *CurrentDevice();
  // Takes an output through feed-forward, nominal and peak limits and voltage compensation, in
  // that order.
  int32_t b = std::clamp(output + d.control.feedForward, -kFullOutput, kFullOutput);
  // 2. Nominal and peak outputs.
  if (b != 0) {
    const uint32_t word = RecordU32(d.config, kRecordOutputWord);
    if (b > 0) {
      const int32_t nominal = std::max(SignExtend12(word >> 20), 0);
      const uint32_t field = (word >> 8) & 0xFFF;
      const int32_t peak = std::max(field == 0 ? kFullOutput : SignExtend12(field) - 1, 0);
      // The nominal output lifts small demands, and the peak is applied last, so it wins if the
      // two conflict. With a nominal of 100 a demand of 20 becomes 100, while 0 skips this block
      // and stays 0.
      b = std::min(std::max(b, nominal), peak);
    } else {
      const int32_t nominal = std::min<int32_t>(static_cast<int16_t>(RecordU16(d.config, kRecordNominalReverse)), 0);
      const int32_t stored = static_cast<int16_t>(RecordU16(d.config, kRecordPeakReverse));
      const int32_t peak = std::min(stored == 0 ? -kFullOutput : stored + 1, 0);
      b = std::max(std::min(b, nominal), peak);
    }
  }
  // 3. Voltage compensation.
  const uint16_t compensation = RecordU16(d.config, kRecordVoltageCompSaturation);
  if ((d.control.lastControlPayload[5] & kCompensation) != 0 && compensation != 0) {
    d.statusFlags |= kStatusVoltageCompensation;
    const int64_t u = d.output.busVoltage;
    if (u <= 0) {
      // Without a positive bus voltage there is no ratio to form, and the division below would
      // fail at 0.
      b = 0;
    } else {
      const int64_t f = int64_t{b} * compensation / kFullOutput;
      if (f >= u) {
        b = kFullOutput;
      } else if (f <= -u) {
        b = -kFullOutput;
      } else {
        // Scales the wanted voltage f to the present supply, computed at double size to round to
        // nearest. With b = 1023, compensation = 3000 and u = 4000, f is 3000, q is 1534 and the
        // output 767.
        const int64_t q = f * 2046 / u;
        b = static_cast<int32_t>(q >= 0 ? (q + 1) / 2 : (q - 1) / 2);
      }
    }
  } else {
    d.statusFlags &= ~kStatusVoltageCompensation;
  }
  // 4.
  d.targetOutput = d.requestedOutput = static_cast<int16_t>(b);
  // Without ramp or current limit the value takes effect at once, with 0 ms elapsed. Otherwise
  // rampedOutput is left as it is here.
  if (d.output.rampValue == 0 && !CurrentLimitRequested()) {
    d.rampedOutput = static_cast<int16_t>(b);
    UpdateOutputStage(0);
  }
}

int32_t IntegralAccumulator(uint8_t loop) { return loop <= 1 ? CurrentDevice()->control.loops[loop].integral : 0; }
void SetIntegralAccumulator(uint8_t loop, int32_t value) {
  if (loop <= 1) CurrentDevice()->control.loops[loop].integral = value;
}

void ResetCurrentLimiter() {
  LegacyOutputBlock& o = CurrentDevice()->output;
  // Also clears the loop's valid flag, so the limiter's first run computes no derivative from a
  // stale current.
  std::memset(&o.limiterLoop, 0, sizeof o.limiterLoop);
  o.limiterGains = {};
  o.limiterGains.kP = kLimiterKP;
  o.limiterGains.kI = kLimiterKI;
  o.limiterRequested = o.limiterCurrent = o.limitedOutput = 0;
  o.abovePeakMs = 0;
  o.limiting = 0;
  o.recoveryStep = kLimiterRecoveryStep;
  o.currentLimitEnable = 0;
}

bool CurrentLimiting() { return kLegacyVariant.currentMeasurement && CurrentDevice()->output.limiting != 0; }

bool CurrentLimitRequested() {
  return kLegacyVariant.currentMeasurement && CurrentDevice()->output.currentLimitEnable != 0;
}

// Takes the requested output a and the current i in milliamperes and returns the output to use.
// Limiting starts after the current has been above the peak for the set duration, then holds the
// current near the continuous limit.
int32_t CurrentLimiter(int32_t a, int32_t i, bool perMs) {
  // A build without a current measurement has no limiter: the output passes.
  if constexpr (!kLegacyVariant.currentMeasurement) return a;
  LegacyDeviceState& d = *CurrentDevice();
  LegacyOutputBlock& o = d.output;
  if (o.currentLimitEnable == 0) return a;
  o.limiterRequested = a;
  o.limiterCurrent = i;
  // 2, 3.
  const uint8_t peakA = RecordU8(d.config, kRecordPeakCurrent);
  const uint8_t continuousA = RecordU8(d.config, kRecordContinuousCurrent);
  const int32_t continuous = (continuousA == 0 ? 1 : continuousA) * 1000;
  // Settings of 0 A count as 1 A, and a peak below the continuous limit is raised to it, so the
  // loop's target can't lie above the trip level.
  const int32_t peak = std::max((peakA == 0 ? 1 : peakA) * 1000, continuous);
  if (i <= peak) {
    o.abovePeakMs = 0;
  } else if (perMs) {
    if (o.abovePeakMs < 0xFFFF) ++o.abovePeakMs;
  } else if (o.abovePeakMs == 0) {
    // A call outside the millisecond rhythm may start the count but not advance it, so extra calls
    // don't shorten the allowed peak time.
    o.abovePeakMs = 1;
  }
  // 4. The limiter's loop on the continuous limit.
  o.limiterLoop.target = o.limiterLoop.secondaryTarget = continuous;
  RunLoop(o.limiterLoop, o.limiterGains, i, 0, 1);
  const int32_t h = std::clamp(o.limiterLoop.output, -kLimiterClamp, kLimiterClamp);
  // Current below the limit would build up a positive integral, which would delay the reduction
  // when the current rises again.
  if (h >= 0) o.limiterLoop.integral = 0;
  // 5.
  const uint16_t durationField = RecordU16(d.config, kRecordPeakCurrentDuration);
  const uint16_t duration = durationField == 0 ? 1 : durationField;
  if (o.limiting == 0) {
    if (o.abovePeakMs < duration) {
      o.limitedOutput = a;
    } else {
      o.limitedOutput = a;
      ReduceLimited(o, a, h);
      o.limiting = 1;
    }
  } else if (h < 0) {
    ReduceLimited(o, a, h);
  } else {
    // Recovery moves at most recoveryStep per call: from 600 back to a request of 1000 takes 80
    // calls at a step of 5. A request of the opposite sign ends limiting directly.
    const int64_t toward = std::clamp<int64_t>(int64_t{a} - o.limitedOutput, -o.recoveryStep, o.recoveryStep);
    o.limitedOutput = static_cast<int32_t>(o.limitedOutput + toward);
    if (o.limitedOutput == a || (o.limitedOutput > 0 && a < 0) || (o.limitedOutput < 0 && a > 0)) o.limiting = 0;
  }
  return o.limitedOutput;
}

// Hands out target in integer steps over period calls. For 1003 over 1000 calls the base is 1 and
// the spacing 333, so calls 333, 666 and 999 return 2.
int32_t StepGeneratorNext(LegacyStepGenerator& g) {
  int64_t s = g.base;
  if (g.spacing != 0 && g.period != 0) {
    if (++g.spacingCounter >= g.spacing) {
      g.spacingCounter = 0;
      // A spacing of 1 (a remainder above half the period) would give one
      // extra unit on every call and a negative last step; the extra units
      // stop once the remainder is given.
      if (int64_t{g.total} + s + 1 <= int64_t{g.target}) ++s;
    }
  }
  g.total += static_cast<uint32_t>(s);
  if (++g.periodCounter >= g.period) {
    // The last call of a period adds whatever is still missing, so the steps sum exactly to the
    // target and no rounding error carries over.
    s += int64_t{g.target} - g.total;
    g.periodCounter = 0;
    g.spacingCounter = 0;
    g.total = 0;
  }
  const int32_t step = Saturate(s);
  return g.negate != 0 ? Saturate(-int64_t{step}) : step;
}

void StepGeneratorRestart(LegacyStepGenerator& g, uint32_t target, uint16_t period, bool negate) {
  g = {};
  g.target = target;
  g.period = period == 0 ? 1 : period;
  g.base = target / g.period;
  g.remainder = target % g.period;
  // The period divided by the remainder, rounded to nearest; 0 means the target divides evenly and
  // no extra units are needed.
  g.spacing = g.remainder != 0 ? (g.period + g.remainder / 2) / g.remainder : 0;
  g.negate = negate ? 1 : 0;
}

void MovingAverageInit(LegacyMovingAverage& f, uint16_t capacity) {
  f = {};
  f.capacity = std::min<uint16_t>(capacity, kMovingAverageCapacity);
}

void MovingAverageSetWindow(LegacyMovingAverage& f, uint16_t window) {
  f.requestedWindow = window;
  uint16_t w = std::min(window, f.capacity);
  // Windows 25 and 50 are kept because MovingAverageValue has its own scaling for them; others
  // fall to the next lower power of two, so 30 becomes 16.
  if (w != 25 && w != 50) {
    uint16_t p = 1;
    while (p * 2 <= w && p < 256) p = static_cast<uint16_t>(p * 2);
    w = p;
  }
  // Only a change of the window clears or refills the filter.
  if (w == f.window) return;
  // The newest sample: the one before the write position, in the old window.
  const uint16_t last = f.writePosition != 0 ? static_cast<uint16_t>(f.writePosition - 1)
                                             : static_cast<uint16_t>(std::max<int>(f.window, 1) - 1);
  f.window = w;
  if (f.fill == 0) {
    const uint16_t capacity = f.capacity;
    f = {};
    f.capacity = capacity;
    f.requestedWindow = window;
    f.window = w;
  } else {
    // Refilling with the newest sample lets the average go on from the present value instead of
    // mixing in slots that belonged to the old window.
    MovingAverageFill(f, f.samples[last]);
  }
}

void MovingAveragePush(LegacyMovingAverage& f, int32_t sample) {
  if (f.window == 0) MovingAverageSetWindow(f, 1);
  if (f.writePosition >= f.window) f.writePosition = 0;
  int32_t& slot = f.samples[f.writePosition];
  // Replaces the oldest sample in the running sum. Unfilled slots hold 0 and the value divides by
  // the full window, so after a reset the average climbs: a first sample of 3200 with window 32
  // reads 100.
  f.sum = f.sum + sample - slot;
  slot = sample;
  f.writePosition = static_cast<uint16_t>(f.writePosition + 1 >= f.window ? 0 : f.writePosition + 1);
  if (f.fill < f.window) ++f.fill;
}

int32_t MovingAverageValue(const LegacyMovingAverage& f) {
  if (f.window <= 1) {
    const uint16_t last = f.writePosition == 0 ? static_cast<uint16_t>(std::max<int>(f.window, 1) - 1)
                                               : static_cast<uint16_t>(f.writePosition - 1);
    return f.samples[last];
  }
  // 41 / 1024 approximates 1 / 25: twenty-five samples of 1000 give 1000.
  if (f.window == 25) return static_cast<int32_t>(f.sum * 41 / 1024);
  if (f.window == 50) return static_cast<int32_t>(f.sum * 41 / 2048);
  const int64_t half = f.window / 2;
  return static_cast<int32_t>(f.sum >= 0 ? (f.sum + half) / f.window : (f.sum - half) / f.window);
}

void MovingAverageFill(LegacyMovingAverage& f, int32_t sample) {
  const uint16_t w = std::max<uint16_t>(f.window, 1);
  for (uint16_t i = 0; i < w; ++i) f.samples[i] = sample;
  f.sum = int64_t{sample} * w;
  f.fill = w;
  f.writePosition = 0;
}

void GlidaraReset() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyGlidaraPositions& g = d.glidara;
  const int32_t p =
      std::clamp(LegacyHooks().selectedSensorPosition(nullptr), -kGlidaraLimit, kGlidaraLimit) * kGlidaraUnits;
  // Starts at the measured position with the target equal to it, so the reset itself commands no
  // motion.
  g.position = g.target = g.smoothedPosition = p;
  g.velocity = g.smoothedVelocity = 0;
  MovingAverageInit(g.curve, kMovingAverageCapacity);
  g.mainStart = g.mainTarget = p;
  g.loop1Start = g.loop1Target = g.loop1Reference = LegacyHooks().auxSensorPosition(nullptr);
  g.outPosition = p / kGlidaraUnits;
  g.outVelocity = 0;
}

void GlidaraConfigRefresh() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyGlidaraPositions& g = d.glidara;
  const auto take = [](uint32_t v) {
    return static_cast<int32_t>(std::min<uint32_t>(v == 0 ? 1 : v, kGlidaraLimit)) * kGlidaraUnits;
  };
  const int32_t a = take(RecordU32(d.config, kRecordAcceleration));
  const int32_t v = take(RecordU32(d.config, kRecordCruiseVelocity));
  // The caches hold at least 16 after a refresh, so zeroed ones differ and the first call loads
  // both. The step generator restarts on a change alone, as a restart loses its place in the
  // period.
  if (a != g.accelerationCache) {
    g.accelerationCache = a;
    StepGeneratorRestart(g.accelerationSteps, static_cast<uint32_t>(a), 1000, false);
  }
  if (v != g.cruiseCache) {
    g.cruiseCache = v;
    // The setting is per 100 ms and the planner works per 10 ms: a cruise velocity of 100 is 1600
    // in sixteenths and gives a step of 160.
    g.cruiseStep = std::max(v / 10, 1);
  }
}

void GlidaraStep(uint16_t ms) {
  LegacyDeviceState& d = *CurrentDevice();
  if (d.glidara.curve.capacity == 0) MovingAverageInit(d.glidara.curve, kMovingAverageCapacity);
  for (uint16_t i = 0; i < ms; ++i) GlidaraMs(d, d.glidara);
}

void GlidaraStart(int32_t demand0, int32_t demand1, bool dual) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyGlidaraPositions& g = d.glidara;
  const int32_t target = Saturate(int64_t{demand0} * kGlidaraUnits);
  // Velocity and position are left alone, so a move started while another is running continues
  // from the present speed.
  g.target = target;
  if (dual) {
    g.mainStart = CurveStrength(d) == 0 ? g.position : g.smoothedPosition;
    g.mainTarget = target;
    // The second loop starts from the reference it already has, which avoids a jump in its target.
    g.loop1Start = g.loop1Reference;
    g.loop1Target = demand1;
  }
}

void GlidaraOutputs(int32_t* position, int32_t* velocity, int32_t* loop1Reference) {
  const LegacyGlidaraPositions& g = CurrentDevice()->glidara;
  *position = g.outPosition;
  *velocity = g.outVelocity;
  *loop1Reference = g.loop1Reference;
}

void CommandBridge(int16_t output) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyOutputBlock& o = d.output;
  const bool inverted = (d.outputFlags & kOutputInverted) != 0;
  const int32_t b = std::clamp<int32_t>(inverted ? -int32_t{output} : output, -kFullOutput, kFullOutput);
  d.appliedOutput = static_cast<int16_t>(b);
  if (b == 0) {
    d.bridgeState = 0;  // also before the boot has set the thresholds
  } else if (b > 0) {
    // States 1 and 2 drive forward, 3 and 4 reverse, with 2 and 4 at full output; below threshold1
    // the bridge is off although appliedOutput keeps the value.
    d.bridgeState = b < o.threshold1 ? 0 : b < o.threshold2 ? 1 : 2;
  } else {
    d.bridgeState = b > -o.threshold1 ? 0 : b > -o.threshold2 ? 3 : 4;
  }
  // Runs after the new state is known, because it prepares the thresholds for the next command.
  SetBridgeThresholds();
  static constexpr uint8_t kSwapped[5] = {0, 3, 4, 1, 2};
  // Swaps forward and reverse back, so the direction is that of the request before inversion.
  d.motorDirection = inverted ? kSwapped[d.bridgeState] : d.bridgeState;
  o.magnitudeWord = static_cast<uint16_t>(b == 0 ? 0 : 2 * std::abs(b) + 3);
}

void SetBridgeThresholds() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyOutputBlock& o = d.output;
  const int k = o.deadbandByte;
  const int dead = k != 0 ? std::max(k - 1, 2) : 41;
  // Hysteresis: with the default of 41 the bridge turns on at 41 and, once driving, stays on down
  // to 38, so an output near the edge doesn't chatter.
  o.threshold1 = static_cast<uint16_t>(d.bridgeState == 0 ? dead : std::max(dead - 3, 1));
  o.threshold2 = kFullOutput;
}

void ResetBridge() {
  LegacyDeviceState& d = *CurrentDevice();
  // The thresholds work from this copy, so a changed record byte takes effect once the copy is
  // loaded again.
  d.output.deadbandByte = static_cast<uint8_t>(RecordU32(d.config, kRecordOutputWord) & 0xFF);
  SetBridgeThresholds();
}

bool BridgeDriving() { return CurrentDevice()->bridgeState != 0; }

int32_t CurrentFromAdc(int32_t average, int32_t) {
  // Uncalibrated, with or without a calibration set: 80 mA a count above 31.
  return average > 30 ? (average - 31) * 80 : 0;
}

void ResetMeasurements() {
  LegacyOutputBlock& o = CurrentDevice()->output;
  MovingAverageInit(o.busVoltageFilter, kBusFilterSamples);
  o.busVoltage = 0;
  o.currentMa = 0;
}

void MeasureBusAndCurrent() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyControlBlock& c = d.control;
  LegacyOutputBlock& o = d.output;
  // 1. The bus voltage.
  if (o.busVoltageFilter.capacity == 0) MovingAverageInit(o.busVoltageFilter, kBusFilterSamples);
  const uint8_t window = RecordU8(d.config, kRecordVoltageFilter);
  // A setting of 0 selects the full 32 samples; larger settings are cut to that capacity.
  MovingAverageSetWindow(o.busVoltageFilter, window == 0 ? kBusFilterSamples : window);
  MovingAveragePush(o.busVoltageFilter, d.busVoltageSamples[0]);
  const int32_t filtered = std::max(MovingAverageValue(o.busVoltageFilter), 0);
  c.filteredBusVoltage = static_cast<uint16_t>(std::min(filtered, 0xFFFF));
  o.busVoltage = static_cast<int32_t>(ScaledBusVoltage(static_cast<uint16_t>(std::min(filtered, 0xFFFF))));
  // A calibrated scale can give a bus voltage whose product overflows 32 bits.
  c.busVoltageByte = static_cast<uint8_t>(
      o.busVoltage < 1024 ? 0 : std::clamp<int64_t>((int64_t{o.busVoltage} * 5 >> 6) - 80, 0, 255));
  // 2. The under-voltage time, from 500 ms after the status reset.
  if (c.msSinceStatusReset < kBusVoltageAfterResetMs) {
    d.faults &= static_cast<uint16_t>(~kFaultBit10);
    c.resetCause = 0;
  } else if (c.busVoltageByte >= kUnderVoltageByte) {
    // One reading at or above the level restarts the count, so it measures unbroken under-voltage
    // time.
    c.underVoltageMs = 0;
  } else if (c.underVoltageMs < 0xFFFF) {
    ++c.underVoltageMs;
  }
  // 3. The current from the supply-current average, where the build measures it.
  if constexpr (kLegacyVariant.currentMeasurement) {
    const int32_t i = CurrentFromAdc(c.supplyCurrentSum >> 6, d.rampedOutput);
    o.currentMa = i;
    // Milliamperes to eighths of an ampere: 131 / 8192 is about 16 / 1000, and the last bit
    // rounds. 1000 mA gives 15, then 8. The cap keeps the product within 32 bits.
    c.currentEighthAmps = static_cast<uint16_t>(((std::min(i, 1000000) * 131 >> 13) + 1) >> 1);
  }
}

void SetLedPattern(uint8_t valueA, uint8_t valueB, uint16_t timeA, uint16_t timeB) {
  LegacyLedChannel* leds = CurrentDevice()->output.leds;
  const auto set = [](LegacyLedChannel& ch, uint16_t threshold, uint16_t period, uint8_t upTo, uint8_t after) {
    ch.threshold = threshold;
    ch.period = period;
    // Bits 0 and 1 are kept; bits 2 and 3 hold the value up to the threshold, bits 4 and 5 the one
    // after it. The second channel gets times and values swapped, so 25 and 100 become 100 and 25
    // within the same period of 125.
    ch.state = (ch.state & 3u) | (upTo & 3u) << 2 | (after & 3u) << 4;
  };
  const auto period = static_cast<uint16_t>(timeA + timeB);
  set(leds[0], timeA, period, valueA, valueB);
  set(leds[1], timeB, period, valueB, valueA);
}

// Identification takes precedence over the limit pattern, and that over the normal one.
void SelectLedPattern() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyOutputBlock& o = d.output;
  o.leds[0].phaseOffset = o.leds[1].phaseOffset = 0;
  const bool reverse = (d.faults & (kFaultReverseLimit | kFaultReverseSoftLimit)) != 0;
  const bool forward = (d.faults & (kFaultForwardLimit | kFaultForwardSoftLimit)) != 0;
  if (d.identifyCountdown != 0) {
    SetLedPattern(3, 0, 25, 100);
    o.limitPatternRunning = 0;
  } else if (reverse || forward) {
    SetLedPattern(1, 0, 75, 450);
    // Both channels: 1 up to 75, then 0.
    o.leds[1].threshold = 75;
    o.leds[1].state = (o.leds[1].state & 3u) | 1u << 2;
    o.leds[reverse ? 0 : 1].phaseOffset = 75;
    // The counters are set just on entry to the limit pattern; doing it on repeated calls would
    // hold the blinking at one point.
    if (o.limitPatternRunning == 0) o.leds[0].counter = o.leds[1].counter = 375;
    o.limitPatternRunning = 1;
  } else {
    SetLedPattern(1, 0, 300, 300);
    o.limitPatternRunning = 0;
  }
}

}  // namespace qorv::tarvane::simulators::legacy
