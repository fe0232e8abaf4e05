// The self-test texts of the previous-generation IMUs (AuklinIMU and Auklin 2),
// written from hand-packed frame snapshots and cached config images.
#include "diagnostics/selftest/legacy_imu_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"

namespace {

using namespace qorv::tarvane::diagnostics;
using Record = QorvDeviceInterface::DeviceRecord;
using Frame = std::array<uint8_t, 8>;
using Captured = std::vector<std::pair<size_t, Frame>>;
using Bytes = std::vector<uint8_t>;

// The AuklinIMU section reads positions 0 to 11. The Auklin 2 adds 12 to 15: gravity, the faults
// present now, the sticky faults and the battery.
constexpr size_t kImuPositions = 12;
constexpr size_t kAuklin2Positions = 16;

// A frame snapshot of `positions` entries with the listed ones captured.
class Snapshot {
 public:
  // The table points at the frames inside `payloads_`, and a position that is not listed stays
  // null, meaning not captured. A position past the table makes at() throw, and one listed twice
  // keeps its last frame.
  Snapshot(size_t positions, Captured captured) : payloads_(std::move(captured)), entries_(positions, nullptr) {
    for (const auto& [position, frame] : payloads_) entries_.at(position) = frame.data();
  }
  // A copy's table would still point into the original's frames and dangle once the original is
  // gone, so copying is off.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  // The pointers in the view lead into this object, which must therefore live until the builder
  // has returned. The text helpers below keep it in a local variable for that reason.
  FrameSnapshot View() const { return entries_; }

 private:
  // Being const, the vector cannot grow or shrink and so cannot move the frames away from under
  // the pointers in `entries_`.
  const Captured payloads_;
  std::vector<const uint8_t*> entries_;
};

// A record with firmware major.minor, its product code and its cached config
// image; `length` overrides the image's used length.
std::unique_ptr<Record> MakeRecord(uint8_t major, uint8_t minor, uint32_t productCode = 20, const Bytes& image = {},
                                   int64_t length = -1) {
  // A negative `length` stands for the image's own size, which leaves 0 free as a real length to
  // test.
  auto record = std::make_unique<Record>();
  record->firmwareMajor = major;
  record->firmwareMinor = minor;
  record->productCode = productCode;
  // The copy has no bound of its own, so a test image must fit the cache's 4096 bytes. Only the
  // stored length may claim more than was copied.
  std::copy(image.begin(), image.end(), record->dataReply->data);
  record->dataReply->length = length < 0 ? static_cast<uint32_t>(image.size()) : static_cast<uint32_t>(length);
  return record;
}

// The return code is checked with EXPECT, since gtest's ASSERT macros work only in functions
// returning void. On a failure the text is still returned and compared.
std::string ImuText(Captured frames, const Record& record) {
  const Snapshot snapshot(kImuPositions, std::move(frames));
  std::ostringstream report;
  EXPECT_EQ(BuildAuklinImuSelfTest(report, snapshot.View(), record), 0);
  return report.str();
}

// Version 4.0 is the lowest that prints no firmware warning, so these texts hold the frames' lines
// alone. The temporary record lives until the call has ended, which keeps the reference to it
// valid.
std::string ImuText(Captured frames) { return ImuText(std::move(frames), *MakeRecord(4, 0)); }

std::string Auklin2Text(Captured frames, const Record& record) {
  const Snapshot snapshot(kAuklin2Positions, std::move(frames));
  std::ostringstream report;
  EXPECT_EQ(BuildAuklin2SelfTest(report, snapshot.View(), record), 0);
  return report.str();
}

std::string Auklin2Text(Captured frames) { return Auklin2Text(std::move(frames), *MakeRecord(4, 0)); }

// The newline put in front lets the first line match like the later ones. The closing newline is
// required too, so neither a longer line nor an unfinished last one counts. An empty `line` asks
// for a blank line.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Whether any line of the text starts with `start`.
bool HasLineStarting(const std::string& text, const std::string& start) {
  // Only the start is anchored here, so "Last CAL" finds both the mode and the error line.
  return ("\n" + text).find("\n" + start) != std::string::npos;
}

// The config block of an image that gives no values.
const std::string kEmptyConfigBlock = "\n\nMount Orientation Angles\n\nFeature Enable Configs\n\n";
// The fixed lines of the Auklin 2 section without frames, before the config block.
const std::string kAuklin2FixedLines = "\nMount Oriented Values:\n\n\nNon-Mount Oriented Values:\n\n";

// ---- Payloads shared by the whole-section texts --------------------------------------

// Compass: continuous heading -4096, bounded 4096, field strength 400.
constexpr Frame kCompass = {0x00, 0x00, 0x01, 0x90, 0x00, 0x0F, 0xF0, 0x00};
// Raw gyro 164, -16, 0.
constexpr Frame kGyro = {0x00, 0xA4, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x00};
// Accumulated gyro, 16-bit x and y: 2048, -4096; z 1.
constexpr Frame kAccumulated = {0x08, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x10, 0x00};
// Raw magnetometer 100, -200, 3.
constexpr Frame kMagnetometer = {0x00, 0x64, 0xFF, 0x38, 0x00, 0x03, 0x00, 0x00};
// Raw accelerometer 16384, -1, -8192, with the g-scale bit.
constexpr Frame kAccelerometer = {0x40, 0x00, 0xFF, 0xFF, 0xE0, 0x00, 0x00, 0x04};
// All bits are set for positions that a section does not print. If a builder began to read one of
// them, extra text would show up in the whole-section comparisons.
constexpr Frame kUnshown = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ---- Firmware and empty snapshots ------------------------------------------------------

TEST(ImuTexts, FirmwareBelowFourWarnsFirstAndEmptySnapshotsKeepOnlyFixedLines) {
  struct Case {
    uint8_t major;
    uint8_t minor;
    std::string imu;
    std::string auklin2;
  };
  const std::string warning = "FIRMWARE MUST BE UPDATED!\n";
  // The major number decides: 3.255 still warns, although its minor number is as high as it can
  // be, and 4.0 does not. The AuklinIMU section is otherwise empty without frames, while the
  // Auklin 2 keeps its headings.
  const Case cases[] = {
      {3, 0xFF, warning, warning + kAuklin2FixedLines + kEmptyConfigBlock},
      {4, 0, "", kAuklin2FixedLines + kEmptyConfigBlock},
      {0, 0, warning, warning + kAuklin2FixedLines + kEmptyConfigBlock},
  };
  for (const Case& c : cases) {
    const auto record = MakeRecord(c.major, c.minor);
    EXPECT_EQ(ImuText({}, *record), c.imu) << int(c.major);
    EXPECT_EQ(Auklin2Text({}, *record), c.auklin2) << int(c.major);
  }
  // With frames the warning still comes first and the rest follows unchanged.
  const Captured status = {{0, {0x19, 0x80, 14, 0x02, 0, 0, 0, 0}}};
  // Comparing with the text for 4.0 shows that the warning is only put in front and that old
  // firmware changes no other line.
  EXPECT_EQ(ImuText(status, *MakeRecord(3, 9)), warning + ImuText(status));
  EXPECT_EQ(Auklin2Text(status, *MakeRecord(3, 9)), warning + Auklin2Text(status));
  // A snapshot shorter than the table reads its missing positions as not captured.
  const auto record = MakeRecord(4, 0);
  std::ostringstream report;
  // A default-constructed snapshot has no entries at all, unlike the tables above with their null
  // entries. The builder must check the size before it looks up a position, and the text must come
  // out the same.
  EXPECT_EQ(BuildAuklin2SelfTest(report, FrameSnapshot(), *record), 0);
  EXPECT_EQ(report.str(), kAuklin2FixedLines + kEmptyConfigBlock);
}

// ---- AuklinIMU ----------------------------------------------------------------------------

TEST(ImuTexts, AuklinImuWholeSectionFromEveryFrame) {
  // Headings, yaw, pitch and roll count 8192 to the turn: yaw -2048 prints -90 and pitch 256
  // prints 11.25. Tilts count 8192 to a quarter turn, so 8192 prints 90.00. The temperature is
  // 0x1980 / 256 = 25.5, and the two nibbles of 0x53 are the counts 5 and 3.
  const Captured frames = {
      {0, {0x19, 0x80, 0x0E, 0x02, 0x53, 0x21, 0x00, 0x78}},  // Ready, mode 2, err 1, temp cal 1
      {1, kCompass},
      {2, {0x20, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},  // tilt 8192, -1, 0
      {3, {0x00, 0x80, 0x05, 0x07, 0x03, 0x81, 0x00, 0x00}},  // fused 2048, flags 5, count 7, faults 3 and 129
      {4, {0xFF, 0xF8, 0x00, 0x10, 0x0F, 0x80, 0x00, 0x00}},  // yaw -2048 (24-bit), pitch 256, roll -128
      {5, {0x7F, 0xF0, 0x00, 0x80, 0x13, 0xFF, 0x00, 0x00}},  // w 2047, x 0, y -2047, z 1023
      {6, kAccumulated},
      {7, kUnshown},
      {8, kUnshown},
      {9, kGyro},
      {10, kMagnetometer},
      {11, kAccelerometer},  // the g-scale bit means nothing to the AuklinIMU
  };
  // The whole text is compared, so line order, blank lines and number formats are all fixed here.
  // Headings and gyro use fixed decimals, but the quaternion and the accumulated gyro keep the
  // stream's six significant digits (1023 / 2047 prints 0.499756). A format left set on the stream
  // by one line would show in a later one.
  EXPECT_EQ(ImuText(frames),
            "Description:Auklin is running normally.\n"
            "Auklin State:Ready\n"
            "Last CAL mode:Magnetometer12Pt\n"
            "Last CAL err:1\n"
            "\n"
            "TempC:25.5\n"
            "UpTime:120 seconds\n"
            "noMotionBiasCount:5\n"
            "tempCompensationCount:3\n"
            "Temperature Calibration exists, Yaw will be temperature compensated.\n"
            "\n"
            "Yaw:-90 '\n"
            "Pitch:11.25 '\n"
            "Roll:-5.625 '\n"
            "\n"
            "Compass (continuous): -180.000 '\n"
            "Compass (bounded): 180.000 '\n"
            "Fused heading:  90.000 '\n"
            "FuseFlags:5\n"
            "GoodCriteriaCnt:7\n"
            "\n"
            "Faults:3\n"
            "StickyFlts:129\n"
            "\n"
            "Quaternion (w,x,y,z): 1, 0, -1, 0.499756\n"
            "\n"
            "Accel Tilt X to Z:  90.00 '\n"
            "Accel Tilt Y to Z:   -0.01 '\n"
            "Accel Tilt X to Y:   0.00 '\n"
            "\n"
            "Gyro: (  10.00,    -0.98,    0.00) dps\n"
            "Accum Gyro: (90, -180, 0.0439453) deg\n"
            "Mag: ( 100.00,  -200.00,    3.00) units\n"
            "Mag Strength:  60.00uT\n"
            "Accel: (16384.00,    -1.00, -8192.00) units\n"
            "\n"
            "ZRC Locked:0\n");
}

TEST(ImuTexts, AuklinImuGeneralStatusStatesModesAndTemperatureCalibration) {
  // The boot bit together with the calibration state or the ready state gives this long form. A
  // device that is merely initializing gets its first two sentences only, as the initializing case
  // below expects.
  const std::string bootMessage =
      "Description:Auklin is boot-caling to properly bias accel and gyro.  Do not move Auklin.  When finished "
      "biasing, calibration mode will start.";
  // The lowest two bits of status byte 5 choose among these temperature texts: 0 insensitive, 1
  // compensated, 3 not present, and 2 no line at all. With value 1, the bit 0x04 of the same byte
  // turns "compensated" into "disabled by user".
  const std::string tempInsensitive =
      "Temperature Calibration exists.  This particular IMU is temperature insensitive.";
  const std::string tempCompensated = "Temperature Calibration exists, Yaw will be temperature compensated.";
  const std::string tempDisabled = "Temperature Calibration exists, but compensation is disabled by user.";
  // The blank at the end belongs to the expected line. The search appends a newline directly
  // behind it, so without the blank the line would not be found.
  const std::string tempMissing =
      "Temperature Calibration Not Present.  Recommendation is to perform Temperature Calibration. ";
  // `lines` must appear in the given order, though other lines may stand between them. `absent`
  // compares whole lines and `absentStarts` only beginnings, which suits lines whose value does
  // not matter.
  struct Case {
    const char* name;
    Frame status;
    std::vector<std::string> lines;   // present, in this order
    std::vector<std::string> absent;  // lines that must not appear
    std::vector<std::string> absentStarts;
  };
  // Byte 5 holds the mode in its high nibble and a signed error in its low one: 0x2E is mode 2
  // with error 14 - 16 = -2, and 0x58 is mode 5 with error -8. The labels read "Selected" and
  // "Current" while calibrating or boot-calibrating, and "Last" otherwise. In byte 3, bit 0x01
  // means boot-calibrating, a clear 0x02 means biasing is disabled, and 0x04 means ZRC is locked.
  const Case cases[] = {
      {"boot-calibrating in state 3",
       {0, 0, 15, 0x01, 0, 0x2E, 0, 0},
       {bootMessage, "Auklin State:UserCalibration", "Selected CAL mode:Magnetometer12Pt", "Current CAL err:-2",
        "Calibration Mode will begin once Gyro/Accel settles", "Automatic gyro biasing during no-motion is disabled."},
       {tempInsensitive, tempCompensated, tempDisabled, tempMissing},
       {"Last CAL"}},
      {"boot-calibrating while ready",
       {0, 0, 14, 0x03, 0, 0x00, 0, 0},
       {bootMessage, "Auklin State:Ready", "Selected CAL mode:BootTareGyroAccel", "Current CAL err:0", tempInsensitive},
       {"Automatic gyro biasing during no-motion is disabled."},
       {"Last CAL"}},
      {"state 3, mode 4",
       {0, 0, 16, 0x02, 0, 0x43, 0, 0},
       {"Description:", "Auklin State:UserCalibration", "Selected CAL mode:Unknown", "Current CAL err:3", tempMissing},
       {},
       {"Description:A", "Description:T", "Description:M"}},
      {"state 3, mode 5",
       {0, 0, 15, 0x02, 0, 0x58, 0, 0},
       {"Description:Accelerometer Calibration: Auklin PCB must be placed on a level surface.  Follow User's Guide "
        "for how to level surfacee.  ",
        "Selected CAL mode:Accelerometer", "Current CAL err:-8"},
       {},
       {}},
      {"state 3, mode 1",
       {0, 0, 15, 0x02, 0, 0x10, 0, 0},
       {"Description:Temperature-Calibration: Auklin is collecting temp data and will finish when temp range is "
        "reached.  Do not moved Auklin.",
        "Selected CAL mode:Temperature"},
       {},
       {}},
      {"state 3, mode 3",
       {0, 0, 15, 0x02, 0, 0x30, 0, 0},
       {"Description:Magnetometer Level 2 calibration: Spin robot slowly in 360' fashion.  ",
        "Selected CAL mode:Magnetometer360"},
       {},
       {}},
      {"state value 14 under set upper bits",
       {0, 0, 0xEE, 0x02, 0, 0x30, 0, 0},
       {"Description:Auklin is running normally.", "Auklin State:Ready", "Last CAL mode:Magnetometer360",
        "Last CAL err:0"},
       {},
       {"Selected CAL", "Current CAL"}},
      {"initializing, temperature calibration state 2",
       {0, 0, 13, 0x02, 0, 0xF6, 0, 0},
       {"Description:Auklin is boot-caling to properly bias accel and gyro.  Do not move Auklin.",
        "Auklin State:Initializing", "Last CAL mode:Unknown", "Last CAL err:6",
        "User Disabled Temperature Compensation.", "Temperature Compensation for Gyro disabled."},
       {tempInsensitive, tempCompensated, tempDisabled, tempMissing},
       {}},
      {"temperature calibration state 1, compensation disabled, ZRC locked",
       {0x19, 0x80, 17, 0x06, 0xF0, 0x05, 0, 0xFF},
       {"Auklin State:Initializing", "TempC:25.5", "UpTime:255 seconds", "noMotionBiasCount:15",
        "tempCompensationCount:0", tempDisabled, "User Disabled Temperature Compensation.",
        "Temperature Compensation for Gyro disabled.", "", "ZRC Locked:1"},
       {tempCompensated},
       {}},
  };
  for (const Case& c : cases) {
    const std::string text = ImuText({{0, c.status}});
    size_t from = 0;
    for (const std::string& line : c.lines) {
      // The search runs over the text with a newline in front, so `at` is the newline before the
      // line found. ASSERT stops the test on a miss, because the next start position would
      // otherwise be computed from npos.
      const size_t at = ("\n" + text).find("\n" + line + "\n", from);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << text;
      // This lands on the newline that ends the line just found. The same newline may open the
      // next match, so adjacent lines are found, while one line cannot satisfy two entries.
      from = at + line.size() + 1;
    }
    // These searches cover the whole text rather than the part after `from`, so a forbidden line
    // is caught wherever it stands.
    for (const std::string& line : c.absent) EXPECT_FALSE(HasLine(text, line)) << c.name << ": " << line;
    for (const std::string& start : c.absentStarts)
      EXPECT_FALSE(HasLineStarting(text, start)) << c.name << ": " << start;
  }
  // The whole status-only section of a ready IMU without a temperature calibration line.
  EXPECT_EQ(ImuText({{0, {0x19, 0x80, 14, 0x02, 0x21, 0x12, 0, 7}}}),
            "Description:Auklin is running normally.\n"
            "Auklin State:Ready\n"
            "Last CAL mode:Temperature\n"
            "Last CAL err:2\n"
            "\n"
            "TempC:25.5\n"
            "UpTime:7 seconds\n"
            "noMotionBiasCount:2\n"
            "tempCompensationCount:1\n"
            "\n"
            "\n"
            "ZRC Locked:0\n");
}

TEST(ImuTexts, AuklinImuFieldStrengthNeedsBothTheMagnetometerAndTheCompassFrame) {
  const std::string magLine = "Mag: ( 100.00,  -200.00,    3.00) units";
  // The strength value travels in the compass frame but is printed with the magnetometer line.
  // Either frame alone therefore gives its own lines without it. With both, the raw 400 becomes
  // 60.00 uT, or 0.15 uT per count.
  EXPECT_EQ(ImuText({{10, kMagnetometer}}), magLine + "\n");
  EXPECT_EQ(ImuText({{1, kCompass}}), "Compass (continuous): -180.000 '\nCompass (bounded): 180.000 '\n");
  EXPECT_TRUE(HasLine(ImuText({{1, kCompass}, {10, kMagnetometer}}), "Mag Strength:  60.00uT"));
  // The flags and the ZRC line come from the status frame alone.
  const std::string flags = ImuText({{0, {0, 0, 0, 0x05, 0, 0, 0, 0}}});
  // Byte 3 is 0x05: bit 0x02 is clear, so biasing counts as disabled, and bit 0x04 is set, so ZRC
  // is locked. No other frame is needed for these lines.
  EXPECT_TRUE(HasLine(flags, "Automatic gyro biasing during no-motion is disabled."));
  EXPECT_TRUE(HasLine(flags, "ZRC Locked:1"));
  EXPECT_FALSE(
      HasLine(ImuText({{0, {0, 0, 0, 0x02, 0, 0, 0, 0}}}), "Automatic gyro biasing during no-motion is disabled."));
}

// ---- Decoders -----------------------------------------------------------------------------

TEST(ImuTexts, DecodersOfTheFixedPointFrames) {
  struct Case {
    const char* name;
    Frame payload;
    // Decoders that give fewer than four values leave the rest at 0, so one array comparison
    // serves all four kinds.
    std::array<double, 4> expected;  // yaw/pitch/roll, w/x/y/z or x/y/z
    int decoder;                     // 0 yaw-pitch-roll, 1 quaternion, 2 accumulated gyro, 3 battery
  };
  // Yaw has two widths, chosen by the top bit of byte 6. Clear, bytes 0 to 2 count 8192 to the
  // turn, and 0x002000 is 360 degrees. Set, the low nibble of byte 6 is appended below them and
  // the scale is 16 times finer: 0x0002000 is again 8192, but out of 131072, or 22.5 degrees.
  const Case cases[] = {
      {"yaw 24-bit", {0x00, 0x20, 0x00, 0x10, 0x0F, 0x80, 0x7F, 0}, {360, 11.25, -5.625, 0}, 0},
      {"yaw 24-bit negative", {0xFF, 0xF8, 0x00, 0x80, 0x08, 0x00, 0, 0}, {-90, -90, -90, 0}, 0},
      {"yaw 28-bit", {0x00, 0x02, 0x00, 0, 0, 0, 0x80, 0}, {22.5, 0, 0, 0}, 0},
      {"yaw 28-bit low nibble", {0xFF, 0xFF, 0xFF, 0, 0, 0, 0x8F, 0}, {-360.0 / 131072, 0, 0, 0}, 0},
      {"quaternion 12-bit",
       {0x7F, 0xF8, 0x00, 0x80, 0x13, 0xFF, 0x67, 0xFB},
       {1, -2048 / 2047.0, -1, 1023 / 2047.0},
       1},
      {"quaternion 14-bit", {0x7F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x67, 0x04}, {1, -1, 2 / 8191.0, 1 / 8191.0}, 1},
      {"accumulated 16-bit x, y",
       {0x00, 0x10, 0xFF, 0xFF, 0x00, 0x00, 0x11, 0xF0},
       {0.703125, -360.0 / 8192, 360.0 / 8192, 0},
       2},
      {"accumulated 20-bit x, y",
       {0x00, 0x10, 0x00, 0x00, 0x80, 0x00, 0x01, 0xF8},
       {-65520 * 360.0 / 8192, 2880, -524288 * 360.0 / 8192, 0},
       2},
      {"battery 12 V", {0x60, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {12, 0, 0, 0}, 3},
      {"battery full scale", {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {65535 / 2048.0, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    // Zeroed for each case, so no value from the previous decoder can remain.
    std::array<double, 4> got{};
    switch (c.decoder) {
      case 0: {
        const ImuYawPitchRoll a = DecodeAuklinYawPitchRoll(c.payload.data());
        got = {a.yaw, a.pitch, a.roll, 0};
        break;
      }
      case 1: {
        // Four 12-bit values fill bytes 0 to 5. With bit 0x04 of byte 7 set, byte 6 adds two low
        // bits to each, w from its lowest pair: 0x67 holds 3, 1, 2, 1. So w is 2047 * 4 + 3 = 8191
        // and x is -2048 * 4 + 1 = -8191, both over 8191. With the bit clear, byte 6 is ignored
        // and the divisor is 2047.
        const ImuQuaternion q = DecodeAuklinQuaternion(c.payload.data());
        got = {q.w, q.x, q.y, q.z};
        break;
      }
      case 2: {
        // The high nibble of byte 6 is always the lowest part of z. Bit 0x08 of byte 7 widens x
        // and y to 20 bits, with their extra nibbles on top: F above 0x0010 gives 0xF0010, or
        // -65520, and 1 above 0x0000 gives 65536, or 2880 degrees. With the bit clear those
        // nibbles are ignored.
        const ImuVector v = DecodeAuklinAccumulatedGyro(c.payload.data());
        got = {v.x, v.y, v.z, 0};
        break;
      }
      default:
        // The first two bytes are unsigned, in steps of 1/2048 V: 0x6000 is 24576 and gives 12 V.
        // Full scale is just under 32 V rather than a negative value, and the other six bytes play
        // no part.
        got = {DecodeAuklinBatteryVoltage(c.payload.data()), 0, 0, 0};
        break;
    }
    // The doubles are compared exactly, without a tolerance. That is why the expected values are
    // written as quotients such as 1023 / 2047.0 and not as rounded decimals.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ImuTexts, GeneralStatusFieldsAndCalibrationModeNames) {
  // The temperature reads as unsigned, so 0xFFFF is 65535 / 256 and not a small negative number.
  // Byte 4, 0xA7, splits into the counts 10 and 7, and byte 5, 0x38, into mode 3 and error -8.
  const ImuGeneralStatus s = DecodeAuklinGeneralStatus(Frame{0xFF, 0xFF, 0x10, 0x01, 0xA7, 0x38, 0, 200}.data());
  EXPECT_EQ(s.state, kImuStateUserCalibration);
  EXPECT_EQ(s.calibrationMode, 3);
  EXPECT_EQ(s.calibrationError, -8);
  EXPECT_TRUE(s.bootCalibrating);
  EXPECT_TRUE(s.messageFlag);
  EXPECT_EQ(s.temperatureC, 65535 / 256.0);
  EXPECT_EQ(s.upTimeSeconds, 200);
  EXPECT_EQ(s.noMotionBiasCount, 10);
  EXPECT_EQ(s.temperatureCompensationCount, 7);
  EXPECT_EQ(DecodeAuklinGeneralStatus(Frame{0x19, 0x80, 0, 0, 0, 0x07, 0, 0}.data()).temperatureC, 25.5);
  // Seven is the largest positive error of the signed nibble; the next value, 8, already reads as
  // -8, as checked above.
  EXPECT_EQ(DecodeAuklinGeneralStatus(Frame{0x19, 0x80, 0, 0, 0, 0x07, 0, 0}.data()).calibrationError, 7);
  EXPECT_FALSE(DecodeAuklinGeneralStatus(Frame{0, 0, 14, 0, 0, 0, 0, 0}.data()).messageFlag);
  // State value 16 with mode 4, which has no instructions of its own, leaves the message empty.
  // The AuklinIMU section then prints a bare "Description:" line.
  EXPECT_TRUE(DecodeAuklinGeneralStatus(Frame{0, 0, 16, 0, 0, 0x40, 0, 0}.data()).statusMessage.empty());
  // Covers all 32 values of the five-bit state field, with the three bits above it set to show
  // that they are masked off. The explicit uint8_t is needed because an int variable may not
  // narrow inside the braces of the frame.
  for (int value = 0; value < 32; ++value) {
    const int expected = value == 14                    ? kImuStateReady
                         : (value == 15 || value == 16) ? kImuStateUserCalibration
                                                        : kImuStateInitializing;
    EXPECT_EQ(DecodeAuklinGeneralStatus(Frame{0, 0, uint8_t(0xE0 | value), 0, 0, 0, 0, 0}.data()).state, expected)
        << value;
  }

  // Mode 4 is a gap between known modes, and values outside the list, -1 included, fall back to
  // "Unknown" as well.
  const std::pair<int, const char*> names[] = {{0, "BootTareGyroAccel"}, {1, "Temperature"}, {2, "Magnetometer12Pt"},
                                               {3, "Magnetometer360"},   {4, "Unknown"},     {5, "Accelerometer"},
                                               {6, "Unknown"},           {15, "Unknown"},    {-1, "Unknown"}};
  for (const auto& [mode, name] : names) EXPECT_EQ(AuklinCalibrationModeName(mode), name) << mode;
}

// ---- Auklin 2 -------------------------------------------------------------------------------

TEST(ImuTexts, Auklin2WholeSectionFromEveryFrameAndTheConfigImage) {
  // The status frame sets the three low flag bits and, with byte 5 at 0x24, the bit that disables
  // temperature compensation. Gravity is scaled by 32767, so 16384 prints 0.500015 and -32767
  // exactly -1. The raw accelerometer is scaled by 16384 to the g, so the same 16384 prints 1.00
  // g.
  const Captured frames = {
      {0, {0x19, 0x80, 0x0E, 0x07, 0x53, 0x24, 0x00, 0x78}},  // boot-cal bit, biasing on, ZRC, compensation off
      {1, kCompass},
      {2, kUnshown},
      {3, kUnshown},
      {4, {0x00, 0x02, 0x00, 0x10, 0x0F, 0x80, 0x80, 0x00}},  // 28-bit yaw 8192, pitch 256, roll -128
      {5, {0x7F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x67, 0x04}},  // 14-bit: 8191, -8191, 2, 1
      {6, kAccumulated},
      {7, kUnshown},
      {8, kUnshown},
      {9, kGyro},
      {10, kMagnetometer},
      {11, kAccelerometer},
      {12, {0x40, 0x00, 0x80, 0x01, 0x00, 0x64, 0x00, 0x00}},  // gravity 16384, -32767, 100
      {13, {0x80, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},  // now: gyro saturated, acc fault, hardware
      {14, {0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},  // sticky: mag fault, hardware, API
      {15, {0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // 12 V
  };
  // Document A: yaw 90, pitch -12.5, roll 0.1f, compass on, temperature
  // compensation not disabled, no-motion calibration disabled (raw 5).
  const Bytes image = {0x0D, 0,    0,    0,                  //
                       0x20, 0x03, 0x01, 0x00, 0x00, 0x00,   // 800
                       0x3A, 0x03, 0xCD, 0xCC, 0xCC, 0x3D,   // 826
                       0x38, 0x03, 0x00, 0x00, 0xB4, 0x42,   // 824
                       0x39, 0x03, 0x00, 0x00, 0x48, 0xC1,   // 825
                       0x32, 0x03, 0x00, 0x00, 0x00, 0x00,   // 818
                       0x34, 0x03, 0x05, 0x00, 0x00, 0x00};  // 820
  // The uptime byte is 0x78 here too, but this section prints no uptime line. A fault row appears
  // when its bit is set in either frame, so the saturated gyro shows 1 and 0, and the API fault 0
  // and 1. The config lines come in a fixed order, whatever the order of the elements in the
  // image.
  EXPECT_EQ(Auklin2Text(frames, *MakeRecord(4, 1, 20, image)),
            "\n"
            "TempC:25.5\n"
            "noMotionBiasCount:5\n"
            "User Disabled Temperature Compensation.\n"
            "Vbat: 12V\n"
            "\n"
            "Mount Oriented Values:\n"
            "  Orientation\n"
            "    Yaw   :22.5 '\n"
            "    Pitch :11.25 '\n"
            "    Roll  :-5.625 '\n"
            "  Quaternion (w,x,y,z): \n"
            "    (1, -1, 0.00024417, 0.000122085)\n"
            "  Gravity Vector (X, Y, Z):\n"
            "    (0.500015, -1, 0.00305185)\n"
            "\n"
            "\n"
            "Non-Mount Oriented Values:\n"
            "  Compass (continuous): -180.000 '\n"
            "  Compass (bounded): 180.000 '\n"
            "  Gyro: (  10.00,    -0.98,    0.00) dps\n"
            "  Accum Gyro: (90, -180, 0.0439453) deg\n"
            "  Mag: ( 100.00,  -200.00,    3.00) units\n"
            "  Accel: (16384, -1, -8192) units\n"
            "  Accel: (   1.00,    -0.00,    -0.50) g\n"
            "\n"
            "Calibration Mode will begin once Gyro/Accel settles\n"
            "Temperature Compensation for Gyro disabled.\n"
            "\n"
            "        (Fault)         (Now)   (Sticky) \n"
            "\t  Hardware Fault :       1        1\n"
            "\t       API Fault :       0        1\n"
            "    Saturated Gyr :       1        0\n"
            "        Mag Fault :       0        1\n"
            "        Acc Fault :       1        0\n"
            "\n"
            "\n"
            "Mount Orientation Angles\n"
            "  Yaw Mount Pose   : 90\n"
            "  Pitch Mount Pose : -12.5\n"
            "  Roll Mount Pose  : 0.1\n"
            "\n"
            "Feature Enable Configs\n"
            "  No-Motion Calibration Disabled (recommended false)    : true\n"
            "  Temperature Compensation Disabled (recommended false) : false\n"
            "  Compass Enabled (recommended false for indoor use)    : true\n"
            "\n"
            "\n"
            "ZRC Locked:1\n");
}

TEST(ImuTexts, Auklin2ConfigBlockByProductCodeAndImage) {
  // Four bytes stand in front, then elements of six bytes: a two-byte id, low byte first (0x38
  // 0x03 is 824), and a four-byte value. The yaw value is a little-endian float, 0x42B40000, or
  // 90.
  const Bytes yaw824 = {0x0D, 0, 0, 0, 0x38, 0x03, 0x00, 0x00, 0xB4, 0x42};
  const Bytes yaw958 = {0x0D, 0, 0, 0, 0xBE, 0x03, 0x00, 0x00, 0xB4, 0x42};
  const Bytes compass916 = {0x0D, 0, 0, 0, 0x94, 0x03, 0x01, 0x00, 0x00, 0x00};
  // Identical to `yaw824` but for the first byte, so an empty config block can only come from that
  // byte.
  const Bytes notElementList = {0x0C, 0, 0, 0, 0x38, 0x03, 0x00, 0x00, 0xB4, 0x42};
  const std::string yawLine = "  Yaw Mount Pose   : 90\n";
  const std::string compassLine = "  Compass Enabled (recommended false for indoor use)    : true\n";
  const std::string angles = "\n\nMount Orientation Angles\n";
  const std::string features = "\nFeature Enable Configs\n";
  struct Case {
    const char* name;
    uint32_t productCode;
    Bytes image;
    // Passed on to MakeRecord, where -1 takes the image's own size.
    int64_t length;
    std::string block;
  };
  // The product code decides which ids are looked up: yaw is 824 for code 20 and 958 for code 28,
  // and the other code's id prints nothing. The yaw image has 10 bytes, so a length of 9 cuts the
  // last byte off its only element, which is then dropped whole. A length of 3 does not even cover
  // the four bytes in front.
  const Case cases[] = {
      {"code 20, id 824", 20, yaw824, -1, angles + yawLine + features + "\n"},
      {"code 28, id 958", 28, yaw958, -1, angles + yawLine + features + "\n"},
      {"code 28, id 824", 28, yaw824, -1, kEmptyConfigBlock},
      {"code 20, id 958", 20, yaw958, -1, kEmptyConfigBlock},
      {"code 28, id 916", 28, compass916, -1, angles + features + compassLine + "\n"},
      {"length 0", 20, yaw824, 0, kEmptyConfigBlock},
      {"length 3", 20, yaw824, 3, kEmptyConfigBlock},
      {"element cut short", 20, yaw824, 9, kEmptyConfigBlock},
      {"first byte 12", 20, notElementList, -1, kEmptyConfigBlock},
      // A length past the cache converts only the cache's 4096 bytes.
      {"length beyond the cache", 20, yaw824, 100000, angles + yawLine + features + "\n"},
  };
  for (const Case& c : cases) {
    const auto record = MakeRecord(4, 0, c.productCode, c.image, c.length);
    EXPECT_EQ(Auklin2Text({}, *record), kAuklin2FixedLines + c.block) << c.name;
  }
}

TEST(ImuTexts, Auklin2FaultTableNeedsBothFramesAndAStickyFault) {
  // Bit 0x01 of byte 4 is the hardware fault. A table with this single bit also shows that rows
  // clear in both frames are left out.
  const Frame hardware = {0, 0, 0, 0, 0x01, 0, 0, 0};
  const Frame nowOnly = {0xFF, 0xFF, 0, 0, 0x0F, 0, 0, 0};
  const Frame clear = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};  // bytes 5-7 are not faults
  const std::string table =
      "\n"
      "        (Fault)         (Now)   (Sticky) \n"
      "\t  Hardware Fault :       1        1\n";
  const std::string empty = kAuklin2FixedLines + kEmptyConfigBlock;
  // The table stands between the blank line before the flags and the config block.
  EXPECT_EQ(Auklin2Text({{13, hardware}, {14, hardware}}), kAuklin2FixedLines + table + kEmptyConfigBlock);
  // Faults that are present now but not sticky print no table, not even its heading, although the
  // frame is full of set bits.
  EXPECT_EQ(Auklin2Text({{13, nowOnly}, {14, clear}}), empty);
  // One frame without the other gives no table either, whichever of the two is missing.
  EXPECT_EQ(Auklin2Text({{13, hardware}}), empty);
  EXPECT_EQ(Auklin2Text({{14, hardware}}), empty);
  // Every row, in table order, when all bits are set now and sticky.
  const Frame all = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  // Forty bits are set in each frame, but only these eleven rows may appear, so bits without a
  // name are passed over silently.
  EXPECT_EQ(Auklin2Text({{13, all}, {14, all}}), kAuklin2FixedLines +
                                                     "\n"
                                                     "        (Fault)         (Now)   (Sticky) \n"
                                                     "\t  Hardware Fault :       1        1\n"
                                                     "\t       API Fault :       1        1\n"
                                                     "     Vbat Too Low :       1        1\n"
                                                     " Boot Dur Enabled :       1        1\n"
                                                     "    Saturated Acc :       1        1\n"
                                                     "    Saturated Gyr :       1        1\n"
                                                     "    Saturated Mag :       1        1\n"
                                                     " Boot Into Motion :       1        1\n"
                                                     "        Mag Fault :       1        1\n"
                                                     "        Acc Fault :       1        1\n"
                                                     "        Gyr Fault :       1        1\n" +
                                                     kEmptyConfigBlock);
}

TEST(ImuTexts, Auklin2RawAccelerometerWithoutTheGScaleBitHasOneLine) {
  Frame accel = kAccelerometer;
  // 0xFB sets all bits of byte 7 except 0x04, so the missing g line depends on that bit alone and
  // not on the byte being zero.
  accel[7] = 0xFB;
  EXPECT_EQ(Auklin2Text({{11, accel}}),
            "\nMount Oriented Values:\n\n\nNon-Mount Oriented Values:\n"
            "  Accel: (16384, -1, -8192) units\n\n" +
                kEmptyConfigBlock);
}

}  // namespace
