/*
 * Turns the motor model's and the host's readings into phase currents, averaged supply and
 * temperatures, and supply faults. Firmware_AdcSampleStep stores raw readings, marks them in
 * newSamples and converts them at once; Firmware_InputSupervisionStep later takes those marks and
 * averages a second time over main passes. Supply samples also travel a faster path without
 * averaging: their extremes collect in instantRange until Firmware_SupplyWindowsStep feeds them to
 * the windows and runs the supervision. State belongs to the current instance, except the
 * slow-channel rotation and its position, which the instances share.
 */
#include "simulators/motor/analog_sampling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <span>

#include "core/convert.h"
#include "simulators/motor/boot.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators {

// Each instance's phase half advances this, so with several devices the channels one device
// samples depend on the calls of the others in between.
uint32_t g_slowRotationPosition = 0;

namespace {

// Requested bridge modes, the coding of the applied bridge state.
constexpr int32_t kBridgeReqTrapez = 6;

// The channel map of the variant.
struct ChannelMap {
  uint32_t phase[3];
  uint32_t supply;
  uint32_t board;
  uint32_t ancillary;
  uint32_t processor;
};
constexpr ChannelMap kChannels = kDrakmor ? ChannelMap{{4, 5, 6}, 0, 1, 2, 3} : ChannelMap{{0, 1, 2}, 3, 5, 6, 7};
// Must name the same channels as kChannels.phase: bits 4 to 6 on the Drakmor, bits 0 to 2 on the
// Quellis.
constexpr uint16_t kPhaseFlags = kDrakmor ? 0x70 : 0x07;

// The slow-channel rotations: the Quellis takes its five slow channels; the
// Drakmor leaves the ancillary temperature out below hardware revision 0x301.
constexpr std::array<uint32_t, 5> kQuellisRotation = {3, 4, 5, 6, 7};
constexpr std::array<uint32_t, 3> kDrakmorRotation = {0, 1, 3};
constexpr std::array<uint32_t, 4> kDrakmorFullRotation = {0, 1, 2, 3};
constexpr uint16_t kFullRotationRevision = 0x301;
// Plug-in-wide, like the position in it: chosen by the initialisation.
std::span<const uint32_t> g_slowRotation =
    kDrakmor ? std::span<const uint32_t>(kDrakmorRotation) : std::span<const uint32_t>(kQuellisRotation);

// Conversions of the averaged readings.
constexpr uint32_t kSupplyScaleShift = 7;
constexpr int32_t kProcessorSlope = -1257;
constexpr int32_t kProcessorOffset = 5105;
constexpr int32_t kTemperatureLimit = 32767;
constexpr int32_t kAncillaryZero = 620;
constexpr int32_t kAncillarySlope = 16500;
constexpr int32_t kAncillaryMin = -5000;
constexpr int32_t kAncillaryMax = 27900;

// Supply supervision thresholds (mV, rpm, repetitions).
constexpr int16_t kSupplyWindowLength = 100;
constexpr uint16_t kFirstWindowStart = 50;
constexpr int32_t kStillRpm = 100;
constexpr uint16_t kStillRepetitions = 500;
constexpr uint16_t kUnstableHighMv = 16000;
constexpr uint16_t kUnstableLowMv = 4500;
constexpr uint16_t kOverVoltageMv = 17000;
constexpr uint16_t kOverVoltageClearMv = 14000;
constexpr uint16_t kOverVoltageSetCount = 30;
constexpr uint16_t kOverVoltageClearCount = 500;
constexpr uint16_t kSupplyAboveRepetitions = 500;
constexpr int64_t kThresholdOffsetMv = 1000;
constexpr int64_t kThresholdMinMv = 6500;
constexpr int64_t kThresholdMaxMv = 31000;
constexpr uint16_t kSupplyEventCode = 0x25;
constexpr int kSupplyEventWord = 1;

// The supply code: 25 mV steps above 3988 mV, 0 up to 4000 mV.
constexpr int32_t kSupplyCodeFloorMv = 4000;
constexpr int32_t kSupplyCodeZeroMv = 3988;
constexpr int32_t kSupplyCodeStepMv = 25;
constexpr uint32_t kSupplyCodeMax = 1023;

// Bounds the length by the sample array, so that no stored length can lead the write position
// outside it.
uint16_t RingLength(const SampleRing& ring) {
  // A ring that was never initialised works with the full length.
  return ring.length == 0 || ring.length > kSampleRingLength ? kSampleRingLength : ring.length;
}

void ClearRing(SampleRing& ring) {
  ring = SampleRing{};
  ring.length = kSampleRingLength;
}

// The input of a channel: the motor model's readings and the host's supply
// reading; 0 for a channel without input.
uint16_t ChannelInput(const FirmwareInstance& fw, uint32_t channel) {
  const MotorModelState& model = fw.motorModel;
  if (channel == kChannels.phase[0]) return SaturateTrunc<uint16_t>(model.phaseCurrentReadingA);
  if (channel == kChannels.phase[1]) return SaturateTrunc<uint16_t>(model.phaseCurrentReadingB);
  if (channel == kChannels.phase[2]) return SaturateTrunc<uint16_t>(model.phaseCurrentReadingC);
  if (channel == kChannels.supply) return fw.hostInputs.supplyReading;
  if (channel == kChannels.board) return SaturateTrunc<uint16_t>(model.fixedReadings[0]);
  if (channel == kChannels.ancillary) return SaturateTrunc<uint16_t>(model.fixedReadings[1]);
  if (channel == kChannels.processor) return SaturateTrunc<uint16_t>(model.fixedReadings[2]);
  return 0;
}

bool IsPhaseChannel(uint32_t channel) {
  return channel == kChannels.phase[0] || channel == kChannels.phase[1] || channel == kChannels.phase[2];
}

// A supply reading in mV: (reading × S) >> 7 as an unsigned 16-bit value.
uint16_t SupplyMv(uint16_t reading) {
  return static_cast<uint16_t>((uint32_t{reading} * g_sensorCalibration.supplyScale) >> kSupplyScaleShift);
}

// The trapezoidal commutation step: a requested reset (or the Drakmor's new
// duty) restarts the state, then the step is armed.
void TrapezoidalStep(AnalogSampling& analog) {
  TrapezoidalCommutation& state = analog.commutation;
  if constexpr (kDrakmor) {
    const int16_t duty = Firmware_CurrentOutputDuty();
    // A requested reset shows in the step byte, and a changed duty in the commutation word, which
    // holds the duty of the last restart. With an unchanged duty the state is kept.
    if (state.armed == 0 || state.step != 0 || state.commutation != duty) {
      state = TrapezoidalCommutation{};
      state.commutation = duty;
      // Widened before abs, so a duty of -32768 gives 32768, which fits the unsigned field.
      state.magnitude = static_cast<uint16_t>(std::abs(int32_t{duty}));
    }
    state.armed = 1;
    analog.appliedBridgeState = kBridgeReqTrapez;
  } else {
    if (state.armed == 0 || state.step != 0 || state.commutation != 0) state = TrapezoidalCommutation{};
    state.armed = 1;
    // The Quellis bridge drives no trapezoidal commutation: duty commands apply no voltage.
    analog.appliedBridgeState = 0;
  }
}

// A window takes a value: an empty window starts at it, otherwise it widens.
void WindowTake(SupplyWindow& window, uint16_t valueMv) {
  // A count of 0 alone marks a window as empty; its old minimum and maximum may still stand there
  // and are overwritten by the first value.
  if (window.count == 0) {
    window.minimumMv = valueMv;
    window.maximumMv = valueMv;
  } else {
    window.minimumMv = std::min(window.minimumMv, valueMv);
    window.maximumMv = std::max(window.maximumMv, valueMv);
  }
  // Saturation matters here: a count that wrapped to 0 would make a filled window look empty.
  SaturatingIncrement(window.count);
}

// The rotor speed in rpm of the rotor velocity (Quellis 1/512, Drakmor 1/204.8
// rotation per second), in the firmware's 16-bit steps.
int16_t RotorRpm(int32_t velocity) {
  // Both variants reach the same coarse unit of about 1/2 rotation per second. Ten rotations per
  // second (5120 on the Quellis, 2048 on the Drakmor) become 20, then 20 * 1875 >> 6 = 585 rpm,
  // because the first step drops the fraction.
  const auto rps =
      kDrakmor ? static_cast<int16_t>(velocity / 100) : static_cast<int16_t>((int64_t{velocity} * 131) >> 15);
  return static_cast<int16_t>((int32_t{rps} * 1875) >> 6);
}

// One repetition of the supply supervision.
void SuperviseSupplyOnce(FirmwareInstance& fw, uint16_t supplyMv) {
  SupplySupervisionBlock& s = fw.analog.supply;
  s.lastSupplyMv = supplyMv;

  const int16_t rpm = RotorRpm(fw.sensorInputs.rotor.velocity);
  // The speed moves in steps of about 29 rpm, so 87 rpm still counts as standing still and the
  // next step, 117 rpm, does not.
  if (rpm >= -kStillRpm && rpm <= kStillRpm) {
    SaturatingIncrement(s.stillCount);
  } else {
    s.stillCount = 0;
  }
  s.still = s.stillCount > kStillRepetitions ? 1 : 0;

  const SupplyWindow& active = s.windows[s.activeWindow == 0 ? 0 : 1];
  // Unstable means that the supply was both above 16 V and below 4.5 V within the active window.
  const bool unstable = active.maximumMv > kUnstableHighMv && active.minimumMv < kUnstableLowMv;

  // Between 14 V and 17 V, limits included, neither counter changes. The 30 repetitions that set
  // the flag therefore need not be consecutive, as long as the supply does not fall below 14 V in
  // between; clearing works the same way with 500.
  if (supplyMv > kOverVoltageMv) {
    s.underCount = 0;
    SaturatingIncrement(s.overCount);
    if (s.overCount >= kOverVoltageSetCount) s.overVoltage = 1;
  } else if (supplyMv < kOverVoltageClearMv) {
    s.overCount = 0;
    SaturatingIncrement(s.underCount);
    if (s.underCount >= kOverVoltageClearCount) s.overVoltage = 0;
  }

  const bool over = s.overVoltage != 0;
  if (s.latchState == 0) {
    if (over || unstable) {
      s.latchState = 1;
      s.latchedUnstable = unstable ? 1 : 0;
      s.latchedOver = over ? 1 : 0;
      // Restarts the count, so that a supply that was high before the fault cannot release the
      // latch; it has to stay above the threshold anew.
      s.supplyAboveCount = 0;
      s.supplyAbove = 0;
    }
  } else if (over || unstable) {
    s.latchedUnstable = static_cast<int16_t>(s.latchedUnstable | (unstable ? 1 : 0));
    s.latchedOver = static_cast<int16_t>(s.latchedOver | (over ? 1 : 0));
  } else if (s.still != 0 || s.supplyAbove != 0) {
    s.latchedUnstable = 0;
    s.latchedOver = 0;
    s.latchState = 0;
  }

  s.backEmfThresholdMv = Firmware_BackEmfThreshold(rpm);
  // Moves an eighth of the difference per repetition: from 0 towards 6500 the first step is 812.
  // The shift rounds down, so a rising value stops 7 mV short of its target, while a falling one
  // reaches it.
  s.filteredThresholdMv = static_cast<uint16_t>(
      s.filteredThresholdMv + ((int32_t{s.backEmfThresholdMv} - int32_t{s.filteredThresholdMv}) >> 3));

  if (s.lastSupplyMv < s.filteredThresholdMv) {
    s.supplyAboveCount = 0;
  } else {
    SaturatingIncrement(s.supplyAboveCount);
  }
  s.supplyAbove = s.supplyAboveCount > kSupplyAboveRepetitions ? 1 : 0;

  const auto w = static_cast<uint16_t>((s.latchedUnstable != 0 ? 2 : 0) | (s.latchedOver != 0 ? 1 : 0));
  // The high byte holds 1 for over-voltage, 2 for unstable or 3 for both, so both latched give
  // 0x0325. The word is written only while something is latched and is not cleared here
  // afterwards.
  if (w != 0) Firmware_FaultEventWord(kSupplyEventWord) = static_cast<uint16_t>(w << 8 | kSupplyEventCode);

  Firmware_SetFaultBit(kFaultOverSupplyV, s.latchedOver != 0);
  Firmware_SetFaultBit(kFaultUnstableSupplyV, s.latchedUnstable != 0);
}

}  // namespace

// Restarts the averages, converted values and supervision only; the sampling toggle, raw readings,
// phase currents and bridge state keep their values.
void Firmware_InputSupervisionInit() {
  AnalogSampling& analog = Fw().analog;
  for (SampleRing& ring : analog.channelRings) ClearRing(ring);
  for (SampleRing* ring : {&analog.supplyRing, &analog.processorRing, &analog.ancillaryRing}) ClearRing(*ring);
  std::fill(std::begin(analog.averaged), std::end(analog.averaged), int16_t{0});
  analog.supplyVoltage = 0;
  analog.processorTemperature = 0;
  analog.ancillaryTemperature = 0;
  analog.supply = SupplySupervisionBlock{};
  // Window 0 starts half full, so the active window always holds the last 50 to 100 values.
  analog.supply.windows[0].count = kFirstWindowStart;
  analog.supply.windowLength = kSupplyWindowLength;
  if constexpr (kDrakmor) {
    // Replaces the rotation for all instances but leaves the shared position alone, which the next
    // phase half brings back into range.
    g_slowRotation = Firmware_HardwareRevision() >= kFullRotationRevision
                         ? std::span<const uint32_t>(kDrakmorFullRotation)
                         : std::span<const uint32_t>(kDrakmorRotation);
  }
}

void Firmware_AdcSampleStep() {
  FirmwareInstance& fw = Fw();
  AnalogSampling& analog = fw.analog;
  const bool phaseHalf = analog.toggle == 1;
  analog.toggle = phaseHalf ? 0 : 1;
  uint32_t channel = kChannels.phase[0];
  if (phaseHalf) {
    // ChannelInput of the three phase channels, without its search by channel.
    const MotorModelState& model = fw.motorModel;
    analog.raw[kChannels.phase[0]] = SaturateTrunc<uint16_t>(model.phaseCurrentReadingA);
    analog.raw[kChannels.phase[1]] = SaturateTrunc<uint16_t>(model.phaseCurrentReadingB);
    analog.raw[kChannels.phase[2]] = SaturateTrunc<uint16_t>(model.phaseCurrentReadingC);
    analog.newSamples |= kPhaseFlags;
    // The rotation may have been shortened since the last sample.
    const size_t rotation = g_slowRotation.size();
    if (g_slowRotationPosition >= rotation) g_slowRotationPosition %= rotation;
    // Chosen here for the slow half that follows, so a phase half has to come before a slow half
    // for the rotation to advance.
    analog.slowChannel = g_slowRotation[g_slowRotationPosition];
    g_slowRotationPosition = g_slowRotationPosition + 1 == rotation ? 0 : g_slowRotationPosition + 1;
  } else {
    channel = analog.slowChannel;
    if (channel < kAdcChannelSlots) {
      analog.raw[channel] = ChannelInput(fw, channel);
      analog.newSamples = static_cast<uint16_t>(analog.newSamples | 1u << channel);
    }
  }
  Firmware_AdcChannelStep(phaseHalf, channel);
  // A changed output mode thus takes effect only with a phase half, on every second call.
  if (!phaseHalf) return;
  const int32_t mode = Firmware_CurrentOutputMode();
  if (mode == kBridgeReqTrapez) {
    TrapezoidalStep(analog);
  } else {
    analog.appliedBridgeState = mode;
  }
}

void Firmware_AdcChannelStep(bool phaseHalf, uint32_t channel) {
  AnalogSampling& analog = Fw().analog;
  if (phaseHalf) {
    const uint32_t gainSetting = std::min<uint32_t>(Firmware_CurrentSenseGainSetting(), kGainSettings - 1);
    for (int phase = 0; phase < kPhases; ++phase) {
      // The reading is subtracted from the offset, which gives the negated sign: a reading below
      // the offset is a positive current.
      const auto d = static_cast<int16_t>(g_phaseCurrentOffsets[phase] - analog.raw[kChannels.phase[phase]]);
      const int32_t gain = g_sensorCalibration.gains[gainSetting][phase];
      // The gain is in 1/1024 per count: with a gain of 1024, 48 counts below the offset give 48,
      // or 0.48 A.
      analog.phaseCurrents[phase] = static_cast<int16_t>((int32_t{d} * gain) >> 10);
    }
    return;
  }
  // Phase channels are not averaged. This also skips a slow half on the Quellis while slowChannel
  // is still 0, which is phase A there.
  if (channel >= static_cast<uint32_t>(kAdcChannels) || IsPhaseChannel(channel)) return;
  SampleRing& ring = analog.channelRings[channel];
  Firmware_RingPush(ring, static_cast<int16_t>(analog.raw[channel]));
  analog.averaged[channel] = Firmware_RingAverage(ring);
  if (channel != kChannels.supply) return;
  // Uses the raw reading rather than the average, which would smooth away the short peaks and dips
  // the windows look for.
  const uint16_t mv = SupplyMv(analog.raw[channel]);
  analog.instantSupplyMv = mv;
  WindowTake(analog.instantRange, mv);
}

SampleRing* Firmware_AdcChannelRing(uint32_t channel) {
  if (channel >= static_cast<uint32_t>(kAdcChannels)) return nullptr;
  return &Fw().analog.channelRings[channel];
}

void Firmware_RingPush(SampleRing& ring, int16_t value) {
  const uint16_t length = RingLength(ring);
  if (ring.writePos >= length) ring.writePos = 0;
  // In a full ring the write position holds the oldest sample, which must leave the sum before it
  // is overwritten; otherwise the sum no longer matches the samples.
  if (ring.count >= length) ring.sum -= ring.samples[ring.writePos];
  ring.samples[ring.writePos] = value;
  ring.writePos = static_cast<uint16_t>(ring.writePos + 1 == length ? 0 : ring.writePos + 1);
  ring.sum += value;
  if (ring.count < length) ++ring.count;
}

int16_t Firmware_RingAverage(const SampleRing& ring) {
  // Powers of two shift and so round down: a sum of -3 over 2 samples gives -2. Other counts
  // divide and round towards zero: -4 over 3 samples gives -1.
  switch (ring.count) {
    case 0:
      return 0;
    case 1:
      return static_cast<int16_t>(ring.sum);
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
    case 256:
      return static_cast<int16_t>(ring.sum >> std::countr_zero(ring.count));
    default:
      return static_cast<int16_t>(ring.sum / ring.count);
  }
}

void Firmware_InputSupervisionStep() {
  AnalogSampling& analog = Fw().analog;
  const uint16_t flags = analog.newSamples;
  // Cleared once taken, so a channel without a new sample in the next pass adds nothing to its
  // ring of converted values.
  analog.newSamples = 0;
  if ((flags & 1u << kChannels.supply) != 0) {
    const uint16_t mv = SupplyMv(static_cast<uint16_t>(analog.averaged[kChannels.supply]));
    Firmware_RingPush(analog.supplyRing, static_cast<int16_t>(mv));
    analog.supplyVoltage = Firmware_RingAverage(analog.supplyRing);
  }
  if ((flags & 1u << kChannels.processor) != 0) {
    const int32_t a = analog.averaged[kChannels.processor];
    // The result is in 0.1 °C and falls as the reading rises: 1000 gives -4911 + 5105 = 194,
    // stored below as 1940, or 19.40 °C.
    const auto degrees = static_cast<int16_t>(((a * kProcessorSlope) >> 8) + kProcessorOffset);
    const int32_t v = std::clamp(int32_t{degrees} * 10, -kTemperatureLimit, kTemperatureLimit);
    Firmware_RingPush(analog.processorRing, static_cast<int16_t>(v));
    analog.processorTemperature = Firmware_RingAverage(analog.processorRing);
  }
  if ((flags & 1u << kChannels.ancillary) != 0) {
    const int32_t a = analog.averaged[kChannels.ancillary];
    // A reading of 1000 gives (380 * 16500) >> 11 = 3061, or 30.61 °C; the result is held between
    // -50 °C and 279 °C.
    const int32_t v = std::clamp(((a - kAncillaryZero) * kAncillarySlope) >> 11, kAncillaryMin, kAncillaryMax);
    Firmware_RingPush(analog.ancillaryRing, static_cast<int16_t>(v));
    analog.ancillaryTemperature = Firmware_RingAverage(analog.ancillaryRing);
  }
}

void Firmware_SupplyWindows(SupplySupervisionBlock& block, uint16_t valueMv) {
  for (SupplyWindow& window : block.windows) WindowTake(window, valueMv);
  SupplyWindow& active = block.windows[block.activeWindow == 0 ? 0 : 1];
  // The windows run half a length apart. After the first 50 values window 0 reaches 100 and is
  // emptied, and window 1, holding 50, becomes active; 50 values later they change places again.
  if (static_cast<int32_t>(active.count) >= block.windowLength) {
    active.count = 0;
    block.activeWindow = block.activeWindow == 0 ? 1 : 0;
  }
}

// Its counters count repetitions, so n sets how much time a call stands for; with n = 0 nothing
// changes, the fault bits included.
void Firmware_SupplySupervision(uint16_t n, uint16_t supplyMv) {
  FirmwareInstance& fw = Fw();
  for (uint16_t i = 0; i < n; ++i) SuperviseSupplyOnce(fw, supplyMv);
}

void Firmware_SupplyWindowsStep(uint16_t n) {
  AnalogSampling& analog = Fw().analog;
  SupplyWindow& range = analog.instantRange;
  // Without a supply sample since the last pass the windows stay as they are, but the supervision
  // below still runs with the last supply.
  if (range.count != 0) {
    range.count = 0;
    // Each pass adds two values, so a window of 100 spans 50 passes. The windows are fed first
    // because the supervision reads the active one.
    Firmware_SupplyWindows(analog.supply, range.maximumMv);
    Firmware_SupplyWindows(analog.supply, range.minimumMv);
  }
  Firmware_SupplySupervision(n, analog.instantSupplyMv);
}

uint16_t Firmware_BackEmfThreshold(int16_t rpm) {
  const int64_t speed = std::abs(int32_t{rpm});
  int64_t threshold = 0;
  if constexpr (kDrakmor) {
    // At 6000 rpm this gives 11000 mV.
    threshold = 2 * speed - kThresholdOffsetMv;
  } else {
    // The factor is in 1/65536 mV per rpm: at 6000 rpm the default gives 9756 - 1000 = 8756 mV.
    int64_t k = 106562;
    switch (Fw().mainPass.appliedArrangement) {
      case 2:
        k = 147603;
        break;
      case 5:
        k = 133746;
        break;
      case 6:
        k = 67216;
        break;
      case 7:
        k = 115992;
        break;
      default:
        break;
    }
    threshold = ((k * speed) >> 16) - kThresholdOffsetMv;
  }
  // At standstill the threshold would be -1000 mV, so the lower limit of 6500 mV applies there and
  // at low speeds.
  return static_cast<uint16_t>(std::clamp(threshold, kThresholdMinMv, kThresholdMaxMv));
}

int16_t Firmware_SupplyVoltageMv() { return Fw().analog.supplyVoltage; }

uint16_t Firmware_SupplyCode() {
  const int32_t mv = Fw().analog.supplyVoltage;
  // Also keeps negative voltages away from the unsigned division below.
  if (mv <= kSupplyCodeFloorMv) return 0;
  // 12000 mV gives 8012 / 25 = 320; from 29563 mV upwards the code stays at 1023.
  return static_cast<uint16_t>(
      std::min(static_cast<uint32_t>(mv - kSupplyCodeZeroMv) / kSupplyCodeStepMv, kSupplyCodeMax));
}

int32_t Firmware_AppliedBridgeState() { return Fw().analog.appliedBridgeState; }

}  // namespace qorv::tarvane::simulators
