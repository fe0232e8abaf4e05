// The self-test texts of the previous-generation encoder, LED controller and
// I/O board, written from hand-packed frame snapshots: one table of payloads
// per case, every position without a payload a frame that was not captured.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/legacy_frame_snapshot.hpp"

namespace {

using namespace qorv::tarvane::diagnostics;
using qorv::tarvane::StatusCode;
using Record = QorvDeviceInterface::DeviceRecord;
using qorv::tarvane::testing::Frame;
using qorv::tarvane::testing::Payloads;
using Snapshot = qorv::tarvane::testing::LegacyFrameSnapshot;

using Builder = StatusCode (*)(std::ostream&, FrameSnapshot, const Record&);

// Pairs the returned status with the report text, so a test can check that a builder that reports
// a failure still left its partial text behind.
struct Written {
  StatusCode status;
  std::string text;
};

// Runs one builder as a caller would: the firmware version goes into an otherwise default record,
// and the payload map becomes a snapshot with the given number of positions. The snapshot stays a
// named local because the builder works on a view of it, so it has to live until the call returns.
Written Build(Builder build, size_t positions, const Payloads& payloads, uint8_t major, uint8_t minor) {
  Record record;
  record.firmwareMajor = major;
  record.firmwareMinor = minor;
  const Snapshot snapshot(positions, payloads);
  std::ostringstream report;
  // The status is stored before the stream is read, since the text is complete only after the
  // builder has run.
  const StatusCode status = build(report, snapshot.View(), record);
  return {status, report.str()};
}

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// ---- Encorix ------------------------------------------------------------------------

// Position 4096 counts, velocity 10 counts, absolute position 1024 unsigned.
constexpr Frame kEncorixMotion = {0x00, 0x02, 0x00, 0x00, 0x00, 0x28, 0x40, 0x00};
// Battery 160, sync to absolute at power-up, ideal magnet, ZRC locked, no faults.
constexpr Frame kEncorixStatus = {160, 0xD0, 0x20, 0, 0, 0, 0, 0};
// A key that the builder turns into the text "rotations". Its eight characters fill the frame
// without a zero byte, so the unit must be bounded by the frame length and not only by a
// terminator.
constexpr Frame kRotations = {'_', '_', '_', '_', '_', '_', '0', '3'};
// Coefficient 2^-12 with time-base code 1.
constexpr Frame kCoefficient = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04};

// Five positions: 0 is motion, 1 is status, 3 the unit and 4 the coefficient. The default firmware
// 20.0 is new enough to avoid the update line but older than 20.1, so a report without magnet
// faults ends with the "too old for feature" line.
Written Encorix(const Payloads& payloads, uint8_t major = 20, uint8_t minor = 0) {
  return Build(BuildEncorixSelfTest, 5, payloads, major, minor);
}

// Compares the full text to fix the order of the blocks. With the default units 4096 counts are
// 360 degrees, and the velocity is counts per 100 ms: 10 counts become 100 per second, times
// 360/4096 gives 8.789. The fault table appears although no fault bit is set, because firmware
// 20.0 still gets the magnet hint.
TEST(EncorixText, WithoutUnitFramesDefaultsToDegreesPerSecond) {
  const Written run = Encorix({{0, kEncorixMotion}, {1, kEncorixStatus}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.text,
            "Snapshot missing some frames from Encorix\n"
            "Defaulting to units of Degrees and Velocity Scalar of Seconds\n"
            "Integrated Sensor:360.000 degrees\n"
            "  Position:360.000 degrees\n"
            "  Velocity:8.789 degrees per sec\n"
            "  Absolute Position (unsigned):90.000 degrees\n"
            "  On power cycle, sensor position syncs to the \"Absolute Position\", currently: 90.000 degrees.\n"
            "\n"
            "  Magnet Field Strength: Ideal\n"
            "  Magnet LED is green.\n"
            "\n"
            "Battery:12.00 V\n"
            "\n"
            "ZRC Locked:1\n"
            "Robot is enabled:0\n"
            "\n"
            "        (Fault)         (Now)   (Sticky) \n"
            "  Magnet Too Weak : Firmware < 20.1.0.0, too old for feature\n");
}

// With both unit frames present, the values are counts times the coefficient, followed by the unit
// text, and the velocity is scaled by the time base. The 10 counts at 2^-12 give 0.002 per 100 ms,
// 0.024 per second and 1.465 per minute.
TEST(EncorixText, UnitFramesSetTheUnitTheCoefficientAndTheTimeBase) {
  struct Case {
    const char* name;
    Payloads payloads;
    std::vector<std::string> lines;
  };
  // Builds the complete set of frames and changes only byte 7 of the coefficient. The time-base
  // code sits above the two low bits of that byte, so 0x04 is code 1 and 0x0C is code 3.
  auto withUnits = [](const Frame& unit, uint8_t timeBaseByte) {
    Frame coefficient = kCoefficient;
    coefficient[7] = timeBaseByte;
    return Payloads{{0, kEncorixMotion}, {1, kEncorixStatus}, {3, unit}, {4, coefficient}};
  };
  // The expected lines keep their blanks on purpose. An empty unit leaves the blank after the
  // number and, in the velocity line, a second one before "per sec".
  const Case cases[] = {
      {"rotations per sec",
       withUnits(kRotations, 0x04),
       {"Integrated Sensor:1.000 rotations", "  Velocity:0.024 rotations per sec",
        "  Absolute Position (unsigned):0.250 rotations"}},
      {"per 100ms", withUnits(kRotations, 0x00), {"  Velocity:0.002 rotations per 100ms"}},
      {"per min", withUnits(kRotations, 0xF8), {"  Velocity:1.465 rotations per min"}},
      // Code 3 has no text: the unit and one blank end the velocity.
      {"code 3", withUnits(kRotations, 0x0C), {"  Velocity:0.002 rotations "}},
      // A text that is no key passes through; the unit ends at its first zero byte.
      {"no key", withUnits({'D', 'e', 'g', 'r', 'e', 'e', 's', 0}, 0x04), {"Integrated Sensor:1.000 Degrees"}},
      {"short unit", withUnits({'d', 'e', 'g', 0, 'x', 'y', 0, 0}, 0x04), {"  Position:1.000 deg"}},
      {"empty unit", withUnits({}, 0x04), {"Integrated Sensor:1.000 ", "  Velocity:0.024  per sec"}},
  };
  for (const Case& c : cases) {
    const Written run = Encorix(c.payloads);
    // Both unit frames are there, so the notice about missing frames must not appear, even when
    // the unit text is empty or unknown.
    EXPECT_EQ(run.text.find("Snapshot missing"), std::string::npos) << c.name;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(run.text, line)) << c.name << ": " << line << "\n" << run.text;
  }

  // Every coefficient bit counts: bytes 0-3 all ones are 2^29 - 1 times 2^-27,
  // and bits 1-0 of byte 7 are not part of the time-base code.
  Payloads payloads = withUnits({'m', 0}, 0x00);
  // The coefficient is the top 29 bits of bytes 0-3, so its largest value is just under 4. With
  // position 1 it rounds to 4.000; losing one of the high bits would show in the printed number.
  payloads[4] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x03};
  payloads[0] = {0x00, 0x00, 0x00, 0x20, 0, 0, 0, 0};  // position 1, velocity 0
  const Written run = Encorix(payloads);
  EXPECT_TRUE(HasLine(run.text, "Integrated Sensor:4.000 m")) << run.text;
  EXPECT_TRUE(HasLine(run.text, "  Velocity:0.000 m per 100ms")) << run.text;
}

// Checks sign extension at the field edges. The position is the upper 27 bits of bytes 0-3, the
// velocity the next 19 bits, and the absolute position the 12 bits from byte 6 on. Bit 1 of byte 5
// selects the signed reading: 0x800 is then -2048 counts, or -180 degrees, while 0x7FF stays
// positive at 179.912.
TEST(EncorixText, SignedFieldsAndTheAbsolutePosition) {
  struct Case {
    const char* name;
    Frame motion;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"absolute 0xFFF signed", {0, 0, 0, 0, 0, 0x02, 0xFF, 0xF0}, {"  Absolute Position (signed):-0.088 degrees"}},
      {"absolute 0xFFF unsigned",
       {0, 0, 0, 0, 0, 0x00, 0xFF, 0xF0},
       {"  Absolute Position (unsigned):359.912 degrees"}},
      {"absolute 2047 signed", {0, 0, 0, 0, 0, 0x02, 0x7F, 0xF0}, {"  Absolute Position (signed):179.912 degrees"}},
      {"absolute 2048 signed", {0, 0, 0, 0, 0, 0x02, 0x80, 0x00}, {"  Absolute Position (signed):-180.000 degrees"}},
      {"position and velocity -1",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0},
       {"Integrated Sensor:-0.088 degrees", "  Velocity:-0.879 degrees per sec"}},
      {"largest position", {0x7F, 0xFF, 0xFF, 0xE0, 0, 0, 0, 0}, {"  Position:5898239.912 degrees"}},
  };
  for (const Case& c : cases) {
    const Written run = Encorix({{0, c.motion}, {1, kEncorixStatus}});
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(run.text, line)) << c.name << ": " << line << "\n" << run.text;
  }
}

// In byte 1 the top two bits select the field strength text and the next two the power-up mode.
// Byte 2 carries the robot-enabled flag in bit 7 and the ZRC flag in bit 5. The battery is 4 V
// plus 0.05 V per count, so 0 gives 4.00 V and 255 gives 16.75 V.
TEST(EncorixText, StatusFieldsChooseTheBlockLines) {
  struct Case {
    Frame status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{0, 0x00, 0x80, 0, 0, 0, 0, 0},
       {"  On power cycle, sensor position resets to zero.", "  Magnet Field strength cannot be determined.",
        "Battery:4.00 V", "ZRC Locked:0", "Robot is enabled:1"}},
      {{255, 0x60, 0, 0, 0, 0, 0, 0}, {"  Magnet Field Strength: Too far/ too close", "Battery:16.75 V"}},
      {{0, 0xA0, 0, 0, 0, 0, 0, 0}, {"  Magnet Field Strength: Adequate (slightly reduced accuracy)"}},
  };
  for (const Case& c : cases) {
    const Written run = Encorix({{0, kEncorixMotion}, {1, c.status}});
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(run.text, line)) << line << "\n" << run.text;
  }
  // Power-up modes 2 and 3 write no power-up line.
  const Written run = Encorix({{0, kEncorixMotion}, {1, {0, 0x30, 0, 0, 0, 0, 0, 0}}});
  EXPECT_EQ(run.text.find("On power cycle"), std::string::npos) << run.text;
}

// Rows 0-3 take their present bits from the low half of byte 6 and their sticky bits from the high
// half of byte 5. The magnet row uses bit 7 of byte 6 and bit 3 of byte 4. A set magnet bit is
// shown even on firmware 20.0; the "too old" line stands in only when neither is set.
TEST(EncorixText, FaultRows) {
  const std::string header = "\n        (Fault)         (Now)   (Sticky) \n";
  const std::string tooOld = "  Magnet Too Weak : Firmware < 20.1.0.0, too old for feature\n";
  struct Case {
    const char* name;
    uint8_t byte4, byte5, byte6;
    uint8_t minor;  // of firmware 20
    std::string faults;
  };
  const Case cases[] = {
      {"none, 20.0", 0, 0, 0, 0, header + tooOld},
      {"none, 20.1", 0, 0, 0, 1, ""},
      {"present magnet", 0, 0, 0x80, 1, header + "  Magnet Too Weak :       1        0\n"},
      {"sticky magnet", 0x08, 0, 0, 0, header + "  Magnet Too Weak :       0        1\n"},
      {"rows 0-3, 20.0", 0x00, 0x60, 0x09, 0,
       header +
           "   Hardware Fault :       1        0\n"
           "        API Fault :       0        1\n"
           "     Vbat Too Low :       0        1\n"
           "   Boot During En :       1        0\n" +
           tooOld},
      {"rows 0-3, 20.1", 0x00, 0x60, 0x09, 1,
       header + "   Hardware Fault :       1        0\n"
                "        API Fault :       0        1\n"
                "     Vbat Too Low :       0        1\n"
                "   Boot During En :       1        0\n"},
      // Bits without a row still open the section.
      {"unlisted bits", 0xF7, 0x0F, 0x70, 1, header},
      {"both of every bit", 0xFF, 0xFF, 0xFF, 1,
       header + "   Hardware Fault :       1        1\n"
                "        API Fault :       1        1\n"
                "     Vbat Too Low :       1        1\n"
                "   Boot During En :       1        1\n"
                "  Magnet Too Weak :       1        1\n"},
  };
  // Taken with firmware 20.1 and no faults, so it ends before the fault section. Firmware 20.0
  // writes the same text up to that point, which lets each case be compared as this prefix plus
  // its own fault text.
  const std::string before = Encorix({{0, kEncorixMotion}, {1, kEncorixStatus}}, 20, 1).text;
  for (const Case& c : cases) {
    Frame status = kEncorixStatus;
    status[4] = c.byte4;
    status[5] = c.byte5;
    status[6] = c.byte6;
    const Written run = Encorix({{0, kEncorixMotion}, {1, status}}, 20, c.minor);
    EXPECT_EQ(run.text, before + c.faults) << c.name;
  }
}

TEST(EncorixText, FirmwareLineAndMissingMotionFrames) {
  EXPECT_EQ(Encorix({{0, kEncorixMotion}, {1, kEncorixStatus}}, 19, 255).text.substr(0, 26),
            "FIRMWARE MUST BE UPDATED!\n");
  // Without frame 0 or 1 only the firmware and unit lines are written.
  const std::string missing =
      "Snapshot missing some frames from Encorix\n"
      "Defaulting to units of Degrees and Velocity Scalar of Seconds\n";
  // One of the two unit frames is not enough. With only the coefficient here, or only the unit in
  // the next check, the builder falls back to the defaults and says so.
  EXPECT_EQ(Encorix({{1, kEncorixStatus}, {4, kCoefficient}}).text, missing);
  EXPECT_EQ(Encorix({{0, kEncorixMotion}, {3, kRotations}}).text, missing);
  EXPECT_EQ(Encorix({}, 1, 0).text, "FIRMWARE MUST BE UPDATED!\n" + missing);
  // Both unit frames present and both motion frames absent leaves nothing to write, so the report
  // is empty without any notice.
  EXPECT_EQ(Encorix({{3, kRotations}, {4, kCoefficient}}).text, "");
  // A snapshot shorter than the table reads no position past its end.
  Record record;
  // Bypasses the snapshot helper to pass a table of length 1. Positions 1, 3 and 4 must then count
  // as missing and not be read beyond the array. The default record also gets the firmware update
  // line.
  const uint8_t* one[1] = {kEncorixMotion.data()};
  std::ostringstream report;
  EXPECT_EQ(BuildEncorixSelfTest(report, FrameSnapshot(one, 1), record), 0);
  EXPECT_EQ(report.str(), "FIRMWARE MUST BE UPDATED!\n" + missing);
}

// ---- Lanterix -----------------------------------------------------------------------

// Battery 12000 mV, 50 x 0.064 A, -5 'C, 5 V line 156 x 0.032 V, no faults.
constexpr Frame kLanterixStatus = {0xE0, 0x2E, 50, 0xFB, 156, 0, 0, 0};
// Modulating at 128, capacity 300, robot enabled, ZRC not locked.
constexpr Frame kLanterixControl = {0, 0, 0, 128, 0, 0, 0x90, 0x65};
// Byte 5 holds the number of animations, here 3.
constexpr Frame kAnimationLimit = {0, 0, 0, 0, 0, 3, 0, 0};
// Each LED is a little-endian 16-bit word with red in the low 5 bits, green in the middle 6 and
// blue in the top 5. The words 0xFFFF, 0x0001, 0x07E0 and 0xF800 are white, the smallest red step,
// full green and full blue.
constexpr Frame kColours0To3 = {0xFF, 0xFF, 0x01, 0x00, 0xE0, 0x07, 0x00, 0xF8};
// The words 0x0842 and 0x1234 have a different value in at least two of their channels, so swapped
// channels or swapped bytes would change the printed row.
constexpr Frame kColours4To7 = {0x00, 0x00, 0x42, 0x08, 0x34, 0x12, 0xFF, 0xFF};

// Sixteen positions, with animation slots 0-9 at positions 6-15. The default firmware 20.1 is the
// first without the "too old for feature" line, so a report without faults has no fault section.
Written Lanterix(const Payloads& payloads, uint8_t major = 20, uint8_t minor = 1) {
  return Build(BuildLanterixSelfTest, 16, payloads, major, minor);
}

// Fills slots 0, 3, 5 and 9 and leaves the others uncaptured. The code 7 at position 9 is not a
// known animation, so slot 3 must write no line, just like an absent slot. Returned by value, so a
// test can erase or replace frames freely.
Payloads LanterixFrames() {
  return {{0, kLanterixStatus},
          {2, kLanterixControl},
          {3, kAnimationLimit},
          {4, kColours0To3},
          {5, kColours4To7},
          {6, {96, 16, 33, 0, 0, 0, 0, 0}},
          {9, {7, 16, 33, 0, 0, 0, 0, 0}},
          {11, {104, 0, 2, 0, 0, 0, 0, 0}},
          {15, {0, 0xFF, 0xFF, 0x03, 0, 0, 0, 0}}};
}

// A channel is widened by shifting it up and filling the low bits with ones, except that zero
// stays 0. A 5-bit red of 1 therefore prints as 1 * 8 + 7 = 15.
const char kLedRows0To3[] =
    "  LED0  255    255    255    \n"
    "  LED1   15      0      0    \n"
    "  LED2    0    255      0    \n"
    "  LED3    0      0    255    \n";
// LED6 comes from 0x1234: red 20 gives 20 * 8 + 7 = 167, green 17 gives 17 * 4 + 3 = 71, and blue
// 2 gives 23.
const char kLedRows4To7[] =
    "  LED4    0      0      0    \n"
    "  LED5   23     11     15    \n"
    "  LED6  167     71     23    \n"
    "  LED7  255    255    255    \n";

// The report expected from LanterixFrames, with only the LED rows left open. The capacity is nine
// bits starting at bit 5 of bytes 6-7 read as little-endian: 0x6590 shifted down by 5 is 812, and
// its low nine bits are 300. The 5 V line is 156 * 0.032 = 4.992, printed as 4.99.
std::string LanterixText(const std::string& ledRows) {
  return "\n"
         "Battery:12.00 V\n"
         "Output Current:3.20 A\n"
         "5V Line Voltage:4.99 V\n"
         "Device Temperature:-5 'C\n"
         "VBat output is modulating at 50.1961%\n"
         "\n"
         "Maximum LED Capacity: 300\n"
         "\n"
         "Product Breakout\n"
         "      +----------------------+\n"
         "  +5v | LED0 LED1 LED2 LED3  | Vin\n"
         "  Vout|                      | Gnd\n"
         "  DIO | LED7 LED6 LED5 LED4  | CAN L\n"
         "  Gnd +----------------------+ CAN H\n"
         "\n"
         "Animation slot 0 running Rainbow at offset        272 for 16 Pixels\n"
         "Animation slot 5 running Twinkle Off at offset    0 for 1 Pixels\n"
         "Animation slot 9 running Manual Mode at offset    511 for 511 Pixels\n"
         "\n"
         "Self-Test Approx LED Values\n"
         "  (NOTE: These are approximations of Lanterixs 8-bit values)\n"
         "\n"
         "        Red   Green   Blue\n" +
         ledRows +
         "\n"
         "ZRC Locked:0\n"
         "Robot is enabled:1\n"
         "\n"
         "Maximum number of simultaneous animations: 3\n";
}

TEST(LanterixText, WholeReport) {
  const Written run = Lanterix(LanterixFrames());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.text, LanterixText(std::string(kLedRows0To3) + kLedRows4To7));
}

// The two colour frames are independent: losing one drops only its own rows, while the heading and
// the remaining rows keep their place and their LED numbers.
TEST(LanterixText, MissingColourFrameLeavesOutItsFourRows) {
  Payloads payloads = LanterixFrames();
  payloads.erase(4);
  EXPECT_EQ(Lanterix(payloads).text, LanterixText(kLedRows4To7));
  payloads = LanterixFrames();
  payloads.erase(5);
  EXPECT_EQ(Lanterix(payloads).text, LanterixText(kLedRows0To3));
}

// The animation limit needs neither the status nor the control frame. The other blocks need both
// of those, and unlike in the Encorix report, no line tells the reader that frames are missing.
TEST(LanterixText, OnlyTheAnimationLimitFrame) {
  EXPECT_EQ(Lanterix({{3, kAnimationLimit}}, 20, 0).text, "\nMaximum number of simultaneous animations: 3\n");
  EXPECT_EQ(Lanterix({{3, kAnimationLimit}}, 19, 9).text,
            "FIRMWARE MUST BE UPDATED!\n\nMaximum number of simultaneous animations: 3\n");
  // Frame 0 or 2 alone writes nothing of the status, colours or slots.
  EXPECT_EQ(Lanterix({{0, kLanterixStatus}, {4, kColours0To3}, {6, {96, 0, 0, 0, 0, 0, 0, 0}}}).text, "");
  EXPECT_EQ(Lanterix({{2, kLanterixControl}}).text, "");
}

// Bit 3 of byte 6 means off and bit 4 means modulating. With neither set the output is on, and
// with both set there is no VBat line at all. The modulation byte matters only in the modulating
// state, where it is a share of 255: 128 prints as 50.1961%.
TEST(LanterixText, SupplyOutputState) {
  struct Case {
    uint8_t byte6;
    uint8_t modulation;
    const char* line;  // null: no VBat line
  };
  // Replacing byte 6 also clears the low capacity bits it holds, so these cases look only at the
  // VBat line and not at the whole report.
  const Case cases[] = {
      {0x00, 128, "VBat output is on"},
      {0x08, 128, "VBat output is off"},
      {0x10, 128, "VBat output is modulating at 50.1961%"},
      {0x10, 255, "VBat output is modulating at 100%"},
      {0x10, 1, "VBat output is modulating at 0.392157%"},
      {0x10, 0, "VBat output is modulating at 0%"},
      {0x18, 128, nullptr},
  };
  for (const Case& c : cases) {
    Frame control = kLanterixControl;
    control[6] = c.byte6;
    control[3] = c.modulation;
    const std::string text = Lanterix({{0, kLanterixStatus}, {2, control}}).text;
    if (c.line == nullptr) {
      EXPECT_EQ(text.find("VBat"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(HasLine(text, c.line)) << c.line << "\n" << text;
    }
  }
}

// Byte 0 selects the text: 0 and 80 have their own, 96-104 are the named animations, and other
// codes such as 7, 105 and 255 write nothing. Bytes 1-3 hold two little-endian 9-bit fields,
// offset first: 0x2110 gives offset 0x110 = 272 and 0x2110 >> 9 = 16 pixels. Padding makes the
// offset start after 50 characters whatever the name's length.
TEST(LanterixText, AnimationSlotLines) {
  struct Case {
    Frame frame;
    int slot;
    std::string line;  // empty: no line
  };
  const Case cases[] = {
      {{96, 16, 33, 0}, 0, "Animation slot 0 running Rainbow at offset        272 for 16 Pixels\n"},
      {{80, 1, 0, 0}, 3, "Animation slot 3 is Cleared at offset             1 for 0 Pixels\n"},
      {{97, 0, 0xFE, 0x03}, 4, "Animation slot 4 running Larson Scanner at offset 0 for 511 Pixels\n"},
      {{98, 0, 0, 0}, 1, "Animation slot 1 running Color Flow at offset     0 for 0 Pixels\n"},
      {{99, 0, 0, 0}, 1, "Animation slot 1 running RGB Fade at offset       0 for 0 Pixels\n"},
      {{100, 0, 0, 0}, 1, "Animation slot 1 running Single Fade at offset    0 for 0 Pixels\n"},
      {{101, 0, 0, 0}, 1, "Animation slot 1 running Fire at offset           0 for 0 Pixels\n"},
      {{102, 0, 0, 0}, 1, "Animation slot 1 running Strobe at offset         0 for 0 Pixels\n"},
      {{103, 0, 0, 0}, 1, "Animation slot 1 running Twinkle at offset        0 for 0 Pixels\n"},
      {{104, 0, 0, 0}, 1, "Animation slot 1 running Twinkle Off at offset    0 for 0 Pixels\n"},
      {{0, 0, 0, 0}, 1, "Animation slot 1 running Manual Mode at offset    0 for 0 Pixels\n"},
      {{7, 16, 33, 0}, 0, ""},
      {{255, 0, 0, 0}, 0, ""},
      {{105, 0, 0, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    // The payload is copied to a heap block of exactly eight bytes, so a memory checker can notice
    // a read past its end.
    const auto bytes = std::make_unique<uint8_t[]>(8);
    std::memcpy(bytes.get(), c.frame.data(), 8);
    std::ostringstream report;
    WriteAnimationSlot(report, bytes.get(), c.slot);
    EXPECT_EQ(report.str(), c.line) << int(c.frame[0]);
  }
  // A null payload stands for a slot that was not captured and must write nothing.
  std::ostringstream report;
  WriteAnimationSlot(report, nullptr, 0);
  EXPECT_EQ(report.str(), "");
}

// The present bits are byte 5 and the low half of byte 6; the sticky bits follow from the high
// half of byte 6 through byte 7. So 0x23 in byte 6 means present bits 8 and 9 and sticky bit 1.
// The thermal row, bit 8, is written last, after the row of bit 9.
TEST(LanterixText, FaultRows) {
  const std::string header = "\n              (Fault)         (Now)   (Sticky) \n";
  const std::string tooOld = "Firmware < 20.1.0.0, too old for feature\n";
  struct Case {
    const char* name;
    uint8_t byte5, byte6, byte7;
    uint8_t minor;  // of firmware 20
    std::string faults;
  };
  // On firmware 20.0 the "too old" line takes the place of the thermal row, so it also follows
  // other rows, as in the hardware case, but disappears once a thermal bit is set. With no fault
  // bit at all, a narrower header is used.
  const Case cases[] = {
      {"none, 20.0", 0, 0, 0, 0, "\n        (Fault)         (Now)   (Sticky) \n" + tooOld},
      {"none, 20.1", 0, 0, 0, 1, ""},
      {"hardware, 20.0", 0x01, 0, 0, 0, header + "\t        Hardware Fault :       1        0\n" + tooOld},
      {"hardware, 20.1", 0x01, 0, 0, 1, header + "\t        Hardware Fault :       1        0\n"},
      {"every present bit", 0xFF, 0x0F, 0, 0,
       header + "\t        Hardware Fault :       1        0\n"
                "\t             API Fault :       1        0\n"
                "         Boot During En :       1        0\n"
                "           Vbat Too Low :       1        0\n"
                "          Vbat Too High :       1        0\n"
                "        5V Line Too Low :       1        0\n"
                "       5V Line Too High :       1        0\n"
                "   Output Software Fuse :       1        0\n"
                "  Output Short Detected :       1        0\n"
                "          Thermal Fault :       1        0\n"},
      {"bits 8 and 9 present, bit 1 sticky", 0, 0x23, 0, 0,
       header + "\t             API Fault :       0        1\n"
                "  Output Short Detected :       1        0\n"
                "          Thermal Fault :       1        0\n"},
      {"sticky thermal", 0, 0, 0x10, 0, header + "          Thermal Fault :       0        1\n"},
      {"bit 9 sticky, 20.0", 0, 0, 0x20, 0, header + "  Output Short Detected :       0        1\n" + tooOld},
      {"unlisted bits", 0, 0x0C, 0xC0, 1, header},
  };
  // Status and control are the only frames needed here; leaving out the animation limit makes the
  // fault section the last text, so it can be checked as a suffix.
  Payloads payloads = {{0, kLanterixStatus}, {2, kLanterixControl}};
  const std::string before = Lanterix(payloads).text;
  for (const Case& c : cases) {
    Frame status = kLanterixStatus;
    status[5] = c.byte5;
    status[6] = c.byte6;
    status[7] = c.byte7;
    payloads[0] = status;
    EXPECT_EQ(Lanterix(payloads, 20, c.minor).text, before + c.faults) << c.name;
  }
}

// ---- Quillet ------------------------------------------------------------------------

// LED outputs A 1023, B 512, C 0; zero on index polarity 1, enable 0; battery 80.
constexpr Frame kQuilletOutputs = {0xFF, 0xE0, 0x00, 0x01, 0, 80, 0, 0};
// Position -2 (x8), velocity 300, pins 0x549, ZRC locked.
constexpr Frame kQuilletQuad = {0xFF, 0xFF, 0xFE, 0x01, 0x2C, 0x85, 0x49, 0x08};
// Position 100, period 15625, velocity -3 (x8).
constexpr Frame kQuilletPwm = {0x00, 0x00, 0x64, 0x07, 0xA1, 0x3F, 0xFF, 0xA8};

Written Quillet(const Payloads& payloads, uint8_t major = 4, uint8_t minor = 0) {
  return Build(BuildQuilletSelfTest, 6, payloads, major, minor);
}

const char kQuilletOutputLines[] =
    "Battery(V):  12.00\n"
    "\n"
    "LED Output\n"
    "A(%):100.0  |  B(%):50.0  |  C(%):0.0\n";
// Kept apart from the output lines although both come from frame 0, because the quadrature and PWM
// blocks are written between them.
const char kQuilletZeroOnIndex[] = "\nZeroQuadOnIdxPol:1\nZeroQuadOnIdxEn:0\n";

// Three PWM frames are absent and the status is still 0, so only frames 0 and 1 are required. The
// period is 15625 * 0.256 us = 4000 us. That is 25 periods in 100 ms at 1024 units each, giving
// 25600, and 60 s / 4000 us = 15000 RPM. Pins 0x549 set bits 0, 3, 6, 8 and 10.
TEST(QuilletText, WholeReport) {
  const Written run = Quillet({{0, kQuilletOutputs}, {1, kQuilletQuad}, {4, kQuilletPwm}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.text, std::string(kQuilletOutputLines) +
                          "\n"
                          "Quad/MagEnc(rel)\n"
                          "Pos: -16u   |   Vel: 300u/100ms\n"
                          "Pin I2C_SCL:1\n"
                          "Pin I2C_SDA:0\n"
                          "Pin LIMF:0\n"
                          "Pin LIMR:1\n"
                          "Pin QuadA:0\n"
                          "Pin QuadB:0\n"
                          "Pin QuadIdx:1\n"
                          "Pin SPI_CLK_PWM0:1\n"
                          "Pin SPI_MOSI_PWM1:0\n"
                          "Pin SPI_MISO_PWM2:1\n"
                          "Pin SPI_CSP_PWM3:0\n"
                          "\n"
                          "PWM Input 2\n"
                          "  Period: 4000.0 us\n"
                          "  Velocity(if Tachometer): 25600 u/100ms | 15000.00 RPM\n"
                          "  PosEncodedPulse Pos: 100u   |   Vel: -24u/100ms\n" +
                          kQuilletZeroOnIndex +
                          "\n"
                          "ZRC Locked:1\n");
}

// A missing required frame changes the returned status but does not stop the report: each block
// whose frame exists is still written.
TEST(QuilletText, MissingStatusFramesGiveNormalModeMsgNotPresentAndKeepTheText) {
  Written run = Quillet({{0, kQuilletOutputs}});
  EXPECT_EQ(run.status, StatusCode::NormalModeMsgNotPresent);
  EXPECT_EQ(run.text, std::string(kQuilletOutputLines) + kQuilletZeroOnIndex);

  // The ZRC line comes from frame 1 and the ZeroQuad lines from frame 0, so here the first is
  // present and the others are not. The PWM block does not depend on frame 0 either.
  run = Quillet({{1, kQuilletQuad}, {2, kQuilletPwm}}, 3, 255);
  EXPECT_EQ(run.status, StatusCode::NormalModeMsgNotPresent);
  EXPECT_EQ(run.text.substr(0, 44), "FIRMWARE MUST BE UPDATED!\n\nQuad/MagEnc(rel)\n");
  EXPECT_TRUE(HasLine(run.text, "PWM Input 0"));
  EXPECT_EQ(run.text.substr(run.text.size() - 14), "\nZRC Locked:1\n");
  EXPECT_EQ(run.text.find("ZeroQuad"), std::string::npos);

  // With nothing captured, the status is the only sign of the failure.
  run = Quillet({});
  EXPECT_EQ(run.status, StatusCode::NormalModeMsgNotPresent);
  EXPECT_EQ(run.text, "");
}

// Names are listed by bit number, which differs from the order of the lines in the report. Setting
// one bit at a time and checking all eleven lines catches swapped pins as well as a bit that leaks
// into another line.
TEST(QuilletText, EachPinLineReadsItsOwnBit) {
  const char* const names[11] = {"Pin QuadIdx:",       "Pin QuadB:",         "Pin QuadA:",       "Pin LIMR:",
                                 "Pin LIMF:",          "Pin I2C_SDA:",       "Pin I2C_SCL:",     "Pin SPI_CSP_PWM3:",
                                 "Pin SPI_MISO_PWM2:", "Pin SPI_MOSI_PWM1:", "Pin SPI_CLK_PWM0:"};
  for (int bit = 0; bit < 11; ++bit) {
    Frame quad = {};
    // The pin field is 11 bits wide: its top three bits are the low bits of byte 5 and the rest is
    // byte 6. The highest value, 0x400, puts 0x04 in byte 5 and so leaves the scale flags in bits
    // 6 and 7 alone.
    const unsigned pins = 1u << bit;
    quad[5] = static_cast<uint8_t>(pins >> 8);
    quad[6] = static_cast<uint8_t>(pins);
    const std::string text = Quillet({{1, quad}}).text;
    for (int other = 0; other < 11; ++other) {
      const std::string line = std::string(names[other]) + (other == bit ? "1" : "0");
      EXPECT_TRUE(HasLine(text, line)) << "bit " << bit << ": " << line;
    }
  }
}

// Drives fields to their limits, one frame per case. A set scale flag multiplies by 8: the
// quadrature velocity -32768 becomes -262144, while the position beside it, with its own flag
// clear, stays at 8388607. The battery here is 4 V plus 0.1 V per count, so 255 gives 29.50 V.
TEST(QuilletText, FieldsOfTheOutputAndPwmFrames) {
  struct Case {
    const char* name;
    Payloads payloads;
    std::vector<std::string> lines;
  };
  // The PWM period is 19 bits from byte 3 on, so its largest value 524287 times 0.256 prints as
  // 134217.5 us. The 16-bit velocity starts in the low five bits of byte 5, which is why 0x0F,
  // 0xFF, 0xE0 reads as 32767.
  const Case cases[] = {
      {"outputs B and C full",
       {{0, {0x00, 0x3F, 0xFF, 0xFE, 0, 0, 0, 0}}},
       {"A(%):0.0  |  B(%):100.0  |  C(%):100.0", "ZeroQuadOnIdxPol:0", "ZeroQuadOnIdxEn:1", "Battery(V):   4.00"}},
      {"battery 255", {{0, {0, 0, 0, 0, 0, 255, 0, 0}}}, {"Battery(V):  29.50"}},
      {"quadrature extremes",
       {{1, {0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x40, 0, 0}}},
       {"Pos: 8388607u   |   Vel: -262144u/100ms", "ZRC Locked:0"}},
      {"pwm input 0, position x8",
       {{2, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x10}}},
       {"PWM Input 0", "  Period: 0.0 us", "  PosEncodedPulse Pos: -8u   |   Vel: 0u/100ms"}},
      {"pwm input 3, largest period",
       {{5, {0, 0, 0, 0xFF, 0xFF, 0xE0, 0, 0}}},
       {"PWM Input 3", "  Period: 134217.5 us", "  PosEncodedPulse Pos: 0u   |   Vel: 0u/100ms"}},
      {"pwm velocity",
       {{3, {0, 0, 0, 0, 0, 0x0F, 0xFF, 0xE0}}},
       {"PWM Input 1", "  PosEncodedPulse Pos: 0u   |   Vel: 32767u/100ms"}},
  };
  for (const Case& c : cases) {
    // The status is ignored because each case supplies a single frame, so a required one is always
    // missing; only the text matters here.
    const std::string text = Quillet(c.payloads).text;
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(text, line)) << c.name << ": " << line << "\n" << text;
  }
}

}  // namespace
