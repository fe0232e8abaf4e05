// Control frames decoded by the firmware: every request the library's encoders
// build reads back into the pending request with the mode, fields and flags its
// parameters ask for; the gates of the override frame and of the alternate ids,
// the request ages, frame lengths and payload buffers, and the follower request.
#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_harness.hpp"
#include "rx_records.hpp"
#include "simulators/motor/frame_classification.hpp"
#include "tests/support/control_payload_cases.h"
#include "tests/support/payload_bits.h"

namespace qorv::tarvane::simulators::testing {
namespace {

namespace cases = qorv::tarvane6::controls::cases;
using cases::Encoder;
using cases::Params;
using cases::PayloadCase;
using qorv::tarvane6::testing::PlaceBits;

// The device number every test boots with. It must stay different from 63, which the tests use to
// address all devices, and from 4, which they use as a device that is not this one.
constexpr uint32_t kOwnNumber = 3;

// The arbitration id of the control frame of an index for a device number.
uint32_t ControlId(uint32_t index, uint32_t number = kOwnNumber, bool alternate = false) {
  // The index sits above the six bits of the device number and starts at 208, so index 5 gives 213
  // << 6 = 0x3540 and, for number 3, the id 0x02043543. The highest index used here, 57, gives
  // 0x4240, which stays below the alternate bit 0x8000, so the two parts never overlap.
  return 0x02040000u | ((208 + index) << 6) | (alternate ? 0x8000u : 0u) | number;
}

// The encoders' number rule: clamp, scale, truncate; NaN gives 0.
template <class Scale>
int32_t Number(double x, double lo, double hi, Scale scale) {
  // Without this test a NaN would come out as the upper limit: std::min(hi, x) yields hi when the
  // comparison with NaN is false.
  if (std::isnan(x)) return 0;
  // The clamp comes before the scaling, so the limits are in the caller's units and the cast stays
  // within int32_t. The cast drops the fraction towards zero: a duty of 0.9999 scales to 1023.9
  // and gives 1023.
  return static_cast<int32_t>(scale(std::max(lo, std::min(hi, x))));
}
// The keep-sign rule: a 0 from a non-zero value is sent as 1 with its sign.
template <class Scale>
int32_t KeepSign(double x, double lo, double hi, Scale scale) {
  const int32_t q = Number(x, lo, hi, scale);
  // A real zero and a NaN keep their 0, and only a value lost to truncation is raised. A duty of
  // 0.0005 scales to 0.512, truncates to 0 and becomes 1; -0.0005 becomes -1.
  if (q != 0 || std::isnan(x) || x == 0) return q;
  return x > 0 ? 1 : -1;
}
// The magnitude rule: |x|, anything not below the cap (NaN too) the cap.
double Magnitude(double x, double cap) { return std::fabs(x) < cap ? std::fabs(x) : cap; }

constexpr auto kTimes1024 = [](double c) { return c * 1024.0; };
constexpr auto kTimes2048 = [](double c) { return c * 2048.0; };
constexpr auto kTimes16 = [](double c) { return c * 16.0; };
constexpr auto kTimes4 = [](double c) { return c * 4.0; };
// This is a division by 0.01 and not a product with 100, because the two can round differently in
// the last bit and the truncation in Number can turn that into a whole step.
constexpr auto kVolts = [](double c) { return c / 0.01; };
constexpr auto kAsIs = [](double c) { return c; };

int32_t Duty(double x) { return Number(x, -1, 1, kTimes1024); }
int32_t Volts(double x) { return Number(x, -16, 16, kVolts); }
// In steps of 1/2048, 10 becomes 20480. The limits scale to -16777216 and 16775168, so the result
// fits a signed 24-bit field.
int32_t Position(double x) { return Number(x, -8192, 8191, kTimes2048); }
// Coarser than a velocity target: 16 steps per unit against 2048. Callers multiply the result by
// 128 to reach the same scale, after the fraction is already lost: 0.1 gives 1 and then 128, while
// a velocity target of 0.1 gives 204.
int32_t VelocityFeed(double x) { return Number(x, -512, 511, kTimes16); }
uint8_t Slot(int32_t slot) { return static_cast<uint8_t>(std::clamp(slot, 0, 2)); }

enum class Kind { kDuty, kVoltage, kTorque };

// The output kind decides the scale of the feed-forward, the neutral override and the name of a
// differential half. Encoders not listed fall to kDuty, among them DifferentialPosition,
// DifferentialVelocity and DifferentialGlidara, which serve voltage controls as well; ExpectedOf
// therefore reads the kind of those from the control's name.
Kind KindOf(Encoder e) {
  switch (e) {
    case Encoder::VoltageOut:
    case Encoder::PositionVoltage:
    case Encoder::VelocityVoltage:
    case Encoder::GlidaraVoltage:
    case Encoder::DynamicGlidaraVoltage:
    case Encoder::GlidaraVelocityVoltage:
    case Encoder::DifferentialVoltage:
      return Kind::kVoltage;
    case Encoder::TorqueCurrentFOC:
    case Encoder::PositionTorqueCurrentFOC:
    case Encoder::VelocityTorqueCurrentFOC:
    case Encoder::GlidaraTorqueCurrentFOC:
    case Encoder::DynamicGlidaraTorqueCurrentFOC:
    case Encoder::GlidaraVelocityTorqueCurrentFOC:
      return Kind::kTorque;
    default:
      return Kind::kDuty;
  }
}

// These two encoders apply the keep-sign rule to feed-forward, velocity and acceleration alike.
// The voltage and torque variants of the same controls let a small value truncate to 0.
bool KeepsSign(Encoder e) { return e == Encoder::VelocityDutyCycle || e == Encoder::GlidaraVelocityDutyCycle; }

// One parameter, three scales: full duty is 1024, a volt is 100 steps, and a torque current counts
// in steps of 0.2. A feed-forward of 10 is therefore 1000 for a voltage control but 50 for a
// torque one. All the limits keep the result inside int16_t.
int16_t FeedForward(Encoder e, double x) {
  switch (KindOf(e)) {
    case Kind::kDuty:
      return static_cast<int16_t>(KeepsSign(e) ? KeepSign(x, -1, 1, kTimes1024) : Duty(x));
    case Kind::kVoltage:
      return static_cast<int16_t>(Volts(x));
    case Kind::kTorque:
      break;
  }
  return static_cast<int16_t>(Number(x, -327, 327, [](double c) { return c / 0.2; }));
}

// The value is narrowed to float first and its bit pattern is kept as an integer, so that profile
// words are compared bit for bit; 1.0 gives 0x3F800000.
uint32_t FloatBits(double x) { return std::bit_cast<uint32_t>(static_cast<float>(x)); }

// The fields a single control's own payload gives the primary half.
PrimaryRequest FieldsOf(Encoder e, const Params& p) {
  // Value-initialised, so a field that the encoder's case leaves alone is expected to be 0 in the
  // decoded request. That also catches a value left over from an earlier frame.
  PrimaryRequest r{};
  const bool keepSign = KeepsSign(e);
  const auto velocityTarget = [&](double x) {
    return keepSign ? KeepSign(x, -4096, 4095, kTimes2048) : Number(x, -4096, 4095, kTimes2048);
  };
  const auto acceleration = [&](double x) {
    // The wire value has 4 steps per unit and the request 2048, hence the factor 512. It is
    // applied after truncation: 1.6 scales to 6.4, becomes 6 and then 3072, not 3276. With the
    // keep-sign rule the smallest non-zero result is 512 in magnitude.
    return 512 * (keepSign ? KeepSign(x, -2048, 2047, kTimes4) : Number(x, -2048, 2047, kTimes4));
  };
  switch (e) {
    case Encoder::DutyCycleOut:
      // The wire field has 1024 steps for full duty and the request 16384, so 0.5 goes 512, then
      // 8192. Multiplying by 16 after truncation keeps the coarser step of the wire.
      r.output = static_cast<int16_t>(Duty(p.Output) * 16);
      break;
    case Encoder::VoltageOut:
      r.output = static_cast<int16_t>(Volts(p.Output));
      break;
    case Encoder::TorqueCurrentFOC:
      // A step is 0.01 here, against 0.2 for the torque feed-forward. The limit of 327 gives
      // 32700, just inside int16_t.
      r.output = static_cast<int16_t>(Number(p.Output, -327, 327, [](double c) { return c * 1000.0 / 10.0; }));
      r.maxAbsDutyCycle = static_cast<int16_t>(Number(p.MaxAbsDutyCycle, 0, 1, kTimes1024) * 16);
      r.torqueDeadband = static_cast<uint8_t>(Number(p.Deadband, 0, 15, kAsIs));
      break;
    case Encoder::PositionDutyCycle:
    case Encoder::PositionVoltage:
    case Encoder::PositionTorqueCurrentFOC:
      // The position controls carry a velocity as well as a target, then fall through to share the
      // target with the Glidara ones, whose velocity stays 0.
      r.velocity = VelocityFeed(p.Velocity) * 128;
      [[fallthrough]];
    case Encoder::GlidaraDutyCycle:
    case Encoder::GlidaraVoltage:
    case Encoder::GlidaraTorqueCurrentFOC:
      r.positionTarget = Position(p.Position);
      break;
    case Encoder::DynamicGlidaraDutyCycle:
    case Encoder::DynamicGlidaraVoltage:
    case Encoder::DynamicGlidaraTorqueCurrentFOC:
      r.positionTarget = Position(p.Position);
      // The cruise velocity is sent twice with different ranges. The short field is clamped at
      // 511, the float word at 9999: 600 gives 511 * 16 * 128 = 1046528 here, but the bits of
      // 600.0f in dynamicCruiseVelocity. The sign is dropped in both.
      r.velocity = VelocityFeed(Magnitude(p.Velocity, 9999)) * 128;
      r.dynamicCruiseVelocity = FloatBits(Magnitude(p.Velocity, 9999));
      r.dynamicAcceleration = FloatBits(Magnitude(p.Acceleration, 9999));
      r.dynamicJerk = FloatBits(Magnitude(p.Jerk, 19999));
      r.dynamicValid = 1;
      break;
    case Encoder::VelocityDutyCycle:
    case Encoder::VelocityVoltage:
    case Encoder::VelocityTorqueCurrentFOC:
      r.velocity = velocityTarget(p.Velocity);
      r.acceleration = acceleration(p.Acceleration);
      break;
    case Encoder::GlidaraVelocityDutyCycle:
    case Encoder::GlidaraVelocityVoltage:
    case Encoder::GlidaraVelocityTorqueCurrentFOC:
      r.velocity = velocityTarget(p.Velocity);
      // Magnitude runs before the clamp, so -100 is expected as 100: 400 on the wire, 204800 in
      // the request. A NaN turns into the cap 9999 and then into the limit 2047, not into 0 as in
      // the plain velocity controls.
      r.acceleration = acceleration(Magnitude(p.Acceleration, 9999));
      break;
    default:
      break;
  }
  // The three open-loop outputs have neither feed-forward nor slot, so both stay 0 for them.
  if (e != Encoder::DutyCycleOut && e != Encoder::VoltageOut && e != Encoder::TorqueCurrentFOC) {
    r.feedForward = FeedForward(e, p.FeedForward);
    r.slot = Slot(p.Slot);
    // Closed-loop torque controls have no duty limit parameter, so the request gets full duty,
    // 1024 * 16. TorqueCurrentFOC is excluded above because it sets its own limit.
    if (KindOf(e) == Kind::kTorque) r.maxAbsDutyCycle = 16384;
  }
  return r;
}

// Control-mode values by control name: without and with FOC.
struct ModePair {
  std::string_view name;
  uint32_t mode;
  uint32_t focMode;
};
// Keyed by name because an encoder does not settle the mode: DifferentialPosition serves both a
// duty and a voltage control. Torque controls, neutral modes and followers have one mode, entered
// twice so that ModeOf needs no special case. The dynamic Glidara controls share the modes of the
// plain ones and differ in dynamicValid.
constexpr ModePair kModes[] = {
    {"NeutralOut", 1, 1},
    {"CoastOut", 25, 25},
    {"StaticBrake", 2, 2},
    {"DutyCycleOut", 3, 7},
    {"VoltageOut", 11, 15},
    {"TorqueCurrentFOC", 19, 19},
    {"PositionDutyCycle", 4, 8},
    {"PositionVoltage", 12, 16},
    {"PositionTorqueCurrentFOC", 20, 20},
    {"VelocityDutyCycle", 5, 9},
    {"VelocityVoltage", 13, 17},
    {"VelocityTorqueCurrentFOC", 21, 21},
    {"GlidaraDutyCycle", 6, 10},
    {"GlidaraVoltage", 14, 18},
    {"GlidaraTorqueCurrentFOC", 22, 22},
    {"DynamicGlidaraDutyCycle", 6, 10},
    {"DynamicGlidaraVoltage", 14, 18},
    {"DynamicGlidaraTorqueCurrentFOC", 22, 22},
    {"GlidaraVelocityDutyCycle", 28, 29},
    {"GlidaraVelocityVoltage", 30, 31},
    {"GlidaraVelocityTorqueCurrentFOC", 32, 32},
    {"GlidaraExpoDutyCycle", 33, 34},
    {"GlidaraExpoVoltage", 35, 36},
    {"GlidaraExpoTorqueCurrentFOC", 37, 37},
    {"Follower", 23, 23},
    {"StrictFollower", 23, 23},
    {"DifferentialFollower", 23, 23},
    {"DifferentialStrictFollower", 23, 23},
    {"DifferentialDutyCycle", 3, 7},
    {"DifferentialVoltage", 11, 15},
    {"DifferentialPositionDutyCycle", 4, 8},
    {"DifferentialPositionVoltage", 12, 16},
    {"DifferentialVelocityDutyCycle", 5, 9},
    {"DifferentialVelocityVoltage", 13, 17},
    {"DifferentialGlidaraDutyCycle", 6, 10},
    {"DifferentialGlidaraVoltage", 14, 18},
    {"MusicTone", 27, 27},
};

uint32_t ModeOf(std::string_view name, bool foc) {
  for (const ModePair& m : kModes) {
    if (m.name == name) return foc ? m.focMode : m.mode;
  }
  // An unknown name is reported as a failure without stopping the test, so the remaining rows are
  // still checked.
  ADD_FAILURE() << "no mode for " << name;
  return 0;
}

// The spelling has to match the endings in kModes, since callers append it to "Position" or
// "Velocity" and look the result up there.
std::string_view KindSuffix(Kind kind) {
  return kind == Kind::kDuty ? "DutyCycle" : kind == Kind::kVoltage ? "Voltage" : "TorqueCurrentFOC";
}

uint32_t FlagsOf(const Params& p, bool differential) {
  // The pending flag is set for any parameters, so a request with no options still differs from an
  // empty one.
  return kRequestPending | (differential ? kRequestDifferential : 0) |
         (p.LimitForwardMotion ? kRequestLimitForward : 0) | (p.LimitReverseMotion ? kRequestLimitReverse : 0) |
         (p.IgnoreHardwareLimits ? kRequestIgnoreHardLimits : 0) | (p.UseTimesync ? kRequestUseTimesync : 0);
}

uint32_t NeutralOverrideOf(Encoder e, const Params& p) {
  if (!p.NeutralOverride) return 0;
  return KindOf(e) == Kind::kTorque ? 1 : 2;  // coast, or brake
}

// Leader and follower bits are kept apart from the request because the decoder stores them in the
// remote frame state.
struct Expected {
  ControlRequest request{};
  bool follows = false;
  uint16_t leaderId = 0;
  uint32_t followerBits = 0;  // bits 0-3 of the follower flags
};

// Works out, independently of the decoder, what a row must read back as. Neutral modes, followers,
// the tone and the differential controls return early from the switch; what remains is a single
// control or the primary of a two-part one, filled by FieldsOf.
Expected ExpectedOf(const PayloadCase& c) {
  Expected x;
  PrimaryRequest& r = x.request.primary;
  DifferentialRequest& d = x.request.differential;
  const Params& p = c.params;
  const std::string_view name = c.control;
  // Set ahead of the switch because the follower and tone cases return without touching the flags;
  // the other paths add to it or replace it with FlagsOf.
  r.requestFlags = kRequestPending;
  switch (c.encoder) {
    case Encoder::NeutralOut:
    case Encoder::CoastOut:
    case Encoder::StaticBrake:
      r.mode = ModeOf(name, false);
      r.neutralOverride = c.encoder == Encoder::NeutralOut ? 0 : c.encoder == Encoder::CoastOut ? 1 : 2;
      r.requestFlags |= p.UseTimesync ? kRequestUseTimesync : 0;
      return x;
    case Encoder::Follower:
    case Encoder::StrictFollower:
    case Encoder::DifferentialFollower:
    case Encoder::DifferentialStrictFollower: {
      const bool strict = c.encoder == Encoder::StrictFollower || c.encoder == Encoder::DifferentialStrictFollower;
      const bool differential =
          c.encoder == Encoder::DifferentialFollower || c.encoder == Encoder::DifferentialStrictFollower;
      r.mode = kModeFollower;
      x.follows = true;
      // A leader number stops at 62, so a MasterID of 70 is expected as 62 and a negative one as
      // 0. 63 is the number that addresses all devices and cannot be a leader.
      x.leaderId = static_cast<uint16_t>(std::clamp(p.MasterID, 0, 62));
      // Strict wins over the direction parameter: bits 0-1 are 2 for a strict follower, otherwise
      // 1 when opposed and 0 when aligned.
      x.followerBits = (strict ? 2u : p.OpposeMasterDirection ? 1u : 0u) | kFollowerOn |
                       (differential ? kFollowerSecondPair : 0u);
      return x;
    }
    case Encoder::MusicTone:
      r.mode = kModeMusicTone;
      r.output = static_cast<int16_t>(Number(p.AudioFrequency, 0, 20000, kAsIs));
      return x;
    case Encoder::DifferentialDutyCycle:
    case Encoder::DifferentialVoltage:
    case Encoder::DifferentialPosition:
    case Encoder::DifferentialVelocity:
    case Encoder::DifferentialGlidara: {
      r.mode = ModeOf(name, p.EnableFOC);
      const bool voltage = name.find("Voltage") != std::string_view::npos;
      // The differential half is a position loop whatever the primary does, so
      // DifferentialVelocityVoltage with FOC expects mode 17 for the primary and 16 for the half.
      d.diffMode = ModeOf(voltage ? "PositionVoltage" : "PositionDutyCycle", p.EnableFOC);
      if (c.encoder == Encoder::DifferentialDutyCycle) r.output = static_cast<int16_t>(Duty(p.Target) * 16);
      if (c.encoder == Encoder::DifferentialVoltage) r.output = static_cast<int16_t>(Volts(p.Target));
      if (c.encoder == Encoder::DifferentialPosition || c.encoder == Encoder::DifferentialGlidara) {
        r.positionTarget = Position(p.Target);
      }
      // Number and not KeepSign, even for the duty variant: a target of 0.0001 is expected as 0
      // here, while VelocityDutyCycle would give 1.
      if (c.encoder == Encoder::DifferentialVelocity) r.velocity = Number(p.Target, -4096, 4095, kTimes2048);
      // TargetSlot matters just where the primary runs a loop; duty and voltage outputs leave the
      // slot 0. The differential slot below applies to all five.
      if (c.encoder != Encoder::DifferentialDutyCycle && c.encoder != Encoder::DifferentialVoltage) {
        r.slot = Slot(p.TargetSlot);
      }
      d.diffSlot = Slot(p.DifferentialSlot);
      d.diffPosition = Position(p.DifferentialPosition);
      r.neutralOverride = NeutralOverrideOf(c.encoder, p);
      r.requestFlags = FlagsOf(p, true);
      return x;
    }
    default:
      break;
  }
  // A single control, or the primary of a two-part control.
  const std::string_view primaryName = c.second == Encoder::None ? name : name.substr(5, name.rfind('_') - 5);
  const bool foc = p.EnableFOC || KindOf(c.encoder) == Kind::kTorque;
  r = FieldsOf(c.encoder, p);
  r.mode = ModeOf(primaryName, foc);
  r.neutralOverride = NeutralOverrideOf(c.encoder, p);
  r.requestFlags = FlagsOf(p, false);
  if (c.second != Encoder::None) {
    // The half goes by the primary's FOC bit, its flags add to the primary's.
    const bool positionHalf = name.ends_with("_Position");
    const std::string halfName = std::string(positionHalf ? "Position" : "Velocity") +
                                 std::string(KindSuffix(KindOf(c.encoder)));
    d.diffMode = ModeOf(halfName, foc);
    // The half is computed by the same rules as a single control, then copied field by field. Its
    // duty limit is left out: the request has one maxAbsDutyCycle, and that comes from the
    // primary.
    const PrimaryRequest half = FieldsOf(c.second, c.secondParams);
    d.diffPosition = half.positionTarget;
    d.diffVelocity = half.velocity;
    d.diffAcceleration = half.acceleration;
    d.diffFeedForward = half.feedForward;
    d.diffSlot = half.slot;
    const Params& q = c.secondParams;
    // Starts as a copy of the primary's parameters, so UseTimesync stays the primary's alone. Just
    // the two limit flags and the ignore flag are joined from both halves.
    Params either = p;
    either.LimitForwardMotion = p.LimitForwardMotion || q.LimitForwardMotion;
    either.LimitReverseMotion = p.LimitReverseMotion || q.LimitReverseMotion;
    either.IgnoreHardwareLimits = p.IgnoreHardwareLimits || q.IgnoreHardwareLimits;
    r.requestFlags = FlagsOf(either, true);
  }
  return x;
}

// Compares both halves even for single controls, where the differential half is expected to be all
// 0. As a test sends many frames to one device, this shows that a half does not survive into the
// next request. The row text names the frame that failed.
void ExpectRequest(const ControlRequest& got, const ControlRequest& want, const std::string& row) {
  const PrimaryRequest& g = got.primary;
  const PrimaryRequest& w = want.primary;
  EXPECT_EQ(g.mode, w.mode) << row;
  EXPECT_EQ(g.output, w.output) << row;
  EXPECT_EQ(g.maxAbsDutyCycle, w.maxAbsDutyCycle) << row;
  EXPECT_EQ(g.positionTarget, w.positionTarget) << row;
  EXPECT_EQ(g.velocity, w.velocity) << row;
  EXPECT_EQ(g.acceleration, w.acceleration) << row;
  EXPECT_EQ(g.torqueDeadband, w.torqueDeadband) << row;
  EXPECT_EQ(g.slot, w.slot) << row;
  EXPECT_EQ(g.feedForward, w.feedForward) << row;
  EXPECT_EQ(g.dynamicCruiseVelocity, w.dynamicCruiseVelocity) << row;
  EXPECT_EQ(g.dynamicAcceleration, w.dynamicAcceleration) << row;
  EXPECT_EQ(g.dynamicJerk, w.dynamicJerk) << row;
  EXPECT_EQ(g.dynamicValid, w.dynamicValid) << row;
  EXPECT_EQ(g.neutralOverride, w.neutralOverride) << row;
  EXPECT_EQ(g.requestFlags, w.requestFlags) << row;
  const DifferentialRequest& gd = got.differential;
  const DifferentialRequest& wd = want.differential;
  EXPECT_EQ(gd.diffMode, wd.diffMode) << row;
  EXPECT_EQ(gd.diffFeedForward, wd.diffFeedForward) << row;
  EXPECT_EQ(gd.diffPosition, wd.diffPosition) << row;
  EXPECT_EQ(gd.diffVelocity, wd.diffVelocity) << row;
  EXPECT_EQ(gd.diffAcceleration, wd.diffAcceleration) << row;
  EXPECT_EQ(gd.diffSlot, wd.diffSlot) << row;
}

std::vector<uint8_t> Hex(const char* text) { return cases::WireBytes(text); }

class ControlDecoding : public FirmwareTest, protected RxRecords {
 protected:
  // A booted device with number 3, current.
  FirmwareInstance& Device() {
    FirmwareInstance& fw = Boot(kOwnNumber);
    // Receive and the decoder take no instance argument, so the booted device has to be made the
    // current one before a test calls them.
    MakeCurrent(fw);
    return fw;
  }
};

// Every row of the encoders' table, and a two-part request for each index
// 32-55 built from the table's rows of its primary and of its half.
TEST_F(ControlDecoding, EveryEncodedRequestReadsBackAsItsParameters) {
  FirmwareInstance& fw = Device();
  std::vector<PayloadCase> rows;
  for (const PayloadCase& c : cases::kPayloadCases) {
    // Rows with another status are left out, as there is no frame to decode for an encoding that
    // is expected to fail.
    if (c.status == 0) rows.push_back(c);
  }
  const auto find = [](std::string_view name, bool last) {
    const PayloadCase* found = nullptr;
    for (const PayloadCase& c : cases::kPayloadCases) {
      // With last false the first match stays; with last true each later match replaces it.
      // Primaries take the first row and halves the last, so where the table has several rows the
      // two halves carry different parameters and a mix-up shows. Two-part rows are skipped.
      if (c.status == 0 && c.second == Encoder::None && c.control == name && (found == nullptr || last)) found = &c;
    }
    return found;
  };
  const char* const kPrimaries[] = {"DutyCycleOut",      "VoltageOut",        "TorqueCurrentFOC",
                                    "PositionDutyCycle", "PositionVoltage",   "PositionTorqueCurrentFOC",
                                    "VelocityDutyCycle", "VelocityVoltage",   "VelocityTorqueCurrentFOC",
                                    "GlidaraDutyCycle",  "GlidaraVoltage",    "GlidaraTorqueCurrentFOC"};
  std::vector<std::string> names;
  // The rows keep c_str() pointers into these strings, so the vector must not reallocate while it
  // grows. The count has to match the loop below.
  names.reserve(24);
  for (int k = 0; k < 24; ++k) {
    // The first twelve rounds pair each primary with a position half for indices 32-43, the next
    // twelve with a velocity half for 44-55; k = 23 is GlidaraTorqueCurrentFOC with a velocity
    // half at index 55.
    const bool position = k < 12;
    const PayloadCase* primary = find(kPrimaries[k % 12], false);
    ASSERT_NE(primary, nullptr) << kPrimaries[k % 12];
    const std::string halfName =
        std::string(position ? "Position" : "Velocity") + std::string(KindSuffix(KindOf(primary->encoder)));
    const PayloadCase* half = find(halfName, true);
    ASSERT_NE(half, nullptr) << halfName;
    names.push_back("Diff_" + std::string(kPrimaries[k % 12]) + (position ? "_Position" : "_Velocity"));
    PayloadCase row = *primary;
    row.control = names.back().c_str();
    row.controlIndex = 32 + k;
    // The copied primary's bytes do not describe the two-part frame, so they are dropped; the
    // empty text also labels the row as built in failure messages.
    row.wire = "";
    row.second = half->encoder;
    row.secondParams = half->params;
    rows.push_back(row);
  }

  std::set<int> indices;
  for (const PayloadCase& c : rows) {
    uint8_t bytes[kMaxFrameBytes] = {};
    uint8_t length = 0;
    ASSERT_EQ(cases::EncodeCase(c, bytes, sizeof bytes, &length), qorv::tarvane::StatusCode::OK) << c.control;
    const std::string row = std::string(c.control) + " [" + std::to_string(c.controlIndex) + "] " +
                            (c.wire[0] != '\0' ? c.wire : "(built)");
    Receive(ControlId(static_cast<uint32_t>(c.controlIndex)), std::vector<uint8_t>(bytes, bytes + length));
    const Expected want = ExpectedOf(c);
    ExpectRequest(fw.requests.pending, want.request, row);
    if (want.follows) {
      EXPECT_EQ(fw.remoteFrames.leaderId, want.leaderId) << row;
      EXPECT_EQ(fw.remoteFrames.followerFlags & 0x0F, want.followerBits) << row;
    } else {
      // A control that is no follower must also end a following begun by an earlier row, so the
      // state is checked and not just left out.
      EXPECT_EQ(fw.remoteFrames.followerFlags & (kFollowerOn | kFollowerSecondPair), 0u) << row;
      EXPECT_EQ(fw.remoteFrames.leaderId, 0) << row;
    }
    EXPECT_EQ(fw.requests.baseRequestAgeMs, 0) << row;
    // Makes the age non-zero again, so that the 0 checked for the next row proves that its own
    // frame restarted it.
    fw.requests.baseRequestAgeMs = 500;
    indices.insert(c.controlIndex);
  }
  // Guards against a table that loses a control without notice. Index 56 is left out because it is
  // the tone frame, which the last test shows is no control request.
  for (int index = 3; index <= 57; ++index) {
    if (index != 56) {
      EXPECT_EQ(indices.count(index), 1u) << "no request of index " << index;
    }
  }
}

TEST_F(ControlDecoding, TheRequestsOfTheExamples) {
  FirmwareInstance& fw = Device();
  // A reference into the device, not a copy, so each check below sees what the latest Receive
  // left.
  const PrimaryRequest& r = fw.requests.pending.primary;

  // The output field starts at bit 48, so the last byte 0x02 is 2 << 8 = 512, times 16 is 8192.
  // Bit 8, the 01 in the second byte, selects the FOC mode.
  Receive(ControlId(5), Hex("00 01 00 00 00 00 00 02"));  // DutyCycleOut 0.5 with FOC
  EXPECT_EQ(r.mode, kModeDutyCycleFOC);
  EXPECT_EQ(r.output, 8192);
  Receive(ControlId(5), Hex("00 00 00 00 00 00 00 02"));
  EXPECT_EQ(r.mode, kModeDutyCycleOut);
  Receive(ControlId(5), Hex("00 01 00 00 00 00 00 04"));  // output field 1024
  EXPECT_EQ(r.output, 16384);

  // The target starts at bit 9, so 0xa0 in the third byte counts 160 * 128 = 20480, which is 10 *
  // 2048.
  Receive(ControlId(8), Hex("40 01 a0 00 00 00 00 00"));  // PositionDutyCycle 10 rotations, slot 1, FOC
  EXPECT_EQ(r.mode, kModePositionDutyCycleFOC);
  EXPECT_EQ(r.positionTarget, 20480);
  EXPECT_EQ(r.slot, 1);

  uint8_t bytes[8];
  uint8_t length = 0;
  qorv::tarvane6::controls::EncodeVelocityVoltage(bytes, 8, &length, 1.5, 0, false, 0, 0, false, false, false,
                                                   false, false);
  Receive(ControlId(12), std::vector<uint8_t>(bytes, bytes + length));
  EXPECT_EQ(r.mode, kModeVelocityVoltage);
  EXPECT_EQ(r.velocity, 3072);

  // Bytes 0-7 are the primary and bytes 8-15 the differential half, each with its own mode in the
  // request.
  Receive(ControlId(55), Hex("40 01 f0 ff 03 00 02 00 20 01 20 00 f0 ff fe 0f"));
  EXPECT_EQ(r.mode, kModeGlidaraTorqueCurrentFOC);
  EXPECT_EQ(fw.requests.pending.differential.diffMode, kModeVelocityTorqueCurrentFOC);

  // TorqueCurrentFOC keeps its limit flags in bits 42-44: bit 60 is no flag there.
  Receive(ControlId(7), Hex("00 01 00 00 00 00 00 10"));
  EXPECT_EQ(r.requestFlags & kRequestLimitForward, 0u);
  // Bit 42 is the value 0x04 in byte 5.
  Receive(ControlId(7), Hex("00 01 00 00 00 04 00 00"));
  EXPECT_NE(r.requestFlags & kRequestLimitForward, 0u);
}

TEST_F(ControlDecoding, OnlyFramesForTheOwnNumberOrAllAreDecoded) {
  FirmwareInstance& fw = Device();
  const struct {
    uint32_t arbId;
    bool decoded;
    bool alternate;
  } cases[] = {
      {ControlId(5, kOwnNumber), true, false},
      {ControlId(5, 63), true, false},
      {ControlId(5, kOwnNumber, true), true, true},
      {ControlId(5, 4), false, false},
      {ControlId(5, 63) | 0x01000000, false, false},  // another device type
  };
  for (const auto& c : cases) {
    fw.requests = ControlRequests{};
    // An override age under 1000 or an alternate age under 100 would refuse frames for other
    // reasons than their id. 65535 opens both gates and also shows whether a frame restarted an
    // age.
    fw.requests.baseRequestAgeMs = fw.requests.altRequestAgeMs = fw.requests.overrideAgeMs = 65535;
    Receive(c.arbId, Hex("00 00 00 00 00 00 00 02"));
    EXPECT_EQ(fw.requests.pending.primary.mode, c.decoded ? kModeDutyCycleOut : 0u) << std::hex << c.arbId;
    EXPECT_EQ(fw.requests.baseRequestAgeMs, c.decoded && !c.alternate ? 0 : 65535) << std::hex << c.arbId;
    EXPECT_EQ(fw.requests.altRequestAgeMs, c.decoded && c.alternate ? 0 : 65535) << std::hex << c.arbId;
  }
}

// Through the main pass: the alternate ids shut the base ids out for 100 ms.
TEST_F(ControlDecoding, BaseRequestsWithin100MsOfAnAlternateRequestAreRefused) {
  FirmwareInstance& fw = Boot(kOwnNumber);
  const auto steps = [&](int passes) {
    for (int i = 0; i < passes; ++i) Step(fw);
  };
  Deliver(kOwnNumber, ControlId(5, kOwnNumber, true), {0, 0, 0, 0, 0, 0, 0, 0x01});  // 0.25
  Step(fw);
  EXPECT_EQ(fw.requests.pending.primary.output, 4096);
  // The frame is decoded first and the ages advance later in the same pass, so 1 and not 0 is seen
  // after the step.
  EXPECT_EQ(fw.requests.altRequestAgeMs, 1);
  // Brings the alternate age to 50, the value the decoder sees when the next frame is handled.
  steps(49);
  Deliver(kOwnNumber, ControlId(5), {0, 0, 0, 0, 0, 0, 0, 0x02});  // 50 ms after: refused
  Step(fw);
  EXPECT_EQ(fw.requests.pending.primary.output, 4096);
  // The base age has not been restarted, and it stays at 65535 over the 51 passes, so it stops
  // there and does not wrap to 0.
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 65535);
  // One pass was spent on the refused frame, so 49 more bring the age from 51 to exactly 100, the
  // first value at which a base frame is taken.
  steps(49);
  Deliver(kOwnNumber, ControlId(5), {0, 0, 0, 0, 0, 0, 0, 0x02});  // 100 ms after: taken
  Step(fw);
  EXPECT_EQ(fw.requests.pending.primary.output, 8192);
  EXPECT_EQ(fw.requests.active.primary.output, 8192);
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 1);
  // Alternate requests are never shut out.
  Deliver(kOwnNumber, ControlId(5, kOwnNumber, true), {0, 0, 0, 0, 0, 0, 0, 0x01});
  Step(fw);
  EXPECT_EQ(fw.requests.pending.primary.output, 4096);
}

TEST_F(ControlDecoding, AnOverrideFrameHoldsOffEveryControlFor1000Ms) {
  FirmwareInstance& fw = Device();
  const uint32_t kOverrideId = 0x020444C0;  // frame index 67
  // The own number and 63 restart the override age; number 4 belongs to another device and must
  // leave the 5000 as it was.
  for (const uint32_t number : {kOwnNumber, 63u, 4u}) {
    fw.requests.overrideAgeMs = 5000;
    Receive(kOverrideId | number, Hex("ff ff ff ff ff ff ff ff"));
    EXPECT_EQ(fw.requests.overrideAgeMs, number == 4 ? 5000 : 0) << number;
  }
  // Record builds the frame without sending it, so the decoder can be called directly and its
  // return value checked.
  const FirmwareRxFrame duty = Record(ControlId(5), Hex("00 00 00 00 00 00 00 02"));
  for (const bool alternate : {false, true}) {
    // One below the limit: both id kinds are refused, since the override gate, unlike the one for
    // alternate requests, also applies to alternate ids. The check at exactly 1000 below fixes the
    // other side of the boundary.
    fw.requests.overrideAgeMs = 999;
    EXPECT_EQ(Firmware_DecodeControlFrame(duty, 5, alternate), 1000);
    EXPECT_EQ(fw.requests.pending.primary.mode, 0u);
  }
  fw.requests.overrideAgeMs = 1000;
  EXPECT_EQ(Firmware_DecodeControlFrame(duty, 5, false), 0);
  EXPECT_EQ(fw.requests.pending.primary.mode, kModeDutyCycleOut);
}

TEST_F(ControlDecoding, RefusedFramesChangeNothing) {
  FirmwareInstance& fw = Device();
  // Byte 1 is 0x2a = 5 << 3 | 1 << 1: leader 5 from bit 11 on and direction mode 1 in bits 9-10.
  // Starting from a following device lets the test see if a refused frame clears the leader.
  Receive(ControlId(23), Hex("00 2a 00 00 00 00 00 00"));  // following device 5
  fw.requests.baseRequestAgeMs = 40;
  // Past the 100 ms gate, so the frames below are refused for their length or missing buffer and
  // not for the alternate requests.
  fw.requests.altRequestAgeMs = 300;
  const ControlRequests requests = fw.requests;
  const RemoteFrameState remote = fw.remoteFrames;
  const auto unchanged = [&](const char* what) {
    ExpectRequest(fw.requests.pending, requests.pending, what);
    EXPECT_EQ(fw.requests.baseRequestAgeMs, requests.baseRequestAgeMs) << what;
    EXPECT_EQ(fw.requests.altRequestAgeMs, requests.altRequestAgeMs) << what;
    EXPECT_EQ(fw.requests.overrideAgeMs, requests.overrideAgeMs) << what;
    EXPECT_EQ(fw.remoteFrames.followerFlags, remote.followerFlags) << what;
    EXPECT_EQ(fw.remoteFrames.leaderId, remote.leaderId) << what;
  };
  EXPECT_EQ(Firmware_DecodeControlFrame(Record(ControlId(5), Hex("00 00 00 00 00 00 02")), 5, false), 7);
  unchanged("7 bytes");
  Receive(ControlId(5), {});
  unchanged("no bytes");
  // A longer frame whose payload buffer the pump could not give.
  Receive(ControlId(14), std::vector<uint8_t>(20, 0x11), false);
  Receive(ControlId(40), std::vector<uint8_t>(16, 0x11), false);
  unchanged("no pool buffer");
  // One below the gate, so a well-formed frame is refused as well. The alternate age no longer
  // matches the saved one, hence the separate checks in place of unchanged().
  fw.requests.altRequestAgeMs = 99;
  Receive(ControlId(5), Hex("00 00 00 00 00 00 00 02"));
  ExpectRequest(fw.requests.pending, requests.pending, "gated");
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 40);
}

TEST_F(ControlDecoding, OnlyAFullDynamicGlidaraFrameCarriesTheProfileWords) {
  FirmwareInstance& fw = Boot(kOwnNumber);
  const PrimaryRequest& r = fw.requests.pending.primary;
  // A signalling NaN, minus infinity and a negative subnormal come through bit for bit.
  const std::vector<uint8_t> frame = Hex("00 01 10 00 00 05 00 00 01 00 a0 7f 00 00 80 ff 01 00 00 80");
  // The three words follow the first 8 bytes in little-endian order: 01 00 a0 7f reads as
  // 0x7FA00001. The target is 0x10 in byte 2, 16 * 128 = 2048, one rotation.
  Deliver(kOwnNumber, ControlId(14), frame);  // the pump gives a pool buffer
  Step(fw);
  EXPECT_EQ(r.mode, kModeGlidaraDutyCycleFOC);
  EXPECT_EQ(r.positionTarget, 2048);
  EXPECT_EQ(r.dynamicValid, 1u);
  EXPECT_EQ(r.dynamicCruiseVelocity, 0x7FA00001u);
  EXPECT_EQ(r.dynamicAcceleration, 0xFF800000u);
  EXPECT_EQ(r.dynamicJerk, 0x80000001u);
  // The step to the active request must keep the pattern too. Comparing integers matters here,
  // since a NaN compared as a float is unequal even to itself.
  EXPECT_EQ(fw.requests.active.primary.dynamicCruiseVelocity, 0x7FA00001u);

  // 16 bytes still hold the first two words in full and lack just the jerk. All three are dropped
  // together, while the position from the first 8 bytes is still used.
  Deliver(kOwnNumber, ControlId(14), std::vector<uint8_t>(frame.begin(), frame.begin() + 16));
  Step(fw);
  EXPECT_EQ(r.positionTarget, 2048);
  EXPECT_EQ(r.dynamicValid, 0u);
  EXPECT_EQ(r.dynamicCruiseVelocity, 0u);
}

// A pool buffer holds the bytes of earlier frames beyond a frame's length.
TEST_F(ControlDecoding, ATwoPartFrameShorterThan16BytesHasNoDifferentialHalf) {
  FirmwareInstance& fw = Device();
  // The second half holds slot 1, the FOC bit and 20480 in its first bytes, and bit 60, its
  // forward limit flag, in the last one.
  std::vector<uint8_t> full = Hex("00 01 00 00 00 00 00 02 40 01 a0 00 00 00 00 10");  // K limit forward
  Receive(ControlId(32), full);
  EXPECT_EQ(fw.requests.pending.differential.diffPosition, 20480);
  EXPECT_NE(fw.requests.pending.primary.requestFlags & kRequestLimitForward, 0u);
  // Recorded with all 16 bytes and then shortened, so the buffer still holds a complete second
  // half. The zeros expected below therefore prove that the decoder goes by the length.
  FirmwareRxFrame shorter = Record(ControlId(32), full);
  shorter.length = 12;
  Firmware_ClassifyRxFrame(shorter);
  const ControlRequest& request = fw.requests.pending;
  EXPECT_EQ(request.primary.mode, kModeDutyCycleFOC);
  EXPECT_EQ(request.primary.output, 8192);
  // The mode of the half is known without its bytes: it follows from the frame index and the
  // primary's FOC bit, so it is set even though the fields are 0.
  EXPECT_EQ(request.differential.diffMode, kModePositionDutyCycleFOC);
  EXPECT_EQ(request.differential.diffPosition, 0);
  EXPECT_EQ(request.differential.diffSlot, 0);
  // The forward limit was set by the second half alone, so it must vanish with it; the exact
  // comparison also rules out a flag left from the full frame.
  EXPECT_EQ(request.primary.requestFlags, kRequestPending | kRequestDifferential);
}

// Builds the payload by hand to allow leader numbers that ExpectedOf would clamp to 62; the field
// has 29 bits. Leader 5 with direction mode 1 gives 0x2a in byte 1, and the second pair is bit 40.
std::vector<uint8_t> FollowerFrame(uint64_t leader, bool secondPair = false, uint32_t directionMode = 0) {
  std::vector<uint8_t> bytes(8, 0);
  PlaceBits(bytes, 9, 2, uint64_t{directionMode});
  PlaceBits(bytes, 11, 29, leader);
  PlaceBits(bytes, 40, 1, uint64_t{secondPair});
  return bytes;
}

TEST_F(ControlDecoding, AFollowerRequestSetsTheLeaderAndTheFollowerFlags) {
  FirmwareInstance& fw = Device();
  RemoteFrameState& remote = fw.remoteFrames;
  // Preset so that the check below can tell merging from overwriting: a follower request sets its
  // own bits and must leave these two.
  remote.followerFlags = kFollowerDirection | kFollowerLeaderSeen;  // from an earlier leader frame
  Receive(ControlId(23), FollowerFrame(5, false, 1));
  EXPECT_EQ(fw.requests.pending.primary.mode, kModeFollower);
  EXPECT_EQ(fw.requests.pending.primary.requestFlags, kRequestPending);
  EXPECT_EQ(remote.leaderId, 5);
  EXPECT_EQ(remote.followerFlags, 1 | kFollowerOn | kFollowerDirection | kFollowerLeaderSeen);

  // The same leader keeps its countdown; another leader or frame pair restarts it.
  remote.leaderCountdownMs = 60;
  Receive(ControlId(23), FollowerFrame(5, false, 2));
  EXPECT_EQ(remote.leaderCountdownMs, 60);
  EXPECT_EQ(remote.followerFlags & kFollowerDirectionMode, 2u);
  // The leader is still 5, so the restart comes from the change of frame pair alone; the countdown
  // is set again before the leader changes.
  Receive(ControlId(23), FollowerFrame(5, true));
  EXPECT_EQ(remote.leaderCountdownMs, 0);
  EXPECT_NE(remote.followerFlags & kFollowerSecondPair, 0u);
  remote.leaderCountdownMs = 60;
  Receive(ControlId(23), FollowerFrame(6, true));
  EXPECT_EQ(remote.leaderId, 6);
  EXPECT_EQ(remote.leaderCountdownMs, 0);

  // Any other control ends the following; the direction bits stay.
  remote.leaderCountdownMs = 60;
  Receive(ControlId(5), Hex("00 00 00 00 00 00 00 02"));
  EXPECT_EQ(remote.leaderId, 0);
  EXPECT_EQ(remote.leaderCountdownMs, 0);
  EXPECT_EQ(remote.followerFlags, kFollowerDirection | kFollowerLeaderSeen);
}

TEST_F(ControlDecoding, ALeaderNumberAbove62ClearsTheRequestWithoutRestartingAnAge) {
  FirmwareInstance& fw = Device();
  RemoteFrameState& remote = fw.remoteFrames;
  // 70 is 64 + 6, so a decoder that kept just the low six bits would follow device 6. The last
  // value, 536870911, fills the whole 29-bit field.
  for (const uint64_t leader : {uint64_t{63}, uint64_t{70}, (uint64_t{1} << 29) - 1}) {
    // A valid following comes first in each round, so there is a leader, a countdown and a second
    // pair to clear.
    Receive(ControlId(23), FollowerFrame(5, true, 1));
    remote.leaderCountdownMs = 80;
    fw.requests.baseRequestAgeMs = 40;
    Receive(ControlId(23), FollowerFrame(leader, true, 2));
    const PrimaryRequest& r = fw.requests.pending.primary;
    EXPECT_EQ(r.mode, kModeDisabledOutput) << leader;
    EXPECT_EQ(r.requestFlags, kRequestPending) << leader;
    EXPECT_EQ(remote.leaderId, 0) << leader;
    EXPECT_EQ(remote.leaderCountdownMs, 0) << leader;
    EXPECT_EQ(remote.followerFlags & (kFollowerOn | kFollowerSecondPair), 0u) << leader;
    // Unlike a refused frame, this one does change the pending request, yet the age runs on from
    // 40 as if no request had arrived.
    EXPECT_EQ(fw.requests.baseRequestAgeMs, 40) << leader;
  }
}

TEST_F(ControlDecoding, TheToneFrameIsNoControlRequest) {
  FirmwareInstance& fw = Device();
  // The id is index 56 for number 63, so it is addressed to this device and is kept from the
  // control decoder by its index, not by its number.
  Receive(0x0204423F, Hex("34 e0 06 00 00 00 00 00"));
  EXPECT_EQ(fw.requests.pending.primary.requestFlags, 0u);
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 65535);
  // A frame of index 56 handed to the decoder itself marks a request but restarts no age.
  EXPECT_EQ(Firmware_DecodeControlFrame(Record(ControlId(56), Hex("34 e0 06 00 00 00 00 00")), 56, false), 0);
  EXPECT_EQ(fw.requests.pending.primary.requestFlags, kRequestPending);
  EXPECT_EQ(fw.requests.pending.primary.mode, 0u);
  EXPECT_EQ(fw.requests.baseRequestAgeMs, 65535);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
