// The two calibration records read at initialisation: the sensor calibration
// (supply scale and current-sense gains) and the calibration record (reference
// readings and phase-current offsets), their defaults, and the choice of the
// phase-current zero offsets.
#include <vector>

#include "firmware_harness.hpp"
#include "flash_files.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using Calibration = FirmwareTest;

// DevicePageFile takes a device id and one of these two pages, so a record written for one id is
// not the one another id boots with.
constexpr uint32_t kSensorPage = 0x2A800;
constexpr uint32_t kCalibrationPage = 0x2B000;

// (span × 256 / (high - low)) at a setting of mode 5, as stored.
uint16_t Gain(int span, int high, int low, int shift) {
  // The setting's shift comes before the scaling by 51/512, and both truncate. The default phase A
  // gives 5636 × 256 / 39 = 36995, then 3685 at setting 0; at setting 3 it is 36995 >> 3 = 4624,
  // then 460.
  return static_cast<uint16_t>((span * 256 / (high - low) >> shift) * 51 >> 9);
}

// A valid sensor calibration record: kind 1, gain mode `mode`, supply 1500 at 12000 mV.
std::vector<uint8_t> SensorRecord(uint16_t mode, uint16_t length = 116, bool intact = true) {
  // The pairs are byte offset and word. Offsets 28, 30 and 32 hold the high readings of the three
  // phases; from 44 on, each phase has its low reading followed by its span. Words 122 and 124
  // feed the second scale, which stays 0 when kDrakmor is set.
  return FlashRecordPage(length,
                         {{6, 1}, {18, 1500}, {20, 12000}, {122, 600}, {124, 5000}, {28, 2100}, {30, 2200},
                          {32, 2300}, {42, mode}, {44, 2000}, {46, 5000}, {48, 2100}, {50, 5200}, {52, 2150},
                          {54, 5400}},
                         intact);
}

TEST_F(Calibration, WithoutRecordsTheDefaultsAreInForce) {
  MakeCurrent(Boot(1));
  EXPECT_EQ(g_sensorCalibration.loadStatus, kCalibrationDefaults);
  EXPECT_EQ(g_sensorCalibration.supplyScale, kDrakmor ? 930u : 1132u);
  EXPECT_EQ(g_sensorCalibration.secondScale, kDrakmor ? 0u : 4900u * 128 / 559);
  EXPECT_EQ(g_sensorCalibration.Word(122), kDrakmor ? 0u : 559u);
  // Each row is span, high reading and low reading of one phase, in the order Gain takes them.
  const int phases[3][3] = {{5636, 2029, 1990}, {5656, 2030, 1986}, {5689, 2036, 1995}};
  for (int setting = 0; setting < 4; ++setting) {
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(g_sensorCalibration.gains[setting][p], Gain(phases[p][0], phases[p][1], phases[p][2], setting))
          << setting << " " << p;
    }
  }
  EXPECT_EQ(g_sensorCalibration.gains[0][0], 3685u);

  EXPECT_EQ(g_calibrationRecord.reference, 1410u);
  EXPECT_EQ(g_calibrationRecord.referenceValid, 0u);
  EXPECT_EQ(g_calibrationRecord.offsetsValid, 0u);
  EXPECT_EQ(Firmware_SelectPhaseOffsets(), 0);
  // Without valid offsets the zero point is four times the default high reading of the phase, here
  // 8116.
  EXPECT_EQ(g_phaseCurrentOffsets[0], 4 * 2029);
  EXPECT_EQ(g_phaseCurrentOffsets[1], 4 * 2030);
  EXPECT_EQ(g_phaseCurrentOffsets[2], 4 * 2036);
}

TEST_F(Calibration, AValidSensorRecordGivesItsScalesAndGains) {
  // The page has to exist before Boot, because the record is read during initialisation.
  WriteFile(DevicePageFile(2, kSensorPage), SensorRecord(5));
  Boot(2);
  EXPECT_EQ(g_sensorCalibration.loadStatus, kCalibrationFromFlash);
  // 12000 × 128 / 1500 = 1024, distinct from both default scales.
  EXPECT_EQ(g_sensorCalibration.supplyScale, 12000u * 128 / 1500);
  EXPECT_EQ(g_sensorCalibration.secondScale, kDrakmor ? 0u : 5000u * 128 / 600);
  EXPECT_EQ(g_sensorCalibration.gains[0][0], Gain(5000, 2100, 2000, 0));
  EXPECT_EQ(g_sensorCalibration.gains[3][2], Gain(5400, 2300, 2150, 3));

  // Gain mode 40: the base gains are the lowest setting, each higher one doubles.
  WriteFile(DevicePageFile(3, kSensorPage), SensorRecord(40));
  Boot(3);
  const int base = 5200 * 256 / (2200 - 2100);
  for (int setting = 0; setting < 4; ++setting) {
    // The cast keeps the 16-bit wrap. The base is 13312, so setting 0 shifts it to 106496, which
    // wraps to 40960 and scales to 4080, while setting 1 still fits as 53248 and gives 5304.
    EXPECT_EQ(g_sensorCalibration.gains[setting][1], static_cast<uint16_t>(base << (3 - setting)) * 51 >> 9);
  }
}

TEST_F(Calibration, AnInvalidSensorRecordGivesTheDefaults) {
  // Phase B's low reading equals its high reading.
  const std::vector<uint8_t> lowNotBelowHigh = FlashRecordPage(
      116, {{6, 1}, {18, 1500}, {20, 12000}, {28, 2100}, {30, 2200}, {32, 2300}, {42, 5}, {44, 2000}, {48, 2200},
            {52, 2150}});
  struct Case {
    const char* what;
    std::vector<uint8_t> page;
  };
  // The length limit depends on the build: 114 is too short without kDrakmor, 80 with it.
  const Case cases[] = {
      {"too short", SensorRecord(5, kDrakmor ? 80 : 114)},
      {"corrupt", SensorRecord(5, 116, false)},
      {"gain mode 0", SensorRecord(0)},
      {"kind 2", FlashRecordPage(116, {{6, 2}, {28, 2100}, {30, 2200}, {32, 2300}, {42, 5}})},
      {"a low reading not below its high reading", lowNotBelowHigh},
      {"announcing 3066 bytes", SensorRecord(5, 3066)},
  };
  int id = 4;
  // Each case boots its own id, so no page of an earlier case is read again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(DevicePageFile(id, kSensorPage), c.page);
    Boot(id++);
    EXPECT_EQ(g_sensorCalibration.loadStatus, kCalibrationDefaults);
    // The bad record must be dropped as a whole: the short and corrupt pages carry supply words
    // that would give 1024 if they were still used.
    EXPECT_EQ(g_sensorCalibration.supplyScale, kDrakmor ? 930u : 1132u);
    EXPECT_EQ(g_sensorCalibration.gains[0][0], 3685u);
  }
}

TEST_F(Calibration, AnUnknownGainModeKeepsTheGainsAsTheyAre) {
  // The gains are global and outlive a boot, so this one puts known values there first.
  Boot(4);  // the default gains
  WriteFile(DevicePageFile(5, kSensorPage), SensorRecord(7));
  Boot(5);
  EXPECT_EQ(g_sensorCalibration.loadStatus, kCalibrationFromFlash);
  EXPECT_EQ(g_sensorCalibration.supplyScale, 12000u * 128 / 1500);
  EXPECT_EQ(g_sensorCalibration.gains[0][0], 3685u);  // from the device booted before
  WriteFile(DevicePageFile(6, kSensorPage), SensorRecord(7));
  Boot(6);
  // Scaling the kept gain a second time would give 3685 × 51 >> 9 = 367.
  EXPECT_EQ(g_sensorCalibration.gains[0][0], 3685u);  // and not scaled down again
}

TEST_F(Calibration, TheCalibrationRecordGivesReferenceAndOffsets) {
  // Words 18 to 22 are the three readings, 24 to 28 the phase zero readings. Both pages below use
  // the same words, so only the record length decides whether the offsets count.
  const std::initializer_list<std::pair<size_t, uint16_t>> words = {
      {18, 1000}, {20, 1100}, {22, 1301}, {24, 2000}, {26, 2001}, {28, 2002}};

  WriteFile(DevicePageFile(7, kCalibrationPage), FlashRecordPage(24, words));
  MakeCurrent(Boot(7));
  // The reference is the truncated mean of the second and third readings, 2401 >> 1 = 1200; the
  // first takes no part. The defaults agree: 1428 and 1392 average to 1410.
  EXPECT_EQ(g_calibrationRecord.reference, (1100 + 1301) >> 1);
  EXPECT_EQ(g_calibrationRecord.readings[0], 1000u);
  EXPECT_EQ(g_calibrationRecord.referenceValid, 1u);
  EXPECT_EQ(g_calibrationRecord.offsetsValid, 0u);  // L below 30
  EXPECT_EQ(Firmware_SelectPhaseOffsets(), 0);

  WriteFile(DevicePageFile(8, kCalibrationPage), FlashRecordPage(30, words));
  FirmwareInstance& fw = Boot(8);
  MakeCurrent(fw);
  EXPECT_EQ(g_calibrationRecord.offsetsValid, 1u);
  // The result names the source: 0 for the defaults, 1 for the record, 2 for the trims. The
  // offsets from the record are again four times its words, 4 × 2000 = 8000.
  EXPECT_EQ(Firmware_SelectPhaseOffsets(), 1);
  EXPECT_EQ(g_phaseCurrentOffsets[0], 8000u);
  EXPECT_EQ(g_phaseCurrentOffsets[2], 8008u);

  // Store B's trims when its trim word ends in 0xB: 8192 + the signed bytes 1-3.
  fw.stores.imageB.trimWord = 0x80FF05AB;
  // The trims win even though the record's offsets are valid. Bytes 1 to 3 of the word are 0x05,
  // 0xFF and 0x80, read as 5, -1 and -128 for the three phases.
  EXPECT_EQ(Firmware_SelectPhaseOffsets(), 2);
  EXPECT_EQ(g_phaseCurrentOffsets[0], 8192u + 5);
  EXPECT_EQ(g_phaseCurrentOffsets[1], 8192u - 1);
  EXPECT_EQ(g_phaseCurrentOffsets[2], 8192u - 128);
  fw.stores.imageB.trimWord = 0x80FF05AA;
  // Only the last hex digit changed, and the choice falls back to the record, so it is made afresh
  // at each call.
  EXPECT_EQ(Firmware_SelectPhaseOffsets(), 1);
}

TEST_F(Calibration, AnInvalidCalibrationRecordGivesTheDefaults) {
  struct Case {
    const char* what;
    std::vector<uint8_t> page;
  };
  // The first case carries kind 1, the kind of a valid sensor record, which this page does not
  // accept. The second is two bytes below the length of 24 accepted above.
  const Case cases[] = {
      {"kind 1", FlashRecordPage(30, {{6, 1}, {18, 1000}, {20, 1100}, {22, 1300}, {24, 2000}})},
      {"too short", FlashRecordPage(22, {{18, 1000}, {20, 1100}})},
      {"corrupt", FlashRecordPage(30, {{18, 1000}, {20, 1100}, {22, 1300}}, false)},
      {"announcing 3066 bytes", FlashRecordPage(3066, {{18, 1000}, {20, 1100}, {22, 1300}})},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(DevicePageFile(id, kCalibrationPage), c.page);
    MakeCurrent(Boot(id++));
    EXPECT_EQ(g_calibrationRecord.reference, 1410u);
    // The corrupt, short and oversized pages hold 1100 for this reading, so 1428 shows that
    // nothing of them was kept.
    EXPECT_EQ(g_calibrationRecord.readings[1], 1428u);
    EXPECT_EQ(g_calibrationRecord.referenceValid, 0u);
    EXPECT_EQ(Firmware_SelectPhaseOffsets(), 0);
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
