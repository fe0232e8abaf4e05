/*
 * Runs the device's once-per-tick supervision and turns its state into the periodic status frames.
 * StatusSupervisor advances the counters, derives the enabled word, runs or neutralises the
 * control step and marks due table entries in `pending`. StatusScheduler then builds and queues at
 * most one due entry per call. Builders get a zeroed 8-byte payload and return the length to send,
 * 0 for no frame. Both routines work on CurrentDevice, and ResetStatusTable has to run first:
 * until it fills the periods and the entry count, nothing becomes due.
 */
#include "simulators/legacy/legacy_status.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr int kPayloadBytes = 8;
constexpr uint8_t kAgeSaturated = 255;
// Shared limit of the control, enable and follower ages: an age of 99 still counts as fresh, 100
// as timed out.
constexpr uint8_t kTimeoutTicks = 100;
constexpr uint16_t kStartupFaultClearMs = 3000;
constexpr uint16_t kUnderVoltageMs = 300;
// Compared with msSinceBoot: until it reaches 270, a failed control step raises no fault.
constexpr uint16_t kFaultGraceTicks = 270;
constexpr uint16_t kFaultStartup = 1u << 1;
constexpr uint16_t kFaultUnderVoltage = 1u << 2;
constexpr uint16_t kFaultRemoteSensorAbsent = 1u << 13;
// Bits 3 to 6 and 13. Only the active faults lose them on a disabled tick; the sticky copies stay.
constexpr uint16_t kFaultsClearedWhileDisabled = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 13);
constexpr uint8_t kControlSuppressFirmwareFrame = 0x4;
constexpr uint8_t kModeGlidara = 7;
constexpr uint8_t kModeFollower = 5;
constexpr uint8_t kModeProfilePair = 10;
constexpr uint32_t kBootMarker = 0xB007C0DE;
constexpr uint32_t kRemoteLimitSameType = 0x020401C0;
constexpr uint32_t kRemoteLimitOtherType = 0x03041440;
constexpr int kDeviceInfoFirmwareBytes = 14;

// Process-wide, not per device: devices that boot in the same process share this marker and count.
uint32_t g_bootMarker = 0;
uint32_t g_bootCount = 0;

using Builder = int (*)(LegacyDeviceState& d, uint8_t* p);

// One status frame. `idBase` has its device-number bits clear, since the number byte is ORed in
// when the frame is queued. A default period of 0 leaves the entry off until something gives it a
// period.
struct Entry {
  uint32_t idBase;
  uint8_t defaultPeriod;
  Builder build;
};

uint32_t ConfigFlags(const LegacyDeviceState& d) { return RecordU32(d.config, kRecordConfigFlags); }
uint32_t SensorWord(const LegacyDeviceState& d) { return RecordU32(d.config, kRecordSensorWord); }
// The low nibble of payload byte 5, which is bits 8 to 11 of the control word.
uint8_t ControlMode(const LegacyDeviceState& d) { return d.control.lastControlPayload[5] & 0xF; }
uint32_t ControlWord(const LegacyDeviceState& d) {
  const uint8_t* p = d.control.lastControlPayload;
  return uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
}
bool Enabled(const LegacyDeviceState& d) { return d.control.enabledWord == kEnabledWord; }
uint8_t Bit(uint32_t word, int bit) { return static_cast<uint8_t>((word >> bit) & 1u); }


// The 24-bit position encoding: the value to send; its flag is statusFlags bit 4.
int32_t Position24(LegacyDeviceState& d, int32_t v) {
  // Out-of-range values lose three bits of resolution and set the flag: 8388608 goes out as
  // 1048576. The clamp still matters after the division, because the largest int32 divided by 8 is
  // about 268 million. The flag describes the last position encoded, so a builder has to read it
  // before another position is encoded.
  if (v < -0x800000 || v > 0x7FFFFF) {
    v /= 8;
    d.statusFlags |= kStatusPositionScaled;
  } else {
    d.statusFlags &= ~kStatusPositionScaled;
  }
  return std::clamp(v, -0x800000, 0x7FFFFF);
}
// The 16-bit velocity encoding: the value whose low 16 bits are sent; its flag is statusFlags bit 5.
int32_t Velocity16(LegacyDeviceState& d, int32_t v) {
  // The configuration flag forces the division even for small values, so 800 then goes out as 100
  // with the flag set. The quotient is not clamped: 262143 is the largest input whose quotient,
  // 32767, fits 16 signed bits.
  if ((ConfigFlags(d) & kFlagVelocityDividedBy8) != 0 || v < -0x8000 || v > 0x7FFF) {
    v /= 8;
    d.statusFlags |= kStatusVelocityScaled;
  } else {
    d.statusFlags &= ~kStatusVelocityScaled;
  }
  return v;
}
uint8_t PositionFlag(const LegacyDeviceState& d) { return Bit(d.statusFlags, 4); }
uint8_t VelocityFlag(const LegacyDeviceState& d) { return Bit(d.statusFlags, 5); }

// The frames have a single bit for faults 11 to 14 together, so a receiver cannot tell which of
// them is set.
bool AnyOf11To14(uint16_t faults) { return (faults & 0x7800) != 0; }

// Api 7: faults, output, mode and the enable state.
int BuildGeneral(LegacyDeviceState& d, uint8_t* p) {
  const LegacyControlBlock& c = d.control;
  const uint16_t f = d.faults;
  int32_t o = 0;
  // appliedOutput is stored after inversion, so negating it for an inverted device gives back the
  // direction that was asked for. With the bridge in state 0 the frame reports 0, whatever the
  // stored output.
  if (d.bridgeState != 0) o = (d.outputFlags & kOutputInverted) != 0 ? -d.appliedOutput : d.appliedOutput;
  // Eleven-bit two's complement, split over two bytes: -1023 becomes 0x401, so byte 4 carries 0x01
  // and the low three bits of byte 3 carry 4.
  const auto o11 = static_cast<uint32_t>(o) & 0x7FF;
  // The frame has its own fault order, which does not follow the bit order of the fault word; a
  // receiver depends on these positions.
  p[0] = static_cast<uint8_t>(Bit(f, 0) | Bit(f, 4) << 1 | Bit(f, 3) << 2 | Bit(f, 2) << 3 | Bit(f, 9) << 4 |
                              Bit(f, 8) << 5 | Bit(f, 7) << 6 | Bit(f, 1) << 7);
  Put16(p + 1, c.combinedOutput);
  // Without limit inputs both levels read 1 (open).
  const uint8_t reverseLevel = kLegacyVariant.limitInputs ? Bit(d.inputPins, 1) : 1;
  const uint8_t forwardLevel = kLegacyVariant.limitInputs ? Bit(d.inputPins, 0) : 1;
  p[3] = static_cast<uint8_t>((o11 >> 8) | Bit(f, 6) << 3 | Bit(f, 5) << 4 | Bit(f, 10) << 5 | reverseLevel << 6 |
                              forwardLevel << 7);
  p[4] = static_cast<uint8_t>(o11);
  const uint8_t mode = ControlMode(d);
  const bool limiting = kLegacyVariant.currentMeasurement && LegacyHooks().currentLimiting();
  // Mode 11 is reported as 0. The mode fills only the low four bits, so the limiting mark and the
  // two flags above it cannot collide with it.
  p[5] = static_cast<uint8_t>((mode == 11 ? 0 : mode) | (limiting ? 0x20 : 0) |
                              Bit(d.outputFlags, 0) << 6 | Bit(ConfigFlags(d), 7) << 7);
  const uint32_t word = ControlWord(d);
  p[6] = static_cast<uint8_t>((c.motionProfileCommand & 3) << 1 | Bit(c.controlFlags, 0) << 3 |
                              (AnyOf11To14(f) ? 0x10 : 0) | Bit(d.statusFlags, 6) << 5 | Bit(word, 21) << 6 |
                              Bit(word, 22) << 7);
  // Slot numbers are cut to two bits, so only slots 0 to 3 can be told apart here.
  p[7] = static_cast<uint8_t>((Enabled(d) ? 1 : 0) | (d.primarySlot & 3) << 1 | (d.auxSlot & 3) << 3 |
                              Bit(c.controlFlags, 1) << 7);
  return 8;
}

// Api 81: the selected sensor, the current and the sticky faults.
int BuildSensor(LegacyDeviceState& d, uint8_t* p) {
  const uint16_t s = d.stickyFaults;
  // The null argument means the read does not ask whether a remote sensor was absent; this frame
  // has no bit for it.
  Put24(p, Position24(d, LegacyHooks().selectedSensorPosition(nullptr)));
  const uint8_t positionFlag = PositionFlag(d);
  Put16(p + 3, Velocity16(d, LegacyHooks().selectedSensorVelocity(nullptr)));
  // Without a current measurement the current reads 0.
  const uint16_t current = kLegacyVariant.currentMeasurement ? d.control.currentEighthAmps & 0x3FF : 0;
  // The 10-bit current has its upper eight bits here and its lower two at the top of byte 6: 81
  // (10.125 A) gives 20 here and 0x40 there.
  p[5] = static_cast<uint8_t>(current >> 2);
  p[6] = static_cast<uint8_t>(Bit(s, 6) | Bit(s, 5) << 1 | Bit(s, 4) << 2 | Bit(s, 3) << 3 | Bit(s, 2) << 4 |
                              (AnyOf11To14(s) ? 0x20 : 0) | (current & 3) << 6);
  p[7] = static_cast<uint8_t>(Bit(s, 9) << 2 | VelocityFlag(d) << 3 | positionFlag << 4 | Bit(s, 8) << 5 |
                              Bit(s, 7) << 6 | Bit(ConfigFlags(d), 6) << 7);
  return 8;
}

// Api 82: the quadrature encoder.
int BuildQuadrature(LegacyDeviceState& d, uint8_t* p) {
  Put24(p, Position24(d, d.quadPosition));
  const uint8_t positionFlag = PositionFlag(d);
  Put16(p + 3, Velocity16(d, LegacyHooks().quadVelocity()));
  const uint32_t cf = ConfigFlags(d);
  p[6] = static_cast<uint8_t>(Bit(cf, 5) | VelocityFlag(d) << 1 | positionFlag << 2);
  // Sent inverted: the bit is 1 when configuration flag 4 is clear.
  p[7] = static_cast<uint8_t>((Bit(cf, 4) ^ 1) << 2);
  return 8;
}

// Api 83: bus voltage, the analog input and the temperature.
// Without the analog input its position, velocity and the temperature are 0.
int BuildAnalog(LegacyDeviceState& d, uint8_t* p) {
  const uint32_t cf = ConfigFlags(d);
  constexpr bool kAnalog = kLegacyVariant.sensorInputs;
  p[0] = d.control.busVoltageByte;
  Put24(p + 2, Position24(d, kAnalog ? d.analogPosition : 0));
  Put16(p + 5, Velocity16(d, kAnalog ? LegacyHooks().analogVelocity() : 0));
  // Byte 1 is written after bytes 2 to 6 because the two encoders above set the scale flags it
  // carries. Moved ahead of them, it would report the flags of whichever frame was encoded before.
  p[1] = static_cast<uint8_t>(DecodeSensorKind((SensorWord(d) >> 24) & 0xF) | Bit(cf, 3) << 4 | Bit(cf, 2) << 5 |
                              VelocityFlag(d) << 6 | PositionFlag(d) << 7);
  // Scales the sample, then takes off 25 and limits the result to 0..63. A sample of 310 gives
  // 51150 >> 10 = 49, so 24 is sent; scaled values below 25 send 0 rather than a negative number.
  int t = kAnalog ? (ReadAnalogChannel(7) * 165) >> 10 : 0;
  t = t >= 25 ? t - 25 : 0;
  p[7] = static_cast<uint8_t>(std::min(t, 63));
  return 8;
}

// Api 85: the raw measurements.
int BuildRaw(LegacyDeviceState& d, uint8_t* p) {
  if constexpr (!kLegacyVariant.currentMeasurement) {
    // Only the filtered bus-voltage sample.
    const uint16_t bus = d.control.filteredBusVoltage & 0x3FF;
    // The same place the full layout below uses for the bus voltage; the other bytes stay 0.
    p[4] = static_cast<uint8_t>(bus >> 8);
    p[5] = static_cast<uint8_t>(bus);
    return 8;
  }
  // The sum covers the 64 entries of the supply-current ring, so a shift by 6 yields their mean.
  const uint16_t average = static_cast<uint16_t>((d.control.supplyCurrentSum >> 6) & 0x3FF);
  const uint16_t temperature = ReadAnalogChannel(7) & 0x3FF;
  const uint16_t bus = d.control.filteredBusVoltage & 0x3FF;
  const uint16_t fourth = ReadAnalogChannel(8) & 0x3FF;
  const uint16_t s = ReadAnalogChannel(1) & 0x3FF;
  p[0] = static_cast<uint8_t>(average >> 8);
  p[1] = static_cast<uint8_t>(average);
  p[2] = static_cast<uint8_t>((temperature >> 8) | (s >> 4) << 2);
  // The momentary channel 1 sample fills the spare bits of two bytes, its upper six here and its
  // lower four in byte 4: 0x2A5 contributes 0xA8 here and 0x50 there.
  p[3] = static_cast<uint8_t>(temperature);
  p[4] = static_cast<uint8_t>((bus >> 8) | (s & 0xF) << 4);
  p[5] = static_cast<uint8_t>(bus);
  p[6] = static_cast<uint8_t>(fourth >> 8);
  p[7] = static_cast<uint8_t>(fourth);
  return 8;
}

// Api 86: the flash store and the receive counters.
int BuildStore(LegacyDeviceState& d, uint8_t* p) {
  const bool busy = d.storeState != 0 || d.storeFlags != 0;
  // Both counters are sent modulo their field, 16 for the total and 8 for the writes since boot,
  // so a receiver can detect changes but not read the full counts.
  p[0] = static_cast<uint8_t>((d.saveCount & 0xF) | (d.savesSinceBoot & 7) << 4 | (busy ? 0x80 : 0));
  p[2] = static_cast<uint8_t>(Bit(d.statusFlags, 2) << 6);
  p[6] = d.rxId0Count;
  p[7] = d.control.controlTimeouts;
  return 8;
}

// Api 87: the pulse-width input.
int BuildPulse(LegacyDeviceState& d, uint8_t* p) {
  Put24(p, Position24(d, d.pulsePosition));
  const uint8_t positionFlag = PositionFlag(d);
  const auto v = static_cast<uint32_t>(Velocity16(d, d.pulseVelocity)) & 0xFFFF;
  // The width goes out in units of 256 ns, limited to 19 bits, and as 0 while disconnected.
  // 1500000 ns becomes 5859, which is spread as 2 in byte 3, 220 in byte 4 and 3 in the top bits
  // of byte 5.
  const uint32_t w = ((d.pulseWidthConnected != 0 ? d.pulseWidthNs : 0) >> 8) & 0x7FFFF;
  p[3] = static_cast<uint8_t>(w >> 11);
  p[4] = static_cast<uint8_t>(w >> 3);
  // The 16-bit velocity is shifted across three bytes: its top five bits here, the next eight in
  // byte 6 and the last three at the top of byte 7.
  p[5] = static_cast<uint8_t>((v >> 11) | (w & 7) << 5);
  p[6] = static_cast<uint8_t>(v >> 3);
  p[7] = static_cast<uint8_t>(VelocityFlag(d) << 3 | positionFlag << 4 | (v & 7) << 5);
  return 8;
}

// Api 88: the trajectory buffer.
int BuildTrajectory(LegacyDeviceState&, uint8_t* p) {
  LegacyHooks().buildTrajectoryStatus(p);
  return 4;
}

constexpr uint8_t kSourceGlidara = 1;
constexpr uint8_t kSourceProfile = 2;

// Api 89 and 112: the targets of loop 0 or loop 1, from the Glidara
// generator in mode 7 or the motion profile in modes 6 to 10.
int BuildTargets(LegacyDeviceState& d, uint8_t* p, uint8_t loop) {
  // The source is latched: after the mode leaves 6 to 10, the frame keeps reporting the last
  // generator used. Mode 7 lies inside the profile range, so it has to be tested first.
  const uint8_t mode = ControlMode(d);
  if (mode == kModeGlidara) {
    d.control.targetSource = kSourceGlidara;
  } else if (mode >= 6 && mode <= 10) {
    d.control.targetSource = kSourceProfile;
  }
  if (d.control.targetSource == kSourceGlidara) {
    int32_t position = 0, velocity = 0, reference = 0;
    LegacyHooks().glidaraOutputs(&position, &velocity, &reference);
    // Loop 1 reports the generator's reference in place of the position, with no velocity.
    if (loop == 1) {
      position = reference;
      velocity = 0;
    }
    // The range is symmetric here, so -0x800000 is already divided by 8, unlike in Position24. The
    // mark goes straight into byte 7, and statusFlags is left alone.
    if (position < -0x7FFFFF || position > 0x7FFFFF) {
      position = std::clamp(position / 8, -0x7FFFFF, 0x7FFFFF);
      p[7] |= 0x2;
    } else {
      position = std::max(position, -0x7FFFFF);
    }
    Put24(p, position);
    Put16(p + 3, velocity);
  } else if (d.control.targetSource == kSourceProfile) {
    LegacyHooks().fillActivePointStatus(p, loop);
  } else {
    // No target mode has been seen since the status-table reset, so there is nothing to report and
    // no frame goes out.
    return 0;
  }
  // Clears the two top bits of byte 7, including anything the profile hook put there.
  p[7] &= 0x3F;
  return 8;
}
int BuildTargets0(LegacyDeviceState& d, uint8_t* p) { return BuildTargets(d, p, 0); }
int BuildTargets1(LegacyDeviceState& d, uint8_t* p) { return BuildTargets(d, p, 1); }

// Api 90: the attached IMU's serial link, only while one is attached.
int BuildImu(LegacyDeviceState& d, uint8_t* p) {
  if ((d.inputPins & kPinImuAttached) == 0) return 0;
  const LegacyImuSerial& s = d.imuSerial;
  p[0] = s.status[0];
  p[1] = static_cast<uint8_t>((s.mode & 0xF) | (s.status[2] & 0xF) << 4);
  // Bytes 2 and 3 together hold baud / 100, high byte first: 115200 gives 1152, sent as 4 and 128.
  p[2] = static_cast<uint8_t>(s.baud / 25600);
  p[3] = static_cast<uint8_t>(s.baud / 100);
  p[4] = s.status[1];
  p[5] = s.status[3];
  p[6] = static_cast<uint8_t>(s.ready);
  p[7] = static_cast<uint8_t>(s.attached);
  return 8;
}

// Api 91: the loop 1 sensor.
int BuildAuxSensor(LegacyDeviceState& d, uint8_t* p) {
  Put24(p, Position24(d, LegacyHooks().auxSensorPosition(nullptr)));
  const uint8_t positionFlag = PositionFlag(d);
  Put16(p + 3, Velocity16(d, LegacyHooks().auxSensorVelocity(nullptr)));
  // The loop 1 sensor kind is the top nibble of the sensor word, so the shift alone isolates it.
  p[5] = static_cast<uint8_t>(DecodeSensorKind(SensorWord(d) >> 28) | Bit(d.stickyFaults, 1) << 5 |
                              VelocityFlag(d) << 6 | positionFlag << 7);
  // Set when the loop frames use the packed layout, clear when they use format 1; BuildLoop picks
  // its layout from the same hook.
  p[7] = static_cast<uint8_t>(LegacyHooks().loopStatusFormat() != 1 ? 0x10 : 0);
  return 8;
}

// A value limited to `bits` signed bits, divided by 8 first when outside them.
int32_t Narrow(int32_t v, int bits, bool& divided) {
  // For 13 bits the range is -4096..4095: 5000 is sent as 625 with `divided` set, while 40000
  // divides to 5000 and is then clamped to 4095.
  const int32_t high = (1 << (bits - 1)) - 1;
  const int32_t low = -high - 1;
  divided = v < low || v > high;
  if (divided) v /= 8;
  return std::clamp(v, low, high);
}

// Api 92 and 93: a loop's error, integral and derivative.
int BuildLoop(LegacyDeviceState& d, uint8_t* p, int loop) {
  const LegacyLoopRecord& r = d.control.loops[loop];
  // Format 1 has full-width fields and simply clamps them. The packed layout below has narrower
  // fields, and so needs marks to say which values were divided by 8.
  if (LegacyHooks().loopStatusFormat() == 1) {
    Put24(p, std::clamp(r.error, -0x800000, 0x7FFFFF));
    Put24(p + 3, std::clamp(r.integral, -0x800000, 0x7FFFFF));
    Put16(p + 6, std::clamp(r.derivative, -0x8000, 0x7FFF));
    return 8;
  }
  bool de = false, di = false, dd = false;
  const auto e = static_cast<uint32_t>(Narrow(r.error, 22, de));
  const auto i = static_cast<uint32_t>(Narrow(r.integral, 21, di));
  const auto dv = static_cast<uint32_t>(Narrow(r.derivative, 13, dd));
  p[0] = static_cast<uint8_t>((e >> 16) & 0x3F);
  p[1] = static_cast<uint8_t>(e >> 8);
  p[2] = static_cast<uint8_t>(e);
  // The top five bits of the integral share this byte with the divided marks of error, integral
  // and derivative, in that order from bit 5.
  p[3] = static_cast<uint8_t>(((i >> 16) & 0x1F) | (de ? 0x20 : 0) | (di ? 0x40 : 0) | (dd ? 0x80 : 0));
  p[4] = static_cast<uint8_t>(i >> 8);
  p[5] = static_cast<uint8_t>(i);
  p[6] = static_cast<uint8_t>(dv >> 5);
  // The low five bits of the derivative sit above a bit that is set in every packed frame: 625
  // gives 19 in byte 6 and 17 << 3 | 4 = 140 here.
  p[7] = static_cast<uint8_t>((dv & 0x1F) << 3 | 0x4);
  return 8;
}
int BuildLoop0(LegacyDeviceState& d, uint8_t* p) { return BuildLoop(d, p, 0); }
int BuildLoop1(LegacyDeviceState& d, uint8_t* p) { return BuildLoop(d, p, 1); }

// Api 94: the firmware version, not while a control asks to keep it back.
int BuildFirmware(LegacyDeviceState& d, uint8_t* p) {
  // The suppress flag counts only while the control frame that set it is fresh. Once controlAge
  // reaches 100 the version is sent again, although the flag is still stored.
  if (d.control.controlAge < kTimeoutTicks && (d.control.controlFlags & kControlSuppressFirmwareFrame) != 0) return 0;
  p[0] = kFirmwareMajor;
  p[1] = kFirmwareMinor;
  p[2] = DeviceInformation()[kDeviceInfoFirmwareBytes];
  p[3] = DeviceInformation()[kDeviceInfoFirmwareBytes + 1];
  return 4;
}

// Api 95: the tachometer.
int BuildTachometer(LegacyDeviceState& d, uint8_t* p) {
  Put16(p + 3, Velocity16(d, d.tachVelocity));
  p[7] = VelocityFlag(d);
  return 8;
}

// An entry's position is its index in the period and counter arrays, its bit in `pending` and its
// send priority, the lowest first. StatusEntry values index this table directly, so a change of
// order has to be matched there and in kOmbrelIndex.
constexpr Entry kBrisantTable[kStatusEntries] = {
    {0x020401C0, 10, &BuildGeneral},    {0x02041440, 20, &BuildSensor},     {0x02041480, 160, &BuildQuadrature},
    {0x020414C0, 160, &BuildAnalog},    {0x02041540, 0, &BuildRaw},         {0x02041580, 0, &BuildStore},
    {0x020415C0, 160, &BuildPulse},     {0x02041600, 0, &BuildTrajectory},  {0x02041640, 0, &BuildTargets0},
    {0x02041680, 250, &BuildImu},       {0x020416C0, 160, &BuildAuxSensor}, {0x02041700, 160, &BuildLoop0},
    {0x02041740, 250, &BuildLoop1},     {0x02041780, 160, &BuildFirmware},  {0x020417C0, 0, &BuildTachometer},
    {0x02041C00, 0, &BuildTargets1},
};
// The Ombrel's: no quadrature, pulse-width, IMU or tachometer frame.
constexpr Entry kOmbrelTable[] = {
    {0x010401C0, 10, &BuildGeneral},    {0x01041440, 20, &BuildSensor},    {0x010414C0, 160, &BuildAnalog},
    {0x01041540, 0, &BuildRaw},         {0x01041580, 0, &BuildStore},      {0x01041600, 0, &BuildTrajectory},
    {0x01041640, 0, &BuildTargets0},    {0x010416C0, 160, &BuildAuxSensor}, {0x01041700, 160, &BuildLoop0},
    {0x01041740, 250, &BuildLoop1},     {0x01041780, 160, &BuildFirmware}, {0x01041C00, 0, &BuildTargets1},
};
static_assert(std::size(kOmbrelTable) == static_cast<size_t>(kOmbrelVariant.statusEntries));
static_assert(std::size(kBrisantTable) == static_cast<size_t>(kBrisantVariant.statusEntries));
// The period arrays hold kStatusEntries elements and `pending` has 16 bits; a longer table would
// overrun both.
static_assert(kLegacyVariant.statusEntries <= kStatusEntries);

constexpr const Entry* kTable = kOmbrel ? kOmbrelTable : kBrisantTable;
constexpr int kTableEntries = kLegacyVariant.statusEntries;

// An entry's place in this build's table, -1 when the build has no such frame.
constexpr int kOmbrelIndex[kStatusEntries] = {0, 1, -1, 2, 3, 4, -1, 5, 6, -1, 7, 8, 9, 10, -1, 11};
// StatusEntry values follow the Brisant order. In an Ombrel build, entry 3 (analog) maps to index
// 2 and entry 6 (pulse width) to -1, so callers must check for a negative index before using it.
constexpr int IndexOf(StatusEntry entry) { return kOmbrel ? kOmbrelIndex[entry] : entry; }

// Matches the whole id, so the caller has to pass it with the device-number bits clear.
int EntryOf(uint32_t idBase) {
  for (int i = 0; i < kTableEntries; ++i) {
    if (kTable[i].idBase == idBase) return i;
  }
  return -1;
}

bool TransmitFull(const LegacyDeviceState& d) { return d.tx.count >= static_cast<uint32_t>(kTxRingRecords); }

// Only the valid marks are dropped; the integral values themselves stay in the records.
void ClearIntegrals(LegacyDeviceState& d) {
  for (LegacyLoopRecord& loop : d.control.loops) loop.flags &= static_cast<uint8_t>(~kLoopIntegralValid);
}

// The sticky word keeps the bit after the active fault is cleared, and the mirror is copied last
// so that it includes the new bit.
void RaiseFault(LegacyDeviceState& d, uint16_t bit) {
  d.faults |= bit;
  d.stickyFaults |= bit;
  d.stickyFaultsMirror = d.stickyFaults;
}

void QueueStartupFrame(LegacyDeviceState& d) {
  uint8_t p[kPayloadBytes] = {};
  p[0] = LegacyHooks().calibrationValid() ? 0x80 : 0;
  p[1] = static_cast<uint8_t>(d.bootCount & 0x7F);
  Put16(p + 2, d.control.resetCause);
  p[4] = kFirmwareMajor;
  p[5] = kFirmwareMinor;
  // The sent mark is set only when the frame was accepted, so a refused frame is tried again on a
  // later tick.
  if (QueueFrame(kStartupFrameBase | d.control.numberByte, p, kPayloadBytes) != 0) d.statusFlags |= kStatusStartupSent;
}

// A remote limit's listen id from its source (1 a controller of this type, 2
// one of type 3) and the device id. Only the id's number bits are taken: a
// configured id above 63 would otherwise change the api bits of the id and
// make the limit follow another frame of that device.
int32_t RemoteLimitId(uint32_t source, uint8_t device) {
  // Six bits are kept, so a configured 70 selects device 6.
  const uint32_t number = device & 0x3Fu;
  if (source == 1) return static_cast<int32_t>(kRemoteLimitSameType | number);
  if (source == 2) return static_cast<int32_t>(kRemoteLimitOtherType | number);
  return -1;
}

}  // namespace

// The first boot in a process finds no marker and counts as 0, the second as 1. A current device
// has to be selected, because the count is copied into it.
void CountBoot() {
  if (g_bootMarker == kBootMarker) {
    ++g_bootCount;
  } else {
    g_bootMarker = kBootMarker;
    g_bootCount = 0;
  }
  CurrentDevice()->bootCount = g_bootCount;
}

// Clearing the marker as well makes the next CountBoot start again from 0.
void ResetBootCount() { g_bootMarker = g_bootCount = 0; }

// Zeroing the control block also drops the loop records, the last control frame and the pending
// entries, so every default that is not zero has to be set after the memset.
void ResetStatusTable(uint16_t deviceNumber) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyControlBlock& c = d.control;
  std::memset(&c, 0, sizeof c);
  d.statusFlags = 0;
  c.numberByte = static_cast<uint8_t>(deviceNumber & 0x3F);
  d.followMasterId = d.remoteFwdLimitId = d.remoteRevLimitId = d.remoteFilter0Id = d.remoteFilter1Id = -1;
  for (int i = 0; i < kTableEntries; ++i) c.period[i] = kTable[i].defaultPeriod;
  c.entryCount = kTableEntries;
  // Zero would look like a frame that has just arrived. 255 keeps the device disabled until real
  // frames come in, and since it is already past 100 it counts no control time-out.
  c.controlAge = c.frameBAge = c.followerAge = kAgeSaturated;
  d.enableAge = kDisabledAge;
  c.firmwareVersion = static_cast<uint16_t>(kFirmwareMajor << 8 | kFirmwareMinor);
  c.resetCause = 0;
  LegacyHooks().resetMeasurements();
}

// Runs once per tick. The order of the steps matters: the enabled word is settled before the
// control step uses it, and the ages advance only afterwards, so an age that reaches 100 in this
// call disables the device on the next one.
void StatusSupervisor(uint16_t ms) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyControlBlock& c = d.control;
  // 1. The supply-current ring (a build with the current measurement).
  if constexpr (kLegacyVariant.currentMeasurement) {
    const uint16_t sample = ReadAnalogChannel(1);
    uint16_t& oldest = c.supplyCurrentRing[c.supplyCurrentIndex];
    // Adds the new sample and takes off the one it replaces, which avoids summing the ring again.
    // With 10-bit samples the largest sum is 64 * 1023 = 65472, which still fits 16 bits.
    c.supplyCurrentSum = static_cast<uint16_t>(c.supplyCurrentSum + sample - oldest);
    oldest = sample;
    c.supplyCurrentIndex = static_cast<uint8_t>((c.supplyCurrentIndex + 1) % kSupplyCurrentRing);
  }
  // 2, 3.
  if (c.msSinceStatusReset < 0xFFFF) ++c.msSinceStatusReset;
  // Both a fresh control frame and a fresh robot enable are needed; losing either one disables the
  // device.
  c.enabledWord = c.controlAge < kTimeoutTicks && d.enableAge < kTimeoutTicks ? kEnabledWord : 0;
  // 4. The period counters: an entry is due once its counter reaches its
  // period. The counter saturates at 255, so a long step makes every entry due
  // instead of wrapping its counter.
  const int entries = std::min<int>(c.entryCount, kTableEntries);
  for (int i = 0; i < entries; ++i) {
    if (c.period[i] == 0) continue;
    if (c.periodCounter[i] >= c.period[i]) {
      // Restarting at 1 counts the present tick. With a period of 10 and 1 ms steps, the entry
      // first becomes due on tick 11 and then on 21 and 31; restarting at 0 would stretch the
      // interval to 11.
      c.periodCounter[i] = 1;
      c.pending = static_cast<uint16_t>(c.pending | 1u << i);
    } else {
      c.periodCounter[i] = static_cast<uint8_t>(std::min<int>(c.periodCounter[i] + ms, kAgeSaturated));
    }
  }
  // 5. A received trajectory point: its buffer status at once.
  if ((d.motionProfileFlags & kProfilePointReceived) != 0 && !TransmitFull(d)) {
    // Cleared only when the ring has room, so a full ring delays this reply instead of losing it.
    d.motionProfileFlags &= ~kProfilePointReceived;
    uint8_t p[kPayloadBytes] = {};
    LegacyHooks().buildTrajectoryStatus(p);
    QueueFrame(kTable[IndexOf(kStatusTrajectory)].idBase | c.numberByte, p, 4);
    // The first received point also switches on the regular trajectory and target frames, but only
    // those that are off; a period already configured is kept.
    SetPeriodWhenOff(kStatusTrajectory, 50);
    SetPeriodWhenOff(kStatusTargets0, 160);
    if (ControlMode(d) == kModeProfilePair) SetPeriodWhenOff(kStatusTargets1, 160);
  }
  // 6.
  if (c.followerAge < kAgeSaturated) ++c.followerAge;
  if (c.frameBAge < kAgeSaturated) ++c.frameBAge;
  // The counter stops at 3000, so the start-up fault is cleared exactly once after a reset of the
  // status table.
  if (c.startupCounter < kStartupFaultClearMs && ++c.startupCounter == kStartupFaultClearMs) {
    d.faults &= static_cast<uint16_t>(~kFaultStartup);
  }
  // 7 (the Ombrel's special mode never switches the raw frame on), 8.
  if (!kOmbrel && LegacyHooks().specialModeActive()) SetPeriodWhenOff(kStatusRaw, 75);
  if (ControlMode(d) != kModeGlidara) LegacyHooks().glidaraReset();
  // 9. The control mode, while enabled.
  if (!Enabled(d)) {
    // While disabled, each tick forces the outputs to zero and drops the integral marks, so an
    // integral gathered before the disable is no longer marked valid at the next enable.
    d.targetOutput = 0;
    LegacyHooks().commandBridge(0);
    d.faults &= static_cast<uint16_t>(~kFaultsClearedWhileDisabled);
    ClearIntegrals(d);
    d.requestedOutput = 0;
  } else {
    // A non-zero result raises the absent-sensor fault. During the grace time after boot the fault
    // is neither raised nor cleared; a successful step clears the active bit and leaves the sticky
    // one.
    if (LegacyHooks().controlStep(ms) != 0) {
      if (d.msSinceBoot >= kFaultGraceTicks) RaiseFault(d, kFaultRemoteSensorAbsent);
    } else {
      d.faults &= static_cast<uint16_t>(~kFaultRemoteSensorAbsent);
    }
    // Placed after the control step so that a follower whose master has been silent for 100 ticks
    // ends the tick in neutral, whatever the step requested.
    if (ControlMode(d) == kModeFollower && c.followerAge >= kTimeoutTicks) LegacyHooks().neutralOutput(1);
  }
  // 10. The time-outs.
  if (c.controlAge < kTimeoutTicks && ++c.controlAge == kTimeoutTicks) ++c.controlTimeouts;
  // Stops at 100 like controlAge, which is why a lost control stream adds one time-out and not one
  // per tick. An age of 255 stays as it is.
  if (d.enableAge < kTimeoutTicks) ++d.enableAge;
  // 11.
  if ((d.statusFlags & kStatusStartupSent) == 0 && !TransmitFull(d)) QueueStartupFrame(d);
  // 12. Changed gain slots.
  if ((d.configStatus & kConfigSlotsChanged) != 0) {
    d.configStatus &= ~kConfigSlotsChanged;
    ClearIntegrals(d);
  }
  // 13, 14.
  LegacyHooks().selectLedPattern();
  LegacyHooks().measureBusAndCurrent();
  // This value and the listen ids below are derived anew from the record and the sensor block on
  // each tick, so a configuration change takes effect without a reset.
  d.selectedSensorKind = DecodeSensorKind((SensorWord(d) >> 24) & 0xF);
  const uint32_t limits = RecordU32(d.config, kRecordLimitWord);
  // The low nibble of the limit word is the forward source and the next nibble the reverse one; a
  // source other than 1 or 2 yields -1, no listening.
  d.remoteFwdLimitId = RemoteLimitId(limits & 0xF, RecordU8(d.config, kRecordForwardLimitDevice));
  d.remoteRevLimitId = RemoteLimitId((limits >> 4) & 0xF, RecordU8(d.config, kRecordReverseLimitDevice));
  d.remoteFilter0Id = d.sensors.remoteFilterId[0];
  d.remoteFilter1Id = d.sensors.remoteFilterId[1];
}

// Sends no more than one frame per call, which spreads entries that fall due together over several
// calls. The under-voltage fault is updated first, so a frame built in the same call already
// reports it.
void StatusScheduler() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyControlBlock& c = d.control;
  if (c.underVoltageMs > kUnderVoltageMs) {
    RaiseFault(d, kFaultUnderVoltage);
  } else {
    d.faults &= static_cast<uint16_t>(~kFaultUnderVoltage);
  }
  const int entries = std::min<int>(c.entryCount, kTableEntries);
  for (int i = 0; i < entries; ++i) {
    if ((c.pending & (1u << i)) == 0) continue;
    if (TransmitFull(d)) return;  // stays due
    uint8_t p[kPayloadBytes] = {};
    // The payload is zeroed for each frame because builders OR bits into it and leave unused bytes
    // untouched.
    const int length = std::min(kTable[i].build(d, p), kPayloadBytes);
    if (length > 0) QueueFrame(kTable[i].idBase | c.numberByte, p, length);
    // An entry whose builder returned 0 is also taken off the due list and uses up this call; it
    // is tried again after its next period.
    c.pending = static_cast<uint16_t>(c.pending & ~(1u << i));
    return;
  }
}

// Returns 0 both for a frame that is off and for an id not in this build's table.
uint8_t StatusFramePeriod(uint32_t idBase) {
  const int i = EntryOf(idBase);
  return i < 0 ? 0 : CurrentDevice()->control.period[i];
}

// A period of 0 turns the frame off, and an unknown id is ignored. The running counter is not
// reset, so a shorter period can make the frame due on the next tick, and an entry already pending
// is still sent.
void SetStatusFramePeriod(uint32_t idBase, uint8_t periodMs) {
  const int i = EntryOf(idBase);
  if (i >= 0) CurrentDevice()->control.period[i] = periodMs;
}

// Does nothing for a frame this build lacks or one that already has a period, so calling it on
// every tick is harmless to configured rates.
void SetPeriodWhenOff(StatusEntry entry, uint8_t periodMs) {
  const int i = IndexOf(entry);
  if (i < 0) return;
  uint8_t& period = CurrentDevice()->control.period[i];
  if (period == 0) period = periodMs;
}

}  // namespace qorv::tarvane::simulators::legacy
