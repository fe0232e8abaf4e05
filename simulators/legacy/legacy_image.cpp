/*
 * Converts the configuration record of CurrentDevice to the fixed word image and back. Two tables
 * pair image offsets with parameter numbers, and both directions walk them, so a setting added
 * there is built and applied alike. The remaining words are packed and unpacked by hand because
 * they share record words or are stored in another form. Applying overwrites the record in place
 * and in a set order, with the raw fields before most of the parameters.
 */
#include "simulators/legacy/legacy_image.hpp"

#include <iterator>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

// A word that is a parameter's value on build and its value on apply.
struct ParamWord {
  // A byte offset into the image, not a word index: word 15 is at 60.
  uint16_t offset;
  uint16_t number;
  uint8_t ordinal;
};

// Words 60 to 132.
constexpr ParamWord kOutputAndSensorWords[] = {
    {60, 351, 0},  {64, 330, 0},  {68, 330, 1},  {72, 339, 0},  {76, 339, 1},  {80, 421, 0},
    {84, 421, 1},  {88, 424, 0},  {92, 424, 1},  {96, 335, 0},  {100, 335, 1}, {104, 335, 2},
    {108, 335, 3}, {112, 362, 0}, {116, 361, 0}, {120, 360, 0}, {124, 301, 0}, {128, 302, 0},
    {132, 303, 0},
};
// Words 284 to 352; word 316 is set through parameter 332 but built from the flag word.
constexpr ParamWord kLaterWords[] = {
    {284, 334, 0}, {288, 334, 1}, {292, 333, 0}, {296, 333, 1}, {300, 411, 0}, {304, 410, 0},
    {308, 120, 0}, {312, 121, 0}, {316, 332, 0}, {320, 336, 0}, {324, 320, 0}, {328, 321, 0},
    {332, 322, 0}, {336, 423, 0}, {340, 425, 0}, {344, 430, 0}, {348, 431, 0}, {352, 412, 0},
};
// Building stores the masked flag here, so a set flag reads as the bit's own value and not
// necessarily as 1.
constexpr size_t kFeedbackNotContinuousWord = 316;

constexpr size_t kSlotBlocks = 136;
constexpr size_t kSlotBlockBytes = 36;
constexpr size_t kAuxPolarityWord = 280;
// Both asserts tie the layout together: four slots of 36 bytes from 136 end at 280, and the last
// table entry at 352 ends at 356. A new slot field or word has to move everything behind it.
static_assert(kSlotBlocks + kSlotCount * kSlotBlockBytes == kAuxPolarityWord);
static_assert(kLaterWords[std::size(kLaterWords) - 1].offset + 4 == kConfigImageBytes);

// A slot block: the record fields, then parameters 317 and 338.
constexpr size_t kSlotRecordFields[] = {kSlotKP, kSlotKI, kSlotKD, kSlotKF, kSlotIZone, kSlotAllowableError,
                                        kSlotMaxIntegral};
// The seven record fields take bytes 0 to 27 of the block, one word each, so their order in the
// array above is part of the image format.
constexpr size_t kSlotPeakOutputWord = 28;
constexpr size_t kSlotLoopPeriodWord = 32;

// Slot 2 with word 28 gives 136 + 72 + 28 = 236.
size_t SlotWord(int slot, size_t word) { return kSlotBlocks + kSlotBlockBytes * slot + word; }
// These two fields have 16 bits in the record but a full word in the image. Building extends them
// with zeros and applying keeps the low 16 bits, so 70000 would be stored as 4464.
bool IsShortField(size_t field) { return field == kSlotIZone || field == kSlotAllowableError; }

int32_t Bit(uint32_t word, uint32_t bit) { return (word & bit) != 0 ? 1 : 0; }

}  // namespace

// The offset is not checked; it must leave four bytes inside the image, so 352 is the last valid
// one.
int32_t LegacyConfigImage::Word(size_t offset) const { return static_cast<int32_t>(ReadLe32(bytes + offset)); }
void LegacyConfigImage::SetWord(size_t offset, int32_t value) {
  WriteLe32(bytes + offset, static_cast<uint32_t>(value));
}

void BuildConfigImage(LegacyConfigImage& image) {
  const LegacyDeviceState& d = *CurrentDevice();
  const LegacyConfigRecord& r = d.config;
  const uint32_t flags = RecordU32(r, kRecordConfigFlags);
  const uint32_t limits = RecordU32(r, kRecordLimitWord);
  image.SetWord(kImageNeutralMode, d.identity.neutralModeWord == kNeutralBrake ? 1 : 0);
  // The two limits' normal states are nibbles of one record word, bits 8 to 11 and bits 12 to 15.
  image.SetWord(8, static_cast<int32_t>((limits >> 8) & 0xF));
  image.SetWord(12, static_cast<int32_t>((limits >> 12) & 0xF));
  image.SetWord(16, static_cast<int32_t>(RecordU32(r, kRecordSoftLimitForward)));
  image.SetWord(20, static_cast<int32_t>(RecordU32(r, kRecordSoftLimitReverse)));
  image.SetWord(24, Bit(flags, kFlagForwardSoftLimit));
  image.SetWord(28, Bit(flags, kFlagReverseSoftLimit));
  image.SetWord(32, ConfigParamValue(305, 0));
  image.SetWord(36, ConfigParamValue(306, 0));
  image.SetWord(40, ConfigParamValue(307, 0));
  image.SetWord(44, ConfigParamValue(308, 0));
  image.SetWord(48, RecordU16(r, kRecordVoltageCompSaturation));
  image.SetWord(52, ConfigParamValue(325, 0));
  image.SetWord(56, ConfigParamValue(326, 0));
  for (const ParamWord& w : kOutputAndSensorWords) image.SetWord(w.offset, ConfigParamValue(w.number, w.ordinal));
  for (int s = 0; s < kSlotCount; ++s) {
    for (size_t i = 0; i < std::size(kSlotRecordFields); ++i) {
      const size_t field = SlotField(s, kSlotRecordFields[i]);
      const uint32_t value = IsShortField(kSlotRecordFields[i]) ? RecordU16(r, field) : RecordU32(r, field);
      image.SetWord(SlotWord(s, 4 * i), static_cast<int32_t>(value));
    }
    image.SetWord(SlotWord(s, kSlotPeakOutputWord), ConfigParamValue(317, static_cast<uint8_t>(s)));
    image.SetWord(SlotWord(s, kSlotLoopPeriodWord), ConfigParamValue(338, static_cast<uint8_t>(s)));
  }
  image.SetWord(kAuxPolarityWord, (r.bytes[kRecordLoopOptions] & kOptionAuxPolarity) != 0 ? 1 : 0);
  for (const ParamWord& w : kLaterWords) {
    image.SetWord(w.offset, w.offset == kFeedbackNotContinuousWord
                                ? static_cast<int32_t>(flags & kFlagFeedbackNotContinuous)
                                : ConfigParamValue(w.number, w.ordinal));
  }
}

void ApplyConfigImage(const LegacyConfigImage& image) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyConfigRecord& r = d.config;
  // Reads words as unsigned, so that the masks, shifts and additions below are well defined for
  // negative settings as well.
  const auto u = [&](size_t offset) { return static_cast<uint32_t>(image.Word(offset)); };
  // The slots' gains, I zones, allowable errors and integral limits.
  for (int s = 0; s < kSlotCount; ++s) {
    for (size_t i = 0; i < std::size(kSlotRecordFields); ++i) {
      const size_t field = SlotField(s, kSlotRecordFields[i]);
      const uint32_t value = u(SlotWord(s, 4 * i));
      if (IsShortField(kSlotRecordFields[i])) {
        SetRecordU16(r, field, static_cast<uint16_t>(value));
      } else {
        SetRecordU32(r, field, value);
      }
    }
  }
  // The limits' normal states, the soft limits.
  uint32_t limits = RecordU32(r, kRecordLimitWord) & ~0xFF00u;
  // Just the low nibble of each word is taken, so an oversized value can't spill into the
  // neighbouring field; the other bits of the limit word are kept.
  limits |= (u(8) & 0xF) << 8 | (u(12) & 0xF) << 12;
  SetRecordU32(r, kRecordLimitWord, limits);
  SetRecordU32(r, kRecordSoftLimitForward, u(16));
  SetRecordU32(r, kRecordSoftLimitReverse, u(20));
  uint32_t flags = RecordU32(r, kRecordConfigFlags) & ~(kFlagForwardSoftLimit | kFlagReverseSoftLimit);
  // Any non-zero word turns the flag on, and the unrelated flags of the word stay as they were.
  if (u(24) != 0) flags |= kFlagForwardSoftLimit;
  if (u(28) != 0) flags |= kFlagReverseSoftLimit;
  SetRecordU32(r, kRecordConfigFlags, flags);
  // The forward outputs as one write of the output word, keeping its deadband byte.
  const uint32_t outputs = (RecordU32(r, kRecordOutputWord) & 0xFF) | ((u(32) + 1) & 0xFFF) << 8 | (u(36) & 0xFFF) << 20;
  // The forward peak is stored plus one, in bits 8 to 19, so that a field of 0 can mean "not set".
  // An image value of 1023 is stored as 1024, and ApplyOutput subtracts the one again. The nominal
  // output takes bits 20 to 31 unchanged.
  SetRecordU32(r, kRecordOutputWord, outputs);
  // The reverse peak is moved away from zero in the same way: -1023 is stored as -1024, and a
  // stored 0 leaves full reverse output.
  SetRecordU16(r, kRecordPeakReverse, static_cast<uint16_t>(u(40) - 1));
  SetRecordU16(r, kRecordNominalReverse, static_cast<uint16_t>(u(44)));
  SetRecordU16(r, kRecordVoltageCompSaturation, static_cast<uint16_t>(u(48)));
  // The window after the period, so that an image restores its own window.
  SetVelocityMeasPeriod(u(52));
  SetVelocityMeasWindow(u(56));
  for (const ParamWord& w : kOutputAndSensorWords) ConfigParamSetValue(image.Word(w.offset), w.number, w.ordinal);
  for (int s = 0; s < kSlotCount; ++s) {
    const auto ordinal = static_cast<uint8_t>(s);
    ConfigParamSetValue(image.Word(SlotWord(s, kSlotPeakOutputWord)), 317, ordinal);
    ConfigParamSetValue(image.Word(SlotWord(s, kSlotLoopPeriodWord)), 338, ordinal);
  }
  uint8_t& options = r.bytes[kRecordLoopOptions];
  options = static_cast<uint8_t>(u(kAuxPolarityWord) != 0 ? options | kOptionAuxPolarity
                                                          : options & ~kOptionAuxPolarity);
  // Word 316 needs no exception here, since parameter 332 takes the value and sets the flag from
  // it.
  for (const ParamWord& w : kLaterWords) ConfigParamSetValue(image.Word(w.offset), w.number, w.ordinal);
  d.savesSinceBoot = 0;
}

}  // namespace qorv::tarvane::simulators::legacy
