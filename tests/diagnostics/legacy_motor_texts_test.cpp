// The self-test text of the previous-generation motor controllers, written from
// hand-packed snapshots of their 17 status frames and from cached config images.
#include "diagnostics/selftest/legacy_motor_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"
#include "tests/support/legacy_frame_snapshot.hpp"

namespace {

using namespace qorv::tarvane::diagnostics;
using qorv::tarvane::testing::Frame;
using qorv::tarvane::testing::LegacyFrameSnapshot;
using qorv::tarvane::testing::Payloads;
using Record = QorvDeviceInterface::DeviceRecord;
using Bytes = std::vector<uint8_t>;

// Feeds hand-packed status frames and a device record to the self-test writer and checks the text
// that comes back. A test lists payloads by frame position, and `Text` turns them into a snapshot,
// runs the writer with a record from `MakeRecord` and returns the report for the line helpers to
// search. Leaving a position out of the payloads means that frame was not captured, which the
// report treats differently from a captured frame of zeros. Some tests call the decoding and
// formatting functions directly, to reach values that are awkward to set up through a whole
// report.
constexpr size_t kPositions = 17;
// The arbitration id decides which blocks a report has. With this one, the default of
// `MakeRecord`, the quadrature and analog ports and the full supply line are written. With
// `kOmbrelId` the ports are left out and the supply line shrinks to the bus voltage.
constexpr uint32_t kBrisantId = 0x02040003;
constexpr uint32_t kOmbrelId = 0x01040003;

// A controller record: firmware major.minor, arbitration id and cached config
// image (its used length the image's size).
std::unique_ptr<Record> MakeRecord(uint8_t major = 22, uint8_t minor = 0, uint32_t arbId = kBrisantId,
                                   const Bytes& image = {}) {
  // A new record already comes with a reply buffer, so `dataReply` can be written at once.
  // `std::copy` checks no bounds, so an image must fit that buffer; the largest one used here has
  // 356 bytes. The length is set even for an empty image, where it becomes 0 and the report has no
  // configuration block.
  auto record = std::make_unique<Record>();
  record->firmwareMajor = major;
  record->firmwareMinor = minor;
  record->descriptor.deviceArbId = arbId;
  std::copy(image.begin(), image.end(), record->dataReply->data);
  record->dataReply->length = static_cast<uint32_t>(image.size());
  return record;
}

// A named snapshot stays alive for the whole call that reads its view. The status check has to be
// an EXPECT, because a fatal assertion cannot be used in a function that returns a value; the text
// is therefore returned even when the writer reports an error.
std::string Text(const Payloads& payloads, const Record& record, bool drakmor = false) {
  const LegacyFrameSnapshot snapshot(kPositions, payloads);
  std::ostringstream report;
  EXPECT_EQ(BuildMotorControllerSelfTest(report, snapshot.View(), record, drakmor), 0);
  return report.str();
}

// Uses the default record: firmware 22.0, `kBrisantId` and an empty config image. Reports made
// this way have neither a firmware warning nor a configuration block. The temporary record lives
// until the end of the full expression, so passing a reference to it is sound.
std::string Text(const Payloads& payloads, bool drakmor = false) { return Text(payloads, *MakeRecord(), drakmor); }

// Blank lines inside the text stay in the result as empty strings and count towards an index,
// while the line feed at the very end adds no extra element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches whole lines only. The line feed put in front of the text lets its first line match like
// the others, and the one after `line` means that a longer line with the same beginning, or a last
// line without a line feed, does not count.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The line after the first one equal to `line` (empty when there is none).
std::string LineAfter(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  const auto at = std::find(lines.begin(), lines.end(), line);
  // An empty result can mean that `line` was not found, that it was the last one, or that a blank
  // line follows it. Comparing with a non-empty expectation fails in all three cases.
  return at == lines.end() || at + 1 == lines.end() ? std::string() : *(at + 1);
}

// The first line that starts with `prefix` (empty when there is none).
std::string LineStarting(const std::string& text, const std::string& prefix) {
  for (const std::string& line : Lines(text)) {
    // Searching backwards from position 0 can match only at position 0, so this is a test for the
    // beginning of the line.
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

// A 356-byte image of kind 2 with the four output words set.
Bytes OutputImage(int32_t peakForward, int32_t nominalForward, int32_t peakReverse, int32_t nominalReverse,
                  size_t size = 356) {
  // The image is built at full size and cut at the end, so the four words can be written whatever
  // `size` is. With a size of 40 the words at 32 and 36 survive and those at 40 and 44 are lost.
  Bytes image(356, 0);
  image[0] = 2;
  const auto put = [&image](size_t offset, int32_t value) {
    // Stores the word with its low byte first. The cast to unsigned comes before the shift so that
    // negative values give their two's complement bytes: -1023 is 0xFFFFFC01 and is stored as 01
    // FC FF FF.
    for (size_t i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  };
  put(32, peakForward);
  put(36, nominalForward);
  put(40, peakReverse);
  put(44, nominalReverse);
  image.resize(size);
  return image;
}

// General status with the output (s11 over byte 3 bits 2-0 and byte 4) and byte 5
// (mode, current limited, brake, inverted); enabled.
Frame General(int output, uint8_t byte5 = 0) {
  // The mask keeps the 11-bit two's complement form. For -512 it gives 0x600, so byte 3 becomes
  // 0x06 and byte 4 becomes 0x00; for 1023 they are 0x03 and 0xFF. Without the mask the sign bits
  // of a negative output would spill into the upper bits of byte 3.
  const auto raw = static_cast<uint32_t>(output) & 0x7FFu;
  return {0, 0, 0, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw), byte5, 0, 0x01};
}
// These flags are combined with the mode, which takes the low four bits of byte 5: `kInverted |
// kBrake | 7` is 0xC7. Without `kBrake` the controller is in coast.
constexpr uint8_t kBrake = 0x40;
constexpr uint8_t kInverted = 0x80;
// Bus byte 160: 12.00 V.
constexpr Frame kBus12V = {160, 0, 0, 0, 0, 0, 0, 0};
// A captured frame with all fields clear. It satisfies the checks for a frame's presence, which
// leaving the position out of the payloads does not.
constexpr Frame kZeros = {};

// ---- A whole report --------------------------------------------------------------------

// Every frame captured, with distinct values in the fields the text prints.
const Payloads kAllFrames = {
    // Enabled, mode 1, output 512, brake, current limited, not inverted; VComp on;
    // forward switch open; under-voltage present; slots 2 and 1.
    {0, {0x08, 0x00, 0x00, 0x82, 0x00, 0x61, 0x20, 0x0D}},
    // Position 1000 x8, velocity -5, coarse current 20 (2.5 A), sticky under-voltage.
    {1, {0x00, 0x03, 0xE8, 0xFF, 0xFB, 0x05, 0x10, 0x10}},
    // Quadrature position 100, velocity 7 x8, auto-zero on index; pins A and index, 2 edges.
    {2, {0x00, 0x00, 0x64, 0x00, 0x07, 0x00, 0x03, 0xA2}},
    // Bus byte 160, feedback 2, auto-zero on forward limit, analog 1536 / -3, temperature 20.
    {3, {0xA0, 0x22, 0x00, 0x06, 0x00, 0xFF, 0xFD, 0x14}},
    // Pulse-width position 2048, period 15625, velocity 10.
    {4, {0x00, 0x08, 0x00, 0x07, 0xA1, 0x20, 0x01, 0x40}},
    // Executer: slot 1, last point, enabled, has underrun; aux points, aux slot 3; 12 points, 10 ms.
    {5, {0x5A, 0x1C, 0x0C, 0x0A, 0x00, 0x00, 0x00, 0x00}},
    // Primary targets 5000 x8 / 20, feed-forward -128 (clamped), valid.
    {6, {0x00, 0x13, 0x88, 0x00, 0x14, 0x80, 0x00, 0x06}},
    // Zuvevidav port status 2, bit-rate code 10000, 3 disconnects.
    {7, {0x00, 0x02, 0x27, 0x10, 0x00, 0x00, 0x00, 0x03}},
    // Aux sensor 300 / -2 x8, feedback 1, sticky API error; layout flag clear; ZRC locked.
    {8, {0x00, 0x01, 0x2C, 0xFF, 0xFE, 0x61, 0x00, 0x20}},
    // Primary PIDF: error -10, accumulator 500, derivative 3.
    {9, {0xFF, 0xFF, 0xF6, 0x00, 0x01, 0xF4, 0x00, 0x03}},
    {10, kZeros},
    // Aux targets -1 / 0 (velocity x8), feed-forward 64, not valid.
    {11, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40, 0x00, 0x01}},
    // Stator 150 and supply -25 hundredths of an ampere, little-endian.
    {12, {0x00, 0x00, 0x00, 0x00, 0x96, 0x00, 0xE7, 0xFF}},
    // Sticky stator current limit.
    {13, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}},
    // Integrated sensor 4096 / 10, power-up mode 1, absolute 2047 signed (-1).
    {14, {0x00, 0x02, 0x00, 0x00, 0x00, 0x29, 0xFF, 0xF0}},
    // Device 35 C, CPU -5 C.
    {15, {0x02, 0x3F, 0xFB, 0x00, 0x00, 0x00, 0x00, 0x00}},
    // Tone 440 Hz (mode 1 does not print it).
    {16, {0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x00}},
};

// Compares the whole report, so the order of the blocks, the blank lines and the spacing are all
// fixed here. Output 512 of 1023 is 50.05%, or 6.01 V of 12 V. Fields with the x8 flag are
// multiplied: position 1000 prints as 8000 and quadrature velocity 7 as 56. A pulse-width period
// of 4000 us is 15000 RPM. The supply current comes from frame 12 (-0.25 A), not from the coarse
// 2.5 A of frame 1, because both frames were captured.
TEST(MotorControllerText, EveryFrameOfABrisantWithItsConfigImage) {
  const auto record = MakeRecord(22, 0, kBrisantId, OutputImage(1023, 512, -1023, -512));
  EXPECT_EQ(Text(kAllFrames, *record),
            "Device enabled\n"
            "Motor Type: Brushed\n"
            "Mode:1:Pos Closed Loop | Output:50.05% [6.01 V]\n"
            "Motor Leads: M+: 6.01 V  M-: 0 V\n"
            "Brake during neutral\n"
            "VCompEn:T CurrLimited:T\n"
            "\n"
            "PID0 (primary)\n"
            "  Feedback: Analog Pot/Enc\n"
            "  Pos: 8000u   |   Vel: -5u/100ms\n"
            "  Slot Select: 2\n"
            "  Err: -10 u   |   iacc: 500 u-ms   |   derr: 3 u/ms\n"
            "\n"
            "PID1 (aux)\n"
            "  Feedback: Integrated Sensor\n"
            "  Pos: 300u   |   Vel: -16u/100ms\n"
            "  Slot Select: 1\n"
            "  Err: 0 u   |   iacc: 0 u-ms   |   derr: 0 u/ms\n"
            "\n"
            "Quad/MagEnc(rel)\n"
            "  Pos: 100u   |   Vel: 56u/100ms\n"
            "  Pins: A: 1   |   B: 0   |   Idx: 1   |    IdxEdges:2\n"
            "\n"
            "Analog: Pos: 1536u   |   Vel: -3u/100ms   |   ADC:512   |   1.7 V\n"
            "\n"
            "PulseWidth/MagEnc(abs)\n"
            "  Pos: 2048u   |   Vel: 10u/100ms\n"
            "  Period: 4000.0 us\n"
            "  Velocity(if Tachometer): 25600 u/100ms | 15000.00 RPM\n"
            "\n"
            "Motion Profile Executer: \n"
            "  Output: Enabled\n"
            "  Duration (ms): 10\n"
            "  IsLast: T\n"
            "  Buffer is Full: F\n"
            "  TrajPt Count: 12\n"
            "  Buffer holds both Primary and Aux Pts\n"
            "  MPE has has underrun at least once during profile\n"
            "\n"
            "Motion Profile (primary)\n"
            "  Targets:Pos: 40000u   |   Vel: 20u/100ms\n"
            "  ArbFeedFwd:-100.00%\n"
            "  Valid:T\n"
            "  PID Slot:1\n"
            "\n"
            "Motion Profile (aux)\n"
            "  Targets:Pos: -1u   |   Vel: 0u/100ms\n"
            "  ArbFeedFwd:50.39%\n"
            "  Valid:F\n"
            "  PID Slot:3\n"
            "\n"
            "Zuvevidav device not plugged in.   Bitrate:1000kbps.   Disconnect Count:3\n"
            "\n"
            "Limit Switches\n"
            "  Forward:Open\n"
            "  Reverse:Closed\n"
            "\n"
            "Integrated Sensor\n"
            "  Position:4096.000 units\n"
            "  Velocity:10.000 units per 100ms\n"
            "  Absolute Position (signed):-1.000 units\n"
            "  On power cycle, sensor position syncs to the \"Absolute Position\", currently: -1.000 units.\n"
            "  Units Per Rotation: 2048\n"
            "\n"
            "Auto Zero Position Feature En: LimF = On   |   QuadIdx = On\n"
            "\n"
            "Faults\n"
            "                (Fault)         (Now)   (Sticky) \n"
            "               Under Vbat:        1        1\n"
            "                API error:        0        1\n"
            "        Stator Curr Limit:        0        1\n"
            "\n"
            "  Supply voltage is less than 6.5V.  Check battery and cable/power path.  \n"
            "  Motor drive can still be requested however some robot-controllers \n"
            "  (the main robot controller) may disable robot to protect itself.\n"
            "\n"
            "\n"
            "I-Supply: -0.25A   |   I-Stator: 1.50A   |   Bus: 12.00V    |    Device Temp: 35C    |    CPU Temp: -5C\n"
            "\n"
            "Configurations\n"
            "  Nominal Output: [-0.50, 0.50]   |   Peak Output: [-1.00, 1.00]\n"
            "\n"
            "ZRC Locked:1\n");
}

// The base case: the two loop headings are written even without a single frame, whereas the
// enabled state, motor type, limit switches and supply line need their frames. Other tests rely on
// this when they pass only the frames they care about.
TEST(MotorControllerText, NoFramesLeaveTheLoopHeadingsAndTheTwoLineFeeds) {
  EXPECT_EQ(Text({}),
            "Some frames are missing, make sure latest firmware is flashed.\n"
            "\n"
            "PID0 (primary)\n"
            "\n"
            "PID1 (aux)\n"
            "\n"
            "\n");
}

// ---- Output lines ----------------------------------------------------------------------

TEST(MotorControllerText, ModeOutputAndDriveLines) {
  struct Case {
    const char* name;
    Frame general;
    bool drakmor;
    std::string modeLine;
    std::string driveLine;  // the line after the mode line
  };
  // The sign of the output and the inverted flag together choose the driven lead: forward drives
  // M+, and either a reverse output or inversion moves the voltage to M-, so both together bring
  // it back to M+. At 0, brake shows both leads at 0 V and coast without inversion shows them as
  // off. With `drakmor` set, a direction replaces the leads, and at 0 both directions are listed.
  // The percentages are raw / 1023: 100 gives 9.78%, which is 1.17 V of 12 V.
  const Case cases[] = {
      {"brushed reverse", General(-512), false, "Mode:0:PercentOutput | Output:-50.05% [-6.01 V]",
       "Motor Leads: M+:0 V  M-: 6.01V"},
      {"percent output at 0", General(0), false, "Mode:0:PercentOutput | Output:0.00% [0.00 V]", "Motor Leads: M+/M- off"},
      {"brake at 0", General(0, kBrake), false, "Mode:0:PercentOutput | Output:0.00% [0.00 V]",
       "Motor Leads: M+: 0 V    M-: 0 V"},
      {"inverted forward", General(1023, kInverted | 2), false, "Mode:2:Vel Closed Loop | Output:100.00% [12.00 V]",
       "Motor Leads (Inverted): M+: 0 V  M-: 12.00V"},
      {"inverted reverse", General(-1023, kInverted | 15), false, "Mode:15:No Drive | Output:-100.00% [-12.00 V]",
       "Motor Leads (Inverted): M+: 12.00 V  M-: 0 V"},
      {"inverted brake at 0", General(0, kInverted | kBrake | 7), false, "Mode:7:Glidara | Output:0.00% [0.00 V]",
       "Motor Leads (Inverted): M+: 0 V    M-: 0 V"},
      {"drakmor forward", General(100, 3), true, "Mode:3:Current Closed Loop | Output:9.78% [1.17 V]",
       "Inverted: F  |  Drive Direction:counter-clockwise (positive)."},
      {"drakmor at 0", General(0, 5), true, "Mode:5:Follower | Output:0.00% [0.00 V]",
       "Inverted: F  |  Drive Direction:counter-clockwise (positive), clockwise (negative)."},
      {"drakmor inverted reverse", General(-1, kInverted | 6), true, "Mode:6:Motion Profile | Output:-0.10% [-0.01 V]",
       "Inverted: T  |  Drive Direction:counter-clockwise (negative)."},
      {"drakmor inverted forward", General(1, kInverted | 10), true, "Mode:10:Motion Profile Arc | Output:0.10% [0.01 V]",
       "Inverted: T  |  Drive Direction:clockwise (positive)."},
  };
  for (const Case& c : cases) {
    // Frames 0, 1 and 3 are the smallest set that avoids the line about missing frames, and frame
    // 3 supplies the bus voltage that the volts and the drive line need.
    const std::string text = Text({{0, c.general}, {1, kZeros}, {3, kBus12V}}, c.drakmor);
    EXPECT_TRUE(HasLine(text, c.modeLine)) << c.name << "\n" << text;
    EXPECT_EQ(LineAfter(text, c.modeLine), c.driveLine) << c.name;
    // The motor type follows the `drakmor` argument; no frame has a say in it.
    EXPECT_TRUE(HasLine(text, c.drakmor ? "Motor Type: Brushless" : "Motor Type: Brushed")) << c.name;
  }
}

TEST(MotorControllerText, ModesWithoutNameHaveTheEmptyText) {
  // These six are the values of the four-bit mode field that have no name; the other ten are named
  // in the expectations of the other tests. An unnamed mode leaves nothing between the colon and
  // the space before the bar.
  for (uint8_t mode : {4, 8, 9, 11, 12, 14}) {
    const std::string text = Text({{0, General(0, mode)}, {1, kZeros}, {3, kBus12V}});
    EXPECT_TRUE(HasLine(text, "Mode:" + std::to_string(mode) + ": | Output:0.00% [0.00 V]")) << text;
  }
}

// ---- Missing frames and firmware -------------------------------------------------------

TEST(MotorControllerText, WithoutTheBusFrameTheVoltsTheDriveLineAndTheBusAreLeftOut) {
  const std::string text = Text({{0, General(-512)}, {1, kZeros}});
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Some frames are missing, make sure latest firmware is flashed.");
  // The mode line comes fourth, after the missing-frames line, the enabled state and the motor
  // type. The percentage needs only frame 0, so it stays when the volts go.
  EXPECT_EQ(lines[3], "Mode:0:PercentOutput | Output:-50.05%");
  EXPECT_EQ(lines[4], "Coast during neutral");
  EXPECT_EQ(text.find("Motor Leads"), std::string::npos);
  EXPECT_EQ(text.find("Bus:"), std::string::npos);
  // The current from frame 1 is still printed, together with the separator after it, although no
  // bus voltage or temperature follows. The trailing spaces are part of the expected line.
  EXPECT_TRUE(HasLine(text, "I-Supply: 0.00A    |    ")) << text;
  // The first two frames stand alone too: each of them missing writes the line.
  for (size_t missing : {0u, 1u, 3u}) {
    // Builds the complete set afresh on each pass, so exactly one of the three required frames is
    // gone at a time.
    Payloads payloads = {{0, General(0)}, {1, kZeros}, {3, kBus12V}};
    payloads.erase(missing);
    EXPECT_TRUE(HasLine(Text(payloads), "Some frames are missing, make sure latest firmware is flashed."));
  }
  // The counterpart of the loop above: with all three frames present the line disappears, so its
  // appearance there was due to the erased frame.
  EXPECT_FALSE(HasLine(Text({{0, General(0)}, {1, kZeros}, {3, kBus12V}}),
                       "Some frames are missing, make sure latest firmware is flashed."));
}

TEST(MotorControllerText, FirmwareBelowTheMinimumAsksForAnUpdate) {
  struct Case {
    uint8_t major;
    uint8_t minor;
    bool drakmor;
    bool warned;
  };
  // The minimum is 20.0, or 20.3 with `drakmor`. The major number is compared first: 19.255 is too
  // old despite its high minor, and 22.0 passes with `drakmor` although its minor is below 3.
  const Case cases[] = {{19, 255, false, true}, {20, 0, false, false}, {20, 2, true, true},
                        {20, 3, true, false},   {0, 0, false, true},   {22, 0, true, false}};
  for (const Case& c : cases) {
    const std::string text = Text({{0, General(0)}, {1, kZeros}, {3, kBus12V}}, *MakeRecord(c.major, c.minor), c.drakmor);
    // The casts to `int` make the failure message print numbers, since a `uint8_t` would be
    // streamed as a character.
    EXPECT_EQ(HasLine(text, "FIRMWARE MUST BE UPDATED!"), c.warned) << int(c.major) << "." << int(c.minor);
    if (c.warned) {
      // The warning has to come before everything else in the report, including the line about
      // missing frames.
      EXPECT_EQ(Lines(text)[0], "FIRMWARE MUST BE UPDATED!");
    }
  }
}

TEST(MotorControllerText, MusicToneModeLines) {
  // The frequency is a big-endian word in bytes 4 and 5: 0x01B8 is 440.
  const Frame tone = {0, 0, 0, 0, 0x01, 0xB8, 0, 0};  // 440 Hz
  const Payloads music = {{0, General(0, 13)}, {1, kZeros}, {3, kBus12V}, {16, tone}};
  const std::string mode = "Mode:13:Music Tone | Output:0.00% [0.00 V]";
  // In music mode the line after the mode line depends on the product first and then on the
  // firmware. Without `drakmor` even 22.0 gets the "not available" line; with it, 20.1 is asked to
  // update and 20.2 shows the frequency. As 20.2 is still below the general minimum of 20.3, that
  // report also begins with the firmware warning, which `LineAfter` passes over.
  EXPECT_EQ(LineAfter(Text(music, *MakeRecord(20, 1), true), mode), "Music features require firmware 20.2 or greater.");
  EXPECT_EQ(LineAfter(Text(music, *MakeRecord(22, 0), false), mode), "Music features NOT AVAILABLE on this product.");
  EXPECT_EQ(LineAfter(Text(music, *MakeRecord(20, 2), true), mode), "Music frequency (Hz):440");
  Payloads silent = music;
  // Without the tone frame there is no frequency to print, and the usual drive direction line
  // follows the mode line again.
  silent.erase(16);
  EXPECT_EQ(LineAfter(Text(silent, *MakeRecord(20, 3), true), mode),
            "Inverted: F  |  Drive Direction:counter-clockwise (positive), clockwise (negative).");
  // Another mode writes none of them, whatever the firmware.
  const std::string other = Text({{0, General(0, 1)}, {1, kZeros}, {3, kBus12V}, {16, tone}}, *MakeRecord(20, 1), true);
  EXPECT_EQ(other.find("Music"), std::string::npos);
}

// ---- Loops and ports -------------------------------------------------------------------

TEST(MotorControllerText, PidStatusInBothLayouts) {
  struct Case {
    const char* name;
    bool layout;
    Frame frame;
    int32_t error;
    int32_t integral;
    int32_t derivative;
  };
  // In the plain layout the error and the accumulator are signed 24-bit fields and the derivative
  // a signed 16-bit one, so 0x800000 reads as -8388608. The other layout narrows the fields to
  // make room for x8 flags. The error then has 22 bits, and bit 0x20 of byte 3 scales it: raw 1
  // becomes 8. The derivative sits above the low three bits of its word, so 0x0018 is 3. Sign
  // extension comes before scaling: an error of all ones is -1 and becomes -8.
  const Case cases[] = {
      {"plain fields", false, {0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0x80, 0x00}, -8388608, 8388607, -32768},
      {"narrow fields", true, {0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x18}, 1, 2, 3},
      {"error x8", true, {0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00}, 8, 0, 0},
      {"all x8, negative", true, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xF8}, -8, -16, -8},
      {"the high bits of byte 0 are no part of the error", true, {0xC0, 0x00, 0x05, 0x00, 0, 0, 0, 0}, 5, 0, 0},
  };
  for (const Case& c : cases) {
    const PidStatus status = DecodePidStatus(c.layout, c.frame.data());
    EXPECT_EQ(status.error, c.error) << c.name;
    EXPECT_EQ(status.integralAccumulator, c.integral) << c.name;
    EXPECT_EQ(status.derivativeError, c.derivative) << c.name;
  }
  // In the text: the layout flag of frame 8 chooses the layout of frames 9 and 10.
  Frame aux = kZeros;
  // Bit 0x10 of byte 7 selects the narrow layout for both loops. It is separate from the ZRC lock
  // bit, 0x20 of the same byte.
  aux[7] = 0x10;
  // Chosen so that the two layouts give different results. The narrow one reads error 8 and
  // accumulator 0; the plain one would read error 1 and accumulator 0x200000.
  const Frame pid = {0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00};
  const std::string text = Text({{8, aux}, {9, pid}, {10, pid}});
  // With no feedback, position or slot captured, the status line comes directly after the heading.
  EXPECT_EQ(LineAfter(text, "PID0 (primary)"), "  Err: 8 u   |   iacc: 0 u-ms   |   derr: 0 u/ms");
  EXPECT_TRUE(HasLine(text, "PID1 (aux)"));
  // Without frame 8 neither loop has its status line.
  EXPECT_EQ(Text({{9, pid}, {10, pid}}).find("Err:"), std::string::npos);
}

TEST(MotorControllerText, LoopHeadings) {
  Frame analog = kBus12V;
  // Feedback type 3 has no name, so the heading falls back to the number. Frame 3 alone is enough
  // for the feedback line of the primary loop.
  analog[1] = 3;
  const std::string text = Text({{3, analog}});
  EXPECT_EQ(LineAfter(text, "PID0 (primary)"), "  Feedback: Type:3");

  std::ostringstream report;
  // The two numbers are the slot and then the feedback type, the reverse of the order in which
  // they are printed. A slot of 0 is a real slot and gets its line, while -1 stands for an unknown
  // value and drops it, just as an empty position text drops the position line.
  WritePidHeader(report, "PID1 (aux)", 0, 14, "Pos: 1u   |   Vel: 2u/100ms");
  WritePidHeader(report, "PID0 (primary)", -1, -1, "");
  EXPECT_EQ(report.str(),
            "PID1 (aux)\n"
            "  Feedback: No Sensor Selected\n"
            "  Pos: 1u   |   Vel: 2u/100ms\n"
            "  Slot Select: 0\n"
            "PID0 (primary)\n");
}

TEST(MotorControllerText, ZuvevidavPortLine) {
  // The bit rate is a big-endian word in tenths of a kbps: 0x2710 is 10000, printed as 1000kbps.
  // Status 2, in the low nibble of byte 1, is the unplugged state, and byte 7 counts the
  // disconnects.
  const Frame unplugged = {0x00, 0x02, 0x27, 0x10, 0x00, 0x00, 0x00, 0x05};
  EXPECT_TRUE(HasLine(Text({{7, unplugged}}),
                      "Zuvevidav device not plugged in.   Bitrate:1000kbps.   Disconnect Count:5"));
  // The device word between the two fixed parts is one of four.
  const auto isDeviceWord = [](const std::string& word) {
    if (word == " " || word == " Auklin " || word == " PC/ZEPH ") return true;
    const std::string prefix = " Device ";
    // Accepts " Device " only when it is followed by at least one digit and nothing else, so "
    // Device 7" passes and " Device " alone does not. The words bring their own spaces, as the
    // head and the tail have none where they meet the word.
    return word.size() > prefix.size() && word.rfind(prefix, 0) == 0 &&
           word.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
  };
  const std::string head = "Zuvevidav device";
  const std::string tail = "plugged in at 500kbps.   Disconnect Count:255";
  for (uint8_t status = 5; status <= 15; ++status) {
    // The high nibble of byte 1 is no part of the status.
    const Frame port = {0x00, static_cast<uint8_t>(0xF0 | status), 0x13, 0x88, 0x00, 0x00, 0x00, 0xFF};
    const std::string line = LineStarting(Text({{7, port}}), head);
    // This has to be fatal: the length of the device word is found by unsigned subtraction, which
    // would wrap around on a line shorter than the head and tail together.
    ASSERT_GE(line.size(), head.size() + tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    // What remains between head and tail is the device word. The test accepts any of the allowed
    // forms for each status and does not tie a status to a particular word.
    EXPECT_TRUE(isDeviceWord(line.substr(head.size(), line.size() - head.size() - tail.size()))) << line;
  }
}

TEST(MotorControllerText, SensorPortsOnlyOnABrisant) {
  // Bit 0x01 of byte 6 is the auto-zero on index flag, which the auto-zero line below reports as
  // QuadIdx.
  const Frame quad = {0x00, 0x00, 0x64, 0x00, 0x07, 0x00, 0x01, 0x00};
  const Payloads payloads = {{2, quad}, {3, kBus12V}};
  const std::string brisant = Text(payloads);
  EXPECT_TRUE(HasLine(brisant, "Quad/MagEnc(rel)"));
  EXPECT_NE(brisant.find("\nAnalog: "), std::string::npos);
  // Either condition alone removes both sensor ports: another arbitration id without `drakmor`, or
  // `drakmor` with the default id.
  for (const std::string& text : {Text(payloads, *MakeRecord(22, 0, kOmbrelId)), Text(payloads, true)}) {
    EXPECT_FALSE(HasLine(text, "Quad/MagEnc(rel)")) << text;
    EXPECT_EQ(text.find("\nAnalog: "), std::string::npos) << text;
    // The auto-zero line needs both frames, not the sensor ports.
    EXPECT_TRUE(HasLine(text, "Auto Zero Position Feature En: QuadIdx = On")) << text;
  }
  // Both frames are captured here with their flags clear. The line is still written and says that
  // the feature is off.
  EXPECT_TRUE(HasLine(Text({{2, kZeros}, {3, kZeros}}), "Auto Zero Position Feature are disabled"));
}

TEST(MotorControllerText, ProfileTargetsAndFeedForward) {
  // Full scale of the feed-forward is 127, and results beyond 100% are clamped on both sides: -128
  // would be -100.79% and prints as -100.00%. The output has its own full scale of 1023, so -512
  // at 12 V gives -6.01 V. The volts text begins with a space so that it can be appended directly
  // to the percentage.
  EXPECT_EQ(FormatFeedForwardPercent(127), "100.00%");
  EXPECT_EQ(FormatFeedForwardPercent(200), "100.00%");
  EXPECT_EQ(FormatFeedForwardPercent(-128), "-100.00%");
  EXPECT_EQ(FormatFeedForwardPercent(0), "0.00%");
  EXPECT_EQ(FormatOutputPercent(-1023), "-100.00%");
  EXPECT_EQ(FormatOutputVolts(-512, 12.0f), " [-6.01 V]");

  std::ostringstream report;
  // A null frame writes nothing, so all the expected text comes from the second call.
  WriteProfileTargets(report, nullptr, 1);
  const Frame targets = {0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x7F, 0x00, 0x04};
  // With neither x8 flag set in byte 7, the raw values are printed unscaled: 0xFFFFFE is -2 and
  // 0x8000 is -32768. Bit 0x04 marks the point as valid. The slot of -1 drops the slot line.
  WriteProfileTargets(report, targets.data(), -1);
  EXPECT_EQ(report.str(),
            "  Targets:Pos: -2u   |   Vel: -32768u/100ms\n"
            "  ArbFeedFwd:100.00%\n"
            "  Valid:T\n");
  // Without the executer frame the text has no slot line.
  EXPECT_EQ(Text({{6, targets}}).find("PID Slot"), std::string::npos);
}

// ---- Faults ----------------------------------------------------------------------------

TEST(MotorControllerText, FurtherFaultsAloneWithSupplyOvervoltage) {
  // Bit 0x40 of byte 2 is the present supply overvoltage. With frames 0 and 1 left out, the first
  // fault block cannot be written, so the heading has to come from the block for frame 13.
  const Frame further = {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::string text = Text({{13, further}});
  const std::string faults =
      "\n"
      "Faults\n"
      "                (Fault)         (Now)   (Sticky) \n"
      "       Supply Overvoltage:        1        0\n"
      "\n"
      "  A fault associated with a full device reset occurred  \n"
      "  (Reset during enable, supply unstable, or supply overvoltage). \n"
      "  This can happen if a breaker trip event occurs.\n"
      "\n"
      "\n";
  // Starting the match at the heading of the auxiliary loop shows that nothing else is printed
  // between it and the faults.
  EXPECT_NE(text.find("\nPID1 (aux)\n" + faults + "\n"), std::string::npos) << text;
}

TEST(MotorControllerText, ClearFaultBitsWriteNoHeading) {
  const std::string text = Text({{0, General(0)}, {1, kZeros}, {3, kBus12V}, {8, kZeros}, {13, kZeros}});
  EXPECT_EQ(text.find("Faults"), std::string::npos);
  // The limit switches, then only the fault text's line feed, then the supply line.
  EXPECT_NE(text.find("  Reverse:Closed\n\nI-Supply: 0.00A    |    Bus: 12.00V    |    Temp: 0C\n"), std::string::npos)
      << text;
}

TEST(MotorControllerText, FaultRowsAndTheirExplanation) {
  struct Case {
    const char* name;
    Payloads payloads;
    std::vector<std::string> rows;
    std::string explanation;  // its first line; empty for none
  };
  const std::string reset = "  A fault associated with a full device reset occurred  ";
  const std::string spike = "  Motor drive disabled due to supply voltage spike below 4.9V.";
  const std::string low = "  Supply voltage is less than 6.5V.  Check battery and cable/power path.  ";
  // Makes a frame with a single byte set, so each case shows only the fault bits it is about.
  auto frame = [](size_t index, uint8_t value) {
    Frame f = kZeros;
    f[index] = value;
    return f;
  };
  // Only one explanation is written, by priority: the reset text first, then the voltage spike,
  // then the low supply. Byte 0 = 0x18 sets under-voltage (0x08) and reset during enable (0x10),
  // so both rows appear but only the reset is explained. A sticky bit is enough to bring up the
  // explanation. In the last case the ten set bits of 0xFC and 0x95 give ten rows, and the reset
  // text wins over the excessive under-voltage also present.
  const Case cases[] = {
      {"under-voltage alone", {{0, frame(0, 0x08)}, {1, kZeros}}, {"               Under Vbat:        1        0"}, low},
      {"sticky under-voltage", {{0, kZeros}, {1, frame(6, 0x10)}}, {"               Under Vbat:        0        1"}, low},
      {"hardware failure", {{0, frame(0, 0x01)}, {1, kZeros}}, {"         Hardware Failure:        1        "}, ""},
      {"reset during enable beats under-voltage",
       {{0, frame(0, 0x18)}, {1, kZeros}},
       {"               Under Vbat:        1        0", "             Reset Dur En:        1        0"},
       reset},
      {"sticky reset during enable", {{0, kZeros}, {1, frame(7, 0x04)}}, {"             Reset Dur En:        0        1"}, reset},
      {"excessive under-voltage beats under-voltage",
       {{0, frame(0, 0x08)}, {1, kZeros}, {13, frame(7, 0x80)}},
       {"               Under Vbat:        1        0", "     Excessive Under Vbat:        0        1"},
       spike},
      {"unstable supply", {{13, frame(2, 0x20)}}, {"  Supply Unstable Voltage:        1        0"}, reset},
      {"remote sensor loss",
       {{0, frame(6, 0x10)}, {1, frame(6, 0x20)}},
       {"               Remote LOS:        1        1  Remote Sensor is missing on the bus.  Check the remote sensor, "
        "limit switch, soft limit source."},
       ""},
      {"frame 8's sticky bits",
       {{0, kZeros}, {1, kZeros}, {8, frame(5, 0x30)}},
       {"                API error:        0        1", "      Robot Enable Dither:        0        1"},
       ""},
      {"limit switches and soft limits",
       {{0, {0x06, 0, 0, 0x18, 0, 0, 0, 0}}, {1, frame(6, 0x0F)}},
       {"         Fwd Limit Switch:        1        1", "         Rev Limit Switch:        1        1",
        "           Fwd Soft Limit:        1        1", "           Rev Soft Limit:        1        1"},
       ""},
      {"sensor faults", {{0, frame(0, 0x60)}, {1, frame(7, 0x20)}},
       {"        Sens Out Of Phase:        1        1", "            Sens Overflow:        1        0"}, ""},
      {"every further fault in order",
       {{13, {0, 0, 0xFC, 0x95, 0, 0, 0, 0}}},
       {" Device Temperature Fault:        1        0", "    CPU Temperature Fault:        1        0",
        " Neutral Brake Curr Limit:        1        0", "  Supply Unstable Voltage:        1        0",
        "        Stator Curr Limit:        1        0", "        Supply Curr Limit:        1        0",
        "       Supply Overvoltage:        1        0", "     Excessive Under Vbat:        1        0",
        "   Persis Storage Failure:        1        0", " Integrated Sensor Failed:        1        0"},
       reset},
  };
  for (const Case& c : cases) {
    const std::string text = Text(c.payloads);
    const std::string heading = "\nFaults\n                (Fault)         (Now)   (Sticky) \n";
    const size_t at = text.find(heading);
    // Fatal, because `substr` would throw if it were given `npos` as its start.
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << text;
    // Both fault blocks share one heading, so a second one would mean that the later block had
    // written its own.
    EXPECT_EQ(text.find(heading, at + 1), std::string::npos) << c.name;
    std::string expected = heading;
    for (const std::string& row : c.rows) expected += row + "\n";
    // After the rows comes a blank line, with or without an explanation. Having it in the expected
    // text makes an unexpected extra row fail the comparison.
    expected += c.explanation.empty() ? "\n" : "\n" + c.explanation + "\n";
    // Only as much text as was expected is compared, so the later lines of an explanation are not
    // checked here.
    EXPECT_EQ(text.substr(at, expected.size()), expected) << c.name;
  }
  // Block 1 needs both frames 0 and 1.
  EXPECT_EQ(Text({{0, frame(0, 0x08)}}).find("Faults"), std::string::npos);
}

// ---- Currents, configs, ZRC ------------------------------------------------------------

TEST(MotorControllerText, SupplyLine) {
  // The coarse current is byte 5 times 4 plus the top two bits of byte 6: 5 * 4 + 1 = 21, in steps
  // of 0.125 A.
  const Frame primary = {0, 0, 0, 0, 0, 0x05, 0x40, 0};  // coarse current 21: 2.625 A
  Frame analog = kBus12V;
  // The low six bits of 0xD5 are 21, and each count is two degrees.
  analog[7] = 0xD5;  // temperature 21 (42 C); the top two bits are no part of it
  // Hundredths of an ampere with the low byte first: 0x012C is a stator current of 3.00 A and
  // 0x000A a supply current of 0.10 A.
  const Frame currents = {0, 0, 0, 0, 0x2C, 0x01, 0x0A, 0x00};
  // Two signed 12-bit temperatures packed into three bytes: 0xFFF is -1 for the device and 0x800
  // is -2048 for the CPU.
  const Frame temperatures = {0xFF, 0xF8, 0x00, 0, 0, 0, 0, 0};
  struct Case {
    Payloads payloads;
    uint32_t arbId;
    std::string prefix;
    std::string line;
  };
  // Frames 12 and 15 replace the coarse current and the single temperature when they are captured.
  // Frame 12 alone still ends in its separator. With `kOmbrelId` the line holds only the bus
  // voltage, even though the same frames are present.
  const Case cases[] = {
      {{{1, primary}, {3, analog}}, kBrisantId, "I-Supply", "I-Supply: 2.63A    |    Bus: 12.00V    |    Temp: 42C"},
      {{{1, primary}, {3, analog}, {12, currents}, {15, temperatures}},
       kBrisantId,
       "I-Supply",
       "I-Supply: 0.10A   |   I-Stator: 3.00A   |   Bus: 12.00V    |    Device Temp: -1C    |    CPU Temp: -2048C"},
      {{{12, currents}}, kBrisantId, "I-Supply", "I-Supply: 0.10A   |   I-Stator: 3.00A   |   "},
      {{{1, primary}, {3, analog}, {12, currents}, {15, temperatures}}, kOmbrelId, "Bus: ", "Bus: 12.00V"},
  };
  for (const Case& c : cases) {
    const std::string text = Text(c.payloads, *MakeRecord(22, 0, c.arbId));
    EXPECT_TRUE(HasLine(text, c.line)) << text;
    EXPECT_EQ(LineStarting(text, c.prefix), c.line);
  }
  const std::string ombrel = Text({{1, primary}, {3, analog}, {12, currents}, {15, temperatures}},
                                  *MakeRecord(22, 0, kOmbrelId));
  EXPECT_EQ(ombrel.find("I-Supply"), std::string::npos);
  EXPECT_EQ(ombrel.find("Temp"), std::string::npos);
}

TEST(MotorControllerText, OutputConfigsFromTheCachedImage) {
  struct Case {
    const char* name;
    Bytes image;
    std::string line;  // empty: no block
  };
  // The words are divided by 1023 and limited to the range -1 to 1, so 512 prints as 0.50 and 5000
  // as 1.00. Each pair shows the reverse output first.
  const Case cases[] = {
      {"whole image", OutputImage(1023, 512, -1023, -512),
       "  Nominal Output: [-0.50, 0.50]   |   Peak Output: [-1.00, 1.00]"},
      {"fresh image", OutputImage(1023, 0, -1023, 0), "  Nominal Output: [0.00, 0.00]   |   Peak Output: [-1.00, 1.00]"},
      {"beyond full scale", OutputImage(5000, 0, -5000, 0),
       "  Nominal Output: [0.00, 0.00]   |   Peak Output: [-1.00, 1.00]"},
      // Bytes past the image's end read as 0: the reverse outputs at 40 and 44 are gone.
      {"short image", OutputImage(1023, 512, -1023, -512, 40),
       "  Nominal Output: [0.00, 0.50]   |   Peak Output: [0.00, 1.00]"},
      {"empty image", {}, ""},
  };
  for (const Case& c : cases) {
    // Frame 8 is added so that the ZRC line follows the configuration block; the match below can
    // then fix both ends of the block.
    const std::string text = Text({{8, kZeros}}, *MakeRecord(22, 0, kBrisantId, c.image));
    if (c.line.empty()) {
      EXPECT_EQ(text.find("Configurations"), std::string::npos) << c.name;
      continue;
    }
    EXPECT_NE(text.find("\n\nConfigurations\n" + c.line + "\n\nZRC Locked:0\n"), std::string::npos) << c.name << text;
  }
  // A record whose cached image has gone: no block, no crash.
  auto record = MakeRecord(22, 0, kBrisantId, OutputImage(1023, 512, -1023, -512));
  // Drops the reply buffer after the image was copied into it, leaving a null pointer that the
  // writer has to check before it reads the length.
  record->dataReply.reset();
  EXPECT_EQ(Text({}, *record).find("Configurations"), std::string::npos);
}

TEST(MotorControllerText, ZrcLockFromFrame8) {
  Frame aux = kZeros;
  aux[7] = 0x20;
  const std::string text = Text({{8, aux}});
  // The expected ending is 14 characters long, counting both line feeds, which makes the ZRC line
  // the last one in the report.
  EXPECT_EQ(text.substr(text.size() - 14), "\nZRC Locked:1\n");
  EXPECT_EQ(Text({}).find("ZRC"), std::string::npos);
}

}  // namespace
