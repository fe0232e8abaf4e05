/*
 * Turns the parameters of one control request into its payload bytes. A public encoder gathers its
 * booleans into Flags and calls a family helper, which converts the numbers through Number, packs
 * them into a 64-bit Word and hands the bytes to Emit for the capacity check and the copy. The
 * Dynamic Glidara controls add three floats after that word. The functions keep no state between
 * calls, so they need no lock and the same arguments give the same bytes. A bit position used here
 * is part of the format the device reads, so moving a field changes the meaning of the frame.
 */
#include "control/encoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "core/convert.h"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane6::controls {
namespace {

using qorv::tarvane::SaturateTrunc;

// ---- Number conversions -------------------------------------------------------------
//
// A parameter becomes a field value in this order: NaN gives 0; otherwise clamp into the
// quantity's range, apply its scaling step, truncate toward zero. Clamping first keeps
// every scaled value inside its field, so the truncation never overflows.

double Clamp(double x, double lo, double hi) { return std::max(lo, std::min(hi, x)); }

// Like the plain truncation (toward zero, saturating at the 32-bit limits, which
// only an unclamped value reaches), but a non-zero value never turns into 0: it becomes +1 or -1, so the
// device still sees which way a tiny demand points.
int32_t ScaleKeepSign(double scaled) {
  // A scaled value of 0.2 truncates to 0 here and is then raised to 1, and -0.2 becomes -1. An
  // exact 0 matches neither test below and stays 0, so a zero demand is still sent as zero.
  const int32_t value = SaturateTrunc<int32_t>(scaled);
  if (value == 0 && scaled > 0) return 1;
  if (value == 0 && scaled < 0) return -1;
  return value;
}

// Truncate is what Number uses unless told otherwise. KeepSign reaches it only through the
// VelocityRules of the two duty-cycle velocity controls.
enum class Rounding { Truncate, KeepSign };

// Scaling steps. Each is written exactly as the devices expect it: the order of the
// operations decides the last bit.
enum class Quantity {
  DutyCycle,              // 1/1024, [-1, 1]
  MaxDutyCycle,           // 1/1024, [0, 1]
  Voltage,                // 0.01 V, [-16, 16]
  TorqueCurrent,          // 0.01 A, [-327, 327]
  TorqueFeedForward,      // 0.2 A, [-327, 327]
  Deadband,               // 1 A, [0, 15]
  Position,               // 1/2048 rotation, [-8192, 8191]
  VelocityTarget,         // 1/2048 rotation per second, [-4096, 4095]
  VelocityFeed,           // 1/16 rotation per second, [-512, 511]
  Acceleration,           // 1/4 rotation per second squared, [-2048, 2047]
  AudioFrequency,         // 1 Hz, [0, 20000]
};

// Clamps, then scales, and leaves the truncation to Number. NaN must be filtered out before the
// call, because Clamp does not pass it through. The upper limits are chosen with the field width
// in mind: a signed field of n bits ends at 2^(n-1) - 1, one step short of its negative end.
double Scale(Quantity quantity, double x) {
  switch (quantity) {
    // Full output of 1.0 gives 1024 and -1.0 gives -1024, well inside the signed 12-bit field that
    // ends at 2047.
    case Quantity::DutyCycle: return Clamp(x, -1.0, 1.0) * 1024.0;
    case Quantity::MaxDutyCycle: return Clamp(x, 0.0, 1.0) * 1024.0;
    // 12 V becomes 1200 and the limit of 16 V becomes 1600, which still fits the signed 12-bit
    // field.
    case Quantity::Voltage: return Clamp(x, -16.0, 16.0) / 0.01;
    // 40 A becomes 4000. The limit of 327 A becomes 32700, just under the 32767 that a signed
    // 16-bit field can hold.
    case Quantity::TorqueCurrent: return Clamp(x, -327.0, 327.0) * 1000.0 / 10.0;
    // The coarser step lets the full current range fit 12 bits: 327 A becomes 1635, where steps of
    // 0.01 A would need 32700. The form of the division matters: 0.6 / 0.2 is just below 3 in
    // double arithmetic and truncates to 2, while 0.6 * 5.0 would give 3.
    case Quantity::TorqueFeedForward: return Clamp(x, -327.0, 327.0) / 0.2;
    case Quantity::Deadband: return Clamp(x, 0.0, 15.0);
    // The lower limit gives -16777216, exactly the smallest signed 25-bit number. The upper limit
    // is 8191 because 8192 * 2048 is 16777216, one too many for the field, and would be read back
    // as the most negative position.
    case Quantity::Position: return Clamp(x, -8192.0, 8191.0) * 2048.0;
    // Uses the same 25-bit width as a position but half its range: 4095 becomes 8386560, and 1
    // rotation per second becomes 2048.
    case Quantity::VelocityTarget: return Clamp(x, -4096.0, 4095.0) * 2048.0;
    // The limits become -8192 and 8176, which fit the signed 14-bit field. A feed of 2 rotations
    // per second becomes 32.
    case Quantity::VelocityFeed: return Clamp(x, -512.0, 511.0) * 16.0;
    // The limits become -8192 and 8188, again within 14 signed bits. An acceleration of 50 becomes
    // 200.
    case Quantity::Acceleration: return Clamp(x, -2048.0, 2047.0) * 4.0;
    case Quantity::AudioFrequency: return Clamp(x, 0.0, 20000.0);
  }
  // Reached only by a value that is not one of the enumerators. A new Quantity needs its own case
  // above, or it is sent as 0.
  return 0.0;
}

// Gives the integer for one field. The caller must place it in a field wide enough for the limits
// of that quantity, since Word cuts off what does not fit without reporting it.
int32_t Number(Quantity quantity, double x, Rounding rounding = Rounding::Truncate) {
  // This test has to come before the clamp. Comparisons with NaN are false, so std::min(hi, x)
  // would return hi, and a NaN duty cycle would go out as 1024, full forward output, instead of 0.
  if (std::isnan(x)) return 0;
  const double scaled = Scale(quantity, x);
  return rounding == Rounding::KeepSign ? ScaleKeepSign(scaled) : SaturateTrunc<int32_t>(scaled);
}

// |x|, with anything not below the cap (NaN included) sent as the cap.
double Magnitude(double x, double cap) {
  // The sign is dropped, so -5 becomes 5. The comparison is written as m < cap so that NaN fails
  // it and takes the cap; the result is therefore a finite number from 0 to the cap, and Number's
  // own NaN test no longer applies to it.
  const double m = std::fabs(x);
  return m < cap ? m : cap;
}

// Out-of-range slots are pulled to the nearest valid one and not refused: -1 becomes 0 and 7
// becomes 2. The two-bit field could hold 3, but this never produces it. In the public encoders a
// parameter named Slot hides this function, so the clamp is applied in the word builders.
int32_t Slot(int32_t slot) { return std::clamp(slot, 0, 2); }

// ---- Payload word -------------------------------------------------------------------

// Bytes 0-7 of a payload as one 64-bit word; bit n is bit (n mod 8) of byte n / 8.
class Word {
 public:
  // Stores the low `width` bits of `value` (two's complement) from bit `lsb` up.
  Word& Field(unsigned lsb, unsigned width, int32_t value) {
    // The width must be from 1 to 32: the value has only 32 bits to give, and a shift by 64 would
    // be undefined. The caller also keeps lsb + width within 64.
    const uint64_t mask = (uint64_t{1} << width) - 1;
    // The mask keeps the sign bits of a negative number out of the fields above: -1 in a 12-bit
    // field at bit 48 sets bits 48 to 59 and no others. The bits are ORed in, so writing one field
    // twice mixes the two values, and fields must not overlap.
    bits_ |= (static_cast<uint64_t>(static_cast<uint32_t>(value)) & mask) << lsb;
    return *this;
  }
  // Can only set a bit. Passing false leaves the bit as it was, so it does not undo an earlier
  // Flag or Field on the same position.
  Word& Flag(unsigned bit, bool on) {
    if (on) bits_ |= uint64_t{1} << bit;
    return *this;
  }
  uint64_t Bits() const { return bits_; }

 private:
  // Starts at zero, so bits that no builder writes are sent as 0.
  uint64_t bits_ = 0;
};

// The five trailing booleans that most controls carry, and where each family puts them.
struct Flags {
  // The encoders fill this struct by position, not by name. All five members are bool, so a
  // changed order here, or swapped arguments there, still compiles and sends the flags on the
  // wrong bits.
  bool neutralOverride;
  bool limitForward;
  bool limitReverse;
  bool ignoreHardwareLimits;
  bool useTimesync;
};

// Holds bit numbers within the word, in the same order as the members of Flags. The blocks below
// are also filled by position.
struct FlagBlock {
  unsigned neutralOverride, limitForward, limitReverse, ignoreHardwareLimits, useTimesync;
};

// Bits 60 to 62 lie directly above the 12-bit output or feed-forward field, which ends at bit 59.
constexpr FlagBlock kBrakeBlock{3, 60, 61, 5, 62};         // duty-cycle and voltage controls
// Differs from the brake block only in the override bit, 2 in place of 3.
constexpr FlagBlock kCoastBlock{2, 60, 61, 5, 62};         // torque-current controls
// The limit and timesync bits follow the deadband field, which ends at bit 41.
constexpr FlagBlock kTorqueCurrentBlock{2, 42, 43, 5, 44};  // TorqueCurrentFOC itself
// The three upper flags sit one bit higher than in the other blocks, because the differential
// position fills bits 36 to 60. That uses the word up to its last bit, 63.
constexpr FlagBlock kDifferentialBlock{3, 61, 62, 5, 63};   // one-frame differential controls

// Writes into the caller's word and returns that same word, so it can be the last step of a
// builder.
Word& PutFlags(Word& word, const FlagBlock& block, const Flags& flags) {
  return word.Flag(block.neutralOverride, flags.neutralOverride)
      .Flag(block.limitForward, flags.limitForward)
      .Flag(block.limitReverse, flags.limitReverse)
      .Flag(block.ignoreHardwareLimits, flags.ignoreHardwareLimits)
      .Flag(block.useTimesync, flags.useTimesync);
}

// ---- Output ----------------------------------------------------------------------------

using Record = std::array<uint8_t, kDynamicGlidaraPayloadLength>;

// Writes the lowest byte first by shifting, so the bytes come out the same whatever the host's
// byte order. Bit 8 lands in byte 1, and a field at bits 48 to 59 fills byte 6 and the low half of
// byte 7. Eight bytes from `at` on must lie inside the record.
void PutWord(Record& record, size_t at, uint64_t bits) {
  for (size_t i = 0; i < 8; ++i) record[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Narrows to single precision and stores the raw bits lowest byte first: 1.0 gives the bytes 00 00
// 80 3F. Four bytes from `at` on must lie inside the record.
void PutFloat(Record& record, size_t at, double value) {
  const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value));
  for (size_t i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Checks the destination before anything is built or written.
StatusCode CheckDestination(const uint8_t* buffer, uint8_t capacity, uint8_t* length, uint8_t needed) {
  // The null test comes first because the capacity branch writes through length. On this failure
  // neither pointer is touched.
  if (buffer == nullptr || length == nullptr) return StatusCode::InvalidParamValue;
  // A buffer that is too small gets no partial payload. The length is set to 0 so that a caller
  // which looks at it alone sees an empty frame.
  if (capacity < needed) {
    *length = 0;
    return StatusCode::CouldNotSerialize;
  }
  return StatusCode::OK;
}

// The common exit of the encoders that succeed. Only the first `size` bytes of the record are
// copied, and size must not exceed the length of the record. The payload length reported to the
// caller is the count that safe_memcpy returns.
StatusCode Emit(uint8_t* buffer, uint8_t capacity, uint8_t* length, const Record& record, uint8_t size) {
  const StatusCode status = CheckDestination(buffer, capacity, length, size);
  if (status != StatusCode::OK) return status;
  *length = static_cast<uint8_t>(qorv::tarvane::string_util::safe_memcpy(buffer, record.data(), size, capacity));
  return StatusCode::OK;
}

// For controls whose payload is a single word. The record is zero-filled and longer than needed,
// and just kControlPayloadLength bytes of it go out.
StatusCode Emit(uint8_t* buffer, uint8_t capacity, uint8_t* length, const Word& word) {
  Record record{};
  PutWord(record, 0, word.Bits());
  return Emit(buffer, capacity, length, record, kControlPayloadLength);
}

// ---- Families ----------------------------------------------------------------------

enum class OutputKind { DutyCycle, Voltage, TorqueCurrent };

// The three kinds share one 12-bit field, so its unit depends on the control: a feed-forward of
// 0.5 is sent as 512 for duty cycle, 50 for voltage and 2 for torque current.
Quantity FeedForwardQuantity(OutputKind kind) {
  switch (kind) {
    case OutputKind::DutyCycle: return Quantity::DutyCycle;
    case OutputKind::Voltage: return Quantity::Voltage;
    case OutputKind::TorqueCurrent: return Quantity::TorqueFeedForward;
  }
  // Not reached for the three kinds above; it gives the function a result on every path.
  return Quantity::DutyCycle;
}

// Duty-cycle and voltage controls carry EnableFOC and the brake block; torque-current
// controls always set bit 8 and carry the coast block.
Word& PutCommutationAndFlags(Word& word, OutputKind kind, bool enableFOC, const Flags& flags) {
  // One test decides both the commutation bit and the flag block, so the two cannot disagree about
  // the kind.
  const bool torque = kind == OutputKind::TorqueCurrent;
  // For torque current the caller's enableFOC has no influence; bit 8 is set even if it is false.
  word.Flag(8, torque || enableFOC);
  return PutFlags(word, torque ? kCoastBlock : kBrakeBlock, flags);
}

// A constantBit of 0 means that no constant bit is wanted, so bit 0 itself cannot be asked for.
// Apart from the constant and timesync bits the payload is zero.
Word NeutralWord(unsigned constantBit, bool useTimesync) {
  Word word;
  if (constantBit != 0) word.Flag(constantBit, true);
  return word.Flag(62, useTimesync);
}

// The output uses the bits where the closed-loop controls put their feed-forward. A duty cycle of
// 0.5 with FOC and no flags gives 512 at bit 48, so byte 1 is 01, byte 7 is 02 and the others are
// 0.
Word OpenLoopWord(Quantity quantity, double output, bool enableFOC, const Flags& flags) {
  Word word;
  word.Field(48, 12, Number(quantity, output)).Flag(8, enableFOC);
  return PutFlags(word, kBrakeBlock, flags);
}

// Position family; `velocityFeed` is the already converted field value of bits 34-47.
Word PositionWord(OutputKind kind, double position, int32_t velocityFeed, bool enableFOC, double feedForward,
                  int32_t slot, const Flags& flags) {
  // The slot takes bits 6 and 7, commutation bit 8, the position bits 9 to 33, the velocity feed
  // bits 34 to 47 and the feed-forward bits 48 to 59. These ranges touch without a gap, so none
  // can be widened without moving its neighbours. A position of 1.5 rotations is stored as 3072.
  Word word;
  word.Field(6, 2, Slot(slot))
      .Field(9, 25, Number(Quantity::Position, position))
      .Field(34, 14, velocityFeed)
      .Field(48, 12, Number(FeedForwardQuantity(kind), feedForward));
  // Comes last only by habit of the builders: bits are ORed in, so the order of the fields does
  // not affect the result.
  return PutCommutationAndFlags(word, kind, enableFOC, flags);
}

// Serves both the position controls and the plain Glidara controls, which pass a velocity of 0.
// The velocity keeps its sign here, unlike in EmitDynamicGlidara.
StatusCode EmitPosition(uint8_t* buffer, uint8_t capacity, uint8_t* length, OutputKind kind, double position,
                        double velocity, bool enableFOC, double feedForward, int32_t slot, const Flags& flags) {
  return Emit(buffer, capacity, length,
              PositionWord(kind, position, Number(Quantity::VelocityFeed, velocity), enableFOC, feedForward,
                           slot, flags));
}

StatusCode EmitDynamicGlidara(uint8_t* buffer, uint8_t capacity, uint8_t* length, OutputKind kind,
                              double position, double velocity, double acceleration, double jerk, bool enableFOC,
                              double feedForward, int32_t slot, const Flags& flags) {
  // The cruise velocity is a size without direction, so -600 is taken as 600. NaN becomes 9999,
  // not 0, because Magnitude runs before Number sees it.
  const double cruise = Magnitude(velocity, 9999.0);
  Record record{};
  // The cruise velocity is sent twice. Its field in the word saturates at 511 rotations per
  // second, so 600 is stored there as 8176, while the float after the word carries the full 600.
  PutWord(record, 0,
          PositionWord(kind, position, Number(Quantity::VelocityFeed, cruise), enableFOC, feedForward, slot, flags)
              .Bits());
  // The floats fill bytes 8 to 11, 12 to 15 and 16 to 19, so the record has to be at least 20
  // bytes long.
  PutFloat(record, 8, cruise);
  // Acceleration and jerk also lose their sign, and NaN or infinity is sent as the cap. Their full
  // values appear only in these floats, not in the word.
  PutFloat(record, 12, Magnitude(acceleration, 9999.0));
  PutFloat(record, 16, Magnitude(jerk, 19999.0));
  // Asks for the longer payload length, so a buffer that is large enough for the single-word
  // controls may still be refused here with CouldNotSerialize.
  return Emit(buffer, capacity, length, record, kDynamicGlidaraPayloadLength);
}

// How a velocity-family encoder converts its three numbers.
struct VelocityRules {
  // KeepSign matters for small demands: a velocity of 0.0001 scales to 0.2048 and is sent as 1,
  // where Truncate sends 0.
  Rounding rounding;          // for all three numbers
  bool accelerationMagnitude;  // Glidara velocity: only the size of the acceleration counts
};

StatusCode EmitVelocity(uint8_t* buffer, uint8_t capacity, uint8_t* length, OutputKind kind, VelocityRules rules,
                        double velocity, double acceleration, bool enableFOC, double feedForward, int32_t slot,
                        const Flags& flags) {
  // Turns -50 into 50, which is stored as 200. The field clamps again at 2047, so a finite value
  // above that ends as 8188 whatever the cap is. NaN also ends as 8188 here, while without this
  // step it is sent as 0.
  if (rules.accelerationMagnitude) acceleration = Magnitude(acceleration, 9999.0);
  Word word;
  // Laid out like the position word, with the target velocity in bits 9 to 33 and the acceleration
  // in bits 34 to 47. The payload does not say which of the two layouts it uses.
  word.Field(6, 2, Slot(slot))
      .Field(9, 25, Number(Quantity::VelocityTarget, velocity, rules.rounding))
      .Field(34, 14, Number(Quantity::Acceleration, acceleration, rules.rounding))
      .Field(48, 12, Number(FeedForwardQuantity(kind), feedForward, rules.rounding));
  return Emit(buffer, capacity, length, PutCommutationAndFlags(word, kind, enableFOC, flags));
}

// The rounding follows the output kind: voltage and torque-current encoders use the truncating
// rules, duty-cycle encoders the sign-keeping ones. The Glidara pair differs from the plain pair
// only in taking the size of the acceleration.
constexpr VelocityRules kPlainVelocity{Rounding::Truncate, false};
constexpr VelocityRules kKeepSignVelocity{Rounding::KeepSign, false};
constexpr VelocityRules kGlidaraVelocity{Rounding::Truncate, true};
constexpr VelocityRules kKeepSignGlidaraVelocity{Rounding::KeepSign, true};

// The checked followers refuse an id above this, while the strict followers are clamped to it.
constexpr int32_t kHighestMasterID = 62;

// Bit 10 marks a strict follower, bit 40 a differential one.
StatusCode EmitFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, uint32_t masterID, bool oppose,
                        bool strict, bool differential) {
  // Does not check the id, so callers bring it into 0 to 62 first. Leader 5 with oppose set gives
  // bit 9 plus 5 at bit 11, which is 0x2A00, so byte 1 is 2A and the rest are 0.
  Word word;
  word.Flag(9, oppose).Flag(10, strict).Field(11, 29, static_cast<int32_t>(masterID)).Flag(40, differential);
  return Emit(buffer, capacity, length, word);
}

// Follower and DifferentialFollower refuse a leader outside 0-62 (negative ones included).
StatusCode EmitCheckedFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t masterID, bool oppose,
                               bool differential) {
  // Checked before the id, so a null or short destination is reported even when the leader is
  // invalid as well. Emit repeats the check later, harmlessly.
  const StatusCode destination = CheckDestination(buffer, capacity, length, kControlPayloadLength);
  if (destination != StatusCode::OK) return destination;
  // The unsigned comparison covers both ends at once: -1 turns into 4294967295 and is refused like
  // 63. On this path the buffer and the length are left as they were, so a caller must go by the
  // status.
  if (static_cast<uint32_t>(masterID) > static_cast<uint32_t>(kHighestMasterID)) {
    return StatusCode::InvalidIDToFollow;
  }
  return EmitFollower(buffer, capacity, length, static_cast<uint32_t>(masterID), oppose, false, differential);
}

StatusCode EmitStrictFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t masterID,
                              bool differential) {
  // Here a bad id is not an error: -3 follows device 0 and 100 follows device 62, and the status
  // is still OK. Callers that need a refusal must test the id themselves.
  const uint32_t clamped = static_cast<uint32_t>(std::clamp(masterID, 0, kHighestMasterID));
  return EmitFollower(buffer, capacity, length, clamped, false, true, differential);
}

// One-frame differential controls; `target` is the converted field value of bits 11-35.
StatusCode EmitDifferential(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t target,
                            double differentialPosition, bool enableFOC, int32_t targetSlot,
                            int32_t differentialSlot, const Flags& flags) {
  // The layout is separate from the other families: a second slot takes bits 8 and 9, which moves
  // EnableFOC to bit 10. The target in bits 11 to 35 has room for the largest value of its four
  // quantities, a position. The differential position, always in rotations, follows in bits 36 to
  // 60; 0.25 is stored as 512.
  Word word;
  word.Field(6, 2, Slot(targetSlot))
      .Field(8, 2, Slot(differentialSlot))
      .Flag(10, enableFOC)
      .Field(11, 25, target)
      .Field(36, 25, Number(Quantity::Position, differentialPosition));
  return Emit(buffer, capacity, length, PutFlags(word, kDifferentialBlock, flags));
}

}  // namespace

// ---- Neutral family ----------------------------------------------------------------

StatusCode EncodeNeutralOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, bool UseTimesync) {
  // Passes 0 for no constant bit, so without timesync the payload is all zeros.
  return Emit(buffer, capacity, length, NeutralWord(0, UseTimesync));
}

StatusCode EncodeCoastOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, bool UseTimesync) {
  // Sets bit 2, so byte 0 is 04. It is the position that the coast block uses for its neutral
  // override.
  return Emit(buffer, capacity, length, NeutralWord(2, UseTimesync));
}

StatusCode EncodeStaticBrake(uint8_t* buffer, uint8_t capacity, uint8_t* length, bool UseTimesync) {
  // Sets bit 3, so byte 0 is 08. It is the position that the brake block uses for its neutral
  // override.
  return Emit(buffer, capacity, length, NeutralWord(3, UseTimesync));
}

// ---- Open loop -----------------------------------------------------------------------

StatusCode EncodeDutyCycleOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Output, bool EnableFOC,
                              bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                              bool IgnoreHardwareLimits, bool UseTimesync) {
  // The braces must follow the member order of Flags.
  const Flags flags{OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                    UseTimesync};
  return Emit(buffer, capacity, length, OpenLoopWord(Quantity::DutyCycle, Output, EnableFOC, flags));
}

StatusCode EncodeVoltageOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Output, bool EnableFOC,
                            bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                            bool IgnoreHardwareLimits, bool UseTimesync) {
  const Flags flags{OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                    UseTimesync};
  // The same word as for a duty cycle, with the output in steps of 0.01 V; the payload does not
  // show which unit was used.
  return Emit(buffer, capacity, length, OpenLoopWord(Quantity::Voltage, Output, EnableFOC, flags));
}

StatusCode EncodeTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Output,
                                  double MaxAbsDutyCycle, double Deadband, bool OverrideCoastDurNeutral,
                                  bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                  bool UseTimesync) {
  // The override parameter is the coast one, and kTorqueCurrentBlock places it at bit 2.
  const Flags flags{OverrideCoastDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                    UseTimesync};
  Word word;
  // This control has its own layout because a current in 0.01 A steps needs 16 bits. An output of
  // 40 A, a duty limit of 1.0 and a deadband of 2.7 A are stored as 4000, 1024 and 2. A NaN duty
  // limit is sent as 0, the tightest limit, not as the full range.
  word.Flag(8, true)
      .Field(10, 16, Number(Quantity::TorqueCurrent, Output))
      .Field(26, 12, Number(Quantity::MaxDutyCycle, MaxAbsDutyCycle))
      .Field(38, 4, Number(Quantity::Deadband, Deadband));
  return Emit(buffer, capacity, length, PutFlags(word, kTorqueCurrentBlock, flags));
}

// ---- Position --------------------------------------------------------------------------

StatusCode EncodePositionDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                   double Velocity, bool EnableFOC, double FeedForward, int32_t Slot,
                                   bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                   bool IgnoreHardwareLimits, bool UseTimesync) {
  return EmitPosition(buffer, capacity, length, OutputKind::DutyCycle, Position, Velocity, EnableFOC, FeedForward,
                      Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

StatusCode EncodePositionVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                 double Velocity, bool EnableFOC, double FeedForward, int32_t Slot,
                                 bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                 bool IgnoreHardwareLimits, bool UseTimesync) {
  // FeedForward is in volts for this variant, because the output kind selects its scaling.
  return EmitPosition(buffer, capacity, length, OutputKind::Voltage, Position, Velocity, EnableFOC, FeedForward,
                      Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

// Has no EnableFOC parameter, since torque current sets that bit regardless. FeedForward is a
// current in amperes, in steps of 0.2 A.
StatusCode EncodePositionTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                          double Velocity, double FeedForward, int32_t Slot,
                                          bool OverrideCoastDurNeutral, bool LimitForwardMotion,
                                          bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync) {
  return EmitPosition(buffer, capacity, length, OutputKind::TorqueCurrent, Position, Velocity, true, FeedForward,
                      Slot,
                      {OverrideCoastDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

// ---- Velocity --------------------------------------------------------------------------

StatusCode EncodeVelocityDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                   double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                   bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                   bool IgnoreHardwareLimits, bool UseTimesync) {
  // Sign-keeping applies to acceleration and feed-forward too: a feed-forward of 0.0005 scales to
  // 0.512 and is sent as 1.
  return EmitVelocity(buffer, capacity, length, OutputKind::DutyCycle, kKeepSignVelocity, Velocity, Acceleration,
                      EnableFOC, FeedForward, Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

StatusCode EncodeVelocityVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                 double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                 bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                 bool IgnoreHardwareLimits, bool UseTimesync) {
  // Uses plain truncation, so a velocity smaller than 1/2048 rotation per second is sent as 0,
  // unlike in the duty-cycle variant.
  return EmitVelocity(buffer, capacity, length, OutputKind::Voltage, kPlainVelocity, Velocity, Acceleration,
                      EnableFOC, FeedForward, Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

StatusCode EncodeVelocityTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                          double Acceleration, double FeedForward, int32_t Slot,
                                          bool OverrideCoastDurNeutral, bool LimitForwardMotion,
                                          bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync) {
  // The true stands for EnableFOC and only fills the parameter; the output kind already forces the
  // bit.
  return EmitVelocity(buffer, capacity, length, OutputKind::TorqueCurrent, kPlainVelocity, Velocity, Acceleration,
                      true, FeedForward, Slot,
                      {OverrideCoastDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

// ---- Glidara ---------------------------------------------------------------------------

StatusCode EncodeGlidaraDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                  bool EnableFOC, double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                  bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                  bool UseTimesync) {
  // The 0.0 leaves the velocity field empty, so the bytes equal those of EncodePositionDutyCycle
  // with a Velocity of 0. The payload alone cannot tell the two controls apart.
  return EmitPosition(buffer, capacity, length, OutputKind::DutyCycle, Position, 0.0, EnableFOC, FeedForward, Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

StatusCode EncodeGlidaraVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                bool EnableFOC, double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                bool UseTimesync) {
  // Gives the bytes of EncodePositionVoltage with a Velocity of 0.
  return EmitPosition(buffer, capacity, length, OutputKind::Voltage, Position, 0.0, EnableFOC, FeedForward, Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

StatusCode EncodeGlidaraTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                         double FeedForward, int32_t Slot, bool OverrideCoastDurNeutral,
                                         bool LimitForwardMotion, bool LimitReverseMotion,
                                         bool IgnoreHardwareLimits, bool UseTimesync) {
  // Gives the bytes of EncodePositionTorqueCurrentFOC with a Velocity of 0.
  return EmitPosition(buffer, capacity, length, OutputKind::TorqueCurrent, Position, 0.0, true, FeedForward, Slot,
                      {OverrideCoastDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

StatusCode EncodeDynamicGlidaraDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                         double Velocity, double Acceleration, double Jerk, bool EnableFOC,
                                         double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                         bool LimitForwardMotion, bool LimitReverseMotion,
                                         bool IgnoreHardwareLimits, bool UseTimesync) {
  // Velocity, Acceleration and Jerk act as limits without direction, so their signs are lost in
  // EmitDynamicGlidara. Position and FeedForward keep theirs.
  return EmitDynamicGlidara(buffer, capacity, length, OutputKind::DutyCycle, Position, Velocity, Acceleration, Jerk,
                            EnableFOC, FeedForward, Slot,
                            {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                             UseTimesync});
}

StatusCode EncodeDynamicGlidaraVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                       double Velocity, double Acceleration, double Jerk, bool EnableFOC,
                                       double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                       bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                       bool UseTimesync) {
  // Only the feed-forward scaling differs from the duty-cycle variant; the three floats are the
  // same.
  return EmitDynamicGlidara(buffer, capacity, length, OutputKind::Voltage, Position, Velocity, Acceleration, Jerk,
                            EnableFOC, FeedForward, Slot,
                            {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                             UseTimesync});
}

StatusCode EncodeDynamicGlidaraTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length,
                                                double Position, double Velocity, double Acceleration, double Jerk,
                                                double FeedForward, int32_t Slot, bool OverrideCoastDurNeutral,
                                                bool LimitForwardMotion, bool LimitReverseMotion,
                                                bool IgnoreHardwareLimits, bool UseTimesync) {
  // The word carries the coast block and a feed-forward in amperes, while the floats stay as in
  // the other two variants.
  return EmitDynamicGlidara(buffer, capacity, length, OutputKind::TorqueCurrent, Position, Velocity, Acceleration,
                            Jerk, true, FeedForward, Slot,
                            {OverrideCoastDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                             UseTimesync});
}

StatusCode EncodeGlidaraVelocityDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                          double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                          bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
                                          bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync) {
  // Combines both rules: an acceleration of -0.1 first becomes 0.1, scales to 0.4 and is then
  // raised to 1, so it is never sent as negative.
  return EmitVelocity(buffer, capacity, length, OutputKind::DutyCycle, kKeepSignGlidaraVelocity, Velocity,
                      Acceleration, EnableFOC, FeedForward, Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

StatusCode EncodeGlidaraVelocityVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                        double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                        bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
                                        bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync) {
  // Truncates after taking the size, so an acceleration of -0.1 is sent as 0 here.
  return EmitVelocity(buffer, capacity, length, OutputKind::Voltage, kGlidaraVelocity, Velocity, Acceleration,
                      EnableFOC, FeedForward, Slot,
                      {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

// EnableFOC is accepted to fit the parameter list but has no effect, because a torque-current
// payload always has bit 8 set.
StatusCode EncodeGlidaraVelocityTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length,
                                                 double Velocity, double Acceleration, bool /*EnableFOC*/,
                                                 double FeedForward, int32_t Slot, bool OverrideCoastDurNeutral,
                                                 bool LimitForwardMotion, bool LimitReverseMotion,
                                                 bool IgnoreHardwareLimits, bool UseTimesync) {
  return EmitVelocity(buffer, capacity, length, OutputKind::TorqueCurrent, kGlidaraVelocity, Velocity,
                      Acceleration, true, FeedForward, Slot,
                      {OverrideCoastDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                       UseTimesync});
}

// ---- Followers -------------------------------------------------------------------------

StatusCode EncodeFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID,
                          bool OpposeMasterDirection) {
  // Can return InvalidIDToFollow, which EncodeStrictFollower does not.
  return EmitCheckedFollower(buffer, capacity, length, MasterID, OpposeMasterDirection, false);
}

StatusCode EncodeStrictFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID) {
  // Takes no direction parameter; the oppose bit is always 0 in a strict follower's payload.
  return EmitStrictFollower(buffer, capacity, length, MasterID, false);
}

StatusCode EncodeDifferentialFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID,
                                      bool OpposeMasterDirection) {
  // Differs from EncodeFollower only in bit 40, which is bit 0 of byte 5.
  return EmitCheckedFollower(buffer, capacity, length, MasterID, OpposeMasterDirection, true);
}

StatusCode EncodeDifferentialStrictFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID) {
  // Sets both the strict bit 10 and the differential bit 40, and clamps the id like
  // EncodeStrictFollower.
  return EmitStrictFollower(buffer, capacity, length, MasterID, true);
}

// ---- Differential ----------------------------------------------------------------------
//
// The duty-cycle and voltage variants of the position, velocity and Glidara controls share
// one payload; the control index carries the output kind. TargetSlot stays 0 in the
// open-loop pair.

StatusCode EncodeDifferentialDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetOutput,
                                       double DifferentialPosition, bool EnableFOC, int32_t DifferentialSlot,
                                       bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
                                       bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync) {
  // The target is converted before the call because EmitDifferential does not know its unit. A
  // TargetOutput of 1.0 is stored as 1024 in the 25-bit field.
  return EmitDifferential(buffer, capacity, length, Number(Quantity::DutyCycle, TargetOutput), DifferentialPosition,
                          EnableFOC, 0, DifferentialSlot,
                          {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                           UseTimesync});
}

StatusCode EncodeDifferentialVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetOutput,
                                     double DifferentialPosition, bool EnableFOC, int32_t DifferentialSlot,
                                     bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                     bool IgnoreHardwareLimits, bool UseTimesync) {
  // A TargetOutput of 12 V is stored as 1200, in the same field that holds 1024 steps for a full
  // duty cycle.
  return EmitDifferential(buffer, capacity, length, Number(Quantity::Voltage, TargetOutput), DifferentialPosition,
                          EnableFOC, 0, DifferentialSlot,
                          {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                           UseTimesync});
}

StatusCode EncodeDifferentialPosition(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetPosition,
                                      double DifferentialPosition, bool EnableFOC, int32_t TargetSlot,
                                      int32_t DifferentialSlot, bool OverrideBrakeDurNeutral,
                                      bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                      bool UseTimesync) {
  // Both positions use the same scale of 2048 steps per rotation and the same limits, each in its
  // own 25-bit field.
  return EmitDifferential(buffer, capacity, length, Number(Quantity::Position, TargetPosition),
                          DifferentialPosition, EnableFOC, TargetSlot, DifferentialSlot,
                          {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                           UseTimesync});
}

StatusCode EncodeDifferentialVelocity(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetVelocity,
                                      double DifferentialPosition, bool EnableFOC, int32_t TargetSlot,
                                      int32_t DifferentialSlot, bool OverrideBrakeDurNeutral,
                                      bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                      bool UseTimesync) {
  // Truncates the target velocity, so 0.0001 rotation per second is sent as 0; the sign-keeping
  // rule of EncodeVelocityDutyCycle is not applied here.
  return EmitDifferential(buffer, capacity, length, Number(Quantity::VelocityTarget, TargetVelocity),
                          DifferentialPosition, EnableFOC, TargetSlot, DifferentialSlot,
                          {OverrideBrakeDurNeutral, LimitForwardMotion, LimitReverseMotion, IgnoreHardwareLimits,
                           UseTimesync});
}

StatusCode EncodeDifferentialGlidara(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetPosition,
                                     double DifferentialPosition, bool EnableFOC, int32_t TargetSlot,
                                     int32_t DifferentialSlot, bool OverrideBrakeDurNeutral,
                                     bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                     bool UseTimesync) {
  // The payload is identical to that of the differential position control, so a change to
  // EncodeDifferentialPosition changes this control as well.
  return EncodeDifferentialPosition(buffer, capacity, length, TargetPosition, DifferentialPosition, EnableFOC,
                                    TargetSlot, DifferentialSlot, OverrideBrakeDurNeutral, LimitForwardMotion,
                                    LimitReverseMotion, IgnoreHardwareLimits, UseTimesync);
}

// ---- Music tone ------------------------------------------------------------------------

StatusCode EncodeMusicTone(uint8_t* buffer, uint8_t capacity, uint8_t* length, double AudioFrequency) {
  Word word;
  // The whole payload is one 16-bit number with no flags. 440.7 Hz is truncated to 440, giving the
  // bytes B8 01, while a negative or NaN frequency gives 0 and 30000 is held at 20000.
  return Emit(buffer, capacity, length, word.Field(0, 16, Number(Quantity::AudioFrequency, AudioFrequency)));
}

}  // namespace qorv::tarvane6::controls
