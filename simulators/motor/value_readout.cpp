/*
 * Answers reads by numeric id, filling a 32-bit value from the current instance's status, control
 * loops, faults or configuration. Firmware_ReadValueById tries the sources in a fixed order, and
 * the first that claims the id ends the search: status values, primary and then differential loop
 * signals, fault pairs, configuration values, and last the remaining status values. A lookup here
 * that doesn't recognise an id leaves the value alone, while a known loop signal of an inactive
 * kind reads 0. Sticky faults and the uptime come from the instance's imageB store, live faults
 * from its fault state.
 */
#include "simulators/motor/value_readout.hpp"

#include <algorithm>
#include <bit>

#include "core/convert.h"
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/main_pass.hpp"

namespace qorv::tarvane::simulators {
namespace {

uint32_t FromSigned(int64_t value) { return static_cast<uint32_t>(value); }

// A 16-bit value goes into the low half of the value area.
void SetLow16(uint32_t& value, uint32_t low) { value = (value & 0xFFFF0000u) | (low & 0xFFFFu); }

uint32_t Bit(uint64_t word, unsigned bit) { return static_cast<uint32_t>((word >> bit) & 1); }

// The closed-loop signals. A signal that depends on the loop's kind reads only
// while the output type (the values in output units) or the loop class (the
// references, errors and slopes) of that kind is `kind`.
enum class LoopValue : uint8_t {
  kMode,
  kIntegral,
  kFeedForward,
  kProportional,
  kDerivative,
  kOutput,
  kReference,
  kError,
  kSlope,
  kSlot,
};
struct LoopSignalId {
  uint16_t ids[2];  // primary, differential
  LoopValue value;
  // 0 for signals that read whatever the loop does; otherwise the output type, 1 to 3, or for
  // references, errors and slopes the loop class, 1 or 2. An output type less one is also the
  // index into the scale tables.
  uint8_t kind;
};
constexpr LoopSignalId kLoopSignals[] = {
    {{2055, 2092}, LoopValue::kMode, 0},         {{2049, 2093}, LoopValue::kIntegral, 1},
    {{2050, 2094}, LoopValue::kIntegral, 2},     {{2051, 2095}, LoopValue::kIntegral, 3},
    {{2052, 2096}, LoopValue::kFeedForward, 1},  {{2053, 2097}, LoopValue::kFeedForward, 2},
    {{2054, 2098}, LoopValue::kFeedForward, 3},  {{2072, 2114}, LoopValue::kProportional, 1},
    {{2073, 2115}, LoopValue::kProportional, 2}, {{2074, 2116}, LoopValue::kProportional, 3},
    {{2075, 2117}, LoopValue::kDerivative, 1},   {{2076, 2118}, LoopValue::kDerivative, 2},
    {{2077, 2119}, LoopValue::kDerivative, 3},   {{2078, 2120}, LoopValue::kOutput, 1},
    {{2079, 2121}, LoopValue::kOutput, 2},       {{2080, 2122}, LoopValue::kOutput, 3},
    {{2065, 2107}, LoopValue::kReference, 1},    {{2066, 2108}, LoopValue::kReference, 2},
    {{2067, 2109}, LoopValue::kError, 1},        {{2068, 2110}, LoopValue::kError, 2},
    {{2082, 2124}, LoopValue::kSlope, 1},        {{2083, 2125}, LoopValue::kSlope, 2},
    {{2081, 2123}, LoopValue::kSlot, 0},
};

const LoopSignalId* FindLoopSignal(uint16_t id, ControlLoop loop) {
  for (const LoopSignalId& signal : kLoopSignals) {
    // The loop's value picks the column, so kPrimary must be 0 and kDifferential 1 to match the
    // order of ids.
    if (signal.ids[static_cast<int>(loop)] == id) return &signal;
  }
  return nullptr;
}

// Output-unit scales by output type (duty, voltage, torque current).
constexpr double kStateScale[] = {1024, 100, 10};
// With the 12-bit limit a factor of 5 lets the torque current reach 409.4, where the factor 10 of
// the other values would stop at 204.7.
constexpr double kFeedForwardScale[] = {1024, 100, 5};
constexpr int32_t kStateLimit = 131072;      // 18 signed bits
constexpr int32_t kFeedForwardLimit = 2048;  // 12 signed bits
constexpr int32_t kSlopeLimit = 32768;       // 16 signed bits

// Truncates after scaling, then clamps to the signed field: a duty cycle of 0.5 gives 512, and a
// torque-current feed-forward of 500 gives 2500, held at 2047.
uint32_t ScaledState(float value, double scale, int32_t limit) {
  const int32_t scaled = SaturateTrunc<int32_t>(static_cast<double>(value) * scale);
  return FromSigned(std::clamp(scaled, -limit, limit - 1));
}

// The fault pairs of the readout: the live id (the sticky id follows it) and
// the bit of the fault words.
struct FaultPair {
  uint16_t liveId;
  uint8_t bit;
};
// The live ids step by three, but 10097 and 10118 have no entry and the bits don't follow the ids
// in order, so the bit has to be looked up and can't be computed as for the core faults.
constexpr FaultPair kFaultPairs[] = {
    {10049, 23}, {10052, 22}, {10055, 21}, {10058, 20}, {10061, 18}, {10064, 19}, {10067, 17}, {10070, 16},
    {10073, 15}, {10076, 14}, {10079, 13}, {10082, 12}, {10085, 11}, {10088, 10}, {10091, 9},  {10094, 8},
    {10100, 6},  {10103, 24}, {10106, 25}, {10109, 26}, {10112, 27}, {10115, 28}, {10121, 29},
};
constexpr uint16_t kFirstFaultPairId = 10049;
constexpr uint16_t kLastFaultPairId = 10122;
// Faults 10001 to 10014: bits 0-4, live, sticky and clear ids in turn.
constexpr uint16_t kFirstCoreFaultId = 10001;
constexpr uint16_t kLastCoreFaultId = 10014;

const FaultPair* FindFaultPair(uint16_t liveId) {
  for (const FaultPair& pair : kFaultPairs) {
    if (pair.liveId == liveId) return &pair;
  }
  return nullptr;
}

uint32_t LedColour(const LedChannel& led, unsigned shift) { return (led.flags >> shift) & 0x3; }

// The status values of the readout; false for an id that is none.
bool ReadStatus(uint16_t id, uint32_t& value) {
  FirmwareInstance& fw = Fw();
  switch (id) {
    case 614:  // System_State
      value = static_cast<uint16_t>(fw.output.outputState);
      return true;
    case 874:  // the duty cycle in the output direction
      value = FromSigned(fw.statusValues.outputDutyCycle);
      return true;
    case 877:
      // The scale has 16 fraction bits, so 65536 leaves the velocity as it is and 32768 halves it.
      // The product needs 64 bits, and the shift rounds down: -3 halved reads -2.
      value = FromSigned((int64_t{Firmware_FeedbackVelocity()} * Firmware_MechanismScaleQ16()) >> 16);
      return true;
    case 878:
      value = FromSigned((int64_t{Firmware_FeedbackPosition()} * Firmware_MechanismScaleQ16()) >> 16);
      return true;
    case 2240:
      // Unlike 878 this is the bit pattern of a single in rotations, without the mechanism scale:
      // a position of 2048 reads as 0.5.
      value = std::bit_cast<uint32_t>(static_cast<float>(Firmware_FeedbackPosition()) / 4096.0f);
      return true;
    case 2241:
      value = std::bit_cast<uint32_t>(static_cast<float>(Firmware_FeedbackVelocity()) / 512.0f);
      return true;
    case 2029:  // ForwardLimit: the raw input is open
      value = (fw.limitSwitches.forwardState & 0x4) == 0 ? 1 : 0;
      return true;
    case 2030:  // ReverseLimit
      value = (fw.limitSwitches.reverseState & 0x4) == 0 ? 1 : 0;
      return true;
    case 2031:  // AppliedRotorPolarity
      value = Firmware_EffectiveInversion() ? 1 : 0;
      return true;
    case 2034:  // TorqueCurrent
      value = FromSigned(fw.statusValues.torqueCurrent);
      return true;
    case 2036:  // SupplyCurrent, 0.02 A
      value = FromSigned(fw.statusValues.supplyCurrent >> 1);
      return true;
    case 2037:  // SupplyVoltage, mV
      value = FromSigned(fw.analog.supplyVoltage);
      return true;
    case 2038:  // DeviceTemp
      value = FromSigned(std::clamp(Firmware_DeviceTemperature(), 0, 255));
      return true;
    case 2039:  // ProcessorTemp
      value = FromSigned(std::clamp(fw.analog.processorTemperature / 100, 0, 255));
      return true;
    case 2343:  // AncillaryDeviceTemp
      value = FromSigned(std::clamp(fw.analog.ancillaryTemperature / 100, 0, 255));
      return true;
    case 2041:  // RotorVelocity
      value = FromSigned(Firmware_RotorVelocity());
      return true;
    case 2042:  // RotorPosition
      value = FromSigned(Firmware_RotorPosition());
      return true;
    case 2085:  // MotorOutputStatus
      value = fw.statusValues.motorOutputStatus;
      return true;
    case 2100:
      value = FromSigned(Firmware_DiffAverageVelocity());
      return true;
    case 2101:
      value = FromSigned(Firmware_DiffAveragePosition());
      return true;
    case 2104:
      value = FromSigned(Firmware_DiffDifferenceVelocity());
      return true;
    case 2105:
      value = FromSigned(Firmware_DiffDifferencePosition());
      return true;
    case 2217:
    case 393:  // BridgeOutput
      value = FromSigned(fw.analog.appliedBridgeState);
      return true;
    case 2369:  // ConnectedMotor
      value = FromSigned(Firmware_ConnectedMotor());
      return true;
    default:
      break;
  }
  // Fixed answers, independent of the instance. On Drakmor these ids count as unknown here, and
  // the search in Firmware_ReadValueById goes on.
  if constexpr (!kDrakmor) {
    switch (id) {
      case 2056:  // ExternalMotorTempStatus
        value = 3;
        return true;
      case 2057:  // ExternalMotorTemp
        value = 20;
        return true;
      case 2849:  // FiveVRailVoltage
        value = 500;
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::span<const uint16_t> Firmware_ConfigReadoutList() {
  if constexpr (kDrakmor) return kDrakmorConfigReadoutList;
  return kQuellisConfigReadoutList;
}

std::span<const uint16_t> Firmware_SignalSnapshotList() {
  if constexpr (kDrakmor) return kDrakmorSignalSnapshotList;
  return kQuellisSignalSnapshotList;
}

void Firmware_ReadValueById(ConfigElement& element) {
  const uint16_t id = element.id;
  if (ReadStatus(id, element.value)) return;
  if (FindLoopSignal(id, ControlLoop::kPrimary) != nullptr)
    return Firmware_ReadLoopSignal(element, ControlLoop::kPrimary);
  if (FindLoopSignal(id, ControlLoop::kDifferential) != nullptr) {
    return Firmware_ReadLoopSignal(element, ControlLoop::kDifferential);
  }
  // An id in this range ends here whatever the table says, so the id after a sticky one, such as
  // 10051, and gaps such as 10097 leave the value untouched and never reach the configuration
  // lookup.
  if (id >= kFirstFaultPairId && id <= kLastFaultPairId) {
    if (FindFaultPair(id) != nullptr) {
      element.value = Firmware_ReadFaultBit(id, false);
    } else if (FindFaultPair(static_cast<uint16_t>(id - 1)) != nullptr) {
      element.value = Firmware_ReadFaultBit(static_cast<uint16_t>(id - 1), true);
    }
    return;
  }
  if (Firmware_ReadConfigValue(id, element.value)) return;
  Firmware_ReadStatusValue(id, element.value);
}

void Firmware_ReadStatusValue(uint16_t id, uint32_t& value) {
  FirmwareInstance& fw = Fw();
  const StatusLeds& leds = fw.leds;
  switch (id) {
    case 413:  // uptime, s
      value = fw.stores.imageB.uptimeSeconds;
      return;
    case 822:  // CustomParam0
    case 823:  // CustomParam1
      Firmware_ReadConfigValue(id, value);
      return;
    case 829:  // ZrcLock
      SetLow16(value, 0);
      return;
    case 830:  // RobotEnable
      SetLow16(value, Firmware_RobotEnabled() ? 1 : 0);
      return;
    case 832:  // Led1OnColor
      // Bits 2-3 of the LED flags hold the colour while on and bits 4-5 the colour while off; the
      // upper half of the value area is kept.
      SetLow16(value, LedColour(leds.leds[0], 2));
      return;
    case 833:  // Led1OffColor
      SetLow16(value, LedColour(leds.leds[0], 4));
      return;
    case 834:  // Led2OnColor
      SetLow16(value, LedColour(leds.leds[1], 2));
      return;
    case 835:  // Led2OffColor
      SetLow16(value, LedColour(leds.leds[1], 4));
      return;
    case 836:
      // Passes go out in units of 16, rounded down: 250 reads 15, and fewer than 16 read 0.
      SetLow16(value, leds.leds[0].onPasses >> 4);
      return;
    case 837:
      SetLow16(value, leds.leds[0].offPasses >> 4);
      return;
    case 838:
      SetLow16(value, leds.leds[1].onPasses >> 4);
      return;
    case 839:
      SetLow16(value, leds.leds[1].offPasses >> 4);
      return;
    case 841:  // FaultField
      // Keeps the low 32 bits of the fault word, enough for every bit the id tables name, of which
      // 29 is the highest.
      value = static_cast<uint32_t>(fw.faults.live);
      return;
    case 842:  // StickyFaultField
      value = static_cast<uint32_t>(fw.stores.imageB.stickyFaults);
      return;
    case 1049: {  // DeviceEnable
      const int32_t state = fw.output.outputState;
      SetLow16(value, state == kOutputEnabled || state == kOutputEnabledTone ? 1 : 0);
      return;
    }
    default:
      break;
  }
  if (id >= kFirstCoreFaultId && id <= kLastCoreFaultId) {
    // Three ids share a bit: 10008 is 7 past the first, so 7 / 3 gives bit 2 and the remainder 1
    // its sticky fault. The range ends at 10014, the sticky id of bit 4.
    const unsigned bit = (id - kFirstCoreFaultId) / 3;
    switch ((id - kFirstCoreFaultId) % 3) {
      case 0:
        value = Bit(fw.faults.live, bit);
        return;
      case 1:
        value = Bit(fw.stores.imageB.stickyFaults, bit);
        return;
      default:
        return;  // a clear id
    }
  }
}

void Firmware_ReadLoopSignal(ConfigElement& element, ControlLoop loop) {
  const LoopSignalId* signal = FindLoopSignal(element.id, loop);
  if (signal == nullptr) return;
  const LoopSignals s = Firmware_LoopSignals(loop);
  const uint32_t outputType = Firmware_ControlOutputType(s.kind);
  const uint32_t loopClass = Firmware_ControlLoopClass(s.kind);
  // Stays 0 when the signal belongs to an output type or loop class that isn't running, so a
  // reader sees 0 and no stale value.
  uint32_t value = 0;
  switch (signal->value) {
    case LoopValue::kMode:
      value = s.kind;
      break;
    case LoopValue::kSlot:
      value = s.slot;
      break;
    case LoopValue::kIntegral:
    case LoopValue::kFeedForward:
    case LoopValue::kProportional:
    case LoopValue::kDerivative:
    case LoopValue::kOutput: {
      // Id 2050, for instance, has kind 2: it reads the integral only while the output type is 2,
      // and then with the scale at index 1, 100, so 1.25 goes out as 125.
      if (outputType != signal->kind) break;
      const int type = signal->kind - 1;
      switch (signal->value) {
        case LoopValue::kIntegral:
          value = ScaledState(s.integral, kStateScale[type], kStateLimit);
          break;
        case LoopValue::kFeedForward:
          value = ScaledState(s.feedForward, kFeedForwardScale[type], kFeedForwardLimit);
          break;
        case LoopValue::kProportional:
          value = ScaledState(s.proportional, kStateScale[type], kStateLimit);
          break;
        case LoopValue::kDerivative:
          value = ScaledState(s.derivative, kStateScale[type], kStateLimit);
          break;
        default:
          value = ScaledState(s.output, kStateScale[type], kStateLimit);
          break;
      }
      break;
    }
    case LoopValue::kReference:
      if (loopClass == signal->kind) value = std::bit_cast<uint32_t>(s.reference);
      break;
    // An error of 1.0 is 0x3F800000 as a single and reads 0x1FC00000; shifting left by one
    // restores it except for the lowest bit.
    case LoopValue::kError:
      // The form status block 81 carries: the single without its lowest bit.
      if (loopClass == signal->kind) value = std::bit_cast<uint32_t>(s.error) >> 1;
      break;
    case LoopValue::kSlope:
      // Slopes go out in 1/64 units: 10 reads 640, and from 512 upward the value stays at 32767.
      if (loopClass == signal->kind) value = ScaledState(s.referenceSlope, 64, kSlopeLimit);
      break;
  }
  element.value = value;
}

// Takes the live id for either word. It answers 0 for an id without a pair, which looks like an
// inactive fault, so Firmware_ReadValueById checks the table first.
uint32_t Firmware_ReadFaultBit(uint16_t id, bool sticky) {
  const FaultPair* pair = FindFaultPair(id);
  if (pair == nullptr) return 0;
  return Bit(sticky ? Fw().stores.imageB.stickyFaults : Fw().faults.live, pair->bit);
}

}  // namespace qorv::tarvane::simulators
