// The limiter regulator: its decimated proportional-plus-difference step
// with deadband and clamp, with the gains the current limiters give it.
#include "simulators/motor/limiter_regulator.hpp"

#include <cstdint>

#include "firmware_harness.hpp"
#include "simulators/motor/current_limiters.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using LimiterRegulatorStep = FirmwareTest;

LimiterRegulator CurrentLimiterRegulator(int32_t target, uint32_t controlWord = 0, uint16_t deadband = 0) {
  LimiterRegulator regulator{};
  regulator.state.target = target;
  regulator.settings = {kLimiterRegulatorGain1, kLimiterRegulatorGain2, deadband, controlWord};
  return regulator;
}

TEST_F(LimiterRegulatorStep, ProportionalAndDifferenceTermsFromTheSecondUpdateOn) {
  LimiterRegulator regulator = CurrentLimiterRegulator(4000);
  Firmware_LimiterRegulatorStep(regulator, 4100);
  EXPECT_EQ(regulator.state.error, -100);
  EXPECT_EQ(regulator.state.difference, 0);  // no previous input yet
  EXPECT_EQ(regulator.state.output, 0);
  EXPECT_EQ(regulator.state.flags & kRegulatorPreviousValid, kRegulatorPreviousValid);

  Firmware_LimiterRegulatorStep(regulator, 4200);
  EXPECT_EQ(regulator.state.error, -200);       // P = -1
  EXPECT_EQ(regulator.state.difference, -100);  // D = -4
  EXPECT_EQ(regulator.state.sum, -5);
  EXPECT_EQ(regulator.state.output, -5);
  EXPECT_EQ(regulator.state.lastInput, 4200);
  EXPECT_EQ(regulator.state.previousInput, 4200);

  // Clearing flag bit 0 restarts it: the next update has difference 0.
  regulator.state.flags = 0;
  Firmware_LimiterRegulatorStep(regulator, 3000);
  EXPECT_EQ(regulator.state.difference, 0);
  EXPECT_EQ(regulator.state.output, 9);

  LimiterRegulator first = CurrentLimiterRegulator(4000);
  Firmware_LimiterRegulatorStep(first, 3000);
  EXPECT_EQ(first.state.output, 9);
}

TEST_F(LimiterRegulatorStep, ControlWordDecimatesAndClamps) {
  // Decimation 3: only every 4th call updates; the others advance the counter.
  LimiterRegulator decimated = CurrentLimiterRegulator(4000, 3);
  const int32_t lastInputAfter[] = {0, 0, 0, 3004, 3004, 3004, 3004, 3008};
  for (int call = 1; call <= 8; ++call) {
    Firmware_LimiterRegulatorStep(decimated, 3000 + call);
    EXPECT_EQ(decimated.state.lastInput, lastInputAfter[call - 1]) << call;
    EXPECT_EQ(decimated.state.decimationCounter, call % 4) << call;
  }

  // Clamp L = 1: c = 0, so every output is 0 while the sum keeps P + D.
  LimiterRegulator clamped = CurrentLimiterRegulator(4000, 0x40);
  Firmware_LimiterRegulatorStep(clamped, 3000);
  EXPECT_EQ(clamped.state.sum, 9);
  EXPECT_EQ(clamped.state.output, 0);
  Firmware_LimiterRegulatorStep(clamped, 5000);
  EXPECT_LT(clamped.state.sum, 0);
  EXPECT_EQ(clamped.state.output, 0);

  // L = 5 clamps to ±4.
  LimiterRegulator wide = CurrentLimiterRegulator(4000, 5 << 6);
  Firmware_LimiterRegulatorStep(wide, 3000);
  EXPECT_EQ(wide.state.sum, 9);
  EXPECT_EQ(wide.state.output, 4);
}

TEST_F(LimiterRegulatorStep, AnErrorInsideTheDeadbandCountsAsZero) {
  LimiterRegulator regulator = CurrentLimiterRegulator(4000, 0, 50);
  Firmware_LimiterRegulatorStep(regulator, 0);     // previous input 0
  Firmware_LimiterRegulatorStep(regulator, 3970);  // error 30, difference -3970
  EXPECT_EQ(regulator.state.error, 30);
  EXPECT_EQ(regulator.state.difference, 0);
  EXPECT_EQ(regulator.state.sum, 0);
  EXPECT_EQ(regulator.state.output, 0);

  // At the deadband the error counts again.
  Firmware_LimiterRegulatorStep(regulator, 3950);
  EXPECT_EQ(regulator.state.error, 50);
  EXPECT_EQ(regulator.state.difference, 20);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
