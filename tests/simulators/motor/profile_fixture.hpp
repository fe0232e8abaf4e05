// The fixture of the profile generator tests: one booted device, current, whose
// generators the tests drive directly with filled requests.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "firmware_harness.hpp"
#include "simulators/motor/config_image.hpp"

namespace qorv::tarvane::simulators::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// The position, velocity and acceleration of a position profile's request are finite.
template <typename Request>
void ExpectFiniteOutputs(const Request& request) {
  EXPECT_TRUE(std::isfinite(request.profilePosition));
  EXPECT_TRUE(std::isfinite(request.profileVelocity));
  EXPECT_TRUE(std::isfinite(request.profileAcceleration));
}

class ProfileTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    fw_ = &Boot(4);
    MakeCurrent(*fw_);
  }

  FirmwareInstance& fw() { return *fw_; }

  static void SetConfig(ConfigId id, uint32_t raw) {
    ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(id), raw}), 0);
  }
  static void SetConfigFloat(ConfigId id, float value) { SetConfig(id, std::bit_cast<uint32_t>(value)); }
  static void SetContinuousWrap(bool on) { SetConfig(ConfigId::ContinuousWrap, on ? 1 : 0); }

 private:
  FirmwareInstance* fw_ = nullptr;
};

}  // namespace qorv::tarvane::simulators::testing
