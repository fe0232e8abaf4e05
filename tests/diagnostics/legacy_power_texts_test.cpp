// The self-test texts of the previous-generation pneumatics module and power
// distribution panel, written from hand-packed status frames.
#include "diagnostics/selftest/legacy_power_texts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;
using Frame = std::array<uint8_t, 8>;

// ---- Galdor -------------------------------------------------------------------------

using ChannelText = qorv::tarvane::StatusCode (*)(std::ostream&, const uint8_t*, uint8_t, uint8_t);

// Channel slots 0 to 5 holding 1, 2, 4, 8, 16 and 1023.
constexpr Frame kPowersOfTwo = {0x00, 0x40, 0x20, 0x10, 0x08, 0x04, 0x3F, 0xF0};
// Channel slots 0 to 5 holding 0, 1, 2, 3, 4 and 80.
constexpr Frame kSmallCurrents = {0x00, 0x00, 0x10, 0x08, 0x03, 0x01, 0x05, 0x00};
// Slots 0 to 3 as in kPowersOfTwo, an unread byte 5, battery 160, temperature 90.
constexpr Frame kLastChannels = {0x00, 0x40, 0x20, 0x10, 0x08, 0xAA, 160, 90};

// The channel slots are 10-bit numbers packed from the highest bit down: slots 0 to 3 fill bytes 0
// to 4, and slot 4 starts afresh at byte 5. In kPowersOfTwo, slot 0 is byte 0 times 4 plus the top
// 2 bits of 0x40, which is 1. Slot 5 is the low 6 bits of 0x3F followed by the top 4 bits of 0xF0,
// so 63 * 16 + 15 = 1023. On the linear scale of 0.125 A per count that is 127.875, written as
// 127.88.
TEST(GaldorText, ChannelFramesWriteOneLinePerSlotInOrder) {
  struct Case {
    const char* name;
    ChannelText write;
    // The frame with a single slot set checks the neighbours: 0x03 and 0xFF in bytes 3 and 4 are 3
    // * 256 + 255 = 1023 in slot 3, while the upper 6 bits of byte 3 belong to slot 2 and stay 0.
    Frame frame;
    // Major and minor have to be compared as a pair. Firmware 2.0 has a lower minor number than
    // 1.25 and still gets the linear scale, where 80 counts are 10.00 A.
    uint8_t major;
    uint8_t minor;
    std::string text;
  };
  // Firmware 1.24 and 1.25 lie on either side of the change of scale. Below it the lowest counts
  // are written as "< 1.73" and the rest do not grow in proportion: 4 counts give 1.80 A and 80
  // counts give 6.91 A. The battery line changes with the firmware too, as byte 160 reads 12.00 V
  // at 1.25 and 8.87 V at 1.24. One linear count is exactly 0.125 A and is expected as 0.13, so a
  // formatter that rounds ties to even would not match.
  const Case cases[] = {
      {"0-5 linear", diagnostics::WriteGaldorChannels0To5, kPowersOfTwo, 1, 25,
       "Channel  0 (A):     0.13\n"
       "Channel  1 (A):     0.25\n"
       "Channel  2 (A):     0.50\n"
       "Channel  3 (A):     1.00\n"
       "Channel  4 (A):     2.00\n"
       "Channel  5 (A):   127.88\n"},
      {"0-5 early firmware", diagnostics::WriteGaldorChannels0To5, kSmallCurrents, 1, 24,
       "Channel  0 (A):  < 1.73\n"
       "Channel  1 (A):  < 1.73\n"
       "Channel  2 (A):  < 1.73\n"
       "Channel  3 (A):  < 1.73\n"
       "Channel  4 (A):     1.80\n"
       "Channel  5 (A):     6.91\n"},
      {"0-5 one slot", diagnostics::WriteGaldorChannels0To5, {0x00, 0x00, 0x00, 0x03, 0xFF, 0x00, 0x00, 0x00}, 1, 25,
       "Channel  0 (A):     0.00\n"
       "Channel  1 (A):     0.00\n"
       "Channel  2 (A):     0.00\n"
       "Channel  3 (A):   127.88\n"
       "Channel  4 (A):     0.00\n"
       "Channel  5 (A):     0.00\n"},
      {"6-11", diagnostics::WriteGaldorChannels6To11, kSmallCurrents, 2, 0,
       "Channel  6 (A):     0.00\n"
       "Channel  7 (A):     0.13\n"
       "Channel  8 (A):     0.25\n"
       "Channel  9 (A):     0.38\n"
       "Channel 10 (A):     0.50\n"
       "Channel 11 (A):    10.00\n"},
      {"12-15 linear", diagnostics::WriteGaldorChannels12To15, kLastChannels, 1, 25,
       "Channel 12 (A):     0.13\n"
       "Channel 13 (A):     0.25\n"
       "Channel 14 (A):     0.50\n"
       "Channel 15 (A):     1.00\n"
       "Battery(V) :   12.00\n"
       "   Temp(C) :   25.08\n"},
      {"12-15 early firmware", diagnostics::WriteGaldorChannels12To15, {0, 0, 0, 0, 0, 0, 160, 0}, 1, 24,
       "Channel 12 (A):  < 1.73\n"
       "Channel 13 (A):  < 1.73\n"
       "Channel 14 (A):  < 1.73\n"
       "Channel 15 (A):  < 1.73\n"
       "Battery(V) :    8.87\n"
       "   Temp(C) :   -67.86\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream report;
    // The writers get a bare pointer without a length, so the frame behind it must have its full 8
    // bytes. The result 0 is the success status.
    EXPECT_EQ(c.write(report, c.frame.data(), c.major, c.minor), 0) << c.name;
    EXPECT_EQ(report.str(), c.text) << c.name;
  }
}

// Bytes 0 and 1 are the present channel mask and bytes 2 and 3 the sticky one, both written with
// the highest bit first: 0x80, 0x01 becomes 1000000000000001. The two mask lines share their
// label, and the "(sticky)" at the end tells them apart.
TEST(GaldorText, FaultFrameWritesTheBitsAndBothChannelMasks) {
  struct Case {
    Frame frame;
    std::string text;
  };
  // Byte 4 holds the flags. 0x08 sets the hardware status, 0x50 sets both temperature lines and
  // 0xA0 both battery lines. The first frame fills bytes 5 to 7 with 0xFF and still expects zero
  // flags, so those bytes must not leak into the text.
  const Case cases[] = {
      {{0x80, 0x01, 0x01, 0x02, 0x00, 0xFF, 0xFF, 0xFF},
       "FaultHardwareStatus : 0\n"
       "Current FAULTS : 1000000000000001\n"
       "FaultTemp : 0\n"
       "FaultVbat : 0\n"
       "Current FAULTS : 0000000100000010    (sticky)    \n"
       "StickyFaultTemp : 0\n"
       "StickyFaultVbat : 0\n"},
      {{0x00, 0x00, 0xFF, 0xFF, 0x08, 0, 0, 0},
       "FaultHardwareStatus : 1\n"
       "Current FAULTS : 0000000000000000\n"
       "FaultTemp : 0\n"
       "FaultVbat : 0\n"
       "Current FAULTS : 1111111111111111    (sticky)    \n"
       "StickyFaultTemp : 0\n"
       "StickyFaultVbat : 0\n"},
      {{0, 0, 0, 0, 0x50, 0, 0, 0},
       "FaultHardwareStatus : 0\n"
       "Current FAULTS : 0000000000000000\n"
       "FaultTemp : 1\n"
       "FaultVbat : 0\n"
       "Current FAULTS : 0000000000000000    (sticky)    \n"
       "StickyFaultTemp : 1\n"
       "StickyFaultVbat : 0\n"},
      {{0, 0, 0, 0, 0xA0, 0, 0, 0},
       "FaultHardwareStatus : 0\n"
       "Current FAULTS : 0000000000000000\n"
       "FaultTemp : 0\n"
       "FaultVbat : 1\n"
       "Current FAULTS : 0000000000000000    (sticky)    \n"
       "StickyFaultTemp : 0\n"
       "StickyFaultVbat : 1\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream report;
    EXPECT_EQ(diagnostics::WriteGaldorFaults(report, c.frame.data()), 0);
    EXPECT_EQ(report.str(), c.text);
  }
}

// ---- Sorrel -------------------------------------------------------------------------

// Enabled, closed loop on, compressor on, solenoid 0 on, battery 160, solenoid
// voltage 513, compressor current 2.
constexpr Frame kSorrelA = {0x01, 0x41, 160, 0x80, 0x40, 0x24, 0, 0};
// Solenoid 7 faulted, compressor current too low (sticky).
constexpr Frame kSorrelB = {0x80, 0x10, 0, 0, 0, 0, 0, 0};

// Builds the report from both frames and hands back its text. The status is checked with EXPECT
// because ASSERT needs a function returning void; after a failed status the caller still gets the
// text written so far.
std::string SorrelText(const Frame& a, const Frame& b, uint8_t major, uint8_t minor) {
  std::ostringstream report;
  EXPECT_EQ(diagnostics::BuildSorrelSelfTest(report, a.data(), b.data(), major, minor), 0);
  return report.str();
}

TEST(SorrelText, WholeReport) {
  // The two voltages and the current use different fields of frame A. The solenoid voltage is 0x80
  // * 4 plus the top 2 bits of 0x40, which is 513, and 513 / 32 gives 16.03. The compressor
  // current is the low 6 bits of byte 4 and the top 4 bits of 0x24, which is 2, and 2 / 32 gives
  // 0.06.
  EXPECT_EQ(SorrelText(kSorrelA, kSorrelB, 1, 39),
            "\n"
            "Sorrel is enabled.\n"
            "Compressor is close-looped on sensor\n"
            "Comp Is On\n"
            "Pressure is not full\n"
            "\n"
            "     (Fault)                (Now)    (Sticky)\n"
            " Comp Curr Too High  0          0\n"
            " Comp Short Circuit    0          0\n"
            "    Solenoid Fuse        0          0\n"
            " Comp Curr Too Low   0          1     Most likely the compressor is not connected. \n"
            "     Solen 0                0          \n"
            "     Solen 1                0          \n"
            "     Solen 2                0          \n"
            "     Solen 3                0          \n"
            "     Solen 4                0          \n"
            "     Solen 5                0          \n"
            "     Solen 6                0          \n"
            "     Solen 7                1          \n"
            "\n"
            "Solen 0 is ON\n"
            "Solen 1 is OFF\n"
            "Solen 2 is OFF\n"
            "Solen 3 is OFF\n"
            "Solen 4 is OFF\n"
            "Solen 5 is OFF\n"
            "Solen 6 is OFF\n"
            "Solen 7 is OFF\n"
            "\n"
            "     Battery (V):   12.00\n"
            "    Solenoid (V):   16.03\n"
            "Compressor (A):    0.06\n");
}

// One line of the report per case: whether it is there, for frames that differ
// from the whole report's in a few bits.
TEST(SorrelText, LinesThatDependOnStateFaultsAndFirmware) {
  struct Case {
    const char* name;
    Frame a;
    Frame b;
    uint8_t major;
    uint8_t minor;
    const char* line;
    bool present;
  };
  // The scales change at two points: battery and compressor current between 1.38 and 1.39, the
  // solenoid voltage between 1.30 and 1.31, where the line also loses its trailing " V". In the
  // compressor cases 0x06 and 0x44 hold 6 * 16 + 4 = 100 counts, so 100 / 32 = 3.125 is written as
  // 3.13. Frames given as {} are eight zero bytes.
  const Case cases[] = {
      {"battery, old scale", kSorrelA, kSorrelB, 1, 38, "     Battery (V):    9.45", true},
      {"battery, new scale", kSorrelA, kSorrelB, 1, 39, "     Battery (V):   12.00", true},
      {"solenoid volts, old scale", kSorrelA, kSorrelB, 1, 30, "    Solenoid (V):   12.71 V", true},
      {"solenoid volts, new scale", kSorrelA, kSorrelB, 1, 31, "    Solenoid (V):   16.03", true},
      {"compressor, old scale", {0, 0, 0, 0, 0x06, 0x44, 0, 0}, {}, 1, 38, "Compressor (A):    2.02", true},
      {"compressor, new scale", {0, 0, 0, 0, 0x06, 0x44, 0, 0}, {}, 1, 39, "Compressor (A):    3.13", true},
      {"disabled", {0, 0x40, 0, 0, 0, 0, 0, 0}, {}, 1, 39,
       "Sorrel IS NOT ENABLED!  If robot is enabled maybe the ID is wrong?", true},
      {"disabled closed loop", {0, 0x40, 0, 0, 0, 0, 0, 0}, {}, 1, 39, "Close-Looping is ON, but Sorrel is DISABLED.",
       true},
      {"closed loop off", {0, 0, 0, 0, 0, 0x04, 0, 0}, {}, 1, 39, "Close-Loop has been forced off by deployed code.",
       true},
      {"current too high now", {0, 0x50, 0, 0, 0, 0x04, 0, 0}, {}, 1, 39,
       "Compressor is close-looped on sensor but a fault was detected.", true},
      {"short circuit now", {0, 0x40, 0, 0, 0, 0x06, 0, 0}, {}, 1, 39,
       "Compressor is close-looped on sensor but a fault was detected.", true},
      {"sticky faults only", {0, 0x44, 0, 0, 0, 0x05, 0, 0}, {}, 1, 39, "Compressor is close-looped on sensor", true},
      {"short circuit row, present", {0, 0, 0, 0, 0, 0x02, 0, 0}, {}, 1, 39,
       " Comp Short Circuit    1          0     Most likely the compressor output was shorted", true},
      {"short circuit row, sticky", {0, 0, 0, 0, 0, 0x01, 0, 0}, {}, 1, 39,
       " Comp Short Circuit    0          1     Most likely the compressor output was shorted", true},
      {"fault rows", {0, 0x1E, 0, 0, 0, 0, 0, 0}, {0, 0x20, 0, 0, 0, 0, 0, 0}, 1, 39,
       " Comp Curr Too High  1          1", true},
      {"fuse row", {0, 0x0A, 0, 0, 0, 0, 0, 0}, {}, 1, 39, "    Solenoid Fuse        1          1", true},
      {"current too low now", {}, {0, 0x20, 0, 0, 0, 0, 0, 0}, 1, 39,
       " Comp Curr Too Low   1          0     Most likely the compressor is not connected. ", true},
      {"hardware issue", {0, 0x20, 0, 0, 0, 0, 0, 0}, {}, 1, 39, "Sorrel has a hardware issue.", true},
      {"no hardware issue", kSorrelA, kSorrelB, 1, 39, "Sorrel has a hardware issue.", false},
      {"pressure full, compressor off", {0, 0x80, 0, 0, 0, 0, 0, 0}, {}, 1, 39, "Pressure is full.", true},
      {"compressor off", {0, 0x80, 0, 0, 0, 0, 0, 0}, {}, 1, 39, "Comp Is Off", true},
      {"last solenoid on", {0x80, 0, 0, 0, 0, 0, 0, 0}, {}, 1, 39, "Solen 7 is ON", true},
  };
  for (const Case& c : cases) {
    const std::string text = SorrelText(c.a, c.b, c.major, c.minor);
    // The newline on both sides makes this a match of a whole line. Without it "Compressor is
    // close-looped on sensor" would also be found in the longer line that goes on with "but a
    // fault was detected." The report begins with a newline, so its first text line can match as
    // well.
    EXPECT_EQ(text.find("\n" + std::string(c.line) + "\n") != std::string::npos, c.present) << c.name << "\n"
                                                                                           << text;
  }
}

}  // namespace
