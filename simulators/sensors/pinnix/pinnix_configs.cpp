// The Pinnix's config and signal ids: their values read from the config
// record and the device model, the rules by which a write goes into the
// record (clamped to what each field holds), the two readout lists and the
// factory default. Values cross as 32 bits: an integer, or a float's bits.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/convert.h"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/pinnix/pinnix_configs.hpp"
#include "simulators/sensors/pinnix/pinnix_device.hpp"
#include "simulators/sensors/sensor_configs.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_storage.hpp"
#include "simulators/sensors/sensor_supply.hpp"

namespace qorv::tarvane::simulators {
namespace {

// The sticky and live bit of the 5 V fault.
constexpr int kFault5VBit = 31;

// The input word holds one 4-bit close state per input from bit 0 up, then the edges per rotation
// from bit 8. That leaves room for the states of inputs 0 and 1 below the edges.
constexpr uint32_t kCloseStateBits = 0xF;
constexpr uint32_t kEdgesShift = 8;
constexpr uint32_t kMaxCloseState = 5;

// The ids 2861, 2865 and 2867 can be read and written one by one but are not in this list.
constexpr uint16_t kConfigReadout[] = {822, 823, 2695, 2696, 2869, 2870, 2708, 2866, 2858, 2859, 2860, 2862, 2863, 2864};
// Ids 830 and 1049 occur twice, so the entries can't serve as unique keys.
constexpr uint16_t kSignalReadout[] = {830,   413,   1049,  829,   830,   1049,  832,   833,   836,   837,   834,  835,
                                       838,   839,   840,   841,   842,   10001, 10002, 10004, 10005, 10007, 10008, 10010,
                                       10011, 10013, 10014, 10118, 10119, 2677,  2678,  2679,  2857,  2694,  2693, 2692,
                                       2685,  2687,  2686,  2688,  2689,  2691,  2690,  2847,  2871,  2872};
// A config id added past the readout's limit stops the build here.
static_assert(std::size(kConfigReadout) <= kSensorConfigReadoutMaxIds);

// Writes through this pointer change the record at once but don't mark it dirty.
// Firmware_DeviceSetConfigValue does that once for the setters below.
uint8_t* Record() { return Pinnix().storage.configRecord; }

uint32_t InputWord() { return ReadLe32(Record() + kPinnixInputWord); }
// Replaces the whole word, so the setters of a single field read it first and put the other fields
// back.
void SetInputWord(uint32_t word) { WriteLe32(Record() + kPinnixInputWord, word); }

int16_t ReadI16(uint32_t offset) { return static_cast<int16_t>(ReadLe16(Record(), offset)); }
void WriteI16(uint32_t offset, int16_t value) { WriteLe16(Record() + offset, static_cast<uint16_t>(value)); }

float ReadFloat(uint32_t offset) { return std::bit_cast<float>(ReadLe32(Record() + offset)); }
void WriteFloat(uint32_t offset, float value) { WriteLe32(Record() + offset, std::bit_cast<uint32_t>(value)); }

uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
float AsFloat(uint32_t value) { return std::bit_cast<float>(value); }

// A float clamped to a range (NaN never comes here: see IsFloatConfig).
float Clamped(float value, float low, float high) { return std::clamp(value, low, high); }

// The config ids whose value is a float.
bool IsFloatConfig(uint16_t id) {
  // Has to list each id whose setter reads the value as a float. An id left out would let a NaN
  // through to std::clamp, which returns it unchanged, and on into the record or the rounding.
  switch (id) {
    case 2858: case 2859: case 2861: case 2862: case 2863: case 2865: case 2867: case 2868: return true;
    default: return false;
  }
}

void SetDirection(uint8_t bit, uint32_t value) {
  uint8_t& directions = Record()[kPinnixDirections];
  // Any value other than 0 sets the bit, and the other direction bits keep their state.
  directions = static_cast<uint8_t>(value != 0 ? directions | bit : directions & ~bit);
}

void SetFloatState(int input, uint32_t value) {
  uint8_t& states = Record()[kPinnixFloatStates];
  const int shift = 2 * input;
  // Two bits per input; higher bits of the value are dropped, so 5 is stored as 1. For input 1,
  // writing 2 over a byte of 0x01 gives 0x09, with input 0 unchanged.
  states = static_cast<uint8_t>((states & ~(0x3 << shift)) | (value & 0x3) << shift);
}

// A close state is taken as a 16-bit signed value, then clamped to 0..5.
void SetCloseState(int input, uint32_t value) {
  // 0xFFFF becomes -1 and is stored as 0, while 9 is stored as 5. Bits above the low 16 have no
  // effect: 0x10003 is stored as 3.
  const auto state = static_cast<uint32_t>(std::clamp<int32_t>(static_cast<int16_t>(value), 0, kMaxCloseState));
  const uint32_t shift = 4 * static_cast<uint32_t>(input);
  SetInputWord((InputWord() & ~(kCloseStateBits << shift)) | state << shift);
}

// Edges per rotation clamped to what the 20-bit field holds (a larger count
// cut to its low 20 bits would read back as an unrelated one).
void SetEdges(uint32_t value) {
  // The value is read as signed, so 0xFFFFFFFF is -1 and is stored as 1. The lower limit is 1
  // because a stored 0 reads back as the default; writing 0 therefore gives one edge, not the
  // default count.
  const auto edges = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int32_t>(value), 1, kPinnixMaxEdges));
  SetInputWord((InputWord() & ~(kPinnixMaxEdges << kEdgesShift)) | edges << kEdgesShift);
}

// An absolute sensor offset in rotations, kept in 1/4096 rotation.
void SetAbsoluteOffset(int pwm, uint32_t value) {
  // The clamp keeps the scaled result within -4096 to 4096, which fits the 16-bit field. An offset
  // of 0.25 is stored as 1024.
  const float rotations = Clamped(AsFloat(value), -1.0f, 1.0f);
  WriteI16(kPinnixAbsoluteOffset + 2 * pwm, SaturateRound<int16_t>(rotations * 4096.0f));
}
float AbsoluteOffsetValue(int pwm) { return static_cast<float>(Pinnix_AbsoluteOffset(pwm)) / 4096.0f; }

// A discontinuity point in rotations, kept as ceil(point x 4096) - 2048
// modulo two rotations.
void SetDiscontinuity(int pwm, uint32_t value) {
  // The mask brings the count into 0 to 8191, negative points included. A point of 0.5 gives c =
  // 2048.
  const int32_t c = SaturateTrunc<int32_t>(std::ceil(AsFloat(value) * 4096.0f)) & 0x1FFF;
  // Counts above 4096 are folded back by one more rotation, so codes run from -2048 to 2048. A
  // point of -0.25 gives c = 7168 and the code 1024, which reads back as 0.75; points 0 and 1 stay
  // distinct.
  WriteI16(kPinnixDiscontinuity + 2 * pwm, static_cast<int16_t>(c <= 4096 ? c - 2048 : c - 6144));
}
float DiscontinuityValue(int pwm) {
  // Undoes the 2048 shift of the setter: the code 0 reads as 0.5, which is also what a zeroed
  // record shows. The mask matters for codes below -2048, which wrap to large positive values.
  return static_cast<float>((Pinnix_DiscontinuityCode(pwm) + 2048) & 0xFFFF) / 4096.0f;
}

// The quadrature count set to a position in rotations.
void SetQuadraturePosition(uint32_t value) {
  // With 1000 edges per rotation, a position of 1.25 gives a count of 1250. The result depends on
  // the edge count at the time of the write; a later change of that config doesn't rescale the raw
  // count here.
  const float edges = static_cast<float>(Pinnix_EdgesPerRotation()) * AsFloat(value);
  Pinnix().inputs.rawQuadratureCount = SaturateTrunc<int32_t>(static_cast<double>(edges));
  // Has to follow the store above, so that it works from the new count.
  Pinnix_RecomputeQuadrature();
}

// Clears the remembered fault in the fault record and leaves the live bit alone, so id 10118 can
// still read 1 after 10119 has gone to 0.
void ClearSticky5V() {
  FirmwareInstance& fw = Pinnix();
  uint8_t* word = fw.storage.faultRecord + kStickyFaultOffset;
  const uint64_t sticky = ReadLe64(word);
  const uint64_t bit = uint64_t{1} << kFault5VBit;
  // With the bit already clear, the fault record is neither written nor marked dirty.
  if ((sticky & bit) == 0) return;
  WriteLe64(word, sticky & ~bit);
  Firmware_MarkDirty(fw.storage.fault);
}

uint32_t Flag(bool set) { return set ? 1 : 0; }
// Keeps the bit pattern of a negative number: -1 crosses as 0xFFFFFFFF.
uint32_t Int(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace

uint32_t Pinnix_CloseState(int input) { return (InputWord() >> (4 * input)) & kCloseStateBits; }

uint32_t Pinnix_EdgesPerRotation() {
  // SetEdges stores at least 1, so a 0 here comes from a record it has not written, such as one
  // just reset to factory default.
  const uint32_t edges = (InputWord() >> kEdgesShift) & kPinnixMaxEdges;
  return edges == 0 ? kPinnixDefaultEdges : edges;
}

bool Pinnix_Inverted(uint8_t directionBit) { return (Record()[kPinnixDirections] & directionBit) != 0; }
int16_t Pinnix_AbsoluteOffset(int pwm) { return ReadI16(kPinnixAbsoluteOffset + 2 * pwm); }
int16_t Pinnix_DiscontinuityCode(int pwm) { return ReadI16(kPinnixDiscontinuity + 2 * pwm); }

// Both lists are constants with static lifetime, so the spans stay valid for the whole run.
std::span<const uint16_t> Firmware_ConfigReadoutIds() { return kConfigReadout; }
std::span<const uint16_t> Firmware_SignalReadoutIds() { return kSignalReadout; }

// An id without a case returns false and leaves the value untouched. Ids 2868, 1015 and 10120 have
// a case for writing but none here.
bool Firmware_DeviceConfigValue(uint16_t id, uint32_t& value) {
  const PinnixInstance& fw = Pinnix();
  const PinnixInputs& in = fw.inputs;
  const uint8_t* record = fw.storage.configRecord;
  const uint64_t sticky = ReadLe64(fw.storage.faultRecord + kStickyFaultOffset);
  switch (id) {
    case 822: value = ReadLe32(record + kPinnixCustomParam0); return true;
    case 823: value = ReadLe32(record + kPinnixCustomParam1); return true;
    case 2695: value = record[kPinnixFloatStates] & 0x3; return true;
    case 2696: value = (record[kPinnixFloatStates] >> 2) & 0x3; return true;
    case 2869: value = Pinnix_CloseState(kPinnixS1); return true;
    case 2870: value = Pinnix_CloseState(kPinnixS2); return true;
    case 2708: value = Pinnix_EdgesPerRotation(); return true;
    case 2866: value = Flag(Pinnix_Inverted(kPinnixQuadratureInverted)); return true;
    case 2860: value = Flag(Pinnix_Inverted(kPinnixPwmInverted[kPinnixPwm1])); return true;
    case 2864: value = Flag(Pinnix_Inverted(kPinnixPwmInverted[kPinnixPwm2])); return true;
    case 2858: value = Bits(AbsoluteOffsetValue(kPinnixPwm1)); return true;
    case 2862: value = Bits(AbsoluteOffsetValue(kPinnixPwm2)); return true;
    case 2859: value = Bits(DiscontinuityValue(kPinnixPwm1)); return true;
    case 2863: value = Bits(DiscontinuityValue(kPinnixPwm2)); return true;
    case 2861: value = Bits(ReadFloat(kPinnixFloat2861)); return true;
    case 2865: value = Bits(ReadFloat(kPinnixFloat2865)); return true;
    case 2867: value = Bits(ReadFloat(kPinnixFloat2867)); return true;
    case 2677: value = Int(in.state[kPinnixS1]); return true;
    case 2678: value = Int(in.state[kPinnixS2]); return true;
    case 2679: value = Int(Pinnix_QuadraturePosition()); return true;
    case 2857: value = Int(Pinnix_QuadratureVelocity()); return true;
    case 2685: value = Pinnix_RiseToRiseField(in.pwm[kPinnixPwm1].riseToRiseUs); return true;
    case 2689: value = Pinnix_RiseToRiseField(in.pwm[kPinnixPwm2].riseToRiseUs); return true;
    case 2686: value = Int(Pinnix_PwmPosition(kPinnixPwm1)); return true;
    case 2690: value = Int(Pinnix_PwmPosition(kPinnixPwm2)); return true;
    case 2688: value = Int(Pinnix_PwmVelocity(kPinnixPwm1)); return true;
    case 2847: value = Int(Pinnix_PwmVelocity(kPinnixPwm2)); return true;
    case 2692: value = in.overcurrent != 0 ? 1 : 0; return true;
    case 2693: value = Firmware_SupplyVoltageCode(in.supplyVoltage); return true;
    // Halves the stored current and drops the remainder: 501 reads as 250.
    case 2694: value = in.outputCurrentMa >> 1; return true;
    case 2871: value = Flag(Pinnix_InputClosed(kPinnixS1)); return true;
    case 2872: value = Flag(Pinnix_InputClosed(kPinnixS2)); return true;
    // The live bit comes from the runtime, the sticky one below from the fault record.
    case 10118: value = Flag(((fw.runtime.liveFaults >> kFault5VBit) & 1) != 0); return true;
    case 10119: value = Flag(((sticky >> kFault5VBit) & 1) != 0); return true;
    default: return false;
  }
}

bool Firmware_DeviceSetConfigValue(uint16_t id, uint32_t value, uint8_t& result) {
  result = 0;
  uint8_t* record = Record();
  // A NaN is no value for a float config: its field (or the quadrature count)
  // keeps what it holds, and the write still succeeds.
  const bool noValue = IsFloatConfig(id) && std::isnan(AsFloat(value));
  // A NaN for a float config takes the path of id 0: nothing is stored, yet the call goes on to
  // mark the config dirty and return true. Id 0 itself is accepted in the same way.
  switch (noValue ? 0 : id) {
    case 0: break;
    case 822: WriteLe32(record + kPinnixCustomParam0, value); break;
    case 823: WriteLe32(record + kPinnixCustomParam1, value); break;
    case 2695: SetFloatState(kPinnixS1, value); break;
    case 2696: SetFloatState(kPinnixS2, value); break;
    case 2869: SetCloseState(kPinnixS1, value); break;
    case 2870: SetCloseState(kPinnixS2, value); break;
    case 2708: SetEdges(value); break;
    case 2866: SetDirection(kPinnixQuadratureInverted, value); break;
    case 2860: SetDirection(kPinnixPwmInverted[kPinnixPwm1], value); break;
    case 2864: SetDirection(kPinnixPwmInverted[kPinnixPwm2], value); break;
    case 2858: SetAbsoluteOffset(kPinnixPwm1, value); break;
    case 2862: SetAbsoluteOffset(kPinnixPwm2, value); break;
    case 2859: SetDiscontinuity(kPinnixPwm1, value); break;
    case 2863: SetDiscontinuity(kPinnixPwm2, value); break;
    // Limited to 0 to 1 and stored as a float's bits, without the 1/4096 steps of the offsets.
    case 2861: WriteFloat(kPinnixFloat2861, Clamped(AsFloat(value), 0.0f, 1.0f)); break;
    case 2865: WriteFloat(kPinnixFloat2865, Clamped(AsFloat(value), 0.0f, 1.0f)); break;
    case 2867: WriteFloat(kPinnixFloat2867, Clamped(AsFloat(value), 0.0f, 1.0f)); break;
    // Changes the device's inputs, not the config record.
    case 2868: SetQuadraturePosition(value); break;
    // The one case that can set a result other than 0.
    case 1015: result = Firmware_SetStatusPeriodConfig(value); break;
    case 10120: ClearSticky5V(); break;
    // Leaves before the dirty mark, so an unknown id has no effect on the record.
    default: return false;
  }
  // Reached by every accepted id, including those that store nothing in the config record, such as
  // 2868 and 10120.
  Firmware_MarkDirty(Pinnix().storage.config);
  return true;
}

void Firmware_DeviceFactoryDefault() {
  FirmwareInstance& fw = Pinnix();
  // Must be read before the memset, which clears this byte too.
  const uint8_t keep = fw.storage.configRecord[kPinnixKeepByte] & kPinnixKeepBit;
  // Zero is a meaningful state for the fields: edges per rotation then read as their default, and
  // both discontinuity points as 0.5. The fault record and the device inputs are not touched.
  std::memset(fw.storage.configRecord, 0, kSensor.config.bytes);
  fw.storage.configRecord[kPinnixKeepByte] = keep;
  Firmware_MarkDirty(fw.storage.config);
}

}  // namespace qorv::tarvane::simulators
