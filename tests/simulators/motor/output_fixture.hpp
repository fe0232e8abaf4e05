// The fixture of the output stage and output state machine tests: the
// configuration fixture's current device (zeroed configuration: peaks ±1.0,
// ±16 V, coast as neutral mode) with both limiter pairs initialised and
// disabled, no request source live, the robot disabled and a 12 V filtered
// supply.
#pragma once

#include <cstdint>

#include "config_fixture.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/output_stages.hpp"
#include "simulators/motor/output_state.hpp"

namespace qorv::tarvane::simulators::testing {

class OutputTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    Firmware_InitCurrentLimiters();
    ControlRequests& requests = fw().requests;
    requests.baseRequestAgeMs = requests.altRequestAgeMs = requests.overrideAgeMs = 0xFFFF;
    fw().mainPass.filteredSupplyMv = 12000;
  }

  // A live request on the base ids as the active request.
  PrimaryRequest& Request(uint32_t mode, int16_t output = 0) {
    fw().requests.baseRequestAgeMs = 0;
    PrimaryRequest& request = fw().requests.active.primary;
    request.mode = mode;
    request.output = output;
    return request;
  }
  void EnableRobot() { fw().mainPass.enableCountdownMs = 100; }
  static void Flag(ConfigId id, bool set) { Apply(id, set ? 1 : 0); }
  const OutputCommand& Built() { return fw().outputStages.command; }
  const OutputCommand& Applied() { return fw().output.currentOutput; }
};

}  // namespace qorv::tarvane::simulators::testing
