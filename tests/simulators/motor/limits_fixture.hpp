// The fixture of the current-limiter, limit and limit-switch tests: the
// configuration fixture's current device with both limiter pairs initialised,
// and a brushless motor applied.
#pragma once

#include "config_fixture.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/main_pass.hpp"

namespace qorv::tarvane::simulators::testing {

class LimitsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    Firmware_InitCurrentLimiters();
    fw().mainPass.motorFlags = kMotorBrushless;
  }

  CurrentLimiterPair& Pair() { return fw().currentLimiters.pairs[0]; }
  uint64_t Live() { return fw().faults.live; }
  uint64_t Sticky() { return fw().stores.imageB.stickyFaults; }
  static uint64_t Bit(int bit) { return uint64_t{1} << bit; }
};

}  // namespace qorv::tarvane::simulators::testing
