// The fixture of the current-limiter, limit and limit-switch tests: the
// configuration fixture's current device with both limiter pairs initialised,
// a brushless motor applied, and the stand-ins of the areas the limits read
// (limits, main pass, readouts) at their start values.
#pragma once

#include "config_fixture.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/limits_stub.hpp"
#include "simulators/motor/main_pass.hpp"
#include "simulators/motor/main_pass_hooks.hpp"

namespace qorv::tarvane::simulators::testing {

class LimitsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    ResetStubs();
    Firmware_InitCurrentLimiters();
    fw().mainPass.motorFlags = kMotorBrushless;
  }
  void TearDown() override {
    ResetStubs();
    ConfigTest::TearDown();
  }

  CurrentLimiterPair& Pair() { return fw().currentLimiters.pairs[0]; }
  uint64_t Live() { return fw().faults.live; }
  uint64_t Sticky() { return fw().stores.imageB.stickyFaults; }
  static uint64_t Bit(int bit) { return uint64_t{1} << bit; }

 private:
  static void ResetStubs() {
    g_firmwareLimitsStub = FirmwareLimitsStub{};
    g_mainPassHookStub = MainPassHookStub{};
  }
};

}  // namespace qorv::tarvane::simulators::testing
