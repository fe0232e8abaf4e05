// Control payload cases: for each row a control, the parameters of its request and the
// payload bytes the devices expect, byte 0 first. The encoder tests run every row through
// the encoders; a decoder of control frames can run the same rows the other way (control
// index and bytes in, parameters out).
//
// Rows with a non-zero status are the refused requests: nothing may be written, and the
// length is 0 for CouldNotSerialize and untouched for InvalidIDToFollow.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "control/encoders.h"

namespace qorv::tarvane6::controls::cases {

// Pairs encoder requests with the exact payload bytes they must give, and supplies the code that
// replays a row. EncodeCase takes a row and calls one encoder through EncodeWith, or joins two
// such calls with EncodeTwoPart when the row has a second encoder; WireBytes turns the row's hex
// text into bytes to compare with the result. The caller passes the row's capacity itself, because
// EncodeCase does not read that field or the expected status. The table is constant, so rows share
// no state and can run in any order.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinities drive a field to the end of its range: a VoltageOut of +inf is sent as 1600, the same
// as 16 V at 100 steps per volt. NaN has no such direction: it gives 0 for outputs, positions and
// feed-forwards, but the cap for the motion limits of the Dynamic rows.
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Picks the encode function, which is not the same as picking a control. Controls whose payloads
// have the same layout share one value and differ just in PayloadCase::controlIndex. A new value
// needs a case in EncodeWith, or its rows end in InvalidParamValue.
enum class Encoder {
  // Marks a row without a second request. It is the default of PayloadCase::second, and EncodeWith
  // refuses it, so it cannot serve as a row's first encoder.
  None,
  NeutralOut,
  CoastOut,
  StaticBrake,
  DutyCycleOut,
  VoltageOut,
  TorqueCurrentFOC,
  PositionDutyCycle,
  PositionVoltage,
  PositionTorqueCurrentFOC,
  VelocityDutyCycle,
  VelocityVoltage,
  VelocityTorqueCurrentFOC,
  // The three Glidara values also serve the GlidaraExpo rows: GlidaraDutyCycle appears with index
  // 14 and with index 20, and the bytes are identical.
  GlidaraDutyCycle,
  GlidaraVoltage,
  GlidaraTorqueCurrentFOC,
  DynamicGlidaraDutyCycle,
  DynamicGlidaraVoltage,
  DynamicGlidaraTorqueCurrentFOC,
  GlidaraVelocityDutyCycle,
  GlidaraVelocityVoltage,
  GlidaraVelocityTorqueCurrentFOC,
  Follower,
  StrictFollower,
  DifferentialFollower,
  DifferentialStrictFollower,
  DifferentialDutyCycle,
  DifferentialVoltage,
  // This value, DifferentialVelocity and DifferentialGlidara each cover a duty cycle and a voltage
  // control, since the payload does not tell the two apart. DifferentialPosition appears with
  // indexes 26 and 27 for the same bytes.
  DifferentialPosition,
  DifferentialVelocity,
  DifferentialGlidara,
  MusicTone,
};

// The parameters of one request; each encoder takes the ones its control has.
struct Params {
  // The scale depends on the encoder. DutyCycleOut sends 1024 steps per unit, limited to -1..1, so
  // 0.5 becomes 512 and 2.0 becomes 1024. VoltageOut sends 100 steps per volt, limited to -16..16,
  // so 12.0 becomes 1200. Fractions are cut towards zero: 0.9999 V gives 99.
  double Output = 0;
  // Sent from bit 26 with 1024 steps per unit and limited to 0..1, so 2.0 is sent as 1.0 and -0.5
  // as 0.
  double MaxAbsDutyCycle = 0;
  // Sent as a whole number in bits 38-41, so its range is 0 to 15: 0.5 becomes 0, 3.9 becomes 3
  // and 20.0 becomes 15.
  double Deadband = 0;
  // 2048 steps per unit from bit 9. For 10.0 that is 20480, or 0x5000; shifted left by 9 it is
  // 0xa00000, which puts a0 in byte 2.
  double Position = 0;
  // Its role changes with the encoder: a feed beside the position in the Position family (16 steps
  // per unit from bit 34), the target itself in the Velocity families (2048 steps per unit from
  // bit 9), and a speed limit in the Dynamic ones.
  double Velocity = 0;
  // Four steps per unit from bit 34 in the velocity payloads. The plain Velocity encoders keep the
  // sign, so -1.0 is sent as -4; the GlidaraVelocity encoders drop it, so -5.0 is sent as 20. The
  // Dynamic encoders send it as a float instead.
  double Acceleration = 0;
  double Jerk = 0;
  // A signed 12-bit field whose scale follows the output kind: 1024 steps per unit for duty cycle
  // (0.5 gives 512), 100 for voltage (-2.5 gives -250) and 5 for torque current (5.1 gives 25
  // after the fraction is cut).
  double FeedForward = 0;
  // Sits from bit 11 in the differential payloads, scaled by what it stands for: -0.5 duty cycle
  // gives -512, 11.115 V gives 1111, and position 2.0 gives 4096. A voltage of -20.0 is held to
  // -16 V and sent as -1600.
  double Target = 0;  // TargetOutput, TargetPosition or TargetVelocity
  double DifferentialPosition = 0;
  // Limited to 0..20000 with the fraction cut: 261.9 is sent as 261, 25000.0 as 20000, and both
  // -5.0 and NaN as 0.
  double AudioFrequency = 0;
  // Held to 0..2 rather than refused: 5 is sent as 2 and -1 as 0. Slot 1 in bits 6-7 therefore
  // adds 40 to byte 0, and slot 2 adds 80.
  int32_t Slot = 0;
  int32_t TargetSlot = 0;
  // Held to 0..2 like Slot, but placed in bits 8-9: 9 is sent as 2 and -4 as 0.
  int32_t DifferentialSlot = 0;
  // Sent from bit 11, so 5 gives 0x2800. The accepted range is 0..62, and the follower kinds treat
  // other values differently: Follower and DifferentialFollower refuse them, while the strict ones
  // move them to the nearest end, so -3 becomes 0 and 70 becomes 62.
  int32_t MasterID = 0;
  // Bit 8 in the duty cycle and voltage payloads, but bit 10 in the one-frame differential ones,
  // where bits 8-9 hold the differential slot. Torque current payloads have bit 8 set whatever
  // this says.
  bool EnableFOC = false;
  // Bit 3 for duty cycle and voltage, bit 2 for torque current. This field and the four up to
  // UseTimesync must stay together, in this order and after EnableFOC: designated initializers
  // have to follow declaration order, and TARVANE_ALL_FLAGS names the five in one run at the end
  // of a row.
  bool NeutralOverride = false;  // OverrideBrakeDurNeutral or OverrideCoastDurNeutral
  bool LimitForwardMotion = false;
  bool LimitReverseMotion = false;
  bool IgnoreHardwareLimits = false;
  // Its bit moves with the flag block: 62 in block B, 44 in block T and 63 in block D. A
  // NeutralOut row with it set therefore has 40 in byte 7.
  bool UseTimesync = false;
  bool OpposeMasterDirection = false;
};

// An aggregate filled by position, so new fields belong at the end with a default. A row that sets
// just the capacity has to spell out Encoder::None and {} for the two fields before it.
struct PayloadCase {
  const char* control;  // the control's name
  // Not unique, so a decoder needs more than the index. NeutralOut and CoastOut share 3 and differ
  // in bit 2, the four followers share 23 and differ in bits 10 and 40, and GlidaraDutyCycle and
  // DynamicGlidaraDutyCycle share 14 but are 8 and 20 bytes long.
  int controlIndex;     // its frame index in the arbitration id
  // The status as a plain number, 0 for success. The rows with -10023 have a follower's MasterID
  // outside 0..62; the rows with -10026 have a capacity smaller than the payload.
  int status;
  // Empty in the refused rows. Two-part rows hold 16 pairs, with the differential request starting
  // at byte 8.
  const char* wire;  // expected payload as hex byte pairs, byte 0 first
  Encoder encoder;
  Params params;
  Encoder second = Encoder::None;  // the differential request of a two-part control
  // Separate from params because both halves may use the same field with different values:
  // Diff_VelocityDutyCycle_Velocity sends velocity -0.0001 in the first half and 0.0001 in the
  // second.
  Params secondParams = {};
  // The default leaves room for the longest payload here, 20 bytes. The refusing rows go below the
  // need, mostly by one byte: 7 for an 8-byte payload, 15 for a two-part one and 19 for a Dynamic
  // one.
  uint8_t capacity = 64;
};

// The five trailing flags of a request, all set.
#define TARVANE_ALL_FLAGS \
  .NeutralOverride = true, .LimitForwardMotion = true, .LimitReverseMotion = true, \
  .IgnoreHardwareLimits = true, .UseTimesync = true

// How to read a row: DutyCycleOut with Output 0.5 and EnableFOC scales to 512, or 0x200. Placed at
// bit 48, that makes bytes 6 and 7 "00 02", and EnableFOC at bit 8 makes byte 1 "01". Fields a row
// leaves out are zero or false, so the bits that are set come from the named ones or are fixed for
// that encoder.
inline constexpr PayloadCase kPayloadCases[] = {
    // Neutral family: bit 2 tells CoastOut from NeutralOut, bit 3 marks the brake.
    {"NeutralOut", 3, 0, "00 00 00 00 00 00 00 00",
     Encoder::NeutralOut, {}},
    {"NeutralOut", 3, 0, "00 00 00 00 00 00 00 40",
     Encoder::NeutralOut, {.UseTimesync = true}},
    {"CoastOut", 3, 0, "04 00 00 00 00 00 00 00",
     Encoder::CoastOut, {}},
    {"StaticBrake", 4, 0, "08 00 00 00 00 00 00 40",
     Encoder::StaticBrake, {.UseTimesync = true}},
    // Open loop: signed 12-bit output in bits 48-59, flag block B.
    {"DutyCycleOut", 5, 0, "00 01 00 00 00 00 00 02",
     Encoder::DutyCycleOut, {.Output = 0.5, .EnableFOC = true}},
    {"DutyCycleOut", 5, 0, "00 00 00 00 00 00 00 4c",
     Encoder::DutyCycleOut, {.Output = -1.0, .UseTimesync = true}},
    {"DutyCycleOut", 5, 0, "00 00 00 00 00 00 00 04",
     Encoder::DutyCycleOut, {.Output = 2.0}},
    {"DutyCycleOut", 5, 0, "00 00 00 00 00 00 ff 0f",
     Encoder::DutyCycleOut, {.Output = -0.001}},
    {"DutyCycleOut", 5, 0, "00 01 00 00 00 00 00 00",
     Encoder::DutyCycleOut, {.Output = kNaN, .EnableFOC = true}},
    {"DutyCycleOut", 5, 0, "28 01 00 00 00 00 00 7c",
     Encoder::DutyCycleOut, {.Output = -kInf, .EnableFOC = true, TARVANE_ALL_FLAGS}},
    {"DutyCycleOut", 5, 0, "08 00 00 00 00 00 00 21",
     Encoder::DutyCycleOut, {.Output = 0.25, .NeutralOverride = true, .LimitReverseMotion = true}},
    {"VoltageOut", 6, 0, "00 01 00 00 00 00 b0 04",
     Encoder::VoltageOut, {.Output = 12.0, .EnableFOC = true}},
    {"VoltageOut", 6, 0, "00 00 00 00 00 00 63 00",
     Encoder::VoltageOut, {.Output = 0.9999}},
    {"VoltageOut", 6, 0, "20 00 00 00 00 00 c0 19",
     Encoder::VoltageOut, {.Output = -kInf, .LimitForwardMotion = true, .IgnoreHardwareLimits = true}},
    {"VoltageOut", 6, 0, "00 00 00 00 00 00 40 06",
     Encoder::VoltageOut, {.Output = kInf}},
    // Torque current: bit 8 always set, flag block T in bits 42-44.
    {"TorqueCurrentFOC", 7, 0, "00 a1 0f 00 10 00 00 00",
     Encoder::TorqueCurrentFOC, {.Output = 10.0, .MaxAbsDutyCycle = 1.0, .Deadband = 0.0}},
    {"TorqueCurrentFOC", 7, 0, "00 a1 0f 00 10 00 00 00",
     Encoder::TorqueCurrentFOC, {.Output = 10.0, .MaxAbsDutyCycle = 1.0, .Deadband = 0.5}},
    {"TorqueCurrentFOC", 7, 0, "24 11 01 02 d0 1f 00 00",
     Encoder::TorqueCurrentFOC, {.Output = -400.0, .MaxAbsDutyCycle = 2.0, .Deadband = 20.0, TARVANE_ALL_FLAGS}},
    {"TorqueCurrentFOC", 7, 0, "00 05 00 00 c0 10 00 00",
     Encoder::TorqueCurrentFOC, {.Output = 0.015, .MaxAbsDutyCycle = -0.5, .Deadband = 3.9, .UseTimesync = true}},
    {"TorqueCurrentFOC", 7, 0, "04 01 00 00 00 00 00 00",
     Encoder::TorqueCurrentFOC, {.Output = kNaN, .MaxAbsDutyCycle = kNaN, .Deadband = kNaN, .NeutralOverride = true}},
    // Position family: slot in bits 6-7, position in 9-33, velocity feed in 34-47, feed-forward in 48-59.
    {"PositionDutyCycle", 8, 0, "40 01 a0 00 00 00 00 00",
     Encoder::PositionDutyCycle, {.Position = 10.0, .Slot = 1, .EnableFOC = true}},
    {"PositionDutyCycle", 8, 0, "80 01 a0 00 00 00 00 00",
     Encoder::PositionDutyCycle, {.Position = 10.0, .Slot = 5, .EnableFOC = true}},
    {"PositionDutyCycle", 8, 0, "00 01 a0 00 00 00 00 00",
     Encoder::PositionDutyCycle, {.Position = 10.0, .Slot = -1, .EnableFOC = true}},
    {"PositionDutyCycle", 8, 0, "a8 00 cc ff a3 ff 80 7f",
     Encoder::PositionDutyCycle, {.Position = -3.25, .Velocity = -1.5, .FeedForward = -0.125, .Slot = 2,
      TARVANE_ALL_FLAGS}},
    {"PositionDutyCycle", 8, 0, "00 00 f0 ff c1 7f 00 04",
     Encoder::PositionDutyCycle, {.Position = kInf, .Velocity = kInf, .FeedForward = kInf}},
    {"PositionDutyCycle", 8, 0, "00 00 00 00 02 80 00 0c",
     Encoder::PositionDutyCycle, {.Position = -kInf, .Velocity = -kInf, .FeedForward = -kInf}},
    {"PositionVoltage", 9, 0, "40 01 88 3e 14 03 06 1f",
     Encoder::PositionVoltage, {.Position = 1000.5, .Velocity = 12.34, .FeedForward = -2.5, .Slot = 1,
      .EnableFOC = true, .LimitForwardMotion = true}},
    {"PositionVoltage", 9, 0, "80 00 00 00 00 00 00 00",
     Encoder::PositionVoltage, {.Position = kNaN, .Velocity = kNaN, .FeedForward = kNaN, .Slot = 2}},
    {"PositionTorqueCurrentFOC", 10, 0, "44 01 f8 ff 03 19 19 40",
     Encoder::PositionTorqueCurrentFOC, {.Position = -0.5, .Velocity = 100.0, .FeedForward = 5.1, .Slot = 1,
      .NeutralOverride = true, .UseTimesync = true}},
    {"PositionTorqueCurrentFOC", 10, 0, "20 01 f0 ff 01 80 9d 09",
     Encoder::PositionTorqueCurrentFOC, {.Position = 9000.0, .Velocity = -600.0, .FeedForward = -400.0,
      .IgnoreHardwareLimits = true}},
    // Velocity family: VelocityDutyCycle keeps the sign of tiny values, the others truncate.
    {"VelocityDutyCycle", 11, 0, "00 fe ff ff 03 00 00 00",
     Encoder::VelocityDutyCycle, {.Velocity = -0.0001}},
    {"VelocityVoltage", 12, 0, "00 00 00 00 00 00 00 00",
     Encoder::VelocityVoltage, {.Velocity = -0.0001}},
    {"VelocityDutyCycle", 11, 0, "40 02 00 00 fc ff 01 00",
     Encoder::VelocityDutyCycle, {.Velocity = 0.0001, .Acceleration = -0.1, .FeedForward = 0.0005, .Slot = 1}},
    {"VelocityDutyCycle", 11, 0, "00 01 00 00 00 00 ff 0f",
     Encoder::VelocityDutyCycle, {.Velocity = -0.0, .Acceleration = kNaN, .FeedForward = -0.0001, .EnableFOC = true}},
    {"VelocityDutyCycle", 11, 0, "a8 01 20 03 44 06 00 72",
     Encoder::VelocityDutyCycle, {.Velocity = 50.0, .Acceleration = 100.25, .FeedForward = 0.5, .Slot = 2,
      .EnableFOC = true, TARVANE_ALL_FLAGS}},
    {"VelocityVoltage", 12, 0, "40 00 00 00 00 00 00 00",
     Encoder::VelocityVoltage, {.Velocity = 0.0001, .Acceleration = -0.1, .FeedForward = 0.001, .Slot = 1}},
    {"VelocityVoltage", 12, 0, "08 01 00 00 03 80 c0 09",
     Encoder::VelocityVoltage, {.Velocity = -5000.0, .Acceleration = -3000.0, .FeedForward = -20.0, .EnableFOC = true,
      .NeutralOverride = true}},
    {"VelocityTorqueCurrentFOC", 13, 0, "40 01 f0 ff f0 7f 63 66",
     Encoder::VelocityTorqueCurrentFOC, {.Velocity = 5000.0, .Acceleration = 3000.0, .FeedForward = 400.0, .Slot = 1,
      .LimitReverseMotion = true, .UseTimesync = true}},
    {"VelocityTorqueCurrentFOC", 13, 0, "00 01 38 ff 03 00 ff 0f",
     Encoder::VelocityTorqueCurrentFOC, {.Velocity = -12.5, .Acceleration = -0.2, .FeedForward = -0.3}},
    // Glidara and GlidaraExpo: the position payload with no velocity feed.
    {"GlidaraDutyCycle", 14, 0, "a8 00 cc ff 03 00 80 7f",
     Encoder::GlidaraDutyCycle, {.Position = -3.25, .FeedForward = -0.125, .Slot = 2, TARVANE_ALL_FLAGS}},
    {"GlidaraExpoDutyCycle", 20, 0, "a8 00 cc ff 03 00 80 7f",
     Encoder::GlidaraDutyCycle, {.Position = -3.25, .FeedForward = -0.125, .Slot = 2, TARVANE_ALL_FLAGS}},
    {"GlidaraVoltage", 15, 0, "40 01 88 3e 00 00 06 1f",
     Encoder::GlidaraVoltage, {.Position = 1000.5, .FeedForward = -2.5, .Slot = 1, .EnableFOC = true,
      .LimitForwardMotion = true}},
    {"GlidaraExpoVoltage", 21, 0, "40 01 88 3e 00 00 06 1f",
     Encoder::GlidaraVoltage, {.Position = 1000.5, .FeedForward = -2.5, .Slot = 1, .EnableFOC = true,
      .LimitForwardMotion = true}},
    {"GlidaraTorqueCurrentFOC", 16, 0, "44 01 f8 ff 03 00 19 40",
     Encoder::GlidaraTorqueCurrentFOC, {.Position = -0.5, .FeedForward = 5.1, .Slot = 1, .NeutralOverride = true,
      .UseTimesync = true}},
    {"GlidaraExpoTorqueCurrentFOC", 22, 0, "44 01 f8 ff 03 00 19 40",
     Encoder::GlidaraTorqueCurrentFOC, {.Position = -0.5, .FeedForward = 5.1, .Slot = 1, .NeutralOverride = true,
      .UseTimesync = true}},
    // Dynamic Glidara: 20 bytes, the speed limits as magnitudes, capped.
    {"DynamicGlidaraDutyCycle", 14, 0, "00 01 10 00 00 05 00 00 00 00 a0 41 00 00 20 42 00 00 c8 43",
     Encoder::DynamicGlidaraDutyCycle, {.Position = 1.0, .Velocity = -20.0, .Acceleration = 40.0, .Jerk = 400.0,
      .EnableFOC = true}},
    {"DynamicGlidaraVoltage", 15, 0, "68 00 e0 ff c3 7f 96 70 00 3c 1c 46 00 3c 1c 46 00 3e 9c 46",
     Encoder::DynamicGlidaraVoltage, {.Position = -2.0, .Velocity = kNaN, .Acceleration = -kInf, .Jerk = -30000.0,
      .FeedForward = 1.5, .Slot = 1, TARVANE_ALL_FLAGS}},
    {"DynamicGlidaraVoltage", 15, 0, "00 99 01 00 c0 7f 00 00 00 00 16 44 cd cc cc 3d 00 00 00 00",
     Encoder::DynamicGlidaraVoltage, {.Position = 0.1, .Velocity = 600.0, .Acceleration = 0.1, .Jerk = 0.0,
      .EnableFOC = true}},
    {"DynamicGlidaraTorqueCurrentFOC", 16, 0, "84 01 30 00 40 00 fb 1f 00 00 84 3f 00 3a 1c 46 00 3e 9c 46",
     Encoder::DynamicGlidaraTorqueCurrentFOC, {.Position = 3.0, .Velocity = 1.03125, .Acceleration = 9998.5,
      .Jerk = kNaN, .FeedForward = -1.0, .Slot = 2, .NeutralOverride = true, .LimitForwardMotion = true}},
    // Glidara velocity: only the size of the acceleration is sent.
    {"GlidaraVelocityVoltage", 18, 0, "00 00 00 00 50 00 00 00",
     Encoder::GlidaraVelocityVoltage, {.Acceleration = -5.0}},
    {"GlidaraVelocityVoltage", 18, 0, "00 00 00 00 f0 7f 00 00",
     Encoder::GlidaraVelocityVoltage, {.Acceleration = kNaN}},
    {"GlidaraVelocityVoltage", 18, 0, "40 01 00 00 00 00 d4 2e",
     Encoder::GlidaraVelocityVoltage, {.Velocity = -0.0001, .Acceleration = -0.1, .FeedForward = -3.0, .Slot = 1,
      .EnableFOC = true, .LimitReverseMotion = true}},
    {"GlidaraVelocityDutyCycle", 17, 0, "a8 fe ff ff 07 00 ff 7f",
     Encoder::GlidaraVelocityDutyCycle, {.Velocity = -0.0001, .Acceleration = -0.1, .FeedForward = -0.0001, .Slot = 2,
      TARVANE_ALL_FLAGS}},
    {"GlidaraVelocityDutyCycle", 17, 0, "00 01 40 06 f0 7f 00 03",
     Encoder::GlidaraVelocityDutyCycle, {.Velocity = 100.0, .Acceleration = -2500.0, .FeedForward = 0.75,
      .EnableFOC = true}},
    {"GlidaraVelocityTorqueCurrentFOC", 19, 0, "44 01 88 ff c3 00 0a 00",
     Encoder::GlidaraVelocityTorqueCurrentFOC, {.Velocity = -7.5, .Acceleration = -12.0, .FeedForward = 2.0,
      .Slot = 1, .EnableFOC = true, .NeutralOverride = true}},
    {"GlidaraVelocityTorqueCurrentFOC", 19, 0, "44 01 88 ff c3 00 0a 00",
     Encoder::GlidaraVelocityTorqueCurrentFOC, {.Velocity = -7.5, .Acceleration = -12.0, .FeedForward = 2.0,
      .Slot = 1, .EnableFOC = false, .NeutralOverride = true}},
    // Followers: bit 9 opposes, bit 10 marks strict, bit 40 differential.
    {"Follower", 23, 0, "00 2a 00 00 00 00 00 00",
     Encoder::Follower, {.MasterID = 5, .OpposeMasterDirection = true}},
    {"Follower", 23, 0, "00 00 00 00 00 00 00 00",
     Encoder::Follower, {.MasterID = 0}},
    {"Follower", 23, 0, "00 f0 01 00 00 00 00 00",
     Encoder::Follower, {.MasterID = 62}},
    {"StrictFollower", 23, 0, "00 04 00 00 00 00 00 00",
     Encoder::StrictFollower, {.MasterID = -3}},
    {"StrictFollower", 23, 0, "00 8c 00 00 00 00 00 00",
     Encoder::StrictFollower, {.MasterID = 17}},
    {"StrictFollower", 23, 0, "00 f4 01 00 00 00 00 00",
     Encoder::StrictFollower, {.MasterID = INT32_MAX}},
    {"DifferentialFollower", 23, 0, "00 f2 01 00 00 01 00 00",
     Encoder::DifferentialFollower, {.MasterID = 62, .OpposeMasterDirection = true}},
    {"DifferentialFollower", 23, 0, "00 08 00 00 00 01 00 00",
     Encoder::DifferentialFollower, {.MasterID = 1}},
    {"DifferentialStrictFollower", 23, 0, "00 f4 01 00 00 01 00 00",
     Encoder::DifferentialStrictFollower, {.MasterID = 70}},
    {"DifferentialStrictFollower", 23, 0, "00 04 00 00 00 01 00 00",
     Encoder::DifferentialStrictFollower, {.MasterID = INT32_MIN}},
    // Differential, one frame: flag block D, both targets signed 25 bits.
    {"DifferentialPositionDutyCycle", 26, 0, "00 05 80 00 00 40 00 00",
     Encoder::DifferentialPosition, {.Target = 2.0, .DifferentialPosition = 0.5, .TargetSlot = 0,
      .DifferentialSlot = 1, .EnableFOC = true}},
    {"DifferentialPositionVoltage", 27, 0, "00 05 80 00 00 40 00 00",
     Encoder::DifferentialPosition, {.Target = 2.0, .DifferentialPosition = 0.5, .TargetSlot = 0,
      .DifferentialSlot = 1, .EnableFOC = true}},
    {"DifferentialDutyCycle", 24, 0, "28 02 f0 ff 0f 60 ff ff",
     Encoder::DifferentialDutyCycle, {.Target = -0.5, .DifferentialPosition = -1.25, .DifferentialSlot = 2,
      TARVANE_ALL_FLAGS}},
    {"DifferentialDutyCycle", 24, 0, "00 04 00 00 00 80 ff 0f",
     Encoder::DifferentialDutyCycle, {.Target = kNaN, .DifferentialPosition = kInf, .DifferentialSlot = -4,
      .EnableFOC = true}},
    {"DifferentialVoltage", 25, 0, "00 05 ce ff 0f 00 00 b0",
     Encoder::DifferentialVoltage, {.Target = -20.0, .DifferentialPosition = -kInf, .DifferentialSlot = 1,
      .EnableFOC = true, .LimitForwardMotion = true, .UseTimesync = true}},
    {"DifferentialVoltage", 25, 0, "00 b8 22 00 00 00 00 00",
     Encoder::DifferentialVoltage, {.Target = 11.115, .DifferentialPosition = kNaN}},
    {"DifferentialPositionDutyCycle", 26, 0, "a8 02 00 00 08 80 ff 0f",
     Encoder::DifferentialPosition, {.Target = -8192.0, .DifferentialPosition = 8191.0, .TargetSlot = 2,
      .DifferentialSlot = 9, .NeutralOverride = true, .IgnoreHardwareLimits = true}},
    {"DifferentialVelocityDutyCycle", 28, 0, "40 06 00 00 0c 60 00 40",
     Encoder::DifferentialVelocity, {.Target = -4100.0, .DifferentialPosition = 0.75, .TargetSlot = 1,
      .DifferentialSlot = 2, .EnableFOC = true, .LimitReverseMotion = true}},
    {"DifferentialVelocityVoltage", 29, 0, "40 06 00 00 0c 60 00 40",
     Encoder::DifferentialVelocity, {.Target = -4100.0, .DifferentialPosition = 0.75, .TargetSlot = 1,
      .DifferentialSlot = 2, .EnableFOC = true, .LimitReverseMotion = true}},
    {"DifferentialVelocityDutyCycle", 28, 0, "00 00 00 00 00 00 00 00",
     Encoder::DifferentialVelocity, {.Target = -0.0001, .DifferentialPosition = -0.0001}},
    {"DifferentialGlidaraDutyCycle", 30, 0, "a8 04 20 03 00 80 fe ff",
     Encoder::DifferentialGlidara, {.Target = 12.5, .DifferentialPosition = -3.0, .TargetSlot = 2, .EnableFOC = true,
      TARVANE_ALL_FLAGS}},
    {"DifferentialGlidaraVoltage", 31, 0, "a8 04 20 03 00 80 fe ff",
     Encoder::DifferentialGlidara, {.Target = 12.5, .DifferentialPosition = -3.0, .TargetSlot = 2, .EnableFOC = true,
      TARVANE_ALL_FLAGS}},
    // Music tone: whole hertz in bits 0-15.
    {"MusicTone", 57, 0, "b8 01 00 00 00 00 00 00",
     Encoder::MusicTone, {.AudioFrequency = 440.0}},
    {"MusicTone", 57, 0, "20 4e 00 00 00 00 00 00",
     Encoder::MusicTone, {.AudioFrequency = 25000.0}},
    {"MusicTone", 57, 0, "00 00 00 00 00 00 00 00",
     Encoder::MusicTone, {.AudioFrequency = -5.0}},
    {"MusicTone", 57, 0, "00 00 00 00 00 00 00 00",
     Encoder::MusicTone, {.AudioFrequency = kNaN}},
    {"MusicTone", 57, 0, "05 01 00 00 00 00 00 00",
     Encoder::MusicTone, {.AudioFrequency = 261.9}},
    // Two-part: the primary payload, then the differential request, each with its own flags.
    {"Diff_DutyCycleOut_Position", 32, 0, "00 01 00 00 00 00 00 02 40 01 a0 00 00 00 00 00",
     Encoder::DutyCycleOut, {.Output = 0.5, .EnableFOC = true},
     Encoder::PositionDutyCycle, {.Position = 10.0, .Slot = 1, .EnableFOC = true}},
    {"Diff_TorqueCurrentFOC_Position", 34, 0, "00 e1 fc 03 48 10 00 00 80 01 04 00 00 00 fb 1f",
     Encoder::TorqueCurrentFOC, {.Output = -2.0, .MaxAbsDutyCycle = 0.5, .Deadband = 1.0, .UseTimesync = true},
     Encoder::PositionTorqueCurrentFOC, {.Position = 0.25, .FeedForward = -1.0, .Slot = 2,
      .LimitForwardMotion = true}},
    {"Diff_VelocityDutyCycle_Velocity", 50, 0, "00 fe ff ff 07 00 00 00 00 03 00 00 00 00 ff 0f",
     Encoder::VelocityDutyCycle, {.Velocity = -0.0001, .Acceleration = 0.1},
     Encoder::VelocityDutyCycle, {.Velocity = 0.0001, .FeedForward = -0.0001, .EnableFOC = true}},
    {"Diff_GlidaraVoltage_Velocity", 54, 0, "28 01 40 00 00 00 58 72 40 00 00 00 30 00 64 00",
     Encoder::GlidaraVoltage, {.Position = 4.0, .FeedForward = 6.0, .EnableFOC = true, TARVANE_ALL_FLAGS},
     Encoder::VelocityVoltage, {.Velocity = -0.0001, .Acceleration = 3.0, .FeedForward = 1.0, .Slot = 1}},
    {"Diff_GlidaraTorqueCurrentFOC_Velocity", 55, 0, "40 01 f0 ff 03 00 02 00 20 01 20 00 f0 ff fe 0f",
     Encoder::GlidaraTorqueCurrentFOC, {.Position = -1.0, .FeedForward = 0.4, .Slot = 1},
     Encoder::VelocityTorqueCurrentFOC, {.Velocity = 2.0, .Acceleration = -1.0, .FeedForward = -0.4,
      .IgnoreHardwareLimits = true}},

    // Refused requests.
    {"Follower", 23, -10023, "", Encoder::Follower, {.MasterID = 63}},
    {"Follower", 23, -10023, "", Encoder::Follower, {.MasterID = -1, .OpposeMasterDirection = true}},
    {"Follower", 23, -10023, "", Encoder::Follower, {.MasterID = INT32_MIN}},
    {"DifferentialFollower", 23, -10023, "", Encoder::DifferentialFollower, {.MasterID = 63}},
    {"DifferentialFollower", 23, -10023, "", Encoder::DifferentialFollower, {.MasterID = -1}},
    {"DutyCycleOut", 5, -10026, "", Encoder::DutyCycleOut, {.Output = 0.5}, Encoder::None, {}, 7},
    {"MusicTone", 57, -10026, "", Encoder::MusicTone, {.AudioFrequency = 440}, Encoder::None, {}, 0},
    {"DynamicGlidaraVoltage", 15, -10026, "", Encoder::DynamicGlidaraVoltage, {.Position = 1}, Encoder::None, {}, 19},
    {"Diff_DutyCycleOut_Position", 32, -10026, "", Encoder::DutyCycleOut, {.Output = 0.5},
     Encoder::PositionDutyCycle, {.Position = 1}, 15},
    {"Diff_DutyCycleOut_Position", 32, -10026, "", Encoder::DutyCycleOut, {.Output = 0.5},
     Encoder::PositionDutyCycle, {.Position = 1}, 7},
};

#undef TARVANE_ALL_FLAGS

// Runs one encoder with the parameters it takes, in its own order.
inline StatusCode EncodeWith(Encoder encoder, const Params& p, uint8_t* buffer, uint8_t capacity, uint8_t* length) {
  // There is no default label, so compilers that check switches over enums can warn when an
  // Encoder value has no case. Params fields an encoder does not take are dropped silently;
  // setting one in a row changes nothing.
  switch (encoder) {
    // Leaves the switch for the refusal at the end, without touching the buffer or the length.
    case Encoder::None:
      break;
    case Encoder::NeutralOut:
      return EncodeNeutralOut(buffer, capacity, length, p.UseTimesync);
    case Encoder::CoastOut:
      return EncodeCoastOut(buffer, capacity, length, p.UseTimesync);
    case Encoder::StaticBrake:
      return EncodeStaticBrake(buffer, capacity, length, p.UseTimesync);
    case Encoder::DutyCycleOut:
      // The last five arguments keep the order of the five trailing fields of Params. They are all
      // bool, so two swapped ones would still compile and show up just in rows that set them
      // differently, such as the DutyCycleOut row with NeutralOverride and LimitReverseMotion
      // alone.
      return EncodeDutyCycleOut(buffer, capacity, length, p.Output, p.EnableFOC, p.NeutralOverride,
                                p.LimitForwardMotion, p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::VoltageOut:
      return EncodeVoltageOut(buffer, capacity, length, p.Output, p.EnableFOC, p.NeutralOverride,
                              p.LimitForwardMotion, p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::TorqueCurrentFOC:
      // EnableFOC is not passed, as in the other torque current cases except
      // GlidaraVelocityTorqueCurrentFOC. Output, MaxAbsDutyCycle and Deadband are adjacent
      // doubles, so their order matters and the compiler cannot check it.
      return EncodeTorqueCurrentFOC(buffer, capacity, length, p.Output, p.MaxAbsDutyCycle, p.Deadband,
                                    p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                    p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::PositionDutyCycle:
      // EnableFOC comes between Velocity and FeedForward, unlike the order in Params. Since bool
      // and double convert into each other implicitly, a swap here can compile and send a wrong
      // payload.
      return EncodePositionDutyCycle(buffer, capacity, length, p.Position, p.Velocity, p.EnableFOC, p.FeedForward,
                                     p.Slot, p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                     p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::PositionVoltage:
      return EncodePositionVoltage(buffer, capacity, length, p.Position, p.Velocity, p.EnableFOC, p.FeedForward,
                                   p.Slot, p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                   p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::PositionTorqueCurrentFOC:
      return EncodePositionTorqueCurrentFOC(buffer, capacity, length, p.Position, p.Velocity, p.FeedForward, p.Slot,
                                            p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                            p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::VelocityDutyCycle:
      // Acceleration takes the place Velocity has in the position calls. Unlike VelocityVoltage,
      // this encoder does not let a tiny value vanish: 0.0001 is sent as 1 step and -0.0001 as -1,
      // where the other sends 0 for both.
      return EncodeVelocityDutyCycle(buffer, capacity, length, p.Velocity, p.Acceleration, p.EnableFOC,
                                     p.FeedForward, p.Slot, p.NeutralOverride, p.LimitForwardMotion,
                                     p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::VelocityVoltage:
      return EncodeVelocityVoltage(buffer, capacity, length, p.Velocity, p.Acceleration, p.EnableFOC, p.FeedForward,
                                   p.Slot, p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                   p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::VelocityTorqueCurrentFOC:
      return EncodeVelocityTorqueCurrentFOC(buffer, capacity, length, p.Velocity, p.Acceleration, p.FeedForward,
                                            p.Slot, p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                            p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::GlidaraDutyCycle:
      // Velocity is not passed, so bits 34-47 carry nothing but the field's zero. The GlidaraExpo
      // rows come through here as well.
      return EncodeGlidaraDutyCycle(buffer, capacity, length, p.Position, p.EnableFOC, p.FeedForward, p.Slot,
                                    p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                    p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::GlidaraVoltage:
      return EncodeGlidaraVoltage(buffer, capacity, length, p.Position, p.EnableFOC, p.FeedForward, p.Slot,
                                  p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                  p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::GlidaraTorqueCurrentFOC:
      return EncodeGlidaraTorqueCurrentFOC(buffer, capacity, length, p.Position, p.FeedForward, p.Slot,
                                           p.NeutralOverride, p.LimitForwardMotion, p.LimitReverseMotion,
                                           p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::DynamicGlidaraDutyCycle:
      // The three limits follow the first 8 bytes as little-endian floats without their sign:
      // -20.0 is sent as 00 00 a0 41, which is 20.0. The size of Velocity also fills the feed
      // field at bit 34, where 20 gives 320.
      return EncodeDynamicGlidaraDutyCycle(buffer, capacity, length, p.Position, p.Velocity, p.Acceleration, p.Jerk,
                                           p.EnableFOC, p.FeedForward, p.Slot, p.NeutralOverride,
                                           p.LimitForwardMotion, p.LimitReverseMotion, p.IgnoreHardwareLimits,
                                           p.UseTimesync);
    case Encoder::DynamicGlidaraVoltage:
      // The rows show the caps: a NaN velocity and an infinite acceleration are both sent as
      // 9999.0, and a jerk of -30000.0 as 19999.0. A jerk of 0 stays 0 and is not replaced by the
      // cap.
      return EncodeDynamicGlidaraVoltage(buffer, capacity, length, p.Position, p.Velocity, p.Acceleration, p.Jerk,
                                         p.EnableFOC, p.FeedForward, p.Slot, p.NeutralOverride,
                                         p.LimitForwardMotion, p.LimitReverseMotion, p.IgnoreHardwareLimits,
                                         p.UseTimesync);
    case Encoder::DynamicGlidaraTorqueCurrentFOC:
      return EncodeDynamicGlidaraTorqueCurrentFOC(buffer, capacity, length, p.Position, p.Velocity, p.Acceleration,
                                                  p.Jerk, p.FeedForward, p.Slot, p.NeutralOverride,
                                                  p.LimitForwardMotion, p.LimitReverseMotion,
                                                  p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::GlidaraVelocityDutyCycle:
      return EncodeGlidaraVelocityDutyCycle(buffer, capacity, length, p.Velocity, p.Acceleration, p.EnableFOC,
                                            p.FeedForward, p.Slot, p.NeutralOverride, p.LimitForwardMotion,
                                            p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::GlidaraVelocityVoltage:
      // NaN acceleration fills the field to its maximum (f0 7f in bytes 4 and 5), whereas
      // VelocityDutyCycle sends NaN as 0.
      return EncodeGlidaraVelocityVoltage(buffer, capacity, length, p.Velocity, p.Acceleration, p.EnableFOC,
                                          p.FeedForward, p.Slot, p.NeutralOverride, p.LimitForwardMotion,
                                          p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::GlidaraVelocityTorqueCurrentFOC:
      // The one torque current encoder here that takes EnableFOC. Two rows that differ in nothing
      // else expect the same bytes, which pins down that the flag has no effect.
      return EncodeGlidaraVelocityTorqueCurrentFOC(buffer, capacity, length, p.Velocity, p.Acceleration,
                                                   p.EnableFOC, p.FeedForward, p.Slot, p.NeutralOverride,
                                                   p.LimitForwardMotion, p.LimitReverseMotion,
                                                   p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::Follower:
      // The ID is checked before it is sent: 62 is the last one accepted, and 63 or -1 gives
      // -10023. With MasterID 5 and OpposeMasterDirection, 0x2800 and bit 9 combine to 0x2a00, so
      // byte 1 is 2a.
      return EncodeFollower(buffer, capacity, length, p.MasterID, p.OpposeMasterDirection);
    case Encoder::StrictFollower:
      // Takes no direction, so OpposeMasterDirection in a row would be ignored. An ID out of range
      // succeeds here with the nearest valid one: INT32_MAX is sent as 62.
      return EncodeStrictFollower(buffer, capacity, length, p.MasterID);
    case Encoder::DifferentialFollower:
      return EncodeDifferentialFollower(buffer, capacity, length, p.MasterID, p.OpposeMasterDirection);
    case Encoder::DifferentialStrictFollower:
      return EncodeDifferentialStrictFollower(buffer, capacity, length, p.MasterID);
    case Encoder::DifferentialDutyCycle:
      // TargetSlot is not passed, since the target here is an output and not a closed-loop goal.
      // DifferentialVoltage does the same.
      return EncodeDifferentialDutyCycle(buffer, capacity, length, p.Target, p.DifferentialPosition, p.EnableFOC,
                                         p.DifferentialSlot, p.NeutralOverride, p.LimitForwardMotion,
                                         p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::DifferentialVoltage:
      return EncodeDifferentialVoltage(buffer, capacity, length, p.Target, p.DifferentialPosition, p.EnableFOC,
                                       p.DifferentialSlot, p.NeutralOverride, p.LimitForwardMotion,
                                       p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::DifferentialPosition:
      // TargetSlot must come before DifferentialSlot, and both are int32_t. The rows use different
      // values to catch a swap: slots 0 and 1 with EnableFOC give "00 05", while swapped they
      // would give "40 04".
      return EncodeDifferentialPosition(buffer, capacity, length, p.Target, p.DifferentialPosition, p.EnableFOC,
                                        p.TargetSlot, p.DifferentialSlot, p.NeutralOverride, p.LimitForwardMotion,
                                        p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::DifferentialVelocity:
      // Tiny values are cut to zero here, unlike in VelocityDutyCycle: -0.0001 for both targets
      // expects eight zero bytes.
      return EncodeDifferentialVelocity(buffer, capacity, length, p.Target, p.DifferentialPosition, p.EnableFOC,
                                        p.TargetSlot, p.DifferentialSlot, p.NeutralOverride, p.LimitForwardMotion,
                                        p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::DifferentialGlidara:
      return EncodeDifferentialGlidara(buffer, capacity, length, p.Target, p.DifferentialPosition, p.EnableFOC,
                                       p.TargetSlot, p.DifferentialSlot, p.NeutralOverride, p.LimitForwardMotion,
                                       p.LimitReverseMotion, p.IgnoreHardwareLimits, p.UseTimesync);
    case Encoder::MusicTone:
      return EncodeMusicTone(buffer, capacity, length, p.AudioFrequency);
  }
  // Reached for None and for a number cast to Encoder that has no case. No encoder has run by
  // then, so the caller's length still holds its old value.
  return StatusCode::InvalidParamValue;
}

// Encodes a row's request: one encoder, or both halves of a two-part control.
inline StatusCode EncodeCase(const PayloadCase& c, uint8_t* buffer, uint8_t capacity, uint8_t* length) {
  // One-part rows hand the caller's buffer, capacity and length straight to the encoder, so its
  // result and any refusal come back unchanged.
  if (c.second == Encoder::None) return EncodeWith(c.encoder, c.params, buffer, capacity, length);
  // The halves must be given in this order, because the primary payload comes first on the wire.
  // Both have to fit: two 8-byte halves need 16 bytes, and the rows with capacity 15 (room for the
  // first half alone) and 7 (room for neither) expect the same refusal. The lambdas hold the row
  // by reference and use the buffer, room and length they are called with, not the outer ones.
  return EncodeTwoPart(
      buffer, capacity, length,
      [&c](uint8_t* b, uint8_t n, uint8_t* l) { return EncodeWith(c.encoder, c.params, b, n, l); },
      [&c](uint8_t* b, uint8_t n, uint8_t* l) { return EncodeWith(c.second, c.secondParams, b, n, l); });
}

// The bytes of a row's wire text.
inline std::vector<uint8_t> WireBytes(const char* wire) {
  // Stays empty for the empty wire text of a refused row. The pointer itself must not be null, as
  // the loop reads through it at once.
  std::vector<uint8_t> bytes;
  for (const char* at = wire; *at != '\0';) {
    char* end = nullptr;
    // strtoul skips the blank before a pair and stops at the one after it, so "b0 04" gives 0xb0
    // and then 0x04. The blanks are needed: "b004" would be read as one number.
    const unsigned long value = std::strtoul(at, &end, 16);
    // Nothing was converted, as with trailing blanks or text that is not hex. Without this exit
    // the position would stop moving and the loop would never end; the bytes read so far are kept.
    if (end == at) break;
    // Keeps the low 8 bits, so a number above ff loses its upper digits without an error: "b004"
    // would leave just 04.
    bytes.push_back(static_cast<uint8_t>(value));
    at = end;
  }
  return bytes;
}

}  // namespace qorv::tarvane6::controls::cases
