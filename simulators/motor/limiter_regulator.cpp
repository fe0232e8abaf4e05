/*
 * Computes a correction from the error to the target and the change of the input since the last
 * update. Calls that the decimation skips leave the previous output standing. Clearing
 * kRegulatorPreviousValid makes the next update work without a difference term, since no earlier
 * input is then trusted.
 */
#include "simulators/motor/limiter_regulator.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kDecimationMask = 0x3F;
constexpr int kClampShift = 6;
constexpr uint32_t kClampMask = 0x3FF;

// Two's-complement sums and differences: the firmware's registers wrap.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

void Firmware_LimiterRegulatorStep(LimiterRegulator& regulator, int32_t x) {
  LimiterRegulatorState& state = regulator.state;
  const LimiterRegulatorSettings& settings = regulator.settings;
  ++state.decimationCounter;
  // With 3 in the low six bits, three calls return here and the fourth updates.
  if (state.decimationCounter < (settings.controlWord & kDecimationMask) + 1) return;

  state.lastInput = x;
  state.decimationCounter = 0;
  state.error = WrapSub(state.target, x);
  state.difference = (state.flags & kRegulatorPreviousValid) != 0 ? WrapSub(state.previousInput, x) : 0;

  // The magnitude as a signed value: that of -2^31 stays negative and so
  // falls inside any deadband.
  const int32_t magnitude = state.error < 0 ? WrapSub(0, state.error) : state.error;
  int32_t error = state.error;
  // Inside the deadband both terms are multiplied from 0, while state.error keeps the real error.
  if (magnitude < static_cast<int32_t>(settings.deadband)) {
    state.difference = 0;
    error = 0;
  }

  const int32_t p = Firmware_FixedMulShift22(error, settings.gain1);
  state.sum = p;
  const int32_t d = Firmware_FixedMulShift22(state.difference, settings.gain2);
  state.flags |= kRegulatorPreviousValid;
  state.sum = WrapAdd(p, d);
  state.output = state.sum;
  state.previousInput = x;

  const auto clamp = static_cast<int32_t>((settings.controlWord >> kClampShift) & kClampMask);
  if (clamp != 0) {
    // The field holds the bound plus one: 101 limits the output to -100..100, and 1 forces it to
    // 0.
    const int32_t c = clamp - 1;
    if (state.sum > c) {
      state.output = c;
    } else if (state.sum < -c) {
      state.output = -c;
    }
  }
}

}  // namespace qorv::tarvane::simulators
