// The Lumetra simulator, tested from inside its plug-in on a host clock that
// moves 1 ms per pass: proximity detection with its hysteresis, the supply
// monitor and its undervoltage fault, the calibration page, the field of view,
// the status frames, the config ids (also at the wire through its service
// channel) and the distance LED.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/lumetra/lumetra_device.hpp"
#include "simulators/sensors/lumetra/lumetra_frames.hpp"
#include "simulators/sensors/sensor_configs.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "tests/simulators/host/iso_tester.hpp"
#include "tests/simulators/host/plugin_harness.hpp"
#include "tests/simulators/sensors/sensor_model_fixture.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// Drives a simulated device through its physics inputs and config writes, then checks each result
// where it surfaces: as a physics value, as a config, in a sent frame or in the firmware's own
// model fields. Inputs are in metres and volts while the device works in whole millimetres and raw
// counts, so the expected numbers carry its truncation. The config helpers act on whichever device
// handle_ names, so a test can move to a fresh device by assigning handle_. Many checks depend on
// an exact number of passes since the last input, so adding a pass between two steps can change a
// result.
constexpr int kId = 3;
constexpr int kFormatFdBrs = 3;
// Configs that report the undervoltage fault as 0 or 1: the live one follows the supply, the
// sticky one holds once set.
constexpr uint32_t kLiveUndervoltage = 10010;
constexpr uint32_t kStickyUndervoltage = 10011;

// The frame key sits above the low six bits and the device number fills them: key 227 gives (208 +
// 227) << 6 = 0x6CC0, and with device 3 the id is 0x0A046CC3. The number is fixed to kId, so tests
// that switch to another device check configs and model fields instead of frames.
uint32_t IdOf(uint32_t key) { return 0x0A040000u + ((208 + key) << 6) + kId; }

class LumetraTest : public SensorModelTest<LumetraInstance, kId> {
 protected:
  uint32_t FrameIdOf(uint32_t key) const override { return IdOf(key); }

  // A config write and read as the service channel passes them.
  uint8_t SetConfig(uint16_t id, uint32_t value) {
    // The firmware functions take no device argument, so the core behind handle_ has to be made
    // current before each call.
    SimHost_SetCurrent(&CoreOf(handle_));
    // Starts at a value that is neither 0 (accepted) nor 0xEE (refused), so a call that leaves the
    // result untouched cannot pass for either.
    uint8_t result = 0xFF;
    EXPECT_TRUE(Firmware_DeviceSetConfigValue(id, value, result)) << id;
    return result;
  }
  uint8_t SetFloat(uint16_t id, float value) { return SetConfig(id, FloatBits(value)); }
  uint32_t Config(uint16_t id) {
    SimHost_SetCurrent(&CoreOf(handle_));
    return Firmware_GetConfigValue(id);
  }
  float FloatConfig(uint16_t id) { return AsFloat(Config(id)); }
};

TEST_F(LumetraTest, ProximityDetectionWithItsHysteresis) {
  struct Case {
    double metres;
    double detected;
  };
  // All-zero config: threshold 400 mm, hysteresis 10 mm.
  for (const Case c : {Case{0.5, 0}, Case{0.395, 0}, Case{0.390, 0}, Case{0.389, 1}, Case{0.395, 1}, Case{0.409, 1},
                       Case{0.410, 0}, Case{0.395, 0}, Case{0.1, 1}}) {
    SCOPED_TRACE(c.metres);
    ASSERT_EQ(Set("Distance", c.metres), 0);
    // The order of the cases matters because detection depends on the previous state. It sets
    // strictly below 400 - 10 = 390 mm and clears at 400 + 10 = 410 mm, so 395 mm reads 0 on the
    // way down but 1 after 389 mm has been seen.
    EXPECT_EQ(Get("IsDetected"), c.detected);
    EXPECT_EQ(Config(2396), c.detected);
    EXPECT_EQ(LatestOf(227, 10)[7], c.detected);
  }
  EXPECT_EQ(Get("Distance"), 0.1);

  // A minimum signal strength above the 3000 measured is never detected.
  ASSERT_EQ(SetConfig(2414, FloatBits(3500.0f)), 0);
  EXPECT_EQ(Get("IsDetected"), 0.0);
  EXPECT_EQ(LatestOf(227, 10)[7], 0);
  // The minimum is inclusive: a limit equal to the measured 3000 detects again, with the distance
  // still at 0.1 m.
  ASSERT_EQ(SetConfig(2414, FloatBits(3000.0f)), 0);
  EXPECT_EQ(Get("IsDetected"), 1.0);
  // Record byte 16 turns detection off.
  Fw().storage.configRecord[kLumetraDetectionOff] = 1;
  EXPECT_EQ(Get("IsDetected"), 0.0);
}

TEST_F(LumetraTest, DistancesOutsideTheFieldCountAsZero) {
  struct Case {
    double metres;
    uint16_t mm;
  };
  // 32767 mm is the largest distance accepted; one millimetre more, a negative value or NaN reads
  // as 0 instead of being clamped. The 0.25 m case comes last because the frame checks after the
  // loop expect 250.
  for (const Case c : {Case{32.767, 32767}, Case{32.768, 0}, Case{70.0, 0}, Case{-0.1, 0}, Case{1e300, 0},
                       Case{std::nan(""), 0}, Case{0.25, 250}}) {
    SCOPED_TRACE(c.metres);
    ASSERT_EQ(Set("Distance", c.metres), 0);
    EXPECT_EQ(Config(2392), c.mm);
    EXPECT_EQ(Get("Distance"), c.mm / 1000.0);
  }
  // The measurement time: the device clock in ms, 16 bits.
  EXPECT_EQ(Config(2394), static_cast<uint16_t>(clock_->NowNs() / 1'000'000));
  const std::vector<uint8_t> frame = LatestOf(227);
  // Byte 1 holds the distance in mm and byte 5 the signal strength, both 16 bits little-endian.
  EXPECT_EQ(ReadLe16(frame.data(), 1), 250);
  EXPECT_EQ(ReadLe16(frame.data(), 5), 3000);
}

TEST_F(LumetraTest, TheDistanceWindowGivesTheStandardDeviationCode) {
  // 20 samples of 100 mm then 20 of 300: the window mean moves to 300 and
  // the variance back to 0; half way it holds 10 of each (deviation 102.6).
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Set("Distance", 0.1), 0);
  EXPECT_NEAR(Fw().model.mean, 100.0f, 1e-3);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Set("Distance", 0.3), 0);
  // With ten samples each of 100 and 300, all 20 lie 100 mm from the mean of 200. The sample
  // deviation divides by 19, giving 102.6 mm, and the code counts fiftieths of a millimetre, so
  // about 5130.
  EXPECT_NEAR(Config(2399), std::sqrt(20.0 * 100 * 100 / 19) * 50, 2);
  EXPECT_EQ(ReadLe16(LatestOf(227).data(), 10), Config(2399));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Set("Distance", 0.3), 0);
  EXPECT_NEAR(Fw().model.mean, 300.0f, 1e-3);
  // With 20 equal samples the deviation should be 0. The bound of 50, which is 1 mm, leaves room
  // for rounding left in the running variance.
  EXPECT_LT(Config(2399), 50u);
}

TEST_F(LumetraTest, TheSupplyMonitorAndItsUndervoltageFault) {
  // 12 V is 1644 raw; once the 32-sample window holds only it, 934 x 1644 / 500.
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  EXPECT_EQ(Get("SupplyVoltage"), 1644 / 137.0);
  Run(31);
  // 934 x 1644 / 500 is 3070.99, and the integer division drops the fraction.
  EXPECT_EQ(Fw().model.filteredSupply, 3070);
  Run(1);
  EXPECT_EQ(Fw().model.filteredSupply, 3070);
  EXPECT_EQ(LatestOf(227)[0], 80);
  EXPECT_EQ(Config(2391), 80u);
  // Goes well past the 300 passes after which a low supply raises the fault, to show that 12 V
  // does not.
  Run(400);
  EXPECT_EQ(Config(kLiveUndervoltage), 0u);
}

TEST_F(LumetraTest, ALowOrMissingSupplySetsUndervoltageFromThe301stPass) {
  for (const bool setSupply : {true, false}) {
    SCOPED_TRACE(setSupply);
    // A new device for each round, so that the pass count behind the fault starts from zero and
    // the sticky fault of the first round does not carry over.
    handle_ = CreateAndInit(setSupply ? 7 : 8);
    if (setSupply) {
      ASSERT_EQ(Set("SupplyVoltage", 6.0), 0);
    }
    Run(32);
    // 6 V is 822 raw, and 934 x 822 / 500 gives 1535. Without an input the supply reads 0, which
    // counts as low too.
    EXPECT_EQ(Fw().model.filteredSupply, setSupply ? 1535 : 0);
    // 32 + 268 makes exactly 300 passes, the last one without a fault.
    Run(268);
    EXPECT_EQ(Config(kLiveUndervoltage), 0u);
    Step(0);  // a pass without elapsed time counts too
    EXPECT_EQ(Config(kLiveUndervoltage), 1u);
    EXPECT_EQ(Config(kStickyUndervoltage), 1u);
    // A good supply clears the live fault; the sticky one stays.
    ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
    Run(40);
    EXPECT_EQ(Config(kLiveUndervoltage), 0u);
    EXPECT_EQ(Config(kStickyUndervoltage), 1u);
  }
}

// The calibration page: a 2048-byte page file holding a flash record whose
// payload starts with version word 1; count A at byte 18, millivolts B at 20.
TEST_F(LumetraTest, TheCalibrationPageScalesTheSupply) {
  struct Case {
    int id;
    uint16_t length;
    uint16_t version;
    uint16_t count;
    uint16_t millivolts;
    bool intact;
    uint32_t calibration;
  };
  // The calibration is B x 128 / A: 12000 x 128 / 1000 = 1536. A version other than 1, a length of
  // 18 or a bad checksum falls back to 934, while a count of 0 gives 0 rather than the default.
  // The last case, 65535 x 128 = 8388480, needs more than 16 bits.
  for (const Case c : {Case{11, 20, 1, 1000, 12000, true, 1536}, Case{12, 20, 2, 1000, 12000, true, 934},
                       Case{13, 18, 1, 1000, 12000, true, 934}, Case{14, 20, 1, 1000, 12000, false, 934},
                       Case{15, 20, 1, 0, 12000, true, 0}, Case{16, 20, 1, 1, 65535, true, 8388480}}) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> page(2048, 0);
    WriteLe16(page.data(), kFlashRecordMagic);
    WriteLe16(page.data() + 4, c.length);
    WriteLe16(page.data() + 6, c.version);
    WriteLe16(page.data() + 18, c.count);
    WriteLe16(page.data() + 20, c.millivolts);
    // Written last, so the sum is taken while its own field at byte 2 is still zero. The length
    // counts from the version word at byte 6, hence the 6 added to cover the header as well.
    WriteLe16(page.data() + 2, Firmware_Checksum16(page.data(), c.length + 6u));
    // Byte 8 lies inside the summed range, so flipping one bit there after the checksum was stored
    // makes the two disagree.
    if (!c.intact) page[8] ^= 1;
    // The leading 0 pads the two-digit ids used here to three digits. The path is relative, so the
    // page lands below the working directory.
    const std::filesystem::path file = std::filesystem::path("qorv_sim") /
                                       ("Lumetra - 0" + std::to_string(c.id) + " - " +
                                        std::to_string(kLumetraCalibrationPage) + ".dat");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(page.data()), 2048);
    // The page has to be on disk before this call, since the calibration is checked straight after
    // the init.
    handle_ = CreateAndInit(c.id);
    EXPECT_EQ(Fw().model.calibration, c.calibration);
    ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
    Run(32);
    // The filtered supply saturates at 16 bits. In the last case 8388480 x 1644 no longer fits 32
    // bits, so the expected value is worked out in 64.
    EXPECT_EQ(Fw().model.filteredSupply, std::min<uint64_t>(uint64_t{c.calibration} * 1644 / 500, 65535));
  }
  // No page at all: the defaults.
  handle_ = CreateAndInit(17);
  // Id 17 is outside the ids written above, so no page from the loop can reach it.
  EXPECT_EQ(Fw().model.calibration, 934u);
}

TEST_F(LumetraTest, TheFieldOfViewInWholeSpads) {
  struct Case {
    float rangeX;
    float centreX;
    uint8_t spads;
    uint8_t rangeByte;   // real range x 8
    int8_t centreSpads;  // half SPADs
    uint8_t centreByte;  // real centre x 8
  };
  // One SPAD covers 27 / 16 = 1.6875 degrees. A range of 8.5 becomes 5 SPADs, really 8.4375
  // degrees, and x 8 truncates to 67. An odd width cannot sit on the middle of 16 SPADs, so even
  // centre 0 moves to half SPAD 1. The centre is also held where the field still fits: 4 SPADs
  // leave 16 - 4 = 12 half SPADs either way, so 11.8 degrees ends at 12, really 10.125 degrees,
  // and reads 81. A full-width field has no room to move and stays at 0.
  for (const Case c : {Case{27.0f, 0.0f, 16, 216, 0, 0}, Case{6.75f, 0.0f, 4, 54, 0, 0},
                       Case{6.75f, 11.8f, 4, 54, 12, 81}, Case{6.75f, -11.8f, 4, 54, -12, static_cast<uint8_t>(-81)},
                       Case{8.5f, 1.0f, 5, 67, 1, 6}, Case{8.5f, 0.0f, 5, 67, 1, 6},
                       Case{100.0f, 5.0f, 16, 216, 0, 0}, Case{1.0f, 5.0f, 4, 54, 6, 40}}) {
    SCOPED_TRACE(c.rangeX);
    SCOPED_TRACE(c.centreX);
    ASSERT_EQ(SetFloat(2417, c.rangeX), 0);
    ASSERT_EQ(SetFloat(2415, c.centreX), 0);
    // Takes no device, so it relies on SetConfig above having made handle_ current.
    const LumetraFieldOfView fov = Lumetra_FieldOfView();
    EXPECT_EQ(fov.spadX, c.spads);
    EXPECT_EQ(fov.centreSpadX, c.centreSpads);
    EXPECT_EQ(Config(2404), c.rangeByte);
    EXPECT_EQ(Config(2402), c.centreByte);
    const std::vector<uint8_t> frame = LatestOf(227, 10);
    EXPECT_EQ(frame[16 + 4], c.rangeByte);
    EXPECT_EQ(frame[16 + 2], c.centreByte);
    EXPECT_EQ(frame[16 + 6], static_cast<uint8_t>(c.centreSpads));
    EXPECT_EQ(frame[16 + 5], 216);  // Y unchanged
    // The signal strength scales with the SPADs in use out of 16 x 16 = 256: a width of 4 gives
    // 3000 x 64 / 256 = 750.
    EXPECT_EQ(Config(2395), (3000u * c.spads * 16) >> 8);
  }
  // The centres are clamped to +-11.8 degrees and the ranges to 6.75..27.
  for (const uint16_t id : {2415, 2416}) {
    ASSERT_EQ(SetFloat(id, 20.0f), 0);
    EXPECT_EQ(FloatConfig(id), 11.8f);
    ASSERT_EQ(SetFloat(id, -1e30f), 0);
    EXPECT_EQ(FloatConfig(id), -11.8f);
    ASSERT_EQ(SetFloat(id, std::nanf("")), 0);  // no value: kept
    EXPECT_EQ(FloatConfig(id), -11.8f);
  }
  for (const uint16_t id : {2417, 2418}) {
    ASSERT_EQ(SetFloat(id, 100.0f), 0);
    EXPECT_EQ(FloatConfig(id), 27.0f);
    ASSERT_EQ(SetFloat(id, 1.0f), 0);
    EXPECT_EQ(FloatConfig(id), 6.75f);
  }
  // A record that no config write made: every value still gives a field of
  // view on the array.
  uint8_t* record = Fw().storage.configRecord;
  // Written straight into the record to get round the clamping of SetConfig, so the field of view
  // has to limit the values itself. NaN and a negative range both end at the smallest width, 4
  // SPADs.
  WriteLe32(record + kLumetraCentreX, FloatBits(1e30f));
  WriteLe32(record + kLumetraRangeX, FloatBits(std::nanf("")));
  WriteLe32(record + kLumetraCentreY, FloatBits(-1e30f));
  WriteLe32(record + kLumetraRangeY, FloatBits(-5.0f));
  const LumetraFieldOfView fov = Lumetra_FieldOfView();
  EXPECT_EQ(fov.spadX, 4);
  EXPECT_EQ(fov.spadY, 4);
  EXPECT_EQ(fov.centreSpadX, 12);
  EXPECT_EQ(fov.centreSpadY, -12);
}

TEST_F(LumetraTest, ItSendsTheCombinedFrameOnTheClockAndTheVersionAndFaults) {
  ASSERT_EQ(Set("Distance", 0.25), 0);
  ClearRecorded();
  std::vector<int64_t> combinedAtUs;
  std::vector<int> versionPasses;
  std::vector<int> faultPasses;
  for (int pass = 1; pass <= 1100; ++pass) {
    Step();
    const int64_t nowUs = clock_->NowNs() / 1000;
    for (const SentFrame& frame : Sent()) {
      for (const uint32_t key : {227u, 223u, 182u}) {
        if (frame.arbId == IdOf(key)) {
          EXPECT_EQ(frame.format, kFormatFdBrs) << key;
        }
      }
      if (frame.arbId == IdOf(227)) {
        // Stops the test on a short frame, before the reads up to byte 31 below.
        ASSERT_EQ(frame.len, 32);
        combinedAtUs.push_back(nowUs);
        EXPECT_EQ(ReadLe16(frame.data.data(), 1), 250);
        EXPECT_EQ(ReadLe16(frame.data.data(), 5), 3000);
        EXPECT_EQ(std::vector<uint8_t>(frame.data.begin() + 24, frame.data.begin() + 27), std::vector<uint8_t>(3, 0));
        uint64_t stamp = 0;
        for (int i = 0; i < 5; ++i) stamp |= uint64_t{frame.data[27 + i]} << (8 * i);
        // The stamp is a 40-bit little-endian count of 256 us units, taken from the clock of the
        // pass that sent the frame.
        EXPECT_EQ(stamp, static_cast<uint64_t>(nowUs) >> 8);
      }
      if (frame.arbId == IdOf(223)) versionPasses.push_back(pass);
      if (frame.arbId == IdOf(182)) faultPasses.push_back(pass);
      for (const uint32_t silent : {224u, 225u, 226u}) EXPECT_NE(frame.arbId, IdOf(silent)) << silent;
    }
    ClearRecorded();
  }
  EXPECT_EQ(IdOf(227), 0x0A046CC3u);
  ASSERT_EQ(combinedAtUs.size(), 110u);
  for (size_t i = 0; i < combinedAtUs.size(); ++i) {
    // The frames fall on multiples of 10 ms of the device clock, not 10 ms after some earlier
    // event, so the phase is checked as well as the spacing.
    EXPECT_EQ(combinedAtUs[i] % 10000, 0) << i;
    if (i > 0) {
      EXPECT_EQ(combinedAtUs[i] - combinedAtUs[i - 1], 10000) << i;
    }
  }
  for (const std::vector<int>* passes : {&versionPasses, &faultPasses}) {
    // At one frame every 250 passes, 1100 passes hold four or five depending on the phase, so the
    // count of 4 pins the phase loosely too.
    ASSERT_EQ(passes->size(), 4u);
    for (size_t i = 1; i < passes->size(); ++i) EXPECT_EQ((*passes)[i] - (*passes)[i - 1], 250);
  }

  // The time field is never 0: at a device time whose 40-bit stamp wraps to
  // 0 the frame says 1.
  clock_->SetNs((int64_t{1} << 48) * 1000);
  SimHost_SetCurrent(&CoreOf(handle_));
  for (const StatusFrameRow& row : Firmware_StatusRows()) {
    if (row.frameIndex != 227) continue;
    StatusScheduleEntry entry{};
    entry.maxLength = 32;
    uint8_t data[32];
    // Calling the handler directly builds the frame at exactly the time set. A pass of 1 ms first
    // would already bring the stamp to 1000 >> 8 = 3 and miss the wrap.
    ASSERT_EQ(row.handler(&Fw(), data, &entry), 32);
    EXPECT_EQ(std::vector<uint8_t>(data + 27, data + 32), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  }
}

TEST_F(LumetraTest, TheConfigReadoutAndItsValuesOnAnAllZeroRecord) {
  const std::span<const uint16_t> ids = Firmware_ConfigReadoutIds();
  EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.end()),
            (std::vector<uint16_t>{822, 823, 2409, 2410, 2412, 2413, 2414, 2415, 2416, 2417, 2418}));
  const std::span<const uint16_t> signals = Firmware_SignalReadoutIds();
  EXPECT_EQ(signals.size(), 39u);
  EXPECT_EQ(signals.back(), 2410);
  struct Value {
    uint16_t id;
    uint32_t value;
  };
  // Zero in the record stands for the default of a field, so 2412 reads 0.4 m and 2414 reads 2500
  // although nothing was stored. 2395 is the full 3000 because the default field uses the whole
  // array.
  for (const Value v : {Value{822, 0}, Value{823, 0}, Value{2409, 0}, Value{2411, 0}, Value{2410, FloatBits(50.0f)},
                        Value{2412, FloatBits(0.4f)}, Value{2413, FloatBits(0.01f)}, Value{2414, FloatBits(2500.0f)},
                        Value{2415, 0}, Value{2416, 0}, Value{2417, FloatBits(27.0f)}, Value{2418, FloatBits(27.0f)},
                        Value{2398, 0}, Value{840, 0}, Value{2400, 0}, Value{2401, 0}, Value{2404, 216},
                        Value{2405, 216}, Value{2395, 3000}}) {
    EXPECT_EQ(Config(v.id), v.value) << v.id;
  }
}

TEST_F(LumetraTest, ConfigWritesGoIntoTheirFieldsClamped) {
  const uint8_t* record = Fw().storage.configRecord;
  struct Write {
    uint16_t id;
    uint32_t value;
    uint32_t readBack;
  };
  // Each row shows what the field can hold. 2411 keeps the low eight bits; 2410 rounds to whole
  // numbers within 5 to 50, so 7.6 reads 8; 2414 drops the fraction. Negative values for 2413 and
  // 2414 read back as their defaults, 0.01 and 2500.
  for (const Write w : {
           Write{822, 0xDEADBEEF, 0xDEADBEEF}, Write{823, 7, 7}, Write{2409, 0x102, 2}, Write{2411, 0x1FF, 0xFF},
           Write{2410, FloatBits(70.0f), FloatBits(50.0f)}, Write{2410, FloatBits(7.6f), FloatBits(8.0f)},
           Write{2410, FloatBits(1.0f), FloatBits(5.0f)}, Write{2412, FloatBits(0.25f), FloatBits(0.25f)},
           Write{2412, FloatBits(5.0f), FloatBits(4.0f)}, Write{2413, FloatBits(2.0f), FloatBits(1.0f)},
           Write{2413, FloatBits(-1.0f), FloatBits(0.01f)}, Write{2413, FloatBits(0.02f), FloatBits(0.02f)},
           Write{2414, FloatBits(3500.7f), FloatBits(3500.0f)}, Write{2414, FloatBits(-4.0f), FloatBits(2500.0f)},
       }) {
    SCOPED_TRACE(w.id);
    // Reset for every write, so that each one has to request the save by itself.
    Fw().storage.config.saveRequest = 0;
    EXPECT_EQ(SetConfig(w.id, w.value), 0);
    EXPECT_EQ(Config(w.id), w.readBack);
    EXPECT_NE(Fw().storage.config.saveRequest, 0);
  }
  EXPECT_EQ(ReadLe32(record + 5), 0xDEADBEEFu);
  EXPECT_EQ(ReadLe32(record + 9), 7u);
  // The record keeps distances in whole millimetres. These are the last writes of the table: 5.0 m
  // clamped to 4.0 gives 4000, and 0.02 m gives 20.
  EXPECT_EQ(ReadLe16(record, 17), 4000);
  EXPECT_EQ(ReadLe16(record, 19), 20);
  // A status period for a frame the device does not send is refused.
  EXPECT_EQ(SetConfig(1015, 4321 | 100 << 16), 0xEE);
  // The low half of the value is the frame index and the high half the period, here frame 226 at
  // 100. Accepting the period does not mean that the frame goes out.
  EXPECT_EQ(SetConfig(1015, 226 | 100 << 16), 0);
  ClearRecorded();
  // Long enough for two periods of 100, so a frame that was really scheduled would show up.
  Run(220);
  bool sent = false;
  for (const SentFrame& frame : Sent()) sent = sent || frame.arbId == IdOf(226);
  EXPECT_FALSE(sent);  // a classic-only row: CAN FD never sends it
}

TEST_F(LumetraTest, TheDistanceLed) {
  // Checks both LEDs at once. Bits 2 and 3 of the flags hold the colour of the on phase and bits 4
  // and 5 that of the off phase: 1 is red, 2 green and 3 orange. LED 2 has them swapped, so the
  // two light in turn.
  const auto expectLeds = [this](uint32_t on, uint16_t ms) {
    const LedChannel* leds = Fw().leds.leds;
    EXPECT_EQ((leds[0].flags >> 2) & 3, on);
    EXPECT_EQ((leds[0].flags >> 4) & 3, 0u);
    EXPECT_EQ(leds[0].onPasses, ms);
    EXPECT_EQ(leds[0].offPasses, ms);
    // LED 2 the other way round.
    EXPECT_EQ((leds[1].flags >> 2) & 3, 0u);
    EXPECT_EQ((leds[1].flags >> 4) & 3, on);
  };
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  ASSERT_EQ(Set("Distance", 0.25), 0);
  Run(100);
  // Red through the first 100 counted passes; both times settle at
  // (250 x 250 + 500000) >> 13 = 68 ms.
  expectLeds(1, 68);
  Step();
  expectLeds(2, 68);  // detected: green
  ASSERT_EQ(Set("Distance", 1.0), 0);
  Run(100);
  expectLeds(3, 183);  // not detected: orange; (1000000 + 500000) >> 13
  ASSERT_EQ(Set("Distance", 0.1), 0);
  Run(30);
  // (100 x 100 + 500000) >> 13 = 62. At distance 0 the constant alone leaves 61, the fastest
  // blink.
  expectLeds(2, 62);
  ASSERT_EQ(Set("Distance", 0.0), 0);
  Run(30);
  expectLeds(2, 61);
  ASSERT_EQ(SetConfig(2414, FloatBits(3500.0f)), 0);
  Run(30);
  expectLeds(3, 500);  // no valid signal

  // A running blink and live fault bit 0 keep the runtime's patterns.
  Fw().runtime.blinkCountdownMs = 50;
  // The countdown is still running on this pass, so the runtime's 25 on and 100 off replace the
  // distance pattern.
  Step();
  EXPECT_EQ(Fw().leds.leds[0].onPasses, 25);
  EXPECT_EQ(Fw().leds.leds[0].offPasses, 100);
  // 60 passes of 1 ms outlast the countdown of 50, after which the distance pattern returns.
  Run(60);
  expectLeds(3, 500);
  Fw().runtime.liveFaults |= 1;
  Step();
  EXPECT_EQ((Fw().leds.leds[0].flags >> 2) & 3, 1u);
  EXPECT_EQ((Fw().leds.leds[0].flags >> 4) & 3, 3u);
  EXPECT_EQ(Fw().leds.leds[0].onPasses, 300);
}

TEST_F(LumetraTest, PhysicsNamesTheDeviceDoesNotKnow) {
  const std::string unknown = "S1State";
  // The view points into the string above and carries its length, so the string has to outlive
  // every call that uses it.
  const SimTextView text = {unknown.data(), unknown.size()};
  double value = 0;
  EXPECT_EQ(Api().SetPhysicsInput(handle_, &text, 1.0), 1201);
  EXPECT_EQ(Api().GetPhysicsValue(handle_, &text, &value), 1201);
  EXPECT_EQ(Api().GetLastError(), 1201);
  // A handle that names no device gives 1200, distinct from the 1201 for an unknown name.
  EXPECT_EQ(Api().SetPhysicsInput(handle_ + 8, &text, 1.0), 1200);
  // The name may carry a device path and differ in case: this reaches the same input as Distance.
  // The successful calls also reset the last error to 0.
  EXPECT_EQ(Set("Lumetra[3]/:distance", 0.3), 0);
  EXPECT_EQ(Get("Distance"), 0.3);
  EXPECT_EQ(Api().GetLastError(), 0);
  // A second init starts the model afresh and sets no input.
  const uint64_t boot[2] = {kId, 0};
  ASSERT_EQ(Api().InitDevice(handle_, boot), 0);
  EXPECT_EQ(Get("Distance"), 0.0);
  // Outside values saturate into their fields.
  EXPECT_EQ(Set("SupplyVoltage", 1e300), 0);
  // The input is held as 16-bit raw counts at 137 per volt, so 1e300 stops at 65535, while NaN
  // becomes 0.
  EXPECT_EQ(Get("SupplyVoltage"), 65535 / 137.0);
  EXPECT_EQ(Set("SupplyVoltage", std::nan("")), 0);
  EXPECT_EQ(Get("SupplyVoltage"), 0.0);
}

// The configs at the wire: requests on service channel 1 (0x0A047C00 + n),
// replies on 0x0A047C40 + n.
class LumetraServiceTest : public SensorServiceTest<LumetraTest, 0x0A047C00u> {};

TEST_F(LumetraServiceTest, TheConfigReadoutApplyAndFactoryDefaultAtTheWire) {
  tester_.Clear();
  const Records allZero = {{822, 0},
                           {823, 0},
                           {2409, 0},
                           {2410, FloatBits(50.0f)},
                           {2412, FloatBits(0.4f)},
                           {2413, FloatBits(0.01f)},
                           {2414, FloatBits(2500.0f)},
                           {2415, 0},
                           {2416, 0},
                           {2417, FloatBits(27.0f)},
                           {2418, FloatBits(27.0f)}};
  EXPECT_EQ(Configs(), allZero);
  // Request C5 02 returns the same records as the readout done by Configs.
  EXPECT_EQ(RecordsOf(Exchange({0xC5, 0x02}), 2), allZero);

  EXPECT_EQ(Apply(2410, FloatBits(70.0f)), Applied());
  // The record holds the clamped frequency as a single byte, so the limit of 50 applies at the
  // wire as well.
  EXPECT_EQ(Fw().storage.configRecord[kLumetraUpdateFreq], 50);
  EXPECT_EQ(Apply(2417, FloatBits(6.75f)), Applied());
  EXPECT_EQ(Config(2404), 54u);
  // A refused write comes back as a negative reply that ends in the same 0xEE that SetConfig
  // returns.
  EXPECT_EQ(Apply(1015, 4321 | 100 << 16), (Bytes{0x7F, 0xC4, 0xEE}));

  // The factory default clears the record but bit 1 of its byte 4, and the
  // field of view is the default one again.
  uint8_t* record = Fw().storage.configRecord;
  // Sets all eight bits so that the check below shows the reset clearing the other seven and
  // keeping just the one.
  record[kLumetraKeepByte] = 0xFF;
  Fw().storage.config.saveRequest = 0;
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  std::vector<uint8_t> cleared(kSensor.config.bytes, 0);
  cleared[kLumetraKeepByte] = kLumetraKeepBit;
  EXPECT_EQ(std::vector<uint8_t>(record, record + kSensor.config.bytes), cleared);
  EXPECT_NE(Fw().storage.config.saveRequest, 0);
  EXPECT_EQ(Configs(), allZero);
  EXPECT_EQ(Config(2404), 216u);
}

TEST_F(LumetraServiceTest, TheSignalReadoutAtTheWire) {
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  ASSERT_EQ(Set("Distance", 0.25), 0);
  // Longer than the 32-sample supply window, so the supply value has settled when it is read.
  Run(40);
  tester_.Clear();
  const Records signals = RecordsOf(Exchange({0xC5, 0x07}), 2);
  std::vector<uint16_t> ids;
  for (const auto& [id, value] : signals) ids.push_back(id);
  // Compared as an ordered list because 830 and 1049 each appear twice; a set or map would lose
  // the repeats. It also makes sure that the ids checked in the loop below are there, since the
  // loop passes over missing ones silently.
  EXPECT_EQ(ids, (std::vector<uint16_t>{830,   413,   1049,  829,   830,   1049,  832,   833,   836,   837,
                                        840,   841,   842,   10001, 10002, 10004, 10005, 10007, 10008, 10010,
                                        10011, 10013, 10014, 2398,  2396,  2392,  2393,  2399,  2394,  2400,
                                        2401,  2395,  2402,  2403,  2404,  2405,  2391,  2409,  2410}));
  for (const auto& [id, value] : signals) {
    if (id == 2392 || id == 2393) {
      EXPECT_EQ(value, 250u) << id;
    }
    if (id == 2396) {
      EXPECT_EQ(value, 1u);
    }
    if (id == 2391) {
      EXPECT_EQ(value, 80u);
    }
    if (id == 2404) {
      EXPECT_EQ(value, 216u);
    }
    if (id == 2410) {
      EXPECT_EQ(value, FloatBits(50.0f));
    }
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
