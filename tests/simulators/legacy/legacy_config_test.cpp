// The configuration record read and written by parameter number, the
// configuration image built and applied through it, and the parameter frames
// that reach it from the bus.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_control_frames.hpp"
#include "simulators/legacy/legacy_flash.hpp"
#include "simulators/legacy/legacy_image.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

// Checks that a setting keeps its meaning whether it arrives through a direct parameter call, an
// image word or a bus frame, by comparing what is read back with the bits held in the record of
// one freshly booted device. The fixture's helpers select that device as the current one before
// they call the firmware functions, which take no device argument. An all-zero record stands for
// the defaults, so many fields are stored shifted by one or marked to tell a set value from an
// unset one. Tests of the image compare two built images, while tests of bus frames step the
// device and look at the replies.
constexpr int32_t kUntouched = -777;

// Each test gets its own boot of device 5, so a test may damage the record or the status words
// freely. The const helpers still change the device, because only the pointer is const in them.
class Config : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
  }

  // Packs the 12-bit number and the 4-bit ordinal into the first two bytes and the value
  // big-endian into the next four: 303 is 0x12F, so with ordinal 0 it gives 0x12, 0xF0. An ordinal
  // above 15 would spill into the number's bits.
  static std::array<uint8_t, 8> Request(uint16_t number, uint8_t ordinal, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(number >> 4),
            static_cast<uint8_t>((number & 0xF) << 4 | ordinal),
            static_cast<uint8_t>(v >> 24),
            static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v),
            0x5A,
            0x6B};
  }
  // The result is preset to kUntouched, so a number or ordinal that the firmware does not answer
  // shows up as -777 rather than as a plausible 0.
  int32_t Get(uint16_t number, uint8_t ordinal = 0) const {
    SetCurrentDevice(d_);
    int32_t out = kUntouched;
    ConfigParamGet(Request(number, ordinal, 0).data(), out);
    return out;
  }
  void Put(uint16_t number, uint8_t ordinal, int32_t value) const {
    SetCurrentDevice(d_);
    ConfigParamSet(Request(number, ordinal, value).data());
  }
  // Cuts a field out of the 32-bit word at the offset, bypassing the conversions that Get goes
  // through. The arithmetic is 64 bits wide because a field of 32 bits needs a shift by 32 to form
  // its mask, which is undefined on a 32-bit type.
  uint32_t Stored(size_t offset, int first, int width) const {
    const uint64_t word = RecordU32(d_->config, offset);
    return static_cast<uint32_t>((word >> first) & ((uint64_t{1} << width) - 1));
  }
  // The image starts zeroed and gets its format word before the build call, which fills in the
  // rest from the current device.
  LegacyConfigImage Build() const {
    SetCurrentDevice(d_);
    LegacyConfigImage image{};
    image.SetWord(kImageFormatWord, kConfigImageFormat);
    BuildConfigImage(image);
    return image;
  }
  void Apply(const LegacyConfigImage& image) const {
    SetCurrentDevice(d_);
    ApplyConfigImage(image);
  }
  // Returns only the record to its defaults; device state outside it, such as the selected slots
  // and the save counters, stays as it is.
  void FreshRecord() const { std::memset(d_->config.bytes, 0, sizeof d_->config.bytes); }

  // Points at the device that Boot returned; the fixture does not own it.
  LegacyDeviceState* d_ = nullptr;
};

// ---- Parameters ----

TEST_F(Config, AFreshDeviceReadsEveryDefault) {
  struct Case {
    uint16_t number;
    uint8_t ordinal;
    int32_t reads;
  };
  const Case cases[] = {
      {301, 0, 0},     {302, 0, 0},     {303, 0, 41},  {305, 0, 1023},  {306, 0, 0},   {307, 0, -1023},
      {308, 0, 0},     {317, 0, 1023},  {317, 3, 1023}, {325, 0, 100},  {326, 0, 64},  {338, 1, 1},
      {339, 0, 65536}, {339, 1, 65536}, {351, 0, 32},   {360, 0, 1},    {361, 0, 1},   {362, 0, 1},
      {430, 0, 1},     {431, 0, 1},     {310, 2, 0},    {332, 0, 0},    {412, 0, 0},   {501, 0, 0},
      {502, 0, 0},
  };
  // The record must be all zero here, which proves that the values below come from the read
  // conversions and not from defaults written at boot.
  EXPECT_TRUE(std::all_of(std::begin(d_->config.bytes), std::end(d_->config.bytes), [](uint8_t b) { return b == 0; }));
  for (const Case& c : cases) EXPECT_EQ(Get(c.number, c.ordinal), c.reads) << c.number << "/" << int{c.ordinal};
}

// Each row checks both sides of a conversion, the value read and the raw bits. Deadband is stored
// plus one, so 0 becomes 1, and 255 becomes 256, wraps to 0 in 8 bits and reads as the default 41.
// Some limits act on the write, as loop period 100 is stored as 63 and reads 64; others act on the
// read, as peak reverse 300 is stored as 299 yet reads 0.
TEST_F(Config, SettingsAreConvertedAndLimitedAsStored) {
  struct Case {
    const char* what;
    uint16_t number;
    uint8_t ordinal;
    std::vector<int32_t> values;  // set in order on a fresh record
    uint16_t readNumber;
    int32_t reads;
    size_t offset;  // the stored field: its word's offset, first bit and width
    int first, width;
    uint32_t stored;
  };
  // The voltage filter goes down to a power of two, so 100 becomes 64 and 200 becomes 128. A
  // coefficient of 65536 does not fit 16 bits and is stored as 0, which is also its default.
  // Setting the velocity period to 10 on a fresh record also puts a 1 in the byte after it, and
  // the window then reads 1 instead of its default 64.
  const Case cases[] = {
      {"deadband 0", 303, 0, {0}, 303, 0, kRecordOutputWord, 0, 8, 1},
      {"deadband 255 wraps", 303, 0, {255}, 303, 41, kRecordOutputWord, 0, 8, 0},
      {"peak forward 500", 305, 0, {500}, 305, 500, kRecordOutputWord, 8, 12, 501},
      {"peak forward 4095", 305, 0, {4095}, 305, 1023, kRecordOutputWord, 8, 12, 0},
      {"loop period 100", 338, 2, {100}, 338, 64, SlotField(2, kSlotLoopWord), 16, 6, 63},
      {"loop period 0", 338, 2, {0}, 338, 1, SlotField(2, kSlotLoopWord), 16, 6, 0},
      {"loop period 1", 338, 2, {1}, 338, 1, SlotField(2, kSlotLoopWord), 16, 6, 0},
      {"loop period negative", 338, 2, {-5}, 338, 64, SlotField(2, kSlotLoopWord), 16, 6, 63},
      {"voltage filter 100", 351, 0, {100}, 351, 64, kRecordVoltageFilter, 0, 8, 64},
      {"voltage filter 200", 351, 0, {200}, 351, 128, kRecordVoltageFilter, 0, 8, 128},
      {"voltage filter 0", 351, 0, {0}, 351, 1, kRecordVoltageFilter, 0, 8, 1},
      {"velocity period 10", 325, 0, {10}, 326, 1, kRecordVelocityPeriod, 0, 16, 10 | 1 << 8},
      {"velocity window default", 326, 0, {0}, 326, 64, kRecordVelocityWindow, 0, 8, 64},
      {"velocity period beyond 255", 325, 0, {-1}, 325, 255, kRecordVelocityPeriod, 0, 16, 255 | 1 << 8},
      {"velocity window limited", 326, 0, {1000}, 326, 64, kRecordVelocityWindow, 0, 8, 64},
      {"coefficient 65536", 339, 0, {65536}, 339, 65536, kRecordSensorCoefficients, 0, 16, 0},
      {"coefficient beyond", 339, 1, {70000}, 339, 65536, kRecordSensorCoefficients + 2, 0, 16, 0},
      {"coefficient half", 339, 1, {32768}, 339, 32768, kRecordSensorCoefficients + 2, 0, 16, 32768},
      {"slot 7 is slot 3", 310, 7, {1234}, 310, 1234, SlotField(3, kSlotKP), 0, 32, 1234},
      {"slot peak output", 317, 1, {500}, 317, 500, SlotField(1, kSlotLoopWord), 22, 10, 501},
      {"peak reverse", 307, 0, {-500}, 307, -500, kRecordPeakReverse, 0, 16, static_cast<uint16_t>(-501)},
      {"peak reverse positive", 307, 0, {300}, 307, 0, kRecordPeakReverse, 0, 16, 299},
      {"nominal forward negative", 306, 0, {0xFFFF}, 306, 0, kRecordOutputWord, 20, 12, 0xFFF},
      {"curve strength above", 412, 0, {100}, 412, 8, kRecordCurveStrength, 0, 8, 8},
      {"curve strength below", 412, 0, {-3}, 412, 0, kRecordCurveStrength, 0, 8, 0},
      {"pulse edges", 430, 0, {256}, 430, 256, kRecordPulseEdges, 0, 8, 255},
      {"free value, other ordinal", 380, 9, {-2}, 380, -2, kRecordFreeValueOther, 0, 32, 0xFFFFFFFE},
      {"derivative mode", 122, 0, {7}, 122, 1, kRecordLoopOptions, 4, 2, 1},
      {"feedback not continuous", 332, 3, {2}, 332, 1, kRecordConfigFlags, 13, 1, 1},
      {"alias of 322", 100, 0, {1}, 322, 1, kRecordConfigFlags, 5, 1, 1},
      {"sum term 1", 335, 1, {0x1F}, 335, 0xF, kRecordSensorWord, 12, 4, EncodeSensorKind(0xF)},
      {"reverse limit source", 421, 1, {3}, 421, 3, kRecordLimitWord, 4, 4, 3},
      {"aux polarity", 337, 1, {3}, 337, 1, kRecordLoopOptions, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRecord();
    for (const int32_t v : c.values) Put(c.number, c.ordinal, v);
    // The row's ordinal serves for the read as well as the write, also where the two numbers
    // differ, as with 100 read back through 322.
    EXPECT_EQ(Get(c.readNumber, c.ordinal), c.reads);
    EXPECT_EQ(Stored(c.offset, c.first, c.width), c.stored);
  }
  // A longer period limits the window to 169 - period, a power of two.
  FreshRecord();
  Put(326, 0, 64);
  // Period 150 leaves 169 - 150 = 19, and the power of two below it is 16, so the stored 64 is cut
  // without a write to the window. The later request for 32 meets the same limit, and period 255
  // leaves less than nothing, where the window stops at 1.
  Put(325, 0, 150);
  EXPECT_EQ(Get(326), 16);
  Put(326, 0, 32);
  EXPECT_EQ(Get(326), 16);
  Put(325, 0, 255);
  EXPECT_EQ(Get(326), 1);
  // A slot parameter above 3 reads slot 3 too.
  FreshRecord();
  Put(311, 3, 99);
  EXPECT_EQ(Get(311, 12), 99);
  // Any ordinal other than 0 reads the reverse limit source.
  Put(421, 1, 5);
  EXPECT_EQ(Get(421, 6), 5);
}

TEST_F(Config, NumbersAndOrdinalsWithoutARowChangeNothing) {
  Put(301, 0, 17);
  Put(333, 1, 4);
  // Setting every bit of this byte lets the comparison catch a stray write that clears bits, such
  // as one through 337, and not only one that sets them.
  d_->config.bytes[kRecordLoopOptions] = 0xFF;
  uint8_t before[kConfigRecordBytes];
  std::memcpy(before, d_->config.bytes, sizeof before);
  const uint16_t unknown[] = {0, 1, 91, 200, 304, 309, 390, 499, 555, 999, 4095};
  for (const uint16_t number : unknown) {
    EXPECT_EQ(Get(number, 0), kUntouched) << number;
    Put(number, 0, 12345);
  }
  Put(501, 0, 7);  // read only
  Put(502, 0, 7);
  struct Ordinal {
    uint16_t number;
    uint8_t ordinal;
  };
  const Ordinal noRow[] = {{330, 2}, {333, 2}, {334, 15}, {335, 4}, {337, 0}, {337, 2},
                           {339, 2}, {422, 2}, {424, 3}};
  for (const Ordinal& o : noRow) {
    EXPECT_EQ(Get(o.number, o.ordinal), kUntouched) << o.number << "/" << int{o.ordinal};
    Put(o.number, o.ordinal, 0x12345678);
  }
  Put(421, 2, 9);  // reads with any ordinal, but is set with 0 and 1 only
  // None of these values may start the factory default, negative ones and ones wider than 16 bits
  // included. The record must match the snapshot and the pending flag must stay clear.
  for (const int32_t key : {0, 1, 0xA5A4, 0xA5A5 + 0x10000, -1}) Put(kParamFactoryDefault, 0, key);
  EXPECT_EQ(std::memcmp(before, d_->config.bytes, sizeof before), 0);
  EXPECT_EQ(d_->configStatus & kConfigFactoryDefaultPending, 0u);
  // The factory default can be written but not read, so the preset result survives.
  EXPECT_EQ(Get(kParamFactoryDefault), kUntouched);
}

TEST_F(Config, FactoryDefaultZeroesTheRecordButOneBit) {
  Put(301, 0, 17);
  Put(410, 0, 5000);
  Put(310, 3, 42);
  // The page tag is filled in too, because the reset must wipe it along with the settings. In the
  // options byte set next, one bit out of three is to survive.
  d_->config.bytes[kRecordPageTag] = kPageTagMark | 0x3;
  d_->config.bytes[kRecordLoopOptions] = kOptionKeptByFactoryDefault | kOptionAuxPolarity | kOptionInterpolationOff;
  Put(kParamFactoryDefault, 0, kFactoryDefaultKey);
  uint8_t expected[kConfigRecordBytes] = {};
  expected[kRecordLoopOptions] = kOptionKeptByFactoryDefault;
  EXPECT_EQ(std::memcmp(expected, d_->config.bytes, sizeof expected), 0);
  EXPECT_NE(d_->configStatus & kConfigFactoryDefaultPending, 0u);

  d_->config.bytes[kRecordLoopOptions] = kOptionAuxPolarity;  // without the bit it is cleared too
  Put(kParamFactoryDefault, 0, kFactoryDefaultKey);
  EXPECT_EQ(d_->config.bytes[kRecordLoopOptions], 0);
}

TEST_F(Config, SlotSelectionMarksAChangeOnly) {
  SetCurrentDevice(d_);
  SelectPrimarySlot(7);
  EXPECT_EQ(d_->primarySlot, 3);
  EXPECT_NE(d_->configStatus & kConfigSlotsChanged, 0u);
  // The flag is cleared by hand because selecting a slot only ever sets it here; without this the
  // repeated selection of 3 could not be seen to leave it alone.
  d_->configStatus &= ~kConfigSlotsChanged;
  SelectPrimarySlot(3);
  SelectAuxSlot(-2);
  EXPECT_EQ(d_->configStatus & kConfigSlotsChanged, 0u);
  SelectAuxSlot(1);
  EXPECT_EQ(d_->auxSlot, 1);
  EXPECT_NE(d_->configStatus & kConfigSlotsChanged, 0u);
}

// ---- Configuration image ----

TEST_F(Config, TheImageOfAFreshDevice) {
  const LegacyConfigImage image = Build();
  struct Word {
    size_t offset;
    int32_t value;
  };
  // Offsets are in bytes and the values are the decoded ones, so a zero record gives 1023 and not
  // 0.
  std::vector<Word> words = {{0, 2},  {4, 0},  {32, 1023}, {40, -1023}, {52, 100},
                             {56, 64}, {60, 32}, {72, 65536}, {76, 65536}, {132, 41}};
  // Slot blocks start at byte 136 and take 36 bytes each, so slot 3 begins at 136 + 108 = 244.
  // Peak output sits 28 bytes into a block and the loop period 32.
  for (int s = 0; s < kSlotCount; ++s) {
    words.push_back({136 + 36 * static_cast<size_t>(s) + 28, 1023});
    words.push_back({136 + 36 * static_cast<size_t>(s) + 32, 1});
  }
  for (const Word& w : words) EXPECT_EQ(image.Word(w.offset), w.value) << w.offset;
  // The neutral mode comes from the identity data and not from the configuration record, so the
  // image changes although no parameter was set.
  d_->identity.neutralModeWord = kNeutralBrake;
  EXPECT_EQ(Build().Word(kImageNeutralMode), 1);
}

TEST_F(Config, TheImageCarriesTheSettingsAtTheirOffsets) {
  Put(310, 2, -7);          // slot 2 kP
  Put(314, 1, 300);         // slot 1 I zone
  Put(316, 3, 1 << 20);     // slot 3 integral limit
  Put(422, 1, 1);           // reverse normal state
  Put(342, 0, 1);           // forward soft limit
  Put(341, 0, -4096);       // reverse soft limit value
  Put(424, 1, 33);          // reverse limit device
  Put(337, 1, 1);           // aux polarity
  Put(332, 0, 1);           // feedback not continuous
  Put(121, 0, 1);           // interpolation off
  Put(412, 0, 5);           // curve strength
  const LegacyConfigImage image = Build();
  EXPECT_EQ(image.Word(136 + 2 * 36 + 0), -7);
  EXPECT_EQ(image.Word(136 + 1 * 36 + 16), 300);
  EXPECT_EQ(image.Word(136 + 3 * 36 + 24), 1 << 20);
  EXPECT_EQ(image.Word(12), 1);
  EXPECT_EQ(image.Word(24), 1);
  EXPECT_EQ(image.Word(20), -4096);
  EXPECT_EQ(image.Word(92), 33);
  EXPECT_EQ(image.Word(280), 1);
  // The flag reads 1 as a parameter but travels in the image as 8192, which is 1 << 13, its bit
  // position in the record's flag word.
  EXPECT_EQ(image.Word(316), 8192);
  EXPECT_EQ(image.Word(312), 1);
  EXPECT_EQ(image.Word(352), 5);

  // On a fresh record the image restores every one of them.
  FreshRecord();
  Apply(image);
  const LegacyConfigImage again = Build();
  // The images are compared and not the records, since applying an image also writes out defaults
  // that were stored as zero.
  EXPECT_EQ(std::memcmp(image.bytes, again.bytes, sizeof image.bytes), 0);
}

// A period set alone on a fresh record would leave the window reading 1. The 64 found here
// therefore comes from the image's own window word, 200 brought down to the limit.
TEST_F(Config, ApplyingTheWindowAfterThePeriod) {
  LegacyConfigImage image = Build();
  image.SetWord(56, 200);
  image.SetWord(52, 10);
  Apply(image);
  EXPECT_EQ(d_->config.bytes[kRecordVelocityPeriod], 10);
  EXPECT_EQ(d_->config.bytes[kRecordVelocityWindow], 64);
}

TEST_F(Config, AnyNonZeroFeedbackNotContinuousWordSetsTheFlag) {
  LegacyConfigImage image = Build();
  // The values share one device and 0 comes last, so the final pass shows that a zero word clears
  // a flag set by the earlier ones.
  for (const int32_t word : {8192, 1, -1, 0}) {
    image.SetWord(316, word);
    Apply(image);
    EXPECT_EQ(Get(332), word != 0 ? 1 : 0) << word;
    EXPECT_EQ(Build().Word(316), word != 0 ? 8192 : 0) << word;
  }
}

TEST_F(Config, ApplyingOwnImageMakesTheDefaultsExplicitAndResetsTheSaveSpacing) {
  const LegacyConfigImage image = Build();
  // A non-zero count makes the reset visible once the image is applied.
  d_->savesSinceBoot = 4;
  Apply(image);
  const LegacyConfigImage again = Build();
  EXPECT_EQ(std::memcmp(image.bytes, again.bytes, sizeof image.bytes), 0);  // every value reads the same
  EXPECT_EQ(d_->config.bytes[kRecordOutputWord], 42);  // deadband 41 + 1
  EXPECT_EQ(d_->config.bytes[kRecordVelocityPeriod], 100);
  EXPECT_EQ(static_cast<int16_t>(RecordU16(d_->config, kRecordPeakReverse)), -1024);
  EXPECT_EQ(d_->savesSinceBoot, 0);
  // The changed record is saved as a page.
  int ticks = 0;
  // The save happens some ticks after the change, so the device is stepped until it appears. The
  // bound of 2000 turns a save that never comes into a failure instead of an endless loop.
  while (d_->saveCount == 0 && ticks < 2000) {
    Step(*d_);
    ++ticks;
  }
  ASSERT_EQ(d_->saveCount, 1) << ticks;
  EXPECT_EQ(d_->config.bytes[kRecordPageTag], kPageTagMark | 0x1);
}

// ---- Parameter frames ----

TEST_F(Config, AParameterWriteAndAReadAreAnsweredOnTheReplyId) {
  Hooks().statusScheduler = [] {};  // only the replies leave: no status or start-up frames
  Hooks().supervisor = [](uint16_t) {};
  Sent().clear();
  // Bytes 0x12, 0xF0 name parameter 303 with ordinal 0, and the value 0x14 is 20, stored as 21.
  // The reply returns byte 6 as sent, so a sender can match it to its request, and puts 0 in byte
  // 7.
  ToDevice(5, Own(0x1885), {0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0xAB, 0x77});
  Step(*d_);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].arbId, Own(0x1845));
  EXPECT_EQ(Sent()[0].len, 8);
  EXPECT_EQ(Sent()[0].data, (std::vector<uint8_t>{0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0xAB, 0x00}));
  EXPECT_EQ(d_->config.bytes[kRecordOutputWord], 21);

  Sent().clear();
  ToDevice(5, Own(0x1805), {0x12, 0xF0, 0x00, 0x00, 0x00, 0x00, 0xCD, 0x01});
  Step(*d_);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].arbId, Own(0x1845));
  EXPECT_EQ(Sent()[0].data, (std::vector<uint8_t>{0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0xCD, 0x00}));
}

TEST_F(Config, ParameterFramesOfEveryKindAreAnsweredWithoutHarm) {
  d_->stickyFaults = 0x0104;
  d_->stickyFaultsMirror = 0x0104;
  d_->motionProfileFlags = kProfileUnderrun | 0x1;
  Hooks().statusScheduler = [] {};  // only the replies leave: no status or start-up frames
  Hooks().supervisor = [](uint16_t) {};
  // The hooks capture nothing, so they can record their calls only in static storage. It outlives
  // the test, hence the clearing before use.
  static std::vector<uint32_t> s_periodIds;
  static std::vector<int> s_periods;
  s_periodIds.clear();
  s_periods.clear();
  Hooks().statusFramePeriod = [](uint32_t id) -> uint8_t {
    s_periodIds.push_back(id);
    return 20;
  };
  Hooks().setStatusFramePeriod = [](uint32_t id, uint8_t ms) {
    s_periodIds.push_back(id);
    s_periods.push_back(ms);
  };
  struct Case {
    const char* what;
    uint32_t arbId;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
  };
  // The rows run in order on one device and build on each other: the sticky faults read 0x0104
  // before the next row's write clears them, and the underrun follows the same pattern. For 300,
  // bytes 2 to 5 carry a frame id and byte 7 a period. Bytes missing from a short frame count as
  // 0, so a two-byte read of 303 still returns the default 41.
  const Case cases[] = {
      {"91 reads 0", Own(0x1805), {0x05, 0xB0, 1, 2, 3, 4, 5, 6}, {0x05, 0xB0, 0, 0, 0, 0, 5, 0}},
      {"555 reads 0", Own(0x1885), {0x22, 0xB0, 1, 2, 3, 4, 5, 6}, {0x22, 0xB0, 0, 0, 0, 0, 5, 0}},
      {"390 reads the sticky faults", Own(0x1805), {0x18, 0x60, 0, 0, 0, 0, 0, 0}, {0x18, 0x60, 0, 0, 1, 4, 0, 0}},
      {"390 write clears them", Own(0x1885), {0x18, 0x60, 0, 0, 0, 9, 0, 0}, {0x18, 0x60, 0, 0, 0, 0, 0, 0}},
      {"119 reads the underrun", Own(0x1805), {0x07, 0x70, 0, 0, 0, 0, 0, 0}, {0x07, 0x70, 0, 0, 0, 1, 0, 0}},
      {"119 write clears it", Own(0x1885), {0x07, 0x70, 0, 0, 0, 0, 0, 0}, {0x07, 0x70, 0, 0, 0, 0, 0, 0}},
      {"300 echoes, period in byte 7", Own(0x1805), {0x12, 0xC0, kOwnType, 0x04, 0x14, 0x05, 7, 0},
       {0x12, 0xC0, kOwnType, 0x04, 0x14, 0x05, 7, 20}},
      {"300 write of 0", Own(0x1885), {0x12, 0xC0, kOwnType, 0x04, 0x18, 0xC5, 0, 0},
       {0x12, 0xC0, kOwnType, 0x04, 0x18, 0xC5, 0, 20}},
      {"370 of loop 2 reads 0", Own(0x1805), {0x17, 0x22, 1, 1, 1, 1, 0, 0}, {0x17, 0x22, 0, 0, 0, 0, 0, 0}},
      {"unknown number echoes", Own(0x1885), {0x3E, 0x70, 0x80, 0, 0, 1, 2, 3}, {0x3E, 0x70, 0x80, 0, 0, 1, 2, 0}},
      {"short read", Own(0x1805), {0x12, 0xF0}, {0x12, 0xF0, 0, 0, 0, 41, 0, 0}},
      {"empty write", Own(0x1885), {}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"another device's number", Own(0x1806), {0x12, 0xF0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sent().clear();
    ASSERT_EQ(Api().FrameToDevice(static_cast<int>(c.arbId), static_cast<int>(c.request.size()), c.request.data(), 5),
              0);
    Step(*d_);
    if (c.reply.empty()) {
      EXPECT_TRUE(Sent().empty());
      continue;
    }
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].arbId, Own(0x1845));
    EXPECT_EQ(Sent()[0].data, c.reply);
  }
  EXPECT_EQ(d_->stickyFaults, 0);
  EXPECT_EQ(d_->stickyFaultsMirror, 0);
  // Only the underrun bit is cleared; the other profile flag must survive the write.
  EXPECT_EQ(d_->motionProfileFlags, 0x1u);
  // The api 7 frame stands for Own(0x1400); a period of 0 is taken as 1.
  EXPECT_EQ(s_periodIds, (std::vector<uint32_t>{Own(0x01C0), Own(0x18C0), Own(0x18C0)}));
  EXPECT_EQ(s_periods, (std::vector<int>{1}));
  // The empty write set 0 on parameter 0, which has no row: the record is as it was.
  EXPECT_TRUE(std::all_of(std::begin(d_->config.bytes), std::end(d_->config.bytes), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(d_->statusFlags & kStatusTransmitOverflow, 0u);
}

TEST_F(Config, AReplyToAFullTransmitRingIsDroppedAndFlagged) {
  Host().SetSendResult(1);
  // With sends refused, these 50 frames stay in the transmit ring and fill it, leaving no room for
  // the reply.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Queue(*d_, Own(0x1400), {1}), 1);
  ToDevice(5, Own(0x1885), {0x12, 0xF0, 0, 0, 0, 0x14, 0, 0});
  Step(*d_);
  EXPECT_EQ(d_->tx.count, 50u);
  EXPECT_NE(d_->statusFlags & kStatusTransmitOverflow, 0u);
  EXPECT_EQ(d_->config.bytes[kRecordOutputWord], 21);  // the write itself was taken
  Host().SetSendResult(0);
  Sent().clear();
  Step(*d_, 0);
  // Once sends succeed, exactly the 50 queued frames leave, which shows that the reply was neither
  // kept for later nor put in place of an older frame.
  EXPECT_EQ(Sent().size(), 50u);
  for (const SentFrame& f : Sent()) EXPECT_EQ(f.arbId, Own(0x1400));
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
