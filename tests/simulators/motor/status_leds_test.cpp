// The status LED patterns: which rule wins for a device state, the duty-cycle
// blink, and the LED values as the value readout reports them.
#include "simulators/motor/status_leds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "firmware_harness.hpp"
#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// One LED: on colour and passes, off colour and passes.
struct Led {
  uint32_t onColour;
  uint16_t on;
  uint32_t offColour;
  uint16_t off;
  bool operator==(const Led&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Led& led) {
  return out << "on " << led.onColour << " for " << led.on << ", off " << led.offColour << " for " << led.off;
}

Led Read(const LedChannel& channel) {
  return {(channel.flags >> 2) & 3, channel.onPasses, (channel.flags >> 4) & 3, channel.offPasses};
}

constexpr uint64_t Bit(int bit) { return uint64_t{1} << bit; }

// A device past its first 100 pump passes that has just had an enable frame,
// with output state, faults, duty and command mode as each case sets them.
class StatusLedsTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    fw_ = &InstanceOf(Create(1));
    MakeCurrent(*fw_);
    fw_->pumpCounter = 101;
  }
  FirmwareInstance& fw() { return *fw_; }
  Led A() const { return Read(fw_->leds.leds[0]); }
  Led B() const { return Read(fw_->leds.leds[1]); }

 private:
  FirmwareInstance* fw_ = nullptr;
};

constexpr Led kFault = {3, 75, 0, 450};
constexpr Led kLimit = {1, 75, 0, 450};
constexpr Led kIdle = {3, 300, 0, 300};

TEST_F(StatusLedsTest, TheDutyCycleSetsColourAndBlinkRate) {
  const struct {
    int16_t duty;
    Led both;
  } cases[] = {
      {8192, {2, 40, 0, 40}},        // d = 511: k = 4
      {-16384, {1, 10, 1, 10}},      // full reverse: solid
      {16384, {2, 10, 2, 10}},       // full forward: solid
      {-32768, {1, 10, 1, 10}},      // beyond full: limited first
      {0, {3, 10, 3, 10}},           // driving nothing
      {16, {3, 10, 3, 10}},          // d truncates to 0
      {24, {2, 200, 0, 200}},        // d = 1: the slowest blink
      {33, {2, 190, 0, 190}},        // d = 2
      {-33, {1, 190, 0, 190}},
      {9000, {2, 30, 0, 30}},        // d = 561: at most 535 counts, k = 3
      {16367, {2, 30, 0, 30}},       // d = 1021
  };
  fw().output.outputState = 10;
  for (const auto& c : cases) {
    fw().statusValues.outputDutyCycle = c.duty;
    Led_SelectPattern();
    EXPECT_EQ(A(), c.both) << c.duty;
    EXPECT_EQ(B(), c.both) << c.duty;
  }
}

TEST_F(StatusLedsTest, TheFirstRuleThatAppliesWins) {
  const struct {
    const char* what;
    int32_t state;
    uint64_t faults;
    uint16_t blink;
    uint16_t pumpPasses;
    uint8_t sinceEnableMs;
    int32_t commandMode;
    Led a;
    Led b;
  } cases[] = {
      {"blink over everything", 12, Bit(0), 1, 101, 0, 0, {3, 25, 0, 100}, {0, 100, 3, 25}},
      {"state 7", 7, Bit(0), 0, 101, 0, 0, {2, 70, 0, 30}, {2, 70, 0, 30}},
      {"hardware fault", 12, Bit(0) | Bit(24), 0, 0, 0, 0, {1, 300, 3, 300}, {3, 300, 1, 300}},
      {"first pump passes", 14, Bit(24), 0, 100, 0, 0, {1, 300, 0, 300}, {0, 300, 1, 300}},
      {"state 14", 14, Bit(24), 0, 101, 0, 0, {2, 300, 1, 300}, {1, 300, 2, 300}},
      {"fault bit 24", 10, Bit(24) | Bit(29), 0, 101, 0, 0, kFault, kFault},
      {"fault bit 26", 9, Bit(26), 0, 101, 0, 0, kFault, kFault},
      {"arrangement disabled while driving", 11, Bit(29) | Bit(14), 0, 101, 0, 0, {3, 300, 2, 300},
       {2, 300, 3, 300}},
      {"output fault state", 12, Bit(15), 0, 101, 0, 0, kFault, kFault},
      {"reverse hard limit", 9, Bit(17), 0, 101, 0, 8, kLimit, kLimit},
      {"forward soft limit while driving", 10, Bit(14), 0, 101, 0, 0, kLimit, kLimit},
      {"forward hard limit", 10, Bit(16), 0, 101, 0, 0, kLimit, kLimit},
      {"tone while ready", 9, 0, 0, 101, 200, 8, {2, 10, 2, 10}, {2, 10, 2, 10}},
      {"tone while enabled", 10, 0, 0, 101, 0, 8, {2, 10, 2, 10}, {2, 10, 2, 10}},
      {"tone in state 11 is driving", 11, 0, 0, 101, 0, 8, {3, 10, 3, 10}, {3, 10, 3, 10}},
      {"no enable frames", 9, 0, 0, 101, 100, 0, {3, 300, 0, 300}, {0, 300, 3, 300}},
      {"no enable frames, arrangement disabled", 0, Bit(29), 0, 101, 255, 0, {3, 300, 0, 300}, {0, 300, 3, 300}},
      {"otherwise", 9, Bit(29), 0, 101, 99, 0, kIdle, kIdle},
  };
  fw().control.toneAlternation = 2;
  for (const auto& c : cases) {
    fw().output.outputState = c.state;
    fw().faults.live = c.faults;
    fw().diagnostics.blinkCountdownMs = c.blink;
    fw().pumpCounter = c.pumpPasses;
    fw().mainPass.msSinceEnableFrame = c.sinceEnableMs;
    fw().output.currentOutput.mode = c.commandMode;
    fw().statusValues.outputDutyCycle = 0;
    Led_SelectPattern();
    EXPECT_EQ(A(), c.a) << c.what;
    EXPECT_EQ(B(), c.b) << c.what;
  }
}

// Fault bits 25, 27 and 28 show the fault pattern on the Quellis only; bit 7
// of its motor word puts them before the first-pump-passes pattern.
TEST_F(StatusLedsTest, FaultBits25To28AreQuellisFaults) {
  for (int bit : {25, 27, 28}) {
    fw().faults.live = Bit(bit);
    fw().output.outputState = 10;
    Led_SelectPattern();
    EXPECT_EQ(A(), (kDrakmor ? Led{3, 10, 3, 10} : kFault)) << bit;

    fw().pumpCounter = 50;
    Led_SelectPattern();
    EXPECT_EQ(A(), (Led{1, 300, 0, 300})) << bit;
    if constexpr (!kDrakmor) {
      fw().stores.imageA.config.words[50] = 0x80;
      Led_SelectPattern();
      EXPECT_EQ(A(), kFault) << bit;
      fw().stores.imageA.config.words[50] = 0;
    }
    fw().pumpCounter = 101;
  }
}

TEST_F(StatusLedsTest, PatternsKeepTheOtherFlagBits) {
  fw().leds.leds[0].flags = 0xFFFFFFC3u;
  fw().output.outputState = 12;
  Led_SelectPattern();
  EXPECT_EQ(fw().leds.leds[0].flags, 0xFFFFFFC3u | (3u << 2));
}

// A booted device stepped past its first 100 passes without enable frames:
// the readout's LED values 832 to 839 (colours, and timings >> 4).
TEST_F(StatusLedsTest, TheReadoutReportsTheSelectedPattern) {
  FirmwareInstance& device = Boot(2);
  for (int pass = 0; pass < 101; ++pass) Step(device);
  MakeCurrent(device);
  const uint32_t expected[] = {3, 0, 0, 3, 300 >> 4, 300 >> 4, 300 >> 4, 300 >> 4};
  for (uint16_t id = 832; id <= 839; ++id) {
    uint32_t value = 0xDEAD;
    Firmware_ReadStatusValue(id, value);
    EXPECT_EQ(value & 0xFFFF, expected[id - 832]) << id;
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
